// Widgets with more than one part: sliders, loading bars, progress timers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "render/Painter.h"
#include "render/PainterUtil.h"

namespace render {

using engine::AffineTransform;
using engine::Node;
using engine::Rect;
using engine::Size;
using engine::Vec2;
using namespace paint;

// The texture of a part's image, listing the name when it does not resolve; null for no name.
Texture* Painter::partTexture(const std::string& imageName) {
  // A part without a name is not listed as missing. The caller gets null in both cases and draws a
  // plain shape instead.
  if (imageName.empty()) return nullptr;
  Texture* tex = texture(imageName);
  if (!tex) noteMissing(imageName);
  return tex;
}

// Draws back to front: the bar, the filled part over it, then the ball. Each part falls back to a
// plain shape by itself, so one unresolved image does not affect the other two.
void Painter::drawSlider(Node* node, const AffineTransform& t, Rgba tint) {
  auto* s = static_cast<engine::ui::Slider*>(node);
  if (!s->isEnabled()) tint = shaded(tint, 0.5f);
  const Size size = node->getContentSize();
  const Rect box{0, 0, size.width, size.height};
  // A maximum of zero would divide by zero, so it counts as empty. A percent of 30 with a maximum
  // of 120 gives f = 0.25.
  const float f = s->getMaxPercent() > 0 ? std::clamp(float(s->getPercent()) / s->getMaxPercent(), 0.0f, 1.0f) : 0;

  if (Texture* bar = partTexture(s->getBarTextureName())) {
    drawImagePart(bar, t, box, 0, 0, 1, 1, tint);
  } else {
    drawSolid(t, box, modulate({70, 72, 80, 255}, tint));
  }
  if (f > 0) {
    if (Texture* fill = partTexture(s->getProgressBarTextureName())) {
      // The fill is cropped, not squeezed: at f = 0.25 the left quarter of the image covers the
      // left quarter of the box.
      drawImagePart(fill, t, {0, 0, f * size.width, size.height}, 0, 0, f, 1, tint);
    } else {
      drawSolid(t, {0, 0, f * size.width, size.height}, modulate({64, 150, 220, 255}, tint));
    }
  }
  const Vec2 c = s->getBallPosition();
  if (Texture* ball = partTexture(s->getBallTextureName())) {
    // The ball takes its size from its texture, one node unit per texel, and does not scale with
    // the slider.
    const int w = ball->width(), h = ball->height();
    drawImagePart(ball, t, {c.x - w / 2.0f, c.y - h / 2.0f, float(w), float(h)}, 0, 0, 1, 1, tint);
  } else {
    // A slider 20 high gets a radius of 16. Sixteen points are as many as drawPolygon holds
    // without allocating.
    const float r = std::clamp(size.height * 0.8f, 10.0f, 30.0f);
    std::vector<Vec2> pts;
    for (int k = 0; k < 16; ++k) {
      const float a = k * float(M_PI) / 8;
      pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    drawPolygon(t, pts.data(), 16, modulate({235, 235, 240, 255}, tint));
  }
}

void Painter::drawLoadingBar(Node* node, const AffineTransform& t, Rgba tint) {
  auto* bar = static_cast<engine::ui::LoadingBar*>(node);
  const Size size = node->getContentSize();
  const float f = std::clamp(bar->getPercent() / 100.0f, 0.0f, 1.0f);
  const bool fromRight = bar->getDirection() == engine::ui::LoadingBar::Direction::RIGHT;
  // The filled end stays at the bar's starting side. From the right at 30 percent, a bar 200 wide
  // is drawn from x = 140 to 200 with u from 0.7 to 1.
  const Rect part{fromRight ? size.width * (1 - f) : 0, 0, size.width * f, size.height};
  if (Texture* tex = partTexture(bar->getTextureName())) {
    if (f > 0) drawImagePart(tex, t, part, fromRight ? 1 - f : 0, 0, fromRight ? 1 : f, 1, tint);
    return;
  }
  drawSolid(t, {0, 0, size.width, size.height}, modulate({60, 62, 70, 200}, tint));
  if (f > 0) drawSolid(t, part, modulate(fromRgb(placeholderFill(ImageState::On), 255), tint));
}

void Painter::drawProgressTimer(Node* node, const AffineTransform& t, Rgba tint) {
  auto* pt = static_cast<engine::ProgressTimer*>(node);
  engine::Sprite* sprite = pt->getSprite();
  Rect box = boxOf(node, 0);
  if (box.size.width <= 0 && sprite) box = boxOf(sprite, 0);
  if (box.size.width <= 0) box = boxOf(node, kFallbackGaugeSide);
  const float w = box.size.width, h = box.size.height;
  const float p = std::clamp(pt->getPercentage() / 100.0f, 0.0f, 1.0f);
  if (sprite) tint = modulate(tint, tintOf(sprite));
  Texture* tex = sprite ? partTexture(sprite->getTextureName()) : nullptr;
  const Vec2 mid = pt->getMidpoint();

  if (pt->getType() == engine::ProgressTimer::Type::BAR) {
    const Vec2 rate = pt->getBarChangeRate();
    // A rate of 1 makes an axis follow the percentage and a rate of 0 keeps it whole. Rate (1, 0)
    // at p = 0.25 shows a quarter of the width and the full height.
    const float ax = (1 - rate.x) + rate.x * p, ay = (1 - rate.y) + rate.y * p;  // visible fractions
    // The midpoint shares out the hidden part: with mid.x = 0.5 and ax = 0.25, u runs from 0.375
    // to 0.625.
    const float u0 = mid.x * (1 - ax), s0 = mid.y * (1 - ay);
    const Rect part{box.getMinX() + u0 * w, box.getMinY() + s0 * h, ax * w, ay * h};
    if (p <= 0 && (rate.x > 0 || rate.y > 0)) return;
    if (tex) {
      // Node y grows upwards and texture v downwards, so the vertical range is mirrored: the
      // lowest quarter of the box takes v from 0.75 to 1.
      drawImagePart(tex, t, part, u0, 1 - (s0 + ay), u0 + ax, 1 - s0, tint);
    } else {
      drawSolid(t, part, modulate(fromRgb(placeholderFill(ImageState::Neutral), 230), tint));
    }
    return;
  }

  const float sign = pt->isReverseDirection() ? -1.0f : 1.0f;
  const float end = p * 2 * float(M_PI);
  const Vec2 c{box.getMinX() + mid.x * w, box.getMinY() + mid.y * h};
  // Angles start at twelve o'clock and grow clockwise, or anticlockwise when sign is -1. A quarter
  // turn gives (1, 0) or (-1, 0).
  auto dirOf = [sign](float a) { return Vec2{sign * std::sin(a), std::cos(a)}; };

  if (!tex) {
    // A gauge without its art: a ring track and the filled part of the ring.
    const float ro = std::min(w, h) / 2, ri = ro * 0.78f;
    drawRing(t, c, ro, ri, 2 * float(M_PI), sign, modulate({60, 62, 70, 120}, tint));
    if (p > 0) drawRing(t, c, ro, ri, end, sign, modulate(fromRgb(placeholderFill(ImageState::On), 255), tint));
    return;
  }
  // This test comes after the ring's branch, so that an empty gauge without art still shows its
  // track.
  if (p <= 0) return;

  // The pie's outline on the sprite's rectangle: the start, every corner passed, the end.
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
  // The ray leaves the rectangle at the nearest side it heads for, hence the smallest k.
  // Components near zero are skipped, as such a ray would meet that side very far away or not at
  // all.
  auto onEdge = [&](float a) {
    const Vec2 d = dirOf(a);
    float k = 1e9f;
    if (d.x > 1e-6f) k = std::min(k, (x1 - c.x) / d.x);
    if (d.x < -1e-6f) k = std::min(k, (x0 - c.x) / d.x);
    if (d.y > 1e-6f) k = std::min(k, (y1 - c.y) / d.y);
    if (d.y < -1e-6f) k = std::min(k, (y0 - c.y) / d.y);
    return c + d * k;
  };
  std::vector<float> angles{0};
  for (const Vec2& corner : {Vec2{x1, y1}, Vec2{x1, y0}, Vec2{x0, y0}, Vec2{x0, y1}}) {
    // atan2 gives -pi to pi, so negative angles gain a full turn to compare with end. With a
    // centred midpoint on a square and p = 0.5, the corners at 45 and 135 degrees are kept.
    float a = std::atan2(sign * (corner.x - c.x), corner.y - c.y);
    if (a < 0) a += 2 * float(M_PI);
    if (a > 0 && a < end) angles.push_back(a);
  }
  angles.push_back(end);
  // The corners are listed clockwise, so a reversed timer collects them in falling order. The fan
  // needs them rising.
  std::sort(angles.begin(), angles.end());

  std::vector<Vertex> v;
  auto vertex = [&](const Vec2& q) {
    // A rounding error outside 0..1 would sample the texture's far edge.
    const float u = std::clamp((q.x - x0) / w, 0.0f, 1.0f), vv = std::clamp(1 - (q.y - y0) / h, 0.0f, 1.0f);
    v.push_back({toPoint(t, q.x, q.y), tint, {u, vv}});
  };
  vertex(c);
  for (float a : angles) vertex(onEdge(a));
  std::vector<int> idx;
  // Each triangle starts at the centre, which keeps the fan right for pies beyond half a turn,
  // where the outline is no longer convex.
  for (int i = 1; i + 1 < static_cast<int>(v.size()); ++i) idx.insert(idx.end(), {0, i, i + 1});
  if (!dry_) backend_.triangles(tex, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
}

}  // namespace render
