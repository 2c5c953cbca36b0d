#include "render/DrawList.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "render/DamageRects.h"
#include "render/SoftwareBackend.h"

namespace render {

namespace {

bool sameRect(const IRect& a, const IRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
bool sameColor(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
// Bitwise: a region is only kept when the backend gets exactly the same numbers.
bool sameBits(const void* a, const void* b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }
long area(const IRect& r) { return long(r.w) * r.h; }

constexpr size_t kMaxDamageRects = 8;

// Runs of rows are sorted by row, one run per row at most where rowDifference is used: a row with
// several runs is compared as a whole too, its runs being in order.
bool rowsSorted(const IRect* r, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    if (r[i].h != 1 || r[i].y < r[i - 1].y || (r[i].y == r[i - 1].y && r[i].x < r[i - 1].x + r[i - 1].w)) return false;
  }
  return n == 0 || r[0].h == 1;
}

}  // namespace

DrawList::DrawList(SoftwareBackend& target)
    : target_(target), limit_([&target](const IRect* region) { target.setLimit(region); }) {}

void DrawList::restart(int w, int h) {
  w_ = w, h_ = h;
  clipped_ = false;
  translucent_ = false;
  ops_.clear(), groups_.clear(), rects_.clear(), vertices_.clear(), indices_.clear();
}

void DrawList::swap(DrawList& o) {
  std::swap(w_, o.w_), std::swap(h_, o.h_), std::swap(clipped_, o.clipped_), std::swap(clip_, o.clip_);
  std::swap(translucent_, o.translucent_);
  ops_.swap(o.ops_), groups_.swap(o.groups_), rects_.swap(o.rects_), vertices_.swap(o.vertices_);
  indices_.swap(o.indices_);
}

std::unique_ptr<Texture> DrawList::makeTexture(const Bitmap& bitmap) { return target_.makeTexture(bitmap); }
std::unique_ptr<Texture> DrawList::takeTexture(Bitmap&& bitmap) { return target_.takeTexture(std::move(bitmap)); }

void DrawList::setClip(const Clip* clip) {
  clipped_ = clip != nullptr;
  if (clip) clip_ = *clip;
}

void DrawList::beginNode() { groups_.push_back(static_cast<uint32_t>(ops_.size())); }

IRect DrawList::clipArea() const {
  const IRect whole{0, 0, w_, h_};
  return clipped_ ? intersect(whole, clip_.bounds) : whole;
}

DrawList::Op& DrawList::push(Op::Kind kind) {
  if (groups_.empty()) groups_.push_back(0);
  Op& op = ops_.emplace_back();
  op.kind = kind;
  op.clipped = clipped_;
  op.clip = clipped_ ? clip_.bounds : IRect{};
  if (clipped_ && !clip_.upright) {
    op.upright = false;
    std::memcpy(op.corners, clip_.corners, sizeof op.corners);
  }
  return op;
}

void DrawList::fill(const FRect& r, Rgba c, Blend blend) {
  Op& op = push(Op::Kind::Fill);
  op.blend = blend, op.color = c, op.dst = r;
  op.bounds = intersect(SoftwareBackend::fillPixels(r), clipArea());
  if (blend == Blend::None && c.a != 255 && !op.bounds.empty()) translucent_ = true;
}

void DrawList::spans(const IRect* rects, int n, Rgba c, Blend blend) {
  if (n <= 0) return;
  Op& op = push(Op::Kind::Spans);
  op.blend = blend, op.color = c;
  op.first = static_cast<uint32_t>(rects_.size()), op.count = static_cast<uint32_t>(n);
  rects_.insert(rects_.end(), rects, rects + n);
  const IRect a = clipArea();
  for (int i = 0; i < n; ++i) op.bounds = unite(op.bounds, intersect(rects[i], a));
  if (blend == Blend::None && c.a != 255 && !op.bounds.empty()) translucent_ = true;
}

void DrawList::copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) {
  if (!tex || tint.a == 0) return;  // draws nothing
  Op& op = push(Op::Kind::Copy);
  op.texture = tex, op.textureId = tex->id();
  op.src = src, op.dst = dst, op.flipX = flipX, op.flipY = flipY, op.color = tint;
  op.bounds = intersect(SoftwareBackend::copyPixels(dst), clipArea());
}

void DrawList::triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) {
  if (nv <= 0 || ni < 3) return;
  Op& op = push(Op::Kind::Triangles);
  op.texture = tex, op.textureId = tex ? tex->id() : 0;
  op.first = static_cast<uint32_t>(vertices_.size()), op.count = static_cast<uint32_t>(nv);
  op.firstIndex = static_cast<uint32_t>(indices_.size()), op.indices = static_cast<uint32_t>(ni);
  vertices_.insert(vertices_.end(), v, v + nv);
  indices_.insert(indices_.end(), idx, idx + ni);
  // The box around every corner a triangle can use; a corner that is not a number draws no
  // triangle at all (the backend drops it), so it widens nothing.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (int i = 0; i < ni; ++i) {
    if (idx[i] < 0 || idx[i] >= nv) continue;
    const Point p = v[idx[i]].position;
    if (p.x != p.x || p.y != p.y) continue;
    if (!any) x0 = x1 = p.x, y0 = y1 = p.y, any = true;
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  if (!any) return;
  const IRect a = clipArea();
  op.bounds = pixelBounds(x0, y0, x1, y1, &a, w_, h_);
}

