// The program's own window (run under xvfb-run by ctest): a plain X11 window showing the software
// renderer's frames. What the display shows is read back and compared with the frame; input is
// fed as the X server would send it, through the window's event handling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "desktop/Input.h"
#include "desktop/X11Window.h"
#include "engine/Director.h"
#include "engine/Event.h"
#include "engine/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PageView.h"
#include "render/SoftwareRenderer.h"
#include "support/TwoPages.h"

// Last: Xlib's macros would rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using engine::KeyCode;

// Frames through memory shared with the display, and through the connection (a display on
// another machine, or RIDEDECK_X11_SHM=0).
class X11WindowTest : public ::testing::TestWithParam<bool> {
 protected:
  // The variable must be set before the window opens, as the way frames reach the display is
  // checked against it later.
  void SetUp() override {
    if (GetParam()) {
      ::unsetenv("RIDEDECK_X11_SHM");
    } else {
      ::setenv("RIDEDECK_X11_SHM", "0", 1);
    }
    if (!window_.open(540, 960)) {
      if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (ctest runs this under xvfb-run)";
      FAIL() << "the window did not open on " << std::getenv("DISPLAY");
    }
    engine::Director::getInstance()->resetForTests();
  }
  void TearDown() override {
    engine::Director::getInstance()->resetForTests();
    ::unsetenv("RIDEDECK_X11_SHM");
  }

  // The connection stays the window's: the tests borrow it for Xlib calls and do not close it.
  Display* display() const { return static_cast<Display*>(window_.display()); }

  // Events are built here and handed to handle() directly, not sent through the server, so a test
  // need not wait for their delivery.
  XEvent event(int type) const {
    XEvent e{};
    e.type = type;
    e.xany.display = display();
    e.xany.window = window_.windowId();
    return e;
  }
  XEvent button(int type, const engine::Vec2& at) const {
    XEvent e = event(type);
    e.xbutton.button = Button1;
    e.xbutton.x = static_cast<int>(at.x);
    e.xbutton.y = static_cast<int>(at.y);
    return e;
  }
  // The event holds a keycode, which depends on the display's keyboard map, so the symbol is
  // looked up there. State 0 means no modifier is held, so the symbol asked for should be an
  // unshifted one.
  XEvent key(int type, KeySym sym) const {
    XEvent e = event(type);
    e.xkey.keycode = XKeysymToKeycode(display(), sym);
    e.xkey.state = 0;
    return e;
  }

  void frame() {
    engine::Director::getInstance()->mainLoop(1.0f / 60);
    window_.drawRunningScene();
  }

  // The display's pixels equal the frame's, channel for channel (alpha aside).
  void expectShowsItsFrame() {
    const std::vector<uint8_t> shown = window_.readBack();
    const render::PixelFrame& f = window_.renderer().frame();
    // The loop below indexes by the frame's size, so a read-back of another size must stop here.
    // The ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(shown.size(), size_t(f.width()) * size_t(f.height()) * 4);
    size_t differing = 0;
    for (int y = 0; y < f.height(); ++y) {
      const uint8_t* row = f.row(y);
      for (int x = 0; x < f.width(); ++x) {
        // Four bytes to a pixel and no padding between rows: at width 540, pixel (270, 240) starts
        // at byte (240 * 540 + 270) * 4 = 519,480.
        const uint8_t* s = &shown[(size_t(y) * size_t(f.width()) + size_t(x)) * 4];
        if (s[0] != row[x * 4] || s[1] != row[x * 4 + 1] || s[2] != row[x * 4 + 2]) ++differing;
      }
    }
    EXPECT_EQ(differing, 0u);
  }

  desktop::X11Window window_;
};

TEST_P(X11WindowTest, TitleAndSizeAreTheDesktopConstants) {
  char* name = nullptr;
  ASSERT_NE(XFetchName(display(), window_.windowId(), &name), 0);
  EXPECT_STREQ(name, "RideDeck");
  XFree(name);
  XClassHint kind{};
  ASSERT_NE(XGetClassHint(display(), window_.windowId(), &kind), 0);
  EXPECT_STREQ(kind.res_name, "ridedeck") << "the desktop entry's name";
  // The struct is on the stack; only its two strings are Xlib's, and each is freed by itself.
  XFree(kind.res_name);
  XFree(kind.res_class);
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(display(), window_.windowId(), &a), 0);
  EXPECT_EQ(a.width, 540);
  EXPECT_EQ(a.height, 960);
  EXPECT_EQ(window_.width(), 540);
  EXPECT_EQ(window_.height(), 960);
  EXPECT_EQ(window_.sharesMemory(), GetParam()) << "Xvfb is local: it shares memory unless told not to";
}

TEST_P(X11WindowTest, ShowsEveryFrameAndATapTurnsThePage) {
  int clicks = 0;
  engine::ui::PageView* pages = desktoptest::runTwoPages(&clicks);
  frame();
  expectShowsItsFrame();
  const std::vector<uint8_t> firstPage = window_.readBack();
  // The middle column, a quarter of the way down: clear of the centre, where the tap lands. Byte 0
  // is red and byte 2 is blue.
  const uint8_t* blue = &firstPage[(size_t(960 / 4) * 540 + 540 / 2) * 4];
  EXPECT_LT(blue[0], 50);
  EXPECT_GT(blue[2], 200);

  const engine::Vec2 at = desktop::designToWindow({320, 568}, 540, 960);
  XEvent down = button(ButtonPress, at), up = button(ButtonRelease, at);
  ASSERT_TRUE(window_.handle(&down));
  // A frame runs between press and release, so the tap has to survive an engine step.
  frame();
  ASSERT_TRUE(window_.handle(&up));
  frame();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(pages->getCurrentPageIndex(), 1);

  // Only the rows that changed were sent; the display must still hold the whole new frame.
  for (int i = 0; i < 40; ++i) frame();  // the page's scroll settles
  expectShowsItsFrame();
  const std::vector<uint8_t> secondPage = window_.readBack();
  const uint8_t* red = &secondPage[(size_t(960 / 4) * 540 + 540 / 2) * 4];
  EXPECT_GT(red[0], 200);
  EXPECT_LT(red[2], 50);
}

