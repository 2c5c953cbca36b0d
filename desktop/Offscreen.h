// Offscreen: a frame buffer in memory with a software SDL_Renderer on it, for headless frames.
// Needs no display and no GPU: SDL's video subsystem is not initialised for it.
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
  // Writes the frame as a PNG (creating the parent directory); false on failure (logged).
  bool savePng(const std::string& path) const;

 private:
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

}  // namespace desktop