bool DrawList::sameOp(const Op& x, const DrawList& b, const Op& y) const {
  if (x.kind != y.kind || x.blend != y.blend || x.flipX != y.flipX || x.flipY != y.flipY || x.clipped != y.clipped ||
      x.textureId != y.textureId || !sameColor(x.color, y.color))
    return false;
  if (x.clipped && !sameRect(x.clip, y.clip)) return false;
  if (x.upright != y.upright || (!x.upright && !sameBits(x.corners, y.corners, sizeof x.corners))) return false;
  switch (x.kind) {
    case Op::Kind::Copy:
      if (!sameRect(x.src, y.src)) return false;
      [[fallthrough]];
    case Op::Kind::Fill: return sameBits(&x.dst, &y.dst, sizeof x.dst);
    case Op::Kind::Spans:
      return x.count == y.count && sameBits(&rects_[x.first], &b.rects_[y.first], x.count * sizeof(IRect));
    case Op::Kind::Triangles:
      return x.count == y.count && x.indices == y.indices &&
             sameBits(&vertices_[x.first], &b.vertices_[y.first], x.count * sizeof(Vertex)) &&
             sameBits(&indices_[x.firstIndex], &b.indices_[y.firstIndex], x.indices * sizeof(int));
  }
  return false;
}

bool DrawList::sameGroup(size_t ga, const DrawList& b, size_t gb) const {
  const uint32_t a0 = groups_[ga], a1 = groupEnd(ga);
  const uint32_t b0 = b.groups_[gb], b1 = b.groupEnd(gb);
  if (a1 - a0 != b1 - b0) return false;
  for (uint32_t i = 0; i < a1 - a0; ++i) {
    if (!sameOp(ops_[a0 + i], b, b.ops_[b0 + i])) return false;
  }
  return true;
}

IRect DrawList::groupBounds(size_t g) const {
  IRect d;
  for (uint32_t i = groups_[g]; i < groupEnd(g); ++i) d = unite(d, ops_[i].bounds);
  return d;
}

