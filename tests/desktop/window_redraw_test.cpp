// The window loops draw only when something changed (run under xvfb-run by ctest): the X11 window
// draws its first frame, nothing while the scene stays the same, a frame when a tap turns the
// page, the frame it holds again when it is uncovered, a new frame at a new size, and only the
// rectangles of a small change (the window showing the whole frame all the same); the SDL
// window (GL ES and SDL's renderer) the same, an exposure drawing anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "desktop/Input.h"
#include "desktop/Window.h"
#include "desktop/WindowFrames.h"
#include "desktop/X11Window.h"
#include "engine/Director.h"
#include "engine/Redraw.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PageView.h"
#include "render/SoftwareRenderer.h"
#include "support/TwoPages.h"

// Last: Xlib's macros would rename words in the headers above.
#include <X11/Xlib.h>

namespace {

// Moves the engine on by one sixtieth of a second and draws nothing, so whether a frame follows is
// left to the window's own check, whose answers the tests count.
void tick() { engine::Director::getInstance()->mainLoop(1.0f / 60); }

class X11WindowRedrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A count of zero frames means something only with this off, so it is set before the first
    // tick.
    engine::setDrawEveryFrame(false);
    if (!window_.open(540, 960)) {
      if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (ctest runs this under xvfb-run)";
      FAIL() << "the window did not open";
    }
    // The director is shared by the whole process, so a scene left by an earlier test must go
    // before the first tick.
    engine::Director::getInstance()->resetForTests();
  }
  void TearDown() override { engine::Director::getInstance()->resetForTests(); }

  // The xany fields overlay the common head of each event type, so a caller sets only what is
  // particular to its type, such as the button or the new size.
  XEvent event(int type) const {
    XEvent e{};
    e.type = type;
    e.xany.display = static_cast<Display*>(window_.display());
    e.xany.window = window_.windowId();
    return e;
  }
  // Counts pixels whose red, green or blue differ; the fourth byte is left out. A read-back of
  // another size gives the largest size_t, so a check for zero fails instead of reading past the
  // buffer.
  size_t differingFromFrame() {
    const std::vector<uint8_t> shown = window_.readBack();
    const render::PixelFrame& f = window_.renderer().frame();
    if (shown.size() != size_t(f.width()) * size_t(f.height()) * 4) return ~size_t(0);
    size_t differing = 0;
    for (int y = 0; y < f.height(); ++y)
      for (int x = 0; x < f.width(); ++x) {
        const uint8_t* s = &shown[(size_t(y) * size_t(f.width()) + size_t(x)) * 4];
        const uint8_t* p = f.row(y) + x * 4;
        if (s[0] != p[0] || s[1] != p[1] || s[2] != p[2]) ++differing;
      }
    return differing;
  }
  // Events come first, then the engine's step, then the draw check, so a change made by either can
  // show in the same tick. The sum is the number of ticks that drew, at most `ticks`.
  int framesOver(int ticks) {
    int drawn = 0;
    for (int i = 0; i < ticks; ++i) {
      window_.pumpEvents();
      tick();
      drawn += window_.drawIfChanged() ? 1 : 0;
    }
    return drawn;
  }

  desktop::X11Window window_;
};

TEST_F(X11WindowRedrawTest, DrawsTheFirstFrameThenOnlyChanges) {
  int clicks = 0;
  engine::ui::PageView* pages = desktoptest::runTwoPages(&clicks);
  EXPECT_EQ(framesOver(1), 1) << "the first frame";
  EXPECT_EQ(differingFromFrame(), 0u);
  EXPECT_EQ(framesOver(30), 0) << "an unchanged scene";

  const engine::Vec2 at = desktop::designToWindow({320, 568}, window_.width(), window_.height());
  XEvent down = event(ButtonPress);
  down.xbutton.button = Button1;
  down.xbutton.x = int(at.x);
  down.xbutton.y = int(at.y);
  XEvent up = down;
  up.type = ButtonRelease;
  window_.handle(&down);
  window_.handle(&up);
  // Turning may take more than one frame, but it must end within these five ticks, as the thirty
  // at the end may draw none.
  EXPECT_GE(framesOver(5), 1) << "the tap turned the page";
  EXPECT_EQ(pages->getCurrentPageIndex(), 1);
  EXPECT_EQ(differingFromFrame(), 0u) << "the window shows the new page";
  EXPECT_EQ(framesOver(30), 0);
}

TEST_F(X11WindowRedrawTest, AnUncoveredWindowGetsItsFrameBackWithoutDrawing) {
  int clicks = 0;
  desktoptest::runTwoPages(&clicks);
  framesOver(2);
  // Something covered the window: the display lost its pixels (cleared to the background).
  Display* d = static_cast<Display*>(window_.display());
  // XClearWindow makes no Expose event of its own, so the test has to supply one below.
  XClearWindow(d, window_.windowId());
  XSync(d, False);
  ASSERT_GT(differingFromFrame(), 0u);
  XEvent expose = event(Expose);
  // Zero means that no more Expose events follow in this series.
  expose.xexpose.count = 0;
  window_.handle(&expose);
  EXPECT_FALSE(window_.drawIfChanged()) << "nothing changed: no frame drawn";
  EXPECT_EQ(differingFromFrame(), 0u) << "but the frame it holds is shown again";
}

