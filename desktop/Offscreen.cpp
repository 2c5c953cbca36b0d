/*
 * Allocates a 32-bit surface in memory, puts a software renderer on it and reads the drawn frame
 * back as single pixels or as a PNG. A creation step that fails is logged and leaves its pointer
 * null, so check ok() before drawing.
 */
#include "desktop/Offscreen.h"

#include "engine/Log.h"
#include "render/PngWriter.h"

namespace desktop {

Offscreen::Offscreen(int width, int height) {
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface_) {
    engine::log("desktop: can't create a %dx%d frame: %s", width, height, SDL_GetError());
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) engine::log("desktop: can't create the software renderer: %s", SDL_GetError());
}

Offscreen::~Offscreen() {
  // The renderer draws into the surface, so it must go first.
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

SDL_Color Offscreen::pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {0, 0, 0, 0};
  // The pitch is in bytes and can exceed w * 4, so the row is found in bytes before indexing
  // 32-bit words: x = 3 lies 12 bytes in.
  const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
  const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
  SDL_Color c;
  SDL_GetRGBA(v, surface_->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

bool Offscreen::savePng(const std::string& path) const {
  if (!surface_) return false;
  // ARGB8888 words: B, G, R, A in memory on the little-endian machines this runs on.
  if (surface_->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_BYTEORDER != SDL_LIL_ENDIAN) {
    engine::log("desktop: can't write %s: unexpected pixel format", path.c_str());
    return false;
  }
  // The view points straight at the surface's pixels, so the lock must last until the file is
  // written.
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  const render::PixelView view{static_cast<const uint8_t*>(surface_->pixels), surface_->w, surface_->h,
                               static_cast<size_t>(surface_->pitch), render::PixelOrder::Bgra};
  const bool ok = render::writePngFile(path, view);
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
  return ok;
}

}  // namespace desktop
