// libX11, loaded on the first call instead of at program start, as SDL is (SdlOnDemand.cpp).
//
// The window the program opens by default is a plain X11 window that shows the software
// renderer's frames (X11Window.h): a headless run never needs it, and a window run needs none of
// SDL's fifty libraries nor a GL driver before its first frame. The entry points the window uses
// are defined here; the first call of any of them opens the library.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened (logged once), XOpenDisplay returns null, so the window reports
//     that it could not open and the program falls back to its SDL window; no other entry point is
//     reached without a display.
//  3. A program or test that also links libX11 (SDL does, through dlopen) gets the same library.
//  4. The shared-memory images of MIT-SHM come from libXext, opened the same way; without it
//     XShmQueryExtension says False and frames go through the connection.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libX11.so.6";
constexpr const char* kExtensionsName = "libXext.so.6";

void* openLibrary(const char* name) {
  void* lib = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) engine::log("desktop: %s could not be loaded: %s", name, dlerror());
  return lib;
}

void* library() {
  static void* lib = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { lib = openLibrary(kLibraryName); });
  return lib;
}

void* extensions() {
  static void* lib = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    if (library() != nullptr) lib = openLibrary(kExtensionsName);
  });
  return lib;
}

template <typename Fn>
Fn symbol(const char* name) {
  void* lib = library();
  return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

template <typename Fn>
Fn extensionSymbol(const char* name) {
  void* lib = extensions();
  return lib ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
}

template <typename R>
R failure() {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else return R{};
}

}  // namespace

// One entry point: resolved on its first call, then a plain indirect call.
#define RD_X11_ENTRY(Ret, name, params, args)                   \
  extern "C" Ret name params {                                  \
    using Fn = Ret(*) params;                                   \
    static const Fn fn = symbol<Fn>(#name);                     \
    if (fn == nullptr) return failure<Ret>();                   \
    return fn args;                                             \
  }

RD_X11_ENTRY(Display*, XOpenDisplay, (_Xconst char* name), (name))
RD_X11_ENTRY(int, XCloseDisplay, (Display * d), (d))
RD_X11_ENTRY(Window, XCreateWindow,
             (Display * d, Window parent, int x, int y, unsigned int w, unsigned int h, unsigned int border, int depth,
              unsigned int cls, Visual* visual, unsigned long mask, XSetWindowAttributes* attrs),
             (d, parent, x, y, w, h, border, depth, cls, visual, mask, attrs))
RD_X11_ENTRY(int, XDestroyWindow, (Display * d, Window w), (d, w))
RD_X11_ENTRY(int, XStoreName, (Display * d, Window w, _Xconst char* name), (d, w, name))
RD_X11_ENTRY(Status, XFetchName, (Display * d, Window w, char** name), (d, w, name))
RD_X11_ENTRY(int, XFree, (void* p), (p))
RD_X11_ENTRY(Atom, XInternAtom, (Display * d, _Xconst char* name, Bool onlyIfExists), (d, name, onlyIfExists))
RD_X11_ENTRY(Status, XSetWMProtocols, (Display * d, Window w, Atom* protocols, int n), (d, w, protocols, n))
RD_X11_ENTRY(int, XMapWindow, (Display * d, Window w), (d, w))
RD_X11_ENTRY(int, XPending, (Display * d), (d))
RD_X11_ENTRY(int, XNextEvent, (Display * d, XEvent* e), (d, e))
RD_X11_ENTRY(int, XFlush, (Display * d), (d))
RD_X11_ENTRY(int, XSync, (Display * d, Bool discard), (d, discard))
RD_X11_ENTRY(GC, XCreateGC, (Display * d, Drawable w, unsigned long mask, XGCValues* values), (d, w, mask, values))
RD_X11_ENTRY(int, XFreeGC, (Display * d, GC gc), (d, gc))
RD_X11_ENTRY(XImage*, XCreateImage,
             (Display * d, Visual* v, unsigned int depth, int format, int offset, char* data, unsigned int w,
              unsigned int h, int pad, int bytesPerLine),
             (d, v, depth, format, offset, data, w, h, pad, bytesPerLine))
RD_X11_ENTRY(int, XPutImage,
             (Display * d, Drawable w, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned int width,
              unsigned int height),
             (d, w, gc, image, sx, sy, dx, dy, width, height))
RD_X11_ENTRY(XImage*, XGetImage,
             (Display * d, Drawable w, int x, int y, unsigned int width, unsigned int height, unsigned long planes,
              int format),
             (d, w, x, y, width, height, planes, format))
RD_X11_ENTRY(KeySym, XLookupKeysym, (XKeyEvent * e, int index), (e, index))
RD_X11_ENTRY(Bool, XkbSetDetectableAutoRepeat, (Display * d, Bool detectable, Bool* supported), (d, detectable, supported))
RD_X11_ENTRY(XSizeHints*, XAllocSizeHints, (), ())
RD_X11_ENTRY(XClassHint*, XAllocClassHint, (), ())
RD_X11_ENTRY(int, XSetClassHint, (Display * d, Window w, XClassHint* hint), (d, w, hint))
RD_X11_ENTRY(void, XSetWMNormalHints, (Display * d, Window w, XSizeHints* hints), (d, w, hints))
RD_X11_ENTRY(Status, XGetWindowAttributes, (Display * d, Window w, XWindowAttributes* out), (d, w, out))
RD_X11_ENTRY(Status, XSendEvent, (Display * d, Window w, Bool propagate, long mask, XEvent* e), (d, w, propagate, mask, e))
RD_X11_ENTRY(int, XConnectionNumber, (Display * d), (d))
RD_X11_ENTRY(XErrorHandler, XSetErrorHandler, (XErrorHandler handler), (handler))

// MIT-SHM, from libXext.
#define RD_XEXT_ENTRY(Ret, name, params, args)                  \
  extern "C" Ret name params {                                  \
    using Fn = Ret(*) params;                                   \
    static const Fn fn = extensionSymbol<Fn>(#name);            \
    if (fn == nullptr) return failure<Ret>();                   \
    return fn args;                                             \
  }

RD_XEXT_ENTRY(Bool, XShmQueryExtension, (Display * d), (d))
RD_XEXT_ENTRY(XImage*, XShmCreateImage,
              (Display * d, Visual* v, unsigned int depth, int format, char* data, XShmSegmentInfo* info,
               unsigned int w, unsigned int h),
              (d, v, depth, format, data, info, w, h))
RD_XEXT_ENTRY(Bool, XShmAttach, (Display * d, XShmSegmentInfo* info), (d, info))
RD_XEXT_ENTRY(Bool, XShmDetach, (Display * d, XShmSegmentInfo* info), (d, info))
RD_XEXT_ENTRY(Bool, XShmPutImage,
              (Display * d, Drawable w, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned int width,
               unsigned int height, Bool sendEvent),
              (d, w, gc, image, sx, sy, dx, dy, width, height, sendEvent))
