#include "render/SoftwareRenderer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

#include "engine/Director.h"
#include "engine/Redraw.h"
#include "engine/Scene.h"
#include "render/PngWriter.h"

namespace render {

namespace {
bool fullFramesFromEnvironment() {
  const char* v = std::getenv("RIDEDECK_FULL_FRAMES");
  return v && *v && std::strcmp(v, "0") != 0;
}
}  // namespace

SoftwareRenderer::SoftwareRenderer(int width, int height)
    : frame_(width, height), damageOn_(!fullFramesFromEnvironment()) {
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
    list_.restart(frame_.width(), frame_.height());
    painter_.paint(root, viewport_);
    if (!painter_.hasImagesToDecode()) {
      drawRecorded();
      return;
    }
  }
  // A frame with new images (a page's first): they are decoded together, then it is drawn again.
  painter_.decodeListed();
  list_.restart(frame_.width(), frame_.height());
  painter_.paint(root, viewport_);
  drawRecorded();
}

void SoftwareRenderer::drawRecorded() {
  damage_.clear();
  const IRect whole{0, 0, frame_.width(), frame_.height()};
  const bool sameClear =
      lastClear_.r == clear_.r && lastClear_.g == clear_.g && lastClear_.b == clear_.b && lastClear_.a == clear_.a;
  // Drawing every frame (engine/Redraw.h's way out) draws them whole too, as before damage.
  if (damageOn_ && !engine::drawEveryFrame() && lastValid_ && sameClear) {
    list_.damageSince(last_, damage_);
    for (const IRect& d : damage_) {
      frame_.clearRect(d, clear_);
      list_.replay(&d);
    }
  } else {
    frame_.clear(clear_);
    list_.replay(nullptr);
    if (!whole.empty()) damage_.push_back(whole);
  }
  // Opaque as a whole frame drawn from scratch would be: its clear and its calls say.
  frame_.setOpaque(clear_.a == 255 && !list_.writesTranslucent());
  lastValid_ = true;
  lastClear_ = clear_;
  list_.swap(last_);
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
