#include "desktop/X11Window.h"

// Ours first: Xlib's macros (None, Status, Bool) would rename words in them.
#include "app/AppConfig.h"
#include "desktop/Input.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "render/SoftwareRenderer.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace desktop {

using engine::KeyCode;

namespace {

constexpr int kShowWaitMs = 2000;  // a window manager maps a new window in far less
constexpr int kConnectAttempts = 4;

int shiftOf(unsigned long mask) { return mask == 0 ? 0 : __builtin_ctzl(mask); }

// An X error while a shared segment is attached means the display cannot read our memory (a
// display on another machine): frames then go through the connection.
bool g_attachFailed = false;
int noteAttachFailure(Display*, XErrorEvent*) {
  g_attachFailed = true;
  return 0;
}

}  // namespace

std::optional<KeyCode> keyCodeForKeysym(unsigned long k) {
  if (k >= XK_0 && k <= XK_9) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_0) + int(k - XK_0));
  if (k >= XK_KP_0 && k <= XK_KP_9) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_0) + int(k - XK_KP_0));
  if (k >= XK_a && k <= XK_z) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_A) + int(k - XK_a));
  if (k >= XK_A && k <= XK_Z) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_A) + int(k - XK_A));
  switch (k) {
    case XK_Escape:
    case XK_BackSpace:
    case XF86XK_Back: return KeyCode::KEY_BACK;
    case XK_Return:
    case XK_KP_Enter: return KeyCode::KEY_ENTER;
    case XK_space: return KeyCode::KEY_SPACE;
    case XK_Tab: return KeyCode::KEY_TAB;
    case XK_Left: return KeyCode::KEY_LEFT_ARROW;
    case XK_Right: return KeyCode::KEY_RIGHT_ARROW;
    case XK_Up: return KeyCode::KEY_UP_ARROW;
    case XK_Down: return KeyCode::KEY_DOWN_ARROW;
    case XK_Menu: return KeyCode::KEY_MENU;
    default: return std::nullopt;
  }
}

struct X11Window::X {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  Atom deleteWindow = 0;
  XImage* image = nullptr;  // its pixels are what the window shows, as the display wants them
  XShmSegmentInfo shm{};     // when the image lies in memory shared with the display
  bool shared = false;
  bool shmUsable = true;     // until an attach fails
  int redShift = 16, greenShift = 8, blueShift = 0;
  bool swapBytes = false;  // a display whose pixels are big-endian
  std::vector<XEvent> early;  // what came while waiting for the window to show, for pumpEvents
  bool resized = false;       // among them, a new size

