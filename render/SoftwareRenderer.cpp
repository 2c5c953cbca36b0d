#include "render/SoftwareRenderer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/Director.h"
#include "engine/Scene.h"
#include "render/PngWriter.h"

namespace render {

SoftwareRenderer::SoftwareRenderer(int width, int height) : frame_(width, height) {
  viewport_.setFit(Fit::Letterbox);
  viewport_.setOutputSize(frame_.width(), frame_.height());
}

void SoftwareRenderer::render(engine::Node* root) {
  viewport_.setOutputSize(frame_.width(), frame_.height());
  frame_.clear(clear_);
  backend_.setClip(nullptr);
  painter_.paint(root, viewport_);
}

void SoftwareRenderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

bool SoftwareRenderer::savePng(const std::string& path) const {
  return writePngFile(path,
                      {frame_.data(), frame_.width(), frame_.height(), frame_.stride(), PixelOrder::Rgba, frame_.opaque()});
}

void keepLargeBuffersOffTheHeap() {
#if defined(__GLIBC__)
  // A fixed threshold also turns off glibc's raising of it.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
}

}  // namespace render
