#include "render/GlesRenderer.h"

#include <GLES2/gl2.h>

#include <cstdlib>
#include <cstring>

#include "engine/Director.h"
#include "engine/Scene.h"

namespace render {

struct GlesRenderer::Impl {
  Viewport viewport;
  bool placeholders = false;
  std::vector<std::string> missing;
  float clear[4] = {24 / 255.0f, 26 / 255.0f, 30 / 255.0f, 1};
  std::string fallbackFont;
};

GlesRenderer::GlesRenderer() : impl_(std::make_unique<Impl>()) {
  const char* env = std::getenv("RIDEDECK_PLACEHOLDERS");
  impl_->placeholders = env && std::strcmp(env, "1") == 0;
}

GlesRenderer::~GlesRenderer() = default;

void GlesRenderer::contextLost() {}

Viewport& GlesRenderer::viewport() { return impl_->viewport; }

void GlesRenderer::render(engine::Node*) {
  const Viewport& vp = impl_->viewport;
  glViewport(0, 0, vp.outputWidth(), vp.outputHeight());
  glClearColor(impl_->clear[0], impl_->clear[1], impl_->clear[2], impl_->clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
}

void GlesRenderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

std::vector<uint8_t> GlesRenderer::readPixels() const {
  const int w = impl_->viewport.outputWidth(), h = impl_->viewport.outputHeight();
  std::vector<uint8_t> px(size_t(w) * h * 4);
  if (px.empty()) return px;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL's rows start at the bottom.
  std::vector<uint8_t> row(size_t(w) * 4);
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = px.data() + size_t(y) * w * 4;
    uint8_t* b = px.data() + size_t(h - 1 - y) * w * 4;
    std::memcpy(row.data(), a, row.size());
    std::memcpy(a, b, row.size());
    std::memcpy(b, row.data(), row.size());
  }
  return px;
}

void GlesRenderer::setPlaceholders(bool on) { impl_->placeholders = on; }
const std::vector<std::string>& GlesRenderer::missingImages() const { return impl_->missing; }
void GlesRenderer::setClearColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  impl_->clear[0] = r / 255.0f, impl_->clear[1] = g / 255.0f, impl_->clear[2] = b / 255.0f, impl_->clear[3] = a / 255.0f;
}
void GlesRenderer::setFallbackFont(const std::string& path) { impl_->fallbackFont = path; }

}  // namespace render
