// The recorded frame of the SDL backend: comparing two frames, finding what to draw again, and
// replaying the operations.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "desktop/Renderer.h"
#include "render/DamageRects.h"

namespace desktop {

namespace {

constexpr int kSolidW = 256, kSolidH = 64;  // tile of a translucent fill
constexpr size_t kMaxSolids = 48;

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool sameColor(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Bitwise: a frame is only reused when SDL gets exactly the same numbers.
bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool contains(const SDL_Rect& outer, const SDL_Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// The whole pixels a fill of `r` surely paints. SDL's software renderer cuts each of x, y, w and h
// to a whole number towards zero (w and h at least 1); on another renderer, a fill on whole pixels
// paints exactly those, and a fractional edge gets two pixels of room.
bool surelyFilled(const SDL_FRect& r, bool software, SDL_Rect* out) {
  if (!(r.w > 0 && r.h > 0) || !(std::fabs(r.x) < 1e6f && std::fabs(r.y) < 1e6f && r.w < 1e6f && r.h < 1e6f)) {
    return false;
  }
  if (software) {
    *out = {int(r.x), int(r.y), std::max(int(r.w), 1), std::max(int(r.h), 1)};
    return true;
  }
  auto whole = [](float v) { return v == std::floor(v); };
  if (whole(r.x) && whole(r.y) && whole(r.w) && whole(r.h) && r.w >= 1 && r.h >= 1) {
    *out = {int(r.x), int(r.y), int(r.w), int(r.h)};
    return true;
  }
  const int x0 = int(std::ceil(r.x)) + 1, y0 = int(std::ceil(r.y)) + 1;
  const int x1 = int(std::floor(r.x + r.w)) - 2, y1 = int(std::floor(r.y + r.h)) - 2;
  *out = {x0, y0, x1 - x0, y1 - y0};
  return x1 > x0 && y1 > y0;
}

}  // namespace

bool Renderer::sameOp(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y) const {
  if (x.kind != y.kind || x.blend != y.blend || x.flip != y.flip || x.clipped != y.clipped ||
      x.textureId != y.textureId || !sameColor(x.color, y.color))
    return false;
  if (x.clipped && !sameRect(x.clip, y.clip)) return false;
  switch (x.kind) {
    case DrawOp::Kind::Copy:
      if (!sameRect(x.src, y.src)) return false;
      [[fallthrough]];
    case DrawOp::Kind::Fill: return sameBits(&x.dst, &y.dst, sizeof x.dst);
    case DrawOp::Kind::Spans:
      return x.rects == y.rects && sameBits(&a.rects[x.firstRect], &b.rects[y.firstRect], x.rects * sizeof(SDL_Rect));
    case DrawOp::Kind::Geometry:
      return x.vertices == y.vertices && x.indices == y.indices &&
             sameBits(&a.vertices[x.firstVertex], &b.vertices[y.firstVertex], x.vertices * sizeof(SDL_Vertex)) &&
             sameBits(&a.indices[x.firstIndex], &b.indices[y.firstIndex], x.indices * sizeof(int));
  }
  return false;
}

bool Renderer::sameGroup(const DrawList& a, size_t ga, const DrawList& b, size_t gb) const {
  const uint32_t a0 = a.groups[ga], a1 = ga + 1 < a.groups.size() ? a.groups[ga + 1] : uint32_t(a.ops.size());
  const uint32_t b0 = b.groups[gb], b1 = gb + 1 < b.groups.size() ? b.groups[gb + 1] : uint32_t(b.ops.size());
  if (a1 - a0 != b1 - b0) return false;
  for (uint32_t i = 0; i < a1 - a0; ++i) {
    if (!sameOp(a, a.ops[a0 + i], b, b.ops[b0 + i])) return false;
  }
  return true;
}

namespace {

// At most this many damage rectangles a frame.
constexpr size_t kMaxDamageRects = 12;

long area(const SDL_Rect& r) { return long(r.w) * r.h; }

// The shared merge of damage rectangles (render/DamageRects.h), over SDL's rectangles.
void mergeDamage(std::vector<SDL_Rect>& out) {
  std::vector<render::IRect> rects;
  rects.reserve(out.size());
  for (const SDL_Rect& r : out) rects.push_back({r.x, r.y, r.w, r.h});
  render::mergeDamage(rects, kMaxDamageRects);
  out.clear();
  for (const render::IRect& r : rects) out.push_back({r.x, r.y, r.w, r.h});
}

using render::rowDifference;

}  // namespace

// Where two span operations of the same colour, blend and clip differ: row by row, the pixels
// that only one of them covers.
SDL_Rect Renderer::spanDifference(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y) {
  const SDL_Rect* ra = &a.rects[x.firstRect];
  const SDL_Rect* rb = &b.rects[y.firstRect];
  const size_t na = x.rects, nb = y.rects;
  SDL_Rect d{0, 0, 0, 0};
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    const int row = j == nb || (i < na && ra[i].y < rb[j].y) ? ra[i].y : rb[j].y;
    size_t i1 = i, j1 = j;
    while (i1 < na && ra[i1].y == row) ++i1;
    while (j1 < nb && rb[j1].y == row) ++j1;
    int x0 = 0, x1 = 0;
    if (rowDifference(ra + i, i1 - i, rb + j, j1 - j, &x0, &x1)) {
      const SDL_Rect r{x0, row, x1 - x0, 1};
      SDL_UnionRect(&d, &r, &d);
    }
    i = i1, j = j1;
  }
  return d;
}

// The output rectangles whose drawing differs between the last frame (last_, which frameTex_
// holds) and this one (list_). Nodes are compared in drawing order: an unchanged run at both ends
// is skipped, the rest pairwise when both frames have as many nodes there, else all of it; the
// operations of a pair of nodes pairwise in turn when they have as many. A pixel outside the result
// is touched by the same calls in the same order in both frames.
void Renderer::damageSinceLast(std::vector<SDL_Rect>& out) const {
  const DrawList& a = last_;
  const DrawList& b = list_;
  const size_t na = a.groups.size(), nb = b.groups.size();
  size_t head = 0;
  while (head < na && head < nb && sameGroup(a, head, b, head)) ++head;
  size_t tail = 0;
  while (tail < na - head && tail < nb - head && sameGroup(a, na - 1 - tail, b, nb - 1 - tail)) ++tail;

  auto addRect = [&out](const SDL_Rect& r) {
    if (SDL_RectEmpty(&r)) return;
    // Nearby changes (the runs of one node, a tile's fill and its border) make one rectangle.
    for (SDL_Rect& o : out) {
      SDL_Rect u;
      SDL_UnionRect(&o, &r, &u);
      if (area(u) * 4 <= (area(o) + area(r)) * 5) {
        o = u;
        return;
      }
    }
    out.push_back(r);
  };
  auto end = [](const DrawList& l, size_t g) { return g + 1 < l.groups.size() ? l.groups[g + 1] : uint32_t(l.ops.size()); };
  auto addGroup = [&](const DrawList& l, size_t g) {
    SDL_Rect d{0, 0, 0, 0};
    for (uint32_t i = l.groups[g]; i < end(l, g); ++i) SDL_UnionRect(&d, &l.ops[i].bounds, &d);
    addRect(d);
  };
  if (na == nb) {
    for (size_t g = head; g < na - tail; ++g) {
      const uint32_t a0 = a.groups[g], b0 = b.groups[g], n = end(a, g) - a0;
      if (n != end(b, g) - b0) {
        addGroup(a, g), addGroup(b, g);
        continue;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const DrawOp& x = a.ops[a0 + i];
        const DrawOp& y = b.ops[b0 + i];
        if (sameOp(a, x, b, y)) continue;
        if (x.kind == DrawOp::Kind::Spans && y.kind == DrawOp::Kind::Spans && x.blend == y.blend &&
            sameColor(x.color, y.color) && x.clipped == y.clipped && (!x.clipped || sameRect(x.clip, y.clip))) {
          addRect(spanDifference(a, x, b, y));
        } else {
          addRect(x.bounds), addRect(y.bounds);
        }
      }
    }
  } else {
    for (size_t g = head; g < na - tail; ++g) addGroup(a, g);
    for (size_t g = head; g < nb - tail; ++g) addGroup(b, g);
  }
  mergeDamage(out);
  // Blits and triangles are drawn whole or not at all: grow each rectangle over every one it cuts.
  for (bool grown = !out.empty(); grown;) {
    grown = false;
    for (SDL_Rect& d : out) {
      for (const DrawOp& op : b.ops) {
        if (op.cuttable() || SDL_RectEmpty(&op.bounds)) continue;
        if (SDL_HasIntersection(&op.bounds, &d) && !contains(d, op.bounds)) {
          SDL_UnionRect(&d, &op.bounds, &d);
          grown = true;
        }
      }
    }
    if (grown) mergeDamage(out);
  }
}

size_t Renderer::coverOf(const DrawList& list, const SDL_Rect& region) const {
  for (size_t i = list.ops.size(); i-- > 0;) {
    const DrawOp& op = list.ops[i];
    if (op.kind != DrawOp::Kind::Fill || op.blend != SDL_BLENDMODE_NONE) continue;
    if (op.clipped && !contains(op.clip, region)) continue;
    SDL_Rect filled;
    if (surelyFilled(op.dst, software_, &filled) && contains(filled, region)) return i;
  }
  return list.ops.size();
}

void Renderer::replay(const DrawList& list, size_t first, const SDL_Rect* region) {
  bool clipSet = false, clipNull = false;
  SDL_Rect clipNow{};
  auto setClip = [&](const SDL_Rect* c) {
    if (clipSet && (c == nullptr ? clipNull : !clipNull && sameRect(*c, clipNow))) return;
    SDL_RenderSetClipRect(target_, c);
    clipSet = true;
    clipNull = c == nullptr;
    if (c) clipNow = *c;
  };
  for (size_t k = first; k < list.ops.size(); ++k) {
    const DrawOp& op = list.ops[k];
    if (SDL_RectEmpty(&op.bounds)) continue;  // off the output or outside its clip
    SDL_Rect clip;
    if (region) {
      if (!SDL_HasIntersection(&op.bounds, region)) continue;
      if (op.clipped) {
        if (!SDL_IntersectRect(&op.clip, region, &clip)) continue;
      } else {
        clip = *region;
      }
      setClip(&clip);
    } else {
      setClip(op.clipped ? &op.clip : nullptr);
    }
    switch (op.kind) {
      case DrawOp::Kind::Fill:
        if (SDL_Rect px; software_ && op.blend == SDL_BLENDMODE_BLEND && op.color.a < 255 &&
                         surelyFilled(op.dst, true, &px)) {
          blendFill(px, op.color, clipSet && !clipNull ? &clipNow : nullptr);
          break;
        }
        SDL_SetRenderDrawBlendMode(target_, op.blend);
        SDL_SetRenderDrawColor(target_, op.color.r, op.color.g, op.color.b, op.color.a);
        SDL_RenderFillRectF(target_, &op.dst);
        break;
      case DrawOp::Kind::Spans:
        SDL_SetRenderDrawBlendMode(target_, op.blend);
        SDL_SetRenderDrawColor(target_, op.color.r, op.color.g, op.color.b, op.color.a);
        SDL_RenderFillRects(target_, &list.rects[op.firstRect], static_cast<int>(op.rects));
        break;
      case DrawOp::Kind::Copy:
        SDL_SetTextureColorMod(op.texture, op.color.r, op.color.g, op.color.b);
        SDL_SetTextureAlphaMod(op.texture, op.color.a);
        SDL_RenderCopyExF(target_, op.texture, &op.src, &op.dst, 0.0, nullptr, op.flip);
        SDL_SetTextureColorMod(op.texture, 255, 255, 255);
        SDL_SetTextureAlphaMod(op.texture, 255);
        break;
      case DrawOp::Kind::Geometry:
        SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
        SDL_RenderGeometry(target_, op.texture, &list.vertices[op.firstVertex], static_cast<int>(op.vertices),
                           &list.indices[op.firstIndex], static_cast<int>(op.indices));
        break;
    }
  }
}

SDL_Texture* Renderer::solid(SDL_Color c) {
  const uint32_t rgb = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  for (Solid& s : solids_) {
    if (s.rgb == rgb) {
      s.lastUsed = frame_;
      return s.texture;
    }
  }
  if (solids_.size() >= kMaxSolids) {
    auto oldest = std::min_element(solids_.begin(), solids_.end(),
                                   [](const Solid& a, const Solid& b) { return a.lastUsed < b.lastUsed; });
    if (oldest->texture) SDL_DestroyTexture(oldest->texture);
    solids_.erase(oldest);
  }
  Solid& s = solids_.emplace_back();
  s.rgb = rgb;
  s.lastUsed = frame_;
  // No alpha channel: SDL then blends it with the alpha modulation alone, its fast path.
  s.texture = SDL_CreateTexture(target_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC, kSolidW, kSolidH);
  if (s.texture) {
    std::vector<uint32_t> pixels(size_t(kSolidW) * kSolidH, 0xff000000u | rgb);
    SDL_UpdateTexture(s.texture, nullptr, pixels.data(), kSolidW * 4);
    SDL_SetTextureBlendMode(s.texture, SDL_BLENDMODE_BLEND);
  }
  return s.texture;
}

void Renderer::blendFill(const SDL_Rect& px, SDL_Color c, const SDL_Rect* clip) {
  SDL_Texture* tex = solid(c);
  SDL_Rect area = px;
  if (!tex || (clip && !SDL_IntersectRect(&px, clip, &area))) {
    if (!tex) {
      SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(target_, c.r, c.g, c.b, c.a);
      SDL_RenderFillRect(target_, &px);
    }
    return;
  }
  SDL_SetTextureAlphaMod(tex, c.a);
  // Tiles on a grid fixed to the fill, so that a cut fill copies the same texels to each pixel.
  for (int y = px.y; y < px.y + px.h; y += kSolidH) {
    const int h = std::min(kSolidH, px.y + px.h - y);
    if (y + h <= area.y || y >= area.y + area.h) continue;
    for (int x = px.x; x < px.x + px.w; x += kSolidW) {
      const int w = std::min(kSolidW, px.x + px.w - x);
      if (x + w <= area.x || x >= area.x + area.w) continue;
      const SDL_Rect src{0, 0, w, h}, dst{x, y, w, h};
      SDL_RenderCopy(target_, tex, &src, &dst);
    }
  }
}

void Renderer::dropSolids() {
  for (Solid& s : solids_) {
    if (s.texture) SDL_DestroyTexture(s.texture);
  }
  solids_.clear();
}

}  // namespace desktop
