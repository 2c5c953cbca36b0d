// Solids, polygons, strokes and rings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/Painter.h"
#include "render/PainterUtil.h"

namespace render {

using engine::AffineTransform;
using engine::Rect;
using engine::Vec2;
using namespace paint;

void Painter::drawSolid(const AffineTransform& t, Rect box, Rgba c) {
  const Point a = toPoint(t, box.getMinX(), box.getMaxY());
  const Point b = toPoint(t, box.getMaxX(), box.getMinY());
  const Point ab = toPoint(t, box.getMaxX(), box.getMaxY());
  const Point ba = toPoint(t, box.getMinX(), box.getMinY());
  // An upright rectangle is a plain fill.
  if (a.y == ab.y && ba.y == b.y && a.x == ba.x && ab.x == b.x && a.x < b.x && a.y < b.y) {
    // Opaque fills need no blending, which is most of their cost in software.
    if (!dry_) backend_.fill({a.x, a.y, b.x - a.x, b.y - a.y}, c, c.a == 255 ? Blend::None : Blend::Over);
    return;
  }
  const Vec2 pts[4] = {{box.getMinX(), box.getMinY()},
                       {box.getMaxX(), box.getMinY()},
                       {box.getMaxX(), box.getMaxY()},
                       {box.getMinX(), box.getMaxY()}};
  drawPolygon(t, pts, 4, c);
}

// A fan from the first vertex: right for the convex polygons the engine's draw nodes hold.
void Painter::drawPolygon(const AffineTransform& t, const Vec2* pts, int n, Rgba c) {
  if (n < 3) return;
  Vertex small[16];
  int smallIdx[3 * 14];
  std::vector<Vertex> bigV;
  std::vector<int> bigIdx;
  Vertex* v = small;
  int* idx = smallIdx;
  if (n > 16) {
    bigV.resize(n), bigIdx.resize((n - 2) * 3);
    v = bigV.data(), idx = bigIdx.data();
  }
  for (int i = 0; i < n; ++i) v[i] = {toPoint(t, pts[i].x, pts[i].y), c, {0, 0}};
  int k = 0;
  for (int i = 1; i + 1 < n; ++i) idx[k++] = 0, idx[k++] = i, idx[k++] = i + 1;
  if (!dry_) backend_.triangles(nullptr, v, n, idx, k);
}

void Painter::drawStroke(const AffineTransform& t, const Vec2& a, const Vec2& b, float width, Rgba c) {
  const Vec2 d = b - a;
  const float len = d.length();
  if (len <= 0) return;
  // Horizontal and vertical strokes are rectangles (a plain fill when the transform is upright).
  if (a.x == b.x || a.y == b.y) {
    const float hw = width / 2;
    const float minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    const float minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
    if (a.y == b.y) drawSolid(t, Rect(minX, minY - hw, maxX - minX, width), c);
    else drawSolid(t, Rect(minX - hw, minY, width, maxY - minY), c);
    return;
  }
  const Vec2 n{-d.y / len * width / 2, d.x / len * width / 2};
  const Vec2 pts[4] = {a + n, b + n, b - n, a - n};
  drawPolygon(t, pts, 4, c);
}

bool Painter::RingKey::operator==(const RingKey& o) const {
  return std::memcmp(t, o.t, sizeof t) == 0 && std::memcmp(&cx, &o.cx, 6 * sizeof(float)) == 0 && area.x == o.area.x &&
         area.y == o.area.y && area.w == o.area.w && area.h == o.area.h;
}

void Painter::drawRing(const AffineTransform& t, Vec2 centre, float ro, float ri, float sweep, float sign,
                        Rgba col) {
  if (col.a == 0 || !(ri > 0) || !(ro > ri) || !(sweep > 0)) return;  // a hole keeps the centre out
  RingKey key{{t.a, t.b, t.c, t.d, t.tx, t.ty}, centre.x, centre.y, ro, ri, sweep, sign, {0, 0, outW_, outH_}};
  if (clip_) {
    key.area = intersect(key.area, clip_->bounds);
    if (key.area.empty()) return;
  }
  const RingRows* rows = nullptr;
  for (RingRows& r : rings_) {
    if (r.key == key) {
      r.lastUsed = frame_;
      rows = &r;
      break;
    }
  }
  if (!rows) {
    RingRows& r = rings_.emplace_back();
    r.key = key;
    r.lastUsed = frame_;
    ringRows(key, r.rects);
    rows = &r;
  }
  if (rows->rects.empty()) return;
  if (!dry_) backend_.spans(rows->rects.data(), static_cast<int>(rows->rects.size()), col, col.a == 255 ? Blend::None : Blend::Over);
}

// Row by row in output pixels: a pixel is in when its centre, taken back to node space, lies in
// the band and the sweep. A row of the output is a line in node space, so the band's edges on it
// are the roots of two quadratics and the sweep's edges the crossings with its two rays. Each row
// depends only on the ring's geometry there, so a longer sweep changes only the rows it reaches.
void Painter::ringRows(const RingKey& k, std::vector<IRect>& out) {
  out.clear();
  const double det = double(k.t[0]) * k.t[3] - double(k.t[1]) * k.t[2];
  if (!(std::fabs(det) > 1e-12)) return;
  AffineTransform t;
  t.a = k.t[0], t.b = k.t[1], t.c = k.t[2], t.d = k.t[3], t.tx = k.t[4], t.ty = k.t[5];
  const Vec2 centre{k.cx, k.cy};
  const float ro = k.ro, ri = k.ri, sweep = k.sweep, sign = k.sign;
  // Output -> node: q = inv * p + off.
  const double ia = t.d / det, ib = -t.b / det, ic = -t.c / det, id = t.a / det;
  const double offx = -(ia * t.tx + ic * t.ty), offy = -(ib * t.tx + id * t.ty);

  // The rows and columns the outer circle can reach, within the clip and the output.
  IRect area = k.area;
  {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const Vec2& c : {Vec2{-1, -1}, Vec2{1, -1}, Vec2{1, 1}, Vec2{-1, 1}}) {
      const Vec2 q = t.apply({centre.x + c.x * ro, centre.y + c.y * ro});
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    area = intersect(area, pixelBounds(x0, y0, x1, y1, nullptr, area.x + area.w, area.y + area.h));
    if (area.empty()) return;
  }
  const bool full = sweep >= 2 * float(M_PI);
  const double sinEnd = std::sin(double(sweep)), cosEnd = std::cos(double(sweep));
  // The sweep's rays in node space: twelve o'clock, and the end.
  const double rays[2][2] = {{0, 1}, {sign * sinEnd, cosEnd}};
  auto inSweep = [&](double qx, double qy) {
    // The angle from twelve o'clock in the sweep's direction is at most `sweep`: on the right half
    // for a sweep up to half a turn, or on either side of the end ray by the sign of a cross product.
    const double x = sign * qx, y = qy;
    const bool beforeEnd = x * cosEnd - y * sinEnd <= 0;
    return sweep <= float(M_PI) ? x >= 0 && beforeEnd : x >= 0 || beforeEnd;
  };
  const double ro2 = double(ro) * ro, ri2 = double(ri) * ri;
  const double ex = ia, ey = ib;  // node-space step of one output pixel along a row
  const double ee = ex * ex + ey * ey;
  const int xMin = area.x, xMax = area.x + area.w - 1;

  for (int py = area.y; py < area.y + area.h; ++py) {
    // Node point of the centre of pixel (0, py), relative to the ring's centre.
    const double ux = ia * 0.5 + ic * (py + 0.5) + offx - centre.x;
    const double uy = ib * 0.5 + id * (py + 0.5) + offy - centre.y;
    const double be = ux * ex + uy * ey, uu = ux * ux + uy * uy;
    const double discO = be * be - ee * (uu - ro2);
    if (discO < 0) continue;
    const double so = std::sqrt(discO);
    double band[2][2];
    int bands = 0;
    const double discI = be * be - ee * (uu - ri2);
    if (discI > 0) {
      const double si = std::sqrt(discI);
      band[bands][0] = (-be - so) / ee, band[bands++][1] = (-be - si) / ee;
      band[bands][0] = (-be + si) / ee, band[bands++][1] = (-be + so) / ee;
    } else {
      band[bands][0] = (-be - so) / ee, band[bands++][1] = (-be + so) / ee;
    }
    // Where the row crosses the sweep's rays.
    double cuts[2];
    int ncuts = 0;
    if (!full) {
      for (const auto& r : rays) {
        const double cross = ex * r[1] - ey * r[0];
        if (std::fabs(cross) < 1e-12) continue;
        const double s = -(ux * r[1] - uy * r[0]) / cross;
        if ((ux + s * ex) * r[0] + (uy + s * ey) * r[1] > 0) cuts[ncuts++] = s;
      }
      if (ncuts == 2 && cuts[1] < cuts[0]) std::swap(cuts[0], cuts[1]);
    }
    int runStart = 0, runEnd = -1;  // the run being built, in pixels
    auto emit = [&](double lo, double hi) {
      const int x0 = std::max(xMin, static_cast<int>(std::ceil(std::max(lo, -1e6))));
      const int x1 = std::min(xMax, static_cast<int>(std::floor(std::min(hi, 1e6))));
      if (x1 < x0) return;
      if (runEnd >= runStart && x0 <= runEnd + 1) {
        runEnd = std::max(runEnd, x1);
        return;
      }
      if (runEnd >= runStart) out.push_back({runStart, py, runEnd - runStart + 1, 1});
      runStart = x0, runEnd = x1;
    };
    for (int k = 0; k < bands; ++k) {
      double lo = band[k][0];
      const double hi = band[k][1];
      if (full) {
        emit(lo, hi);
        continue;
      }
      // Pieces between the cuts are wholly in or out of the sweep: test each at its middle.
      for (int c = 0; c <= ncuts; ++c) {
        const double pieceHi = c < ncuts ? std::min(hi, cuts[c]) : hi;
        if (pieceHi <= lo) continue;
        const double mid = (lo + pieceHi) / 2;
        if (inSweep(ux + mid * ex, uy + mid * ey)) emit(lo, pieceHi);
        lo = pieceHi;
        if (lo >= hi) break;
      }
    }
    if (runEnd >= runStart) out.push_back({runStart, py, runEnd - runStart + 1, 1});
  }
}

}  // namespace render
