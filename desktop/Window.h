// Window: the desktop window "RideDeck" (540 x 960 by default) with its renderer, and the event pump
// that turns mouse and keys into the engine's input (Input.h).
//
// It draws either through an SDL_Renderer or, so that the desktop shows what the phone shows,
// through a GL ES 2 context (RGBA8, depth 24, stencil 8, as the phone's surface) for the GL ES
// renderer; WindowFrames (WindowFrames.h) picks the renderer that fits.
#pragma once

#include <SDL.h>

#include <string>

#include "desktop/Input.h"

namespace desktop {

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Sdl: an SDL_Renderer. Gles: a GL ES 2 context, or the SDL_Renderer when none can be made
  // (logged). Auto: Gles unless RIDEDECK_WINDOW_RENDERER=sdl is in the environment.
  enum class Drawing { Sdl, Gles, Auto };

  // Initialises SDL video and opens the window; false (logged) when there is no display.
  bool open(int width, int height, Drawing drawing = Drawing::Sdl);
  // The SDL video drivers that reach a display the environment names: SDL_VIDEODRIVER as given,
  // else "x11" for DISPLAY and "wayland" for WAYLAND_DISPLAY; "" when it names none. SDL's own
  // last resorts (offscreen, dummy) are never chosen for us: they open a window nobody sees.
  static std::string displayDrivers();
  SDL_Window* window() const { return window_; }
  // The SDL renderer; null when the window draws through GL ES.
  SDL_Renderer* renderer() const { return renderer_; }
  bool gles() const { return gl_ != nullptr; }
  // Window size in the coordinates of mouse events.
  void size(int* w, int* h) const;
  // Pixels of what is drawn (larger than size() on a high-density screen).
  void drawableSize(int* w, int* h) const;

  // Handles every pending event; false once the window was closed.
  bool pumpEvents();
  void present();
  // Whether the window was shown, uncovered or resized since the last call: what it shows must
  // be drawn again, changed or not.
  bool takeExposed() {
    const bool e = exposed_;
    exposed_ = false;
    return e;
  }

 private:
  bool openGles(int w, int h);
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_GLContext gl_ = nullptr;
  InputTranslator input_;
  bool videoInit_ = false;
  bool exposed_ = true;
};

}  // namespace desktop
