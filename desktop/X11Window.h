// X11Window: the desktop window "RideDeck" as a plain X11 window that shows the software
// renderer's frames (render/SoftwareRenderer.h), the same frames headless runs and screenshots
// draw. It is the window the program opens by default: libX11 is its only library (opened on
// first use, X11OnDemand.cpp), so the first frame shows without SDL's video start or a GL driver.
// The SDL window (Window.h) stays for GL ES and SDL's renderer, and for displays without X11.
//
// Input is what the SDL window gives (Input.h): the left button's press, drag and release are
// touches at the design point under the pointer, Escape and Backspace are the back key, digits and
// letters their keys, F12 asks for a screenshot, and closing the window asks to quit.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Event.h"
#include "engine/Redraw.h"

#include "render/Backend.h"

namespace render {
class SoftwareRenderer;
}

namespace desktop {

// The engine key for an X key symbol (as XLookupKeysym gives it), or nothing for keys the app does
// not know.
std::optional<engine::KeyCode> keyCodeForKeysym(unsigned long keysym);

class X11Window {
 public:
  X11Window();
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Connects to the display ($DISPLAY) and maps the window; false (logged) when there is no X
  // display or libX11. The wait for it to show (at most about 2 s) runs beside the first frame's
  // drawing, which takes it before anything goes out. May run on another thread than the frame
  // thread, which then uses the window once open() has returned.
  bool open(int width, int height);
  // The window's size in pixels (its frames are drawn at this size, letterboxed).
  int width() const { return width_; }
  int height() const { return height_; }

  // Handles every pending event; false once the window was closed. F12 sets *screenshot.
  bool pumpEvents(bool* screenshot = nullptr);
  // Handles one event, as pumpEvents does (tests feed made-up events through it).
  bool handle(const void* xevent, bool* screenshot = nullptr);

  // Draws the running scene in software at the window's size and shows it: only the rows that
  // changed since the last frame are sent (the renderer's damage rectangles, render/DrawList.h),
  // all of them after the window was uncovered.
  void drawRunningScene();
  // The window's frame: drawRunningScene() when the scene changed since the last frame drawn
  // (engine/Redraw.h), or the window was resized; otherwise nothing is drawn, and an uncovered
  // window gets the frame it already holds again. True when a frame was drawn.
  bool drawIfChanged();
  // What the last drawn frame holds (RGBA, top-left origin), for screenshots and tests. Only the
  // window draws with it: each frame sends just what that drawing changed.
  render::SoftwareRenderer& renderer();
  // What the display shows in the window, read back (RGBA, top-left origin); empty on failure.
  std::vector<uint8_t> readBack() const;

  // The process ends right after this window: its destruction leaves the renderer's memory and
  // the display connection to the process's end instead of freeing and closing them one by one.
  void leaveToProcessExit();

  // Whether frames go through memory shared with the display (MIT-SHM; not for a display on
  // another machine, nor with RIDEDECK_X11_SHM=0) rather than through the connection.
  bool sharesMemory() const;

  // The display connection and window, for tests that send events of their own.
  void* display() const;
  unsigned long windowId() const;

 private:
  struct X;
  bool makeImage();
  void waitUntilShown();
  void ready();  // the window shown and its first put done: the connection is this thread's
  // Sends these rectangles of the image to the window, then waits for the display.
  void show(const std::vector<render::IRect>& rects);
  std::unique_ptr<X> x_;
  std::unique_ptr<render::SoftwareRenderer> renderer_;
  std::future<std::unique_ptr<render::SoftwareRenderer>> pendingRenderer_;
  std::future<void> pendingShow_;
  int width_ = 0, height_ = 0;
  bool shown_ = false;    // the display has shown the window
  bool sendAll_ = false;  // every row goes out with the next frame (uncovered, resized)
  bool mouseDown_ = false;
  bool leaveToExit_ = false;
  std::vector<unsigned long> keysDown_;  // to tell a held key's repeats from presses
  engine::RedrawTracker redraw_;
};

}  // namespace desktop