TEST_P(X11WindowTest, AResizedWindowDrawsAtItsNewSize) {
  int clicks = 0;
  desktoptest::runTwoPages(&clicks);
  frame();
  // The X window keeps its real size here; the handler learns of the new one from the event alone,
  // so the drawn frame is checked and not the display.
  XEvent resized = event(ConfigureNotify);
  resized.xconfigure.width = 800;
  resized.xconfigure.height = 700;
  ASSERT_TRUE(window_.handle(&resized));
  EXPECT_EQ(window_.width(), 800);
  EXPECT_EQ(window_.height(), 700);
  frame();
  EXPECT_EQ(window_.renderer().frame().width(), 800);
  EXPECT_EQ(window_.renderer().frame().height(), 700);
  // Letterboxed: the design's aspect ratio fits the height, with bars left and right.
  const render::PixelFrame& f = window_.renderer().frame();
  // The design is 640 by 1136, so at a height of 700 the scale is about 0.616 and the page about
  // 394 wide, from x = 203 to 597. Column 5 is in the left bar and column 400 in the middle of the
  // page.
  const render::Rgba bar = f.pixel(5, 350), page = f.pixel(400, 350);
  EXPECT_LT(bar.b, 60) << "the bar stays the clear colour";
  EXPECT_GT(page.b, 200) << "the blue page is in the middle";
}

TEST_P(X11WindowTest, KeysReachTheDirectorOncePerPressAndF12AsksForAScreenshot) {
  std::vector<std::pair<KeyCode, bool>> seen;
  auto* scene = engine::Scene::create();
  engine::Director::getInstance()->runWithScene(scene);
  frame();
  auto* listener = engine::EventListenerKeyboard::create();
  listener->onKeyPressed = [&](KeyCode k, engine::Event*) { seen.emplace_back(k, true); };
  listener->onKeyReleased = [&](KeyCode k, engine::Event*) { seen.emplace_back(k, false); };
  engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(listener, scene);

  XEvent esc = key(KeyPress, XK_Escape), escUp = key(KeyRelease, XK_Escape);
  ASSERT_TRUE(window_.handle(&esc));
  ASSERT_TRUE(window_.handle(&esc));  // held: the display repeats the press
  ASSERT_TRUE(window_.handle(&escUp));
  XEvent five = key(KeyPress, XK_5);
  ASSERT_TRUE(window_.handle(&five));
  // Four key events went in and three came out: the repeated press was swallowed. The size is
  // asserted because the lines below index into the list.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(KeyCode::KEY_BACK, true));
  EXPECT_EQ(seen[1], std::make_pair(KeyCode::KEY_BACK, false));
  EXPECT_EQ(seen[2], std::make_pair(KeyCode::KEY_5, true));

  // Starts false, so true can only come from handle, which still returns true: F12 does not end
  // the app.
  bool shot = false;
  XEvent f12 = key(KeyPress, XK_F12);
  ASSERT_TRUE(window_.handle(&f12, &shot));
  EXPECT_TRUE(shot);
  EXPECT_EQ(seen.size(), 3u) << "F12 is the program's, not the app's";
}

TEST_P(X11WindowTest, ClosingTheWindowEndsTheApp) {
  XEvent close = event(ClientMessage);
  // A close request is a WM_PROTOCOLS message with WM_DELETE_WINDOW as its first long; format 32
  // says that the data is read as longs.
  close.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
  EXPECT_FALSE(window_.handle(&close));
  // This one has neither the WM_PROTOCOLS type nor the delete atom, and must not end the app.
  XEvent other = event(ClientMessage);
  other.xclient.format = 32;
  other.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "SOMETHING_ELSE", False));
  EXPECT_TRUE(window_.handle(&other));
}

INSTANTIATE_TEST_SUITE_P(SharedAndNot, X11WindowTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "shm" : "socket"); });

// Needs no window and no display: the mapping takes a bare key symbol.
TEST(X11Keys, KeySymbolsAreTheEngineKeys) {
  // An empty optional stands for a symbol that has no engine key. Lower and upper case symbols
  // both give letter keys, and the keypad's Enter gives the same key as Return.
  const std::pair<KeySym, std::optional<KeyCode>> cases[] = {
      {XK_Escape, KeyCode::KEY_BACK},     {XK_BackSpace, KeyCode::KEY_BACK}, {XK_0, KeyCode::KEY_0},
      {XK_9, KeyCode::KEY_9},             {XK_KP_7, KeyCode::KEY_7},         {XK_a, KeyCode::KEY_A},
      {XK_Z, KeyCode::KEY_Z},             {XK_Return, KeyCode::KEY_ENTER},   {XK_KP_Enter, KeyCode::KEY_ENTER},
      {XK_space, KeyCode::KEY_SPACE},     {XK_Tab, KeyCode::KEY_TAB},        {XK_Left, KeyCode::KEY_LEFT_ARROW},
      {XK_Down, KeyCode::KEY_DOWN_ARROW}, {XK_Menu, KeyCode::KEY_MENU},      {XK_F1, std::nullopt},
      {XK_Shift_L, std::nullopt},
  };
  for (const auto& [sym, want] : cases) EXPECT_EQ(desktop::keyCodeForKeysym(sym), want) << XKeysymToString(sym);
}

}  // namespace