  uint32_t pixelOf(const uint8_t* rgba) const {
    uint32_t p = uint32_t(rgba[0]) << redShift | uint32_t(rgba[1]) << greenShift | uint32_t(rgba[2]) << blueShift;
    return swapBytes ? __builtin_bswap32(p) : p;
  }
  // The usual display (red, green, blue from the high byte down, little-endian) is a swap of red
  // and blue in each word, which the compiler does several pixels at a time.
  void convertRow(const uint8_t* rgba, uint32_t* out, int n) const {
    if (redShift == 16 && greenShift == 8 && blueShift == 0 && !swapBytes &&
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      for (int i = 0; i < n; ++i) {
        uint32_t p;
        std::memcpy(&p, rgba + size_t(i) * 4, 4);  // A B G R from the high byte down
        out[i] = (p & 0x0000ff00u) | (p & 0x000000ffu) << 16 | (p >> 16 & 0x000000ffu);
      }
      return;
    }
    for (int i = 0; i < n; ++i) out[i] = pixelOf(rgba + size_t(i) * 4);
  }
  void dropImage() {
    if (image && shared) {
      XShmDetach(display, &shm);
      XSync(display, False);  // the display lets go of the segment before it goes
      shmdt(shm.shmaddr);
      image->data = nullptr;  // not XDestroyImage's to free
    }
    if (image) XDestroyImage(image);  // frees its pixels too
    image = nullptr;
    shared = false;
  }
  // An image in memory shared with the display (MIT-SHM): a frame goes out without being copied
  // through the connection. Null when the display offers none or cannot attach it.
  XImage* sharedImage(int w, int h) {
    if (!shmUsable || !XShmQueryExtension(display)) return nullptr;
    if (const char* v = std::getenv("RIDEDECK_X11_SHM"); v && std::strcmp(v, "0") == 0) return nullptr;
    XImage* img = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (!img) return nullptr;
    shm.shmid = shmget(IPC_PRIVATE, size_t(img->bytes_per_line) * size_t(img->height), IPC_CREAT | 0600);
    void* at = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) {
      if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
      XDestroyImage(img);
      shmUsable = false;
      return nullptr;
    }
    shm.shmaddr = img->data = static_cast<char*>(at);
    shm.readOnly = False;
#ifdef MADV_POPULATE_WRITE
    // Its pages made in one call rather than one fault at a time (a hint: older kernels refuse).
    ::madvise(at, size_t(img->bytes_per_line) * size_t(img->height), MADV_POPULATE_WRITE);
#endif
    g_attachFailed = false;
    const XErrorHandler before = XSetErrorHandler(noteAttachFailure);
    bool attached = XShmAttach(display, &shm);
    XSync(display, False);
    attached = attached && !g_attachFailed;
    XSetErrorHandler(before);
    shmctl(shm.shmid, IPC_RMID, nullptr);  // goes once both sides have let go
    if (!attached) {
      shmdt(shm.shmaddr);
      img->data = nullptr;
      XDestroyImage(img);
      shmUsable = false;
      engine::log("desktop: the X display cannot share memory; frames go through the connection");
      return nullptr;
    }
    shared = true;
    return img;
  }
  ~X() {
    dropImage();
    if (gc) XFreeGC(display, gc);
    if (window) XDestroyWindow(display, window);
    if (display) XCloseDisplay(display);
  }
};

X11Window::X11Window() = default;
namespace {
// What a window left to the process's end: reachable from here, so that leak checkers see it held.
struct LeftToExit {
  std::unique_ptr<render::SoftwareRenderer> renderer;
  void* x = nullptr;  // the display connection and window, never closed
};
std::vector<LeftToExit>* g_leftToExit = nullptr;
}  // namespace

void X11Window::leaveToProcessExit() { leaveToExit_ = true; }

X11Window::~X11Window() {
  if (pendingShow_.valid()) pendingShow_.wait();
  if (leaveToExit_) {
    // The program ends next: its memory goes back with the process and the display drops the
    // window when the connection closes. Freeing each texture and closing the connection politely
    // took two milliseconds of every window run's end.
    if (!g_leftToExit) g_leftToExit = new std::vector<LeftToExit>;
    g_leftToExit->push_back({std::move(renderer_), x_.release()});
    return;
  }
  // The renderer's textures and fonts go on a thread of their own while the display connection
  // closes: both take about a millisecond.
  std::unique_ptr<render::SoftwareRenderer> renderer = std::move(renderer_);
  std::thread drop([&renderer] { renderer.reset(); });
  x_.reset();
  drop.join();
}

void* X11Window::display() const { return x_ ? x_->display : nullptr; }
bool X11Window::sharesMemory() const { return x_ && x_->shared; }
unsigned long X11Window::windowId() const { return x_ ? x_->window : 0; }