// Where two span calls of the same colour, blend and clip differ: row by row, the pixels that
// only one of them covers (within the clip, which both share).
IRect DrawList::spanDifference(const Op& x, const DrawList& b, const Op& y) const {
  const IRect* ra = &rects_[x.first];
  const IRect* rb = &b.rects_[y.first];
  const size_t na = x.count, nb = y.count;
  if (!rowsSorted(ra, na) || !rowsSorted(rb, nb)) return unite(x.bounds, y.bounds);
  IRect d;
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    const int row = j == nb || (i < na && ra[i].y < rb[j].y) ? ra[i].y : rb[j].y;
    size_t i1 = i, j1 = j;
    while (i1 < na && ra[i1].y == row) ++i1;
    while (j1 < nb && rb[j1].y == row) ++j1;
    int x0 = 0, x1 = 0;
    if (rowDifference(ra + i, i1 - i, rb + j, j1 - j, &x0, &x1)) d = unite(d, IRect{x0, row, x1 - x0, 1});
    i = i1, j = j1;
  }
  const IRect whole{0, 0, w_, h_};
  return intersect(d, x.clipped ? intersect(whole, x.clip) : whole);
}

void DrawList::damageSince(const DrawList& last, std::vector<IRect>& out) const {
  out.clear();
  if (last.w_ != w_ || last.h_ != h_) {
    out.push_back({0, 0, w_, h_});
    return;
  }
  const DrawList& a = last;
  const DrawList& b = *this;
  const size_t na = a.groups_.size(), nb = b.groups_.size();
  size_t head = 0;
  while (head < na && head < nb && a.sameGroup(head, b, head)) ++head;
  size_t tail = 0;
  while (tail < na - head && tail < nb - head && a.sameGroup(na - 1 - tail, b, nb - 1 - tail)) ++tail;

  auto addRect = [&out](const IRect& r) {
    if (r.empty()) return;
    // Nearby changes (the runs of one node, a tile's fill and its border) make one rectangle.
    for (IRect& o : out) {
      const IRect u = unite(o, r);
      if (area(u) * 4 <= (area(o) + area(r)) * 5) {
        o = u;
        return;
      }
    }
    out.push_back(r);
  };
  if (na == nb) {
    for (size_t g = head; g < na - tail; ++g) {
      const uint32_t a0 = a.groups_[g], b0 = b.groups_[g], n = a.groupEnd(g) - a0;
      if (n != b.groupEnd(g) - b0) {
        addRect(a.groupBounds(g)), addRect(b.groupBounds(g));
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const Op& x = a.ops_[a0 + i];
        const Op& y = b.ops_[b0 + i];
        if (a.sameOp(x, b, y)) continue;
        if (x.kind == Op::Kind::Spans && y.kind == Op::Kind::Spans && x.blend == y.blend &&
            sameColor(x.color, y.color) && x.clipped == y.clipped && (!x.clipped || sameRect(x.clip, y.clip)) &&
            x.upright && y.upright) {
          addRect(a.spanDifference(x, b, y));
        } else {
          addRect(x.bounds), addRect(y.bounds);
        }
      }
    }
  } else {
    for (size_t g = head; g < na - tail; ++g) addRect(a.groupBounds(g));
    for (size_t g = head; g < nb - tail; ++g) addRect(b.groupBounds(g));
  }
  mergeDamage(out, kMaxDamageRects);
}

void DrawList::replay(const IRect* region) const {
  limit_(region);
  for (const Op& op : ops_) {
    if (op.bounds.empty() || (region && intersect(op.bounds, *region).empty())) continue;
    Clip c;
    if (op.clipped) {
      c.bounds = op.clip;
      c.upright = op.upright;
      if (!op.upright) std::memcpy(c.corners, op.corners, sizeof c.corners);
    }
    target_.setClip(op.clipped ? &c : nullptr);
    switch (op.kind) {
      case Op::Kind::Fill: target_.fill(op.dst, op.color, op.blend); break;
      case Op::Kind::Spans: target_.spans(&rects_[op.first], int(op.count), op.color, op.blend); break;
      case Op::Kind::Copy: target_.copy(op.texture, op.src, op.dst, op.flipX, op.flipY, op.color); break;
      case Op::Kind::Triangles:
        target_.triangles(op.texture, &vertices_[op.first], int(op.count), &indices_[op.firstIndex], int(op.indices));
        break;
    }
  }
  target_.setClip(nullptr);
  limit_(nullptr);
}

}  // namespace render
