#include "render/SoftwareBackend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace render {

namespace {

// round(v / 255) for 0 <= v <= 255 * 255, without a division (and so in vector lanes).
inline uint32_t div255(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}

inline uint8_t mul8(uint32_t a, uint32_t b) { return static_cast<uint8_t>(div255(a * b)); }

// "Over" for one pixel word (R, G, B, A bytes in memory order, so red and blue, and green and
// alpha, are the two 16-bit lanes of a mask 0x00ff00ff): `rbS` and `gaS` hold the source's lanes
// already times its alpha (its alpha lane 255 times it), `ia` is 255 minus its alpha. Each lane
// is at most 255 * 255, so lanes never carry into each other, and the result is div255 of each
// channel exactly, two channels a step.
inline uint32_t overWord(uint32_t d, uint32_t rbS, uint32_t gaS, uint32_t ia) {
  uint32_t rb = rbS + (d & 0x00ff00ffu) * ia + 0x00800080u;
  uint32_t ga = gaS + ((d >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
  rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  ga = ((ga + ((ga >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
  return rb | ga << 8;
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t word(Rgba c) {
  const uint8_t b[4] = {c.r, c.g, c.b, c.a};
  uint32_t w;
  std::memcpy(&w, b, 4);
  return w;
}

// Cut towards zero, within what an int holds (NaN gives 0).
inline int cut(float v) {
  if (!(v > -1e9f)) return v != v ? 0 : -1000000000;
  if (v > 1e9f) return 1000000000;
  return static_cast<int>(v);
}

}  // namespace

// A texture in memory: RGBA texels, or for a white bitmap (a text) its alpha alone.
class SoftTexture : public Texture {
 public:
  SoftTexture(int w, int h, std::vector<uint8_t> texels, bool alphaOnly, bool opaque)
      : Texture(w, h), texels_(std::move(texels)), alphaOnly_(alphaOnly), opaque_(opaque) {}
  const uint8_t* row(int y) const { return texels_.data() + size_t(y) * size_t(width()) * (alphaOnly_ ? 1 : 4); }
  bool alphaOnly() const { return alphaOnly_; }
  bool opaque() const { return opaque_; }

 private:
  std::vector<uint8_t> texels_;
  bool alphaOnly_, opaque_;
};

// ---- the frame ----

void PixelFrame::resize(int w, int h) {
  w_ = std::max(w, 0), h_ = std::max(h, 0);
  px_.assign(size_t(w_) * size_t(h_), 0);
  opaque_ = false;
  px_.shrink_to_fit();
}

Rgba PixelFrame::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {};
  const uint8_t* p = row(y) + size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

void PixelFrame::clear(Rgba c) {
  std::fill(px_.begin(), px_.end(), word(c));
  opaque_ = c.a == 255;
}

void PixelFrame::clearRect(const IRect& r, Rgba c) {
  const IRect px = intersect(r, {0, 0, w_, h_});
  const uint32_t w = word(c);
  for (int y = px.y; y < px.y + px.h; ++y) std::fill_n(words(y) + px.x, px.w, w);
}

// ---- textures ----

std::unique_ptr<Texture> SoftwareBackend::makeTexture(const Bitmap& bitmap) { return takeTexture(Bitmap(bitmap)); }

std::unique_ptr<Texture> SoftwareBackend::takeTexture(Bitmap&& b) {
  if (b.w <= 0 || b.h <= 0 || b.rgba.size() < size_t(b.w) * size_t(b.h) * 4) return nullptr;
  const size_t n = size_t(b.w) * size_t(b.h);
  const uint8_t* p = b.rgba.data();
  uint8_t white = 255, alphaAnd = 255;
  for (size_t i = 0; i < n; ++i) {
    white &= static_cast<uint8_t>(p[4 * i] & p[4 * i + 1] & p[4 * i + 2]);
    alphaAnd &= p[4 * i + 3];
  }
  if (white == 255) {
    // A rasterised text: its colour is the tint, only the coverage is its own.
    std::vector<uint8_t> alpha(n);
    for (size_t i = 0; i < n; ++i) alpha[i] = p[4 * i + 3];
    return std::make_unique<SoftTexture>(b.w, b.h, std::move(alpha), true, alphaAnd == 255);
  }
  b.rgba.resize(n * 4);
  return std::make_unique<SoftTexture>(b.w, b.h, std::move(b.rgba), false, alphaAnd == 255);
}

// ---- clip ----

void SoftwareBackend::setClip(const Clip* clip) {
  clipped_ = clip != nullptr;
  if (clip) clip_ = clip->bounds;
}

void SoftwareBackend::setLimit(const IRect* limit) {
  limited_ = limit != nullptr;
  if (limit) limit_ = *limit;
}

IRect SoftwareBackend::area() const {
  IRect a{0, 0, frame_.width(), frame_.height()};
  if (clipped_) a = intersect(a, clip_);
  if (limited_) a = intersect(a, limit_);
  return a;
}

IRect SoftwareBackend::fillPixels(const FRect& r) {
  if (!(r.w > 0 && r.h > 0)) return {};
  return {cut(r.x), cut(r.y), std::max(cut(r.w), 1), std::max(cut(r.h), 1)};
}

IRect SoftwareBackend::copyPixels(const FRect& dst) {
  const IRect r{cut(dst.x), cut(dst.y), cut(dst.w), cut(dst.h)};
  return r.empty() ? IRect{} : r;
}

// ---- fills ----

void SoftwareBackend::fillRect(const IRect& r, Rgba c, Blend blend) {
  const IRect px = intersect(r, area());
  if (px.empty()) return;
  if (blend == Blend::None || c.a == 255) {
    if (c.a != 255) frame_.wroteTranslucent();
    const uint32_t w = word(c);
    for (int y = px.y; y < px.y + px.h; ++y) std::fill_n(frame_.words(y) + px.x, px.w, w);
    return;
  }
  if (c.a == 0) return;
  const uint32_t a = c.a, ia = 255 - a;
  const uint32_t rbS = c.r * a | (c.b * a) << 16, gaS = c.g * a | (255 * a) << 16;
#if defined(__SSE2__)
  // Four pixels a step, a channel to each 16-bit lane; the same sums and rounding as overWord.
  const __m128i zero = _mm_setzero_si128(), lanesIa = _mm_set1_epi16(static_cast<short>(ia));
  const auto sa = [&](uint32_t v) { return static_cast<short>(v * a + 128); };
  const __m128i lanesS = _mm_setr_epi16(sa(c.r), sa(c.g), sa(c.b), sa(255), sa(c.r), sa(c.g), sa(c.b), sa(255));
  const auto over = [&](__m128i d) {
    d = _mm_add_epi16(_mm_mullo_epi16(d, lanesIa), lanesS);
    return _mm_srli_epi16(_mm_add_epi16(d, _mm_srli_epi16(d, 8)), 8);
  };
#endif
  for (int y = px.y; y < px.y + px.h; ++y) {
    uint32_t* d = frame_.words(y) + px.x;
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= px.w; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
      const __m128i out = _mm_packus_epi16(over(_mm_unpacklo_epi8(v, zero)), over(_mm_unpackhi_epi8(v, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), out);
    }
#endif
    for (; x < px.w; ++x) d[x] = overWord(d[x], rbS, gaS, ia);
  }
}

void SoftwareBackend::fill(const FRect& r, Rgba c, Blend blend) {
  if (!(r.w > 0 && r.h > 0)) return;
  fillRect(fillPixels(r), c, blend);
}

void SoftwareBackend::spans(const IRect* rects, int n, Rgba c, Blend blend) {
  for (int i = 0; i < n; ++i) fillRect(rects[i], c, blend);
}

// ---- copies ----

namespace {

// One row of a copy: texels (gathered by `cols`, or contiguous from `src` when cols is null)
// modulated by the tint and blended over `d`.
void copyRowRgba(uint8_t* d, const uint8_t* src, const int* cols, int n, Rgba tint, bool opaque) {
  if (tint.r == 255 && tint.g == 255 && tint.b == 255 && tint.a == 255) {
    if (opaque) {
      if (!cols) {
        std::memcpy(d, src, size_t(n) * 4);
        return;
      }
      for (int i = 0; i < n; ++i) std::memcpy(d + 4 * i, src + 4 * cols[i], 4);
      return;
    }
    // Art is mostly wholly clear or wholly solid: those texels skip the blend.
    for (int i = 0; i < n; ++i, d += 4) {
      const uint8_t* s = src + 4 * (cols ? cols[i] : i);
      const uint32_t a = s[3], ia = 255 - a;
      if (a == 0) continue;
      if (a == 255) {
        std::memcpy(d, s, 4);
        continue;
      }
      store32(d, overWord(load32(d), s[0] * a | (s[2] * a) << 16, s[1] * a | (255 * a) << 16, ia));
    }
    return;
  }
  for (int i = 0; i < n; ++i, d += 4) {
    const uint8_t* s = src + 4 * (cols ? cols[i] : i);
    const uint32_t a = mul8(s[3], tint.a), ia = 255 - a;
    if (a == 0) continue;
    d[0] = static_cast<uint8_t>(div255(mul8(s[0], tint.r) * a + d[0] * ia));
    d[1] = static_cast<uint8_t>(div255(mul8(s[1], tint.g) * a + d[1] * ia));
    d[2] = static_cast<uint8_t>(div255(mul8(s[2], tint.b) * a + d[2] * ia));
    d[3] = static_cast<uint8_t>(div255(255 * a + d[3] * ia));
  }
}

// The same for a coverage-only texture: the colour is the tint's.
void copyRowAlpha(uint8_t* d, const uint8_t* src, const int* cols, int n, Rgba tint) {
  const uint32_t r = tint.r, g = tint.g, b = tint.b;
  const uint8_t solid[4] = {tint.r, tint.g, tint.b, 255};
  for (int i = 0; i < n; ++i, d += 4) {
    const uint32_t a = mul8(src[cols ? cols[i] : i], tint.a), ia = 255 - a;
    if (a == 0) continue;
    if (a == 255) {
      std::memcpy(d, solid, 4);
      continue;
    }
    store32(d, overWord(load32(d), r * a | (b * a) << 16, g * a | (255 * a) << 16, ia));
  }
}

// Source texel of destination pixel i of n, over `len` texels from `first`: the one under the
// pixel's centre.
inline int sampleOf(int i, int n, int first, int len, bool flip) {
  const int k = static_cast<int>((int64_t(2 * i + 1) * len) / (int64_t(2) * n));
  return flip ? first + len - 1 - k : first + k;
}

}  // namespace

void SoftwareBackend::copy(Texture* t, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) {
  auto* tex = static_cast<SoftTexture*>(t);
  if (!tex || tint.a == 0) return;
  // The source within the texture: a part outside it has nothing to show.
  const IRect s = intersect(src, {0, 0, tex->width(), tex->height()});
  if (s.empty()) return;
  const int dx = cut(dst.x), dy = cut(dst.y), dw = cut(dst.w), dh = cut(dst.h);
  if (dw <= 0 || dh <= 0) return;
  const IRect px = intersect({dx, dy, dw, dh}, area());
  if (px.empty()) return;
  const bool direct = dw == src.w && !flipX && s.x == src.x && s.w == src.w;
  if (!direct) {
    columns_.resize(size_t(px.w));
    for (int i = 0; i < px.w; ++i) {
      const int c = sampleOf(px.x - dx + i, dw, src.x, src.w, flipX);
      columns_[size_t(i)] = std::clamp(c, s.x, s.x + s.w - 1);
    }
  }
  for (int y = px.y; y < px.y + px.h; ++y) {
    const int sy = std::clamp(sampleOf(y - dy, dh, src.y, src.h, flipY), s.y, s.y + s.h - 1);
    uint8_t* d = frame_.row(y) + size_t(px.x) * 4;
    const uint8_t* row = tex->row(sy);
    if (tex->alphaOnly()) {
      copyRowAlpha(d, direct ? row + (src.x + px.x - dx) : row, direct ? nullptr : columns_.data(), px.w, tint);
    } else {
      copyRowRgba(d, direct ? row + size_t(src.x + px.x - dx) * 4 : row, direct ? nullptr : columns_.data(), px.w,
                  tint, tex->opaque());
    }
  }
}

// ---- triangles ----

void SoftwareBackend::triangles(Texture* t, const Vertex* v, int nv, const int* idx, int ni) {
  if (nv <= 0 || ni < 3) return;
  const IRect a = area();
  if (a.empty()) return;
  const auto* tex = static_cast<const SoftTexture*>(t);
  for (int i = 0; i + 2 < ni; i += 3) {
    if (idx[i] < 0 || idx[i] >= nv || idx[i + 1] < 0 || idx[i + 1] >= nv || idx[i + 2] < 0 || idx[i + 2] >= nv) continue;
    triangle(tex, v[idx[i]], v[idx[i + 1]], v[idx[i + 2]], a);
  }
}

void SoftwareBackend::triangle(const SoftTexture* tex, const Vertex& p0, const Vertex& p1, const Vertex& p2,
                               const IRect& area) {
  const Vertex* v[3] = {&p0, &p1, &p2};
  double x[3], y[3];
  for (int k = 0; k < 3; ++k) x[k] = v[k]->position.x, y[k] = v[k]->position.y;
  double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  if (!(std::fabs(area2) > 0)) return;  // no area, or NaN
  if (area2 < 0) {
    std::swap(v[1], v[2]), std::swap(x[1], x[2]), std::swap(y[1], y[2]);
    area2 = -area2;
  }
  // Edge k runs from corner k to corner k+1; the inside is where every edge function is positive.
  // A centre exactly on an edge is inside for edges going down (or left along a row), so of two
  // triangles sharing an edge (which they run in opposite directions) exactly one takes it.
  double ea[3], eb[3], ec[3];
  bool takesTies[3];
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double ex = x[j] - x[k], ey = y[j] - y[k];
    // E(px, py) = ex * (py - y[k]) - ey * (px - x[k])
    ea[k] = -ey, eb[k] = ex, ec[k] = ey * x[k] - ex * y[k];
    takesTies[k] = ey > 0 || (ey == 0 && ex < 0);
  }
  auto inside = [&](double cx, double cy) {
    for (int k = 0; k < 3; ++k) {
      const double e = ea[k] * cx + eb[k] * cy + ec[k];
      if (e < 0 || (e == 0 && !takesTies[k])) return false;
    }
    return true;
  };
  const double minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
  const double minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
  // A row's run is found, and its values stepped along, over the whole frame's width, whatever
  // the clip: cut to the clip only when written, a pixel gets the same value as unclipped.
  const int x0 = std::max(0, static_cast<int>(std::floor(std::max(minX, -1e9)))),
            x1 = std::min(frame_.width(), static_cast<int>(std::ceil(std::min(maxX, 1e9))));
  const int cx0 = std::max(x0, area.x), cx1 = std::min(x1, area.x + area.w);
  const int y0 = std::max(area.y, static_cast<int>(std::floor(std::max(minY, -1e9)))),
            y1 = std::min(area.y + area.h, static_cast<int>(std::ceil(std::min(maxY, 1e9))));
  if (cx0 >= cx1 || y0 >= y1) return;

  // Colours and texture coordinates are affine across the triangle: a value at the pixel centre
  // (cx, cy) is base + dx * cx + dy * cy. Corner k's weight is the edge opposite it, edge k+1.
  struct Plane {
    float base, dx, dy;
  };
  const double inv = 1.0 / area2;
  auto plane = [&](double a0, double a1, double a2) {
    // weight of corner 0 is E1 / area, of 1 is E2 / area, of 2 is E0 / area
    const double dx = (a0 * ea[1] + a1 * ea[2] + a2 * ea[0]) * inv;
    const double dy = (a0 * eb[1] + a1 * eb[2] + a2 * eb[0]) * inv;
    const double base = (a0 * ec[1] + a1 * ec[2] + a2 * ec[0]) * inv;
    return Plane{static_cast<float>(base), static_cast<float>(dx), static_cast<float>(dy)};
  };
  const Rgba c0 = v[0]->color, c1 = v[1]->color, c2 = v[2]->color;
  const bool flat = std::memcmp(&c0, &c1, sizeof c0) == 0 && std::memcmp(&c0, &c2, sizeof c0) == 0;
  const Plane pr = plane(c0.r, c1.r, c2.r), pg = plane(c0.g, c1.g, c2.g), pb = plane(c0.b, c1.b, c2.b),
              pa = plane(c0.a, c1.a, c2.a);
  const int tw = tex ? tex->width() : 0, th = tex ? tex->height() : 0;
  const Plane pu = plane(v[0]->uv.x * tw, v[1]->uv.x * tw, v[2]->uv.x * tw);
  const Plane pv = plane(v[0]->uv.y * th, v[1]->uv.y * th, v[2]->uv.y * th);
  auto channel = [](float f) { return static_cast<uint32_t>(std::clamp(f + 0.5f, 0.0f, 255.0f)); };

  for (int py = y0; py < y1; ++py) {
    const double cy = py + 0.5;
    // The run of centres inside on this row: bounded from the edges' crossings, then exact.
    double lo = x0, hi = x1;
    bool none = false;
    for (int k = 0; k < 3 && !none; ++k) {
      const double base = eb[k] * cy + ec[k];  // E at px = 0
      if (ea[k] == 0) {
        if (base < 0 || (base == 0 && !takesTies[k])) none = true;
        continue;
      }
      const double cross = -base / ea[k] - 0.5;  // the pixel index whose centre is on the edge
      if (ea[k] > 0) lo = std::max(lo, std::floor(cross) - 1);
      else hi = std::min(hi, std::ceil(cross) + 2);
    }
    if (none || lo >= hi) continue;
    int xa = std::max(x0, static_cast<int>(lo)), xb = std::min(x1, static_cast<int>(hi));
    while (xa < xb && !inside(xa + 0.5, cy)) ++xa;
    while (xb > xa && !inside(xb - 0.5, cy)) --xb;
    if (xa >= xb) continue;  // a triangle's row is one run: nothing inside between the ends
    const int wa = std::max(xa, cx0), wb = std::min(xb, cx1);  // the part written
    if (wa >= wb) continue;
    const float fx = static_cast<float>(xa + 0.5), fy = static_cast<float>(cy);
    if (flat && !tex) {
      const Rgba c = c0;
      if (c.a == 0) continue;
      uint8_t* d = frame_.row(py) + size_t(wa) * 4;
      const uint32_t a = c.a, ia = 255 - a, s0 = c.r * a, s1 = c.g * a, s2 = c.b * a, s3 = 255 * a;
      for (int i = wa; i < wb; ++i, d += 4) {
        d[0] = static_cast<uint8_t>(div255(s0 + d[0] * ia));
        d[1] = static_cast<uint8_t>(div255(s1 + d[1] * ia));
        d[2] = static_cast<uint8_t>(div255(s2 + d[2] * ia));
        d[3] = static_cast<uint8_t>(div255(s3 + d[3] * ia));
      }
      continue;
    }
    float r = pr.base + pr.dx * fx + pr.dy * fy, g = pg.base + pg.dx * fx + pg.dy * fy;
    float b = pb.base + pb.dx * fx + pb.dy * fy, al = pa.base + pa.dx * fx + pa.dy * fy;
    float u = pu.base + pu.dx * fx + pu.dy * fy, w = pv.base + pv.dx * fx + pv.dy * fy;
    // Stepped from the run's start, so that a pixel's value does not depend on the clip.
    for (int i = xa; i < wa; ++i) r += pr.dx, g += pg.dx, b += pb.dx, al += pa.dx, u += pu.dx, w += pv.dx;
    uint8_t* d = frame_.row(py) + size_t(wa) * 4;
    for (int i = wa; i < wb; ++i, d += 4) {
      uint32_t cr = flat ? c0.r : channel(r), cg = flat ? c0.g : channel(g), cb = flat ? c0.b : channel(b);
      uint32_t ca = flat ? c0.a : channel(al);
      if (tex) {
        const int tx = std::clamp(static_cast<int>(std::floor(u)), 0, tw - 1);
        const int ty = std::clamp(static_cast<int>(std::floor(w)), 0, th - 1);
        if (tex->alphaOnly()) {
          ca = mul8(ca, tex->row(ty)[tx]);
        } else {
          const uint8_t* t = tex->row(ty) + size_t(tx) * 4;
          cr = mul8(cr, t[0]), cg = mul8(cg, t[1]), cb = mul8(cb, t[2]), ca = mul8(ca, t[3]);
        }
      }
      r += pr.dx, g += pg.dx, b += pb.dx, al += pa.dx, u += pu.dx, w += pv.dx;
      if (ca == 0) continue;
      const uint32_t ia = 255 - ca;
      d[0] = static_cast<uint8_t>(div255(cr * ca + d[0] * ia));
      d[1] = static_cast<uint8_t>(div255(cg * ca + d[1] * ia));
      d[2] = static_cast<uint8_t>(div255(cb * ca + d[2] * ia));
      d[3] = static_cast<uint8_t>(div255(255 * ca + d[3] * ia));
    }
  }
}

}  // namespace render
