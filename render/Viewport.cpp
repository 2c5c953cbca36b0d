/*
 * Works out the scales from the stored output size and fit on each call, so a change to either
 * needs no refresh. designToOutput() turns them into a flipped, centred transform.
 * outputToDesign() inverts that same transform and designArea() takes its bounds from it, so taps,
 * drawing and bounds agree.
 */
#include "render/Viewport.h"

#include <algorithm>
#include <cmath>

namespace render {

namespace {
constexpr float kDesignW = 640, kDesignH = 1136;
}

void Viewport::setOutputSize(int w, int h) {
  w_ = std::max(w, 0);
  h_ = std::max(h, 0);
}

float Viewport::scaleX() const {
  if (fit_ == Fit::Letterbox) return std::min(w_ / kDesignW, h_ / kDesignH);
  return w_ / kDesignW;
}

float Viewport::scaleY() const {
  if (fit_ == Fit::Letterbox) return std::min(w_ / kDesignW, h_ / kDesignH);
  return h_ / kDesignH;
}

engine::AffineTransform Viewport::designToOutput() const {
  const float sx = scaleX(), sy = scaleY();
  engine::AffineTransform t;
  t.a = sx;
  t.d = -sy;
  // Bars of whole pixels, so that images drawn 1:1 stay on the pixel grid.
  t.tx = std::round((w_ - kDesignW * sx) / 2);
  // Design y 0 is the bottom edge, so ty is the top bar plus the scaled height: 640 x 1336
  // letterboxed has scale 1 and ty 100 + 1136 = 1236.
  t.ty = std::round((h_ - kDesignH * sy) / 2) + kDesignH * sy;
  return t;
}

engine::Vec2 Viewport::outputToDesign(engine::Vec2 p) const {
  const float sx = scaleX(), sy = scaleY();
  // An output without area has a zero scale, which the divisions below cannot take.
  if (!(sx > 0) || !(sy > 0)) return {0, 0};
  const engine::AffineTransform t = designToOutput();
  return {(p.x - t.tx) / sx, (t.ty - p.y) / sy};
}

void Viewport::designArea(int* x, int* y, int* w, int* h) const {
  const engine::AffineTransform t = designToOutput();
  const int x0 = static_cast<int>(std::floor(t.tx)), y0 = static_cast<int>(std::floor(t.ty - kDesignH * scaleY()));
  const int x1 = static_cast<int>(std::ceil(t.tx + kDesignW * scaleX())), y1 = static_cast<int>(std::ceil(t.ty));
  *x = std::max(x0, 0), *y = std::max(y0, 0);
  *w = std::min(x1, w_) - *x, *h = std::min(y1, h_) - *y;
  if (*w < 0) *w = 0;
  if (*h < 0) *h = 0;
}

}  // namespace render
