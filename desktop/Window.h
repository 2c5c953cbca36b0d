// Window: the desktop window "PC_APP" (540 x 960 by default) with its renderer, and the event pump
// that turns mouse and keys into the engine's input (Input.h).
#pragma once

#include <SDL.h>

#include "desktop/Input.h"

namespace desktop {

class Window {
 public:
  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Initialises SDL video and opens the window; false (logged) when there is no display.
  bool open(int width, int height);
  SDL_Window* window() const { return window_; }
  SDL_Renderer* renderer() const { return renderer_; }
  // Window size in the coordinates of mouse events.
  void size(int* w, int* h) const;

  // Handles every pending event; false once the window was closed.
  bool pumpEvents();
  void present() { SDL_RenderPresent(renderer_); }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  InputTranslator input_;
  bool videoInit_ = false;
};

}  // namespace desktop
