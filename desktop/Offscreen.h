// Offscreen: a frame buffer in memory with SDL's software renderer on it, for the tests of the SDL
// backend (desktop::Renderer, the window's fallback). Needs no display and no GPU: SDL's video
// subsystem is not initialised for it. Headless frames of the program are drawn without SDL
// (render/SoftwareRenderer.h).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

namespace desktop {

class Offscreen {
 public:
  Offscreen(int width, int height);
  ~Offscreen();
  Offscreen(const Offscreen&) = delete;
  Offscreen& operator=(const Offscreen&) = delete;

  bool ok() const { return renderer_ != nullptr; }
  SDL_Renderer* renderer() const { return renderer_; }
  SDL_Surface* surface() const { return surface_; }
  int width() const { return surface_ ? surface_->w : 0; }
  int height() const { return surface_ ? surface_->h : 0; }

  // The pixel at (x, y), top-left origin; transparent black outside.
  SDL_Color pixel(int x, int y) const;
  // Writes the frame as a PNG (render/PngWriter.h), creating the parent directory; false on failure
  // (logged).
  bool savePng(const std::string& path) const;

 private:
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

}  // namespace desktop