bool X11Window::open(int width, int height) {
  // The renderer (FreeType, the fallback font, its frame, its decoding threads) is made while the
  // display is connected to and the app starts.
  width_ = static_cast<int>(width * appconfig::kWindowZoom);
  height_ = static_cast<int>(height * appconfig::kWindowZoom);
  pendingRenderer_ = std::async(std::launch::async,
                                [w = width_, h = height_] { return std::make_unique<render::SoftwareRenderer>(w, h); });
  auto x = std::make_unique<X>();
  // A display whose last client just left may be resetting and refuse a moment: a few tries.
  for (int attempt = 0; attempt < kConnectAttempts && !x->display; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
    x->display = XOpenDisplay(nullptr);
  }
  if (!x->display) {
    engine::log("desktop: no X display to open a window on");
    return false;
  }
  Display* d = x->display;
  const int screen = DefaultScreen(d);
  x->visual = DefaultVisual(d, screen);
  x->depth = DefaultDepth(d, screen);
  const Visual* v = x->visual;
  const bool eightBits = __builtin_popcountl(v->red_mask) == 8 && __builtin_popcountl(v->green_mask) == 8 &&
                         __builtin_popcountl(v->blue_mask) == 8;
  if (v->c_class != TrueColor || (x->depth != 24 && x->depth != 32) || !eightBits) {
    engine::log("desktop: the X display's colours (depth %d) are not 8 bits a channel", x->depth);
    return false;
  }
  x->redShift = shiftOf(v->red_mask);
  x->greenShift = shiftOf(v->green_mask);
  x->blueShift = shiftOf(v->blue_mask);
  const render::Rgba c = render::kClearColor;
  const uint8_t clear[4] = {c.r, c.g, c.b, c.a};

  XSetWindowAttributes attrs{};
  attrs.background_pixel = x->pixelOf(clear);  // what shows before the first frame
  attrs.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                     KeyPressMask | KeyReleaseMask | FocusChangeMask;
  const int left = std::max(0, (DisplayWidth(d, screen) - width_) / 2);
  const int top = std::max(0, (DisplayHeight(d, screen) - height_) / 2);
  x->window = XCreateWindow(d, RootWindow(d, screen), left, top, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, x->depth, InputOutput, x->visual,
                            CWBackPixel | CWEventMask, &attrs);
  if (!x->window) {
    engine::log("desktop: can't open the window on the X display");
    return false;
  }
  XStoreName(d, x->window, appconfig::kWindowTitle);
  x->deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, x->window, &x->deleteWindow, 1);
  if (XSizeHints* hints = XAllocSizeHints()) {
    hints->flags = PPosition | PSize;
    hints->x = left;
    hints->y = top;
    hints->width = width_;
    hints->height = height_;
    XSetWMNormalHints(d, x->window, hints);
    XFree(hints);
  }
  if (XClassHint* kind = XAllocClassHint()) {
    // What desktops match the window to its desktop entry and icon by.
    char name[] = "ridedeck", cls[] = "RideDeck";
    kind->res_name = name;
    kind->res_class = cls;
    XSetClassHint(d, x->window, kind);
    XFree(kind);
  }
  XkbSetDetectableAutoRepeat(d, True, nullptr);  // a held key: presses only, no releases between
  x->gc = XCreateGC(d, x->window, 0, nullptr);
  x_ = std::move(x);
  if (!makeImage()) return false;
  XMapWindow(d, x_->window);
  XFlush(d);
  // Its pages are made now, not while the first frame goes out: filled with the window's own
  // colour and, once the window shows, put in it (nothing changes on the screen), so that a
  // display sharing the image has mapped its pages too.
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(x_->image->data + size_t(y) * size_t(x_->image->bytes_per_line));
    std::fill_n(row, width_, attrs.background_pixel);
  }
  // The wait for the display to show the window, and that first put, run beside the first frame's
  // drawing; the frame thread joins them before it next uses the connection (ready()).
  pendingShow_ = std::async(std::launch::async, [this] {
    waitUntilShown();
    if (x_->shared && !x_->resized) show({render::IRect{0, 0, width_, height_}});
  });
  sendAll_ = true;
  engine::log("desktop: window %dx%d, software renderer", width_, height_);
  return true;
}

render::SoftwareRenderer& X11Window::renderer() {
  if (!renderer_) {
    renderer_ = pendingRenderer_.get();
    renderer_->resize(width_, height_);
  }
  return *renderer_;
}