TEST_F(X11WindowRedrawTest, ANewSizeDrawsANewFrame) {
  int clicks = 0;
  desktoptest::runTwoPages(&clicks);
  framesOver(2);
  // Only the event tells of the new size; the X window itself is not resized, so the checks look
  // at the renderer's frame and not at the display. No tick runs in between.
  XEvent configure = event(ConfigureNotify);
  configure.xconfigure.width = 400;
  configure.xconfigure.height = 700;
  window_.handle(&configure);
  EXPECT_TRUE(window_.drawIfChanged());
  EXPECT_EQ(window_.renderer().frame().width(), 400);
  EXPECT_FALSE(window_.drawIfChanged());
}

// Through memory shared with the display, and through the connection (RIDEDECK_X11_SHM=0).
class X11WindowDamageTest : public X11WindowRedrawTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The variable has to be set before the base SetUp, which opens the window.
  void SetUp() override {
    if (GetParam()) {
      ::unsetenv("RIDEDECK_X11_SHM");
    } else {
      ::setenv("RIDEDECK_X11_SHM", "0", 1);
    }
    X11WindowRedrawTest::SetUp();
  }
  void TearDown() override {
    X11WindowRedrawTest::TearDown();
    ::unsetenv("RIDEDECK_X11_SHM");
  }
};

// A frame that changes a small part sends only that part; the window still shows the whole frame.
TEST_P(X11WindowDamageTest, ASmallChangeSendsItsRectanglesAndTheWindowShowsTheFrame) {
  if (GetParam() != window_.sharesMemory()) GTEST_SKIP() << "the display offers no shared memory";
  int clicks = 0;
  engine::ui::PageView* pages = desktoptest::runTwoPages(&clicks);
  auto* square = engine::ui::Layout::create();
  square->setContentSize({60, 60});
  square->setPosition(100, 900);
  square->setBackGroundColor({250, 200, 0});
  auto* other = engine::ui::Layout::create();
  other->setContentSize({40, 30});
  other->setPosition(500, 200);
  other->setBackGroundColor({0, 250, 120});
  pages->getItem(0)->addChild(square);
  pages->getItem(0)->addChild(other);
  framesOver(2);
  ASSERT_EQ(differingFromFrame(), 0u);
  // The window has 518,400 pixels, so the bound below is 25,920. The square covers about 51 by 51
  // of them, so even its old and new places together with the other box stay near 6,100.
  const long frameArea = long(window_.width()) * window_.height();
  for (int i = 1; i <= 12; ++i) {
    SCOPED_TRACE(i);
    // Opacity falls from 240 to 75 in steps of 15, so each pass has a change to draw.
    square->setBackGroundColorOpacity(uint8_t(255 - 15 * i));
    if (i % 3 == 0) square->setPosition(100 + 7.5f * i, 900 - 3.0f * i);  // leaves pixels behind to clear
    // Passes 4, 8 and 12 flip the second box; pass 12 also moves the square, so one frame has two
    // changes far apart.
    if (i % 4 == 0) other->setVisible(!other->isVisible());
    // Without a new frame, the damage read below would belong to an earlier one.
    ASSERT_EQ(framesOver(1), 1);
    long sent = 0;
    for (const render::IRect& r : window_.renderer().lastDamage()) sent += long(r.w) * r.h;
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, frameArea / 20) << "a small change drew a large part of the frame";
    EXPECT_EQ(differingFromFrame(), 0u) << "the window shows what the frame holds";
  }
}

INSTANTIATE_TEST_SUITE_P(SharedAndNot, X11WindowDamageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shared" : "Connection"; });

class SdlWindowRedrawTest : public ::testing::TestWithParam<desktop::Window::Drawing> {
 protected:
  void SetUp() override {
    engine::setDrawEveryFrame(false);
    if (!window_.open(540, 960, GetParam())) {
      if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (ctest runs this under xvfb-run)";
      FAIL() << "the window did not open";
    }
    engine::Director::getInstance()->resetForTests();
  }
  void TearDown() override { engine::Director::getInstance()->resetForTests(); }

  desktop::Window window_;
};

TEST_P(SdlWindowRedrawTest, PresentsOnlyChangesAndExposures) {
  int clicks = 0;
  engine::ui::PageView* pages = desktoptest::runTwoPages(&clicks);
  // Made after SetUp has opened the window, and destroyed before the fixture's window_, which it
  // draws to.
  desktop::WindowFrames frames(window_);
  auto framesOver = [&](int ticks) {
    int drawn = 0;
    for (int i = 0; i < ticks; ++i) {
      window_.pumpEvents();
      tick();
      drawn += frames.presentIfChanged() ? 1 : 0;
    }
    return drawn;
  };
  EXPECT_GE(framesOver(3), 1) << "the first frame";
  EXPECT_EQ(framesOver(30), 0);
  pages->setCurrentPageIndex(1);
  // One frame in thirty ticks: setting the index jumps to the page without a scroll.
  EXPECT_EQ(framesOver(30), 1) << "the page turned";
  SDL_Event exposed{};
  exposed.type = SDL_WINDOWEVENT;
  exposed.window.windowID = SDL_GetWindowID(window_.window());
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  SDL_PushEvent(&exposed);
  // The scene did not change here, so the one frame comes from the exposure; the X11 window shows
  // its held frame again instead.
  EXPECT_EQ(framesOver(30), 1) << "uncovered: drawn again";
}

INSTANTIATE_TEST_SUITE_P(Drawings, SdlWindowRedrawTest,
                         ::testing::Values(desktop::Window::Drawing::Gles, desktop::Window::Drawing::Sdl),
                         [](const auto& info) { return info.param == desktop::Window::Drawing::Gles ? "Gles" : "Sdl"; });

}  // namespace
