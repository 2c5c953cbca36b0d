/*
 * Works out which whole output pixels a drawing call can touch and gives each texture its number.
 * The rectangle functions share no state and treat right and bottom as exclusive edges.
 * pixelBounds and intersect turn a result without area into {0, 0, 0, 0}.
 */
#include "render/Backend.h"

#include <algorithm>
#include <atomic>

namespace render {

namespace {
// Atomic, so textures constructed at once on different threads still get different numbers; the
// first is 1.
std::atomic<uint64_t> nextTextureId{0};
}

Texture::Texture(int w, int h) : w_(w), h_(h), id_(++nextTextureId) {}

IRect pixelBounds(float x0, float y0, float x1, float y1, const IRect* clip, int outW, int outH) {
  // floor and ceil by hand: this runs for every call of a frame, and the library ones are calls.
  auto lo = [](float v) {
    // The clamp keeps the cast within int's range. The cast truncates toward zero, so negative
    // values need the step down: 0.5 becomes -1.5, casts to -1 and yields -2.
    v = std::clamp(v - 2.0f, -1e6f, 1e6f);
    const int i = static_cast<int>(v);
    return i - (static_cast<float>(i) > v);
  };
  auto hi = [](float v) {
    v = std::clamp(v + 2.0f, -1e6f, 1e6f);
    const int i = static_cast<int>(v);
    return i + (static_cast<float>(i) < v);
  };
  if (!(x0 <= x1) || !(y0 <= y1)) return {0, 0, 0, 0};  // NaN included: nothing sane to draw
  int l = std::max(lo(x0), 0), t = std::max(lo(y0), 0), r = std::min(hi(x1), outW), b = std::min(hi(y1), outH);
  if (clip) {
    l = std::max(l, clip->x), t = std::max(t, clip->y);
    r = std::min(r, clip->x + clip->w), b = std::min(b, clip->y + clip->h);
  }
  if (r <= l || b <= t) return {0, 0, 0, 0};
  return {l, t, r - l, b - t};
}

IRect intersect(const IRect& a, const IRect& b) {
  const int l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const int r = std::min(a.x + a.w, b.x + b.w), btm = std::min(a.y + a.h, b.y + b.h);
  if (r <= l || btm <= t) return {0, 0, 0, 0};
  return {l, t, r - l, btm - t};
}

IRect unite(const IRect& a, const IRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int l = std::min(a.x, b.x), t = std::min(a.y, b.y);
  const int r = std::max(a.x + a.w, b.x + b.w), btm = std::max(a.y + a.h, b.y + b.h);
  return {l, t, r - l, btm - t};
}

}  // namespace render
