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
  painter_.setDecodeLater(true);
  if (firstFrame_) {
    // The first frame meets nearly every image of its page: a dry walk (no drawing) lists them,
    // so that the longest decodings start at once, a second rasterises its texts while they run.
    firstFrame_ = false;
    painter_.setDry(true);
    painter_.setSkipTexts(true);
    painter_.paint(root, viewport_);
    painter_.setSkipTexts(false);
    painter_.paint(root, viewport_);
    painter_.setDry(false);
  } else {
    frame_.clear(clear_);
    backend_.setClip(nullptr);
    painter_.paint(root, viewport_);
    if (!painter_.hasImagesToDecode()) return;
  }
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

void growHeapsInLargeSteps(bool on) {
#if defined(__GLIBC__)
  // 4 MiB at a time rather than glibc's 128 KiB. Only address space: pages are made as they are
  // first written; but a heap so grown is also trimmed less, so it is for start-up alone.
  mallopt(M_TOP_PAD, on ? 4 * 1024 * 1024 : 128 * 1024);
#else
  (void)on;
#endif
}

}  // namespace render
