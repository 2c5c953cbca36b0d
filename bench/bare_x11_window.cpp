// The floor of the with-a-window start-up figure for the program's own window (a plain X11 window
// showing software frames): a program that opens an X11 window of the program's size, waits until
// the display shows it, puts one cleared frame in it and exits.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  const int s = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, 540, 960, 0, 0, 0);
  XSelectInput(d, w, ExposureMask | StructureNotifyMask);
  XStoreName(d, w, "floor");
  XMapWindow(d, w);
  char* pixels = static_cast<char*>(std::malloc(540 * 960 * 4));
  std::memset(pixels, 0x30, 540 * 960 * 4);
  XImage* image = XCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, 0, pixels, 540, 960, 32, 0);
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == Expose) break;
  }
  XPutImage(d, w, DefaultGC(d, s), image, 0, 0, 0, 0, 540, 960);
  XSync(d, False);
  XDestroyImage(image);
  XCloseDisplay(d);
  return 0;
}
