/*
 * Draws the running scene with the one renderer chosen at construction, so the window must already
 * be open by then; presentIfChanged skips the frame unless the redraw tracker or an exposure asks
 * for it.
 */
#include "desktop/WindowFrames.h"

namespace desktop {

WindowFrames::WindowFrames(Window& window) : window_(window) {
  if (window.gles()) {
    gl_ = std::make_unique<render::GlesRenderer>();
    gl_->viewport().setFit(render::Fit::Letterbox);
  } else {
    sdl_ = std::make_unique<Renderer>(window.renderer());
  }
}

WindowFrames::~WindowFrames() = default;

bool WindowFrames::presentIfChanged() {
  if (window_.takeExposed()) redraw_.invalidate();
  if (!redraw_.wanted()) return false;
  renderRunningScene();
  window_.present();
  return true;
}

void WindowFrames::renderRunningScene() {
  redraw_.drawn();
  if (sdl_) {
    sdl_->renderRunningScene();
    return;
  }
  int w = 0, h = 0;
  // Asked anew for each frame, so a resize reaches the viewport.
  window_.drawableSize(&w, &h);
  gl_->viewport().setOutputSize(w, h);
  gl_->renderRunningScene();
}

const std::vector<std::string>& WindowFrames::missingImages() const {
  return sdl_ ? sdl_->missingImages() : gl_->missingImages();
}

std::vector<uint8_t> WindowFrames::readPixels(int* w, int* h) const {
  window_.drawableSize(w, h);
  if (gl_) return gl_->readPixels();
  // Four bytes a pixel: 540 x 960 gives 2,073,600 bytes in rows of 2,160. A zero size leaves px
  // empty and skips the read.
  std::vector<uint8_t> px(size_t(*w) * *h * 4);
  if (px.empty() || SDL_RenderReadPixels(window_.renderer(), nullptr, SDL_PIXELFORMAT_ABGR8888, px.data(), *w * 4) != 0) {
    return {};
  }
  return px;
}

}  // namespace desktop
