// Small helpers shared by the painter's files.
#pragma once

#include <algorithm>

#include "engine/Node.h"
#include "render/Backend.h"
#include "render/Placeholder.h"

namespace render::paint {

constexpr float kFallbackImageSide = 60;  // a missing image on a node without a size
// A progress timer without any size: the dashboards' arcs, which ring the 480-wide meter.
constexpr float kFallbackGaugeSide = 440;

inline Rgba tintOf(const engine::Node* n) {
  const engine::Color3B c = n->getColor();
  return {c.r, c.g, c.b, n->getDisplayedOpacity()};
}

inline uint8_t mul(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * b + 127) / 255); }

inline Rgba modulate(Rgba a, Rgba b) { return {mul(a.r, b.r), mul(a.g, b.g), mul(a.b, b.b), mul(a.a, b.a)}; }

inline Rgba shaded(Rgba c, float shade) {
  auto s = [shade](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * shade, 0.0f, 255.0f)); };
  return {s(c.r), s(c.g), s(c.b), c.a};
}

inline Rgba fromRgb(Rgb c, uint8_t a) { return {c.r, c.g, c.b, a}; }

inline Rgba fromColor4F(const engine::Color4F& c, uint8_t opacity) {
  auto ch = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {ch(c.r), ch(c.g), ch(c.b), mul(ch(c.a), opacity)};
}

inline Point toPoint(const engine::AffineTransform& t, float x, float y) {
  const engine::Vec2 p = t.apply({x, y});
  return {p.x, p.y};
}

// The node's own rectangle, or a stand-in of `side` placed around its anchor point when the node
// has no size (a missing image gives a 0 x 0 sprite).
inline engine::Rect boxOf(const engine::Node* n, float side) {
  const engine::Size s = n->getContentSize();
  if (s.width > 0 && s.height > 0) return {0, 0, s.width, s.height};
  const engine::Vec2 a = n->getAnchorPoint();
  return {-a.x * side + a.x * s.width, -a.y * side + a.y * s.height, side, side};
}

}  // namespace render::paint