void X11Window::waitUntilShown() {
  // A frame put before the display shows the window would be lost.
  Display* d = x_->display;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShowWaitMs);
  while (!shown_) {
    if (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      // Only whether the window shows is taken here (this is not the frame thread); everything
      // else, a new size too, waits for the frame thread (ready(), pumpEvents()).
      if (e.type == Expose && e.xexpose.count == 0) shown_ = true;
      if (e.type == ConfigureNotify && (e.xconfigure.width != width_ || e.xconfigure.height != height_)) {
        x_->resized = true;
      }
      x_->early.push_back(e);
      continue;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (wait.count() <= 0) break;
    pollfd p{XConnectionNumber(d), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
  }
  if (!shown_) engine::log("desktop: the window was not shown within %d ms; drawing anyway", kShowWaitMs);
  shown_ = true;
}

bool X11Window::makeImage() {
  x_->dropImage();
  x_->image = x_->sharedImage(width_, height_);
  if (!x_->image) {
    const size_t bytes = size_t(width_) * size_t(height_) * 4;
    char* pixels = static_cast<char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    if (!pixels) return false;
    x_->image = XCreateImage(x_->display, x_->visual, static_cast<unsigned>(x_->depth), ZPixmap, 0, pixels,
                             static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, width_ * 4);
    if (!x_->image) std::free(pixels);
  }
  if (!x_->image || x_->image->bits_per_pixel != 32 || x_->image->bytes_per_line < width_ * 4) {
    x_->dropImage();
    engine::log("desktop: the X display takes no 32-bit pixels");
    return false;
  }
  x_->swapBytes = (x_->image->byte_order == MSBFirst) != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  sendAll_ = true;
  return true;
}

void X11Window::ready() {
  if (pendingShow_.valid()) pendingShow_.get();
}

bool X11Window::pumpEvents(bool* screenshot) {
  if (!x_) return false;
  ready();
  bool running = true;
  for (const XEvent& e : x_->early) running = handle(&e, screenshot) && running;
  x_->early.clear();
  while (XPending(x_->display) > 0) {
    XEvent e;
    XNextEvent(x_->display, &e);
    running = handle(&e, screenshot) && running;
  }
  return running;
}

bool X11Window::handle(const void* xevent, bool* screenshot) {
  const XEvent& e = *static_cast<const XEvent*>(xevent);
  engine::Director* d = engine::Director::getInstance();
  switch (e.type) {
    case Expose:
      if (e.xexpose.count == 0) shown_ = sendAll_ = true;
      return true;
    case ConfigureNotify:
      if (e.xconfigure.width > 0 && e.xconfigure.height > 0 &&
          (e.xconfigure.width != width_ || e.xconfigure.height != height_)) {
        render::SoftwareRenderer& r = renderer();
        width_ = e.xconfigure.width;
        height_ = e.xconfigure.height;
        r.resize(width_, height_);
        redraw_.invalidate();
        if (!makeImage()) return false;
      }
      return true;
    case ButtonPress:
      if (e.xbutton.button == Button1) {
        mouseDown_ = true;
        d->dispatchTouchBegan(windowToDesign(float(e.xbutton.x), float(e.xbutton.y), width_, height_));
      }
      return true;
    case MotionNotify:
      if (mouseDown_) d->dispatchTouchMoved(windowToDesign(float(e.xmotion.x), float(e.xmotion.y), width_, height_));
      return true;
    case ButtonRelease:
      if (e.xbutton.button == Button1 && mouseDown_) {
        mouseDown_ = false;
        d->dispatchTouchEnded(windowToDesign(float(e.xbutton.x), float(e.xbutton.y), width_, height_));
      }
      return true;
    case KeyPress:
    case KeyRelease: {
      XKeyEvent key = e.xkey;
      KeySym sym = XLookupKeysym(&key, 0);
      // Keypad digits are the second symbol of their keys (the first is the arrow or Home of it).
      if (sym >= XK_KP_Space && sym <= XK_KP_9) {
        const KeySym second = XLookupKeysym(&key, 1);
        if (second >= XK_KP_0 && second <= XK_KP_9) sym = second;
      }
      const auto held = std::find(keysDown_.begin(), keysDown_.end(), key.keycode);
      if (e.type == KeyRelease) {
        if (held != keysDown_.end()) keysDown_.erase(held);
        if (auto k = keyCodeForKeysym(sym)) d->dispatchKeyReleased(*k);
        return true;
      }
      if (held != keysDown_.end()) return true;  // a repeat of a held key
      keysDown_.push_back(key.keycode);
      if (sym == XK_F12) {
        if (screenshot) *screenshot = true;
      } else if (auto k = keyCodeForKeysym(sym)) {
        d->dispatchKeyPressed(*k);
      }
      return true;
    }
    case FocusOut:
      keysDown_.clear();  // their releases go elsewhere
      return true;
    case ClientMessage:
      return !(static_cast<Atom>(e.xclient.data.l[0]) == x_->deleteWindow);
    case DestroyNotify: return false;
    default: return true;
  }
}

void X11Window::drawRunningScene() {
  if (!x_ || !x_->image) return;
  render::SoftwareRenderer& r = renderer();
  r.renderRunningScene();
  ready();
  if (!x_->early.empty()) {
    // Before the first frame goes out: a new size the display gave the window meanwhile, as
    // pumpEvents would take it (input and a close wait for the next pumpEvents).
    for (XEvent& e : x_->early) {
      if (e.type == ConfigureNotify && !handle(&e, nullptr)) return;
    }
    std::erase_if(x_->early, [](const XEvent& e) { return e.type == ConfigureNotify || e.type == Expose; });
    if (x_->resized) {
      x_->resized = false;
      r.renderRunningScene();
      sendAll_ = true;  // the first drawing's damage is not in the second's
    }
  }
  if (!shown_) waitUntilShown();
  const render::PixelFrame& f = r.frame();
  XImage* img = x_->image;
  const int w = std::min(width_, f.width()), h = std::min(height_, f.height());
  const render::IRect whole{0, 0, w, h};
  // Only the rectangles the renderer drew again go out (the image holds the rest of the last
  // frame): most frames change a small part of the screen.
  std::vector<render::IRect> out;
  if (sendAll_) {
    out.push_back(whole);
  } else {
    for (const render::IRect& d : r.lastDamage()) {
      const render::IRect c = render::intersect(d, whole);
      if (!c.empty()) out.push_back(c);
    }
  }
  for (const render::IRect& d : out) {
    for (int y = d.y; y < d.y + d.h; ++y) {
      auto* dst = reinterpret_cast<uint32_t*>(img->data + size_t(y) * size_t(img->bytes_per_line)) + d.x;
      x_->convertRow(f.row(y) + size_t(d.x) * 4, dst, d.w);
    }
  }
  sendAll_ = false;
  if (!out.empty()) show(out);
  redraw_.drawn();
}

bool X11Window::drawIfChanged() {
  if (!x_ || !x_->image) return false;
  if (redraw_.wanted()) {
    drawRunningScene();
    return true;
  }
  if (sendAll_) {
    // Uncovered: the image still holds the last frame, as the display should show it.
    ready();
    sendAll_ = false;
    show({render::IRect{0, 0, width_, height_}});
  }
  return false;
}

void X11Window::show(const std::vector<render::IRect>& rects) {
  for (const render::IRect& r : rects) {
    const auto w = static_cast<unsigned>(r.w), h = static_cast<unsigned>(r.h);
    if (x_->shared) {
      XShmPutImage(x_->display, x_->window, x_->gc, x_->image, r.x, r.y, r.x, r.y, w, h, False);
    } else {
      XPutImage(x_->display, x_->window, x_->gc, x_->image, r.x, r.y, r.x, r.y, w, h);
    }
  }
  // A round trip: the frame is on the screen when this returns (and a display sharing the image
  // has read it before the next frame changes it); a slow display holds the frame loop back
  // instead of piling frames up.
  XSync(x_->display, False);
}

std::vector<uint8_t> X11Window::readBack() const {
  if (!x_) return {};
  XImage* img = XGetImage(x_->display, x_->window, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_),
                          AllPlanes, ZPixmap);
  if (!img) return {};
  std::vector<uint8_t> out(size_t(width_) * size_t(height_) * 4);
  for (int y = 0; y < height_; ++y) {
    for (int i = 0; i < width_; ++i) {
      const unsigned long p = XGetPixel(img, i, y);
      uint8_t* o = &out[(size_t(y) * size_t(width_) + size_t(i)) * 4];
      o[0] = uint8_t(p >> x_->redShift);
      o[1] = uint8_t(p >> x_->greenShift);
      o[2] = uint8_t(p >> x_->blueShift);
      o[3] = 255;
    }
  }
  XDestroyImage(img);
  return out;
}

}  // namespace desktop
