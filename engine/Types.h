// Types: geometry and colours shared by every engine header.
//
// Index: Vec2 (point/vector), Size, Rect, AffineTransform (2x3, node-to-parent and friends),
// Color3B / Color4B (0..255 channels), Color4F (0..1 channels), TextHAlignment, TextVAlignment.
//
// Coordinates: origin bottom left, y up (the design surface is 640 x 1136).
#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

// A plain value used for both points and offsets. Equality compares floats exactly, so results of
// different calculations may differ by rounding.
struct Vec2 {
  float x = 0;
  float y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float px, float py) : x(px), y(py) {}
  Vec2 operator+(const Vec2& o) const { return {x + o.x, y + o.y}; }
  Vec2 operator-(const Vec2& o) const { return {x - o.x, y - o.y}; }
  Vec2 operator*(float s) const { return {x * s, y * s}; }
  Vec2& operator+=(const Vec2& o) { x += o.x; y += o.y; return *this; }
  Vec2& operator-=(const Vec2& o) { x -= o.x; y -= o.y; return *this; }
  bool operator==(const Vec2& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Vec2& o) const { return !(*this == o); }
  float length() const { return std::sqrt(x * x + y * y); }
  float distance(const Vec2& o) const { return (*this - o).length(); }
  // Angle of the vector in radians, (-pi, pi].
  float getAngle() const { return std::atan2(y, x); }
  static const Vec2 ZERO;
  static const Vec2 ANCHOR_MIDDLE;
};
// Defined outside the struct because a constexpr member of its own type needs the complete type;
// inline lets every including source share one definition.
inline constexpr Vec2 Vec2::ZERO{0, 0};
inline constexpr Vec2 Vec2::ANCHOR_MIDDLE{0.5f, 0.5f};

struct Size {
  float width = 0;
  float height = 0;
  constexpr Size() = default;
  constexpr Size(float w, float h) : width(w), height(h) {}
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
  static const Size ZERO;
};
inline constexpr Size Size::ZERO{0, 0};

// Stored as a corner plus a size, with the maximum edges derived. Sizes are not normalised: a
// width of -5 puts the maximum x below the minimum, and containsPoint then accepts nothing.
struct Rect {
  Vec2 origin;
  Size size;
  constexpr Rect() = default;
  constexpr Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
  float getMinX() const { return origin.x; }
  float getMaxX() const { return origin.x + size.width; }
  float getMinY() const { return origin.y; }
  float getMaxY() const { return origin.y + size.height; }
  float getMidX() const { return origin.x + size.width / 2; }
  float getMidY() const { return origin.y + size.height / 2; }
  // Edges count as inside, so a touch on the border of a button still hits it.
  bool containsPoint(const Vec2& p) const {
    return p.x >= getMinX() && p.x <= getMaxX() && p.y >= getMinY() && p.y <= getMaxY();
  }
  bool intersectsRect(const Rect& r) const {
    // Tests for a gap on either axis and negates it. The strict comparisons make touching edges
    // count: x ranges 0..10 and 10..15 meet at 10 and intersect if the y ranges also meet.
    return !(getMaxX() < r.getMinX() || r.getMaxX() < getMinX() || getMaxY() < r.getMinY() ||
             r.getMaxY() < getMinY());
  }
};

// x' = a*x + c*y + tx ; y' = b*x + d*y + ty
struct AffineTransform {
  // The defaults form the identity, so a fresh transform leaves points unchanged.
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  // The translation is added after the linear part: with a = d = 2 and tx = 10, the point (3,4)
  // becomes (16,8).
  Vec2 apply(const Vec2& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // this applied after `inner`: result(p) = this(inner(p)).
  AffineTransform concat(const AffineTransform& inner) const {
    AffineTransform r;
    // The result is built in a separate object because every input coefficient is read more than
    // once. Order matters: a scale by 2 applied after a shift of 5 gives tx = 10, while the shift
    // applied after the scale gives tx = 5.
    r.a = a * inner.a + c * inner.b;
    r.b = b * inner.a + d * inner.b;
    r.c = a * inner.c + c * inner.d;
    r.d = b * inner.c + d * inner.d;
    // The inner translation passes through this transform's linear part before its own translation
    // is added.
    r.tx = a * inner.tx + c * inner.ty + tx;
    r.ty = b * inner.tx + d * inner.ty + ty;
    return r;
  }
  AffineTransform inverse() const {
    float det = a * d - b * c;
    // A zero determinant means the plane is collapsed, for example by a scale of 0, and no inverse
    // exists. The identity is returned instead, so callers cannot tell this case from a real
    // identity result. Only exact zero is caught; a tiny determinant yields very large
    // coefficients.
    if (det == 0) return AffineTransform{};
    AffineTransform r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    // Undoes the translation through the inverted linear part. With a = d = 2 and tx = 10, det is
    // 4 and the new tx is -20 / 4 = -5, so 16 maps back to 0.5 * 16 - 5 = 3.
    r.tx = (c * ty - d * tx) / det;
    r.ty = (b * tx - a * ty) / det;
    return r;
  }
};

// Channels default to 255, so an unset colour is white rather than black.
struct Color3B {
  uint8_t r = 255, g = 255, b = 255;
  constexpr Color3B() = default;
  constexpr Color3B(uint8_t pr, uint8_t pg, uint8_t pb) : r(pr), g(pg), b(pb) {}
  bool operator==(const Color3B& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Color3B& o) const { return !(*this == o); }
  static const Color3B WHITE;
  static const Color3B BLACK;
  static const Color3B RED;
};
inline constexpr Color3B Color3B::WHITE{255, 255, 255};
inline constexpr Color3B Color3B::BLACK{0, 0, 0};
inline constexpr Color3B Color3B::RED{255, 0, 0};

struct Color4B {
  uint8_t r = 255, g = 255, b = 255, a = 255;
  constexpr Color4B() = default;
  constexpr Color4B(uint8_t pr, uint8_t pg, uint8_t pb, uint8_t pa) : r(pr), g(pg), b(pb), a(pa) {}
  // Adds an alpha to an RGB colour; alpha has no default here, so the caller must choose it.
  constexpr Color4B(const Color3B& c, uint8_t pa) : r(c.r), g(c.g), b(c.b), a(pa) {}
  bool operator==(const Color4B& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color4B& o) const { return !(*this == o); }
  static const Color4B WHITE;
};
inline constexpr Color4B Color4B::WHITE{255, 255, 255, 255};

// The constructor stores channels as given, without clamping them to 0..1 or scaling from bytes:
// passing 255 keeps 255.
struct Color4F {
  float r = 1, g = 1, b = 1, a = 1;
  constexpr Color4F() = default;
  constexpr Color4F(float pr, float pg, float pb, float pa) : r(pr), g(pg), b(pb), a(pa) {}
  bool operator==(const Color4F& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const Color4F& o) const { return !(*this == o); }
};

enum class TextHAlignment { LEFT, CENTER, RIGHT };
enum class TextVAlignment { TOP, CENTER, BOTTOM };

}  // namespace engine
