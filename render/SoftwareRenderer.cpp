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
  // The first frame meets nearly every image of its page at once.
  painter_.startDecodeHelpers();
}

void SoftwareRenderer::render(engine::Node* root) {
  viewport_.setOutputSize(frame_.width(), frame_.height());
  frame_.clear(clear_);
  backend_.setClip(nullptr);
  painter_.setDecodeLater(true);
  // The first frame meets nearly every image of its page: it only lists them and rasterises its
  // texts while they are decoded, and is then drawn.
  const bool dry = firstFrame_;
  firstFrame_ = false;
  painter_.setDry(dry);
  if (dry) {
    // Images first, so that the longest decodings start at once; texts while they run.
    painter_.setSkipTexts(true);
    painter_.paint(root, viewport_);
    painter_.setSkipTexts(false);
  }
  painter_.paint(root, viewport_);
  painter_.setDry(false);
  if (!dry && !painter_.hasImagesToDecode()) return;
  // A frame with new images (a page's first): they are decoded together, then it is drawn again.
  painter_.decodeListed();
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
