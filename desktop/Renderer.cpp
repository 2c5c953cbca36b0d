#include "desktop/Renderer.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "desktop/Placeholder.h"
#include "desktop/SystemFont.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/ProgressTimer.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

namespace desktop {

using engine::AffineTransform;
using engine::Node;
using engine::Rect;
using engine::Size;
using engine::Vec2;

namespace {

constexpr size_t kMaxCachedTexts = 512;  // live texts of a page are far fewer
constexpr float kFallbackImageSide = 60;  // a missing image on a node without a size
// A progress timer without any size: the dashboards' arcs, which ring the 480-wide meter.
constexpr float kFallbackGaugeSide = 440;
constexpr int kDefaultBitmapFontSize = 24;
constexpr int kSolidW = 256, kSolidH = 64;  // tile of a translucent fill
constexpr size_t kMaxSolids = 48;
constexpr size_t kMaxLooks = 4096;  // image names of placeholders; the scenes have a few hundred

SDL_Color tintOf(const Node* n) {
  const engine::Color3B c = n->getColor();
  return {c.r, c.g, c.b, n->getDisplayedOpacity()};
}

uint8_t mul(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a * b + 127) / 255); }

SDL_Color modulate(SDL_Color a, SDL_Color b) {
  return {mul(a.r, b.r), mul(a.g, b.g), mul(a.b, b.b), mul(a.a, b.a)};
}

SDL_Color shaded(SDL_Color c, float shade) {
  auto s = [shade](uint8_t v) { return static_cast<uint8_t>(std::clamp(v * shade, 0.0f, 255.0f)); };
  return {s(c.r), s(c.g), s(c.b), c.a};
}

SDL_Color fromRgb(Rgb c, uint8_t a) { return {c.r, c.g, c.b, a}; }

SDL_Color fromColor4F(const engine::Color4F& c, uint8_t opacity) {
  auto ch = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {ch(c.r), ch(c.g), ch(c.b), mul(ch(c.a), opacity)};
}

SDL_FPoint toPoint(const AffineTransform& t, float x, float y) {
  const Vec2 p = t.apply({x, y});
  return {p.x, p.y};
}

// The node's own rectangle, or a stand-in of `side` placed around its anchor point when the node
// has no size (a missing image gives a 0 x 0 sprite).
Rect boxOf(const Node* n, float side) {
  const Size s = n->getContentSize();
  if (s.width > 0 && s.height > 0) return {0, 0, s.width, s.height};
  const Vec2 a = n->getAnchorPoint();
  return {-a.x * side + a.x * s.width, -a.y * side + a.y * s.height, side, side};
}

int alignCode(engine::TextHAlignment h) {
  switch (h) {
    case engine::TextHAlignment::CENTER: return TTF_WRAPPED_ALIGN_CENTER;
    case engine::TextHAlignment::RIGHT: return TTF_WRAPPED_ALIGN_RIGHT;
    case engine::TextHAlignment::LEFT: break;
  }
  return TTF_WRAPPED_ALIGN_LEFT;
}

bool isTrueTypeName(const std::string& name) {
  auto endsWith = [&](const char* ext) {
    const size_t n = std::char_traits<char>::length(ext);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
    }
    return true;
  };
  return endsWith(".ttf") || endsWith(".ttc") || endsWith(".otf");
}

// Some Chinese fonts map the one-glyph degree signs to an empty outline: spell those out. Returns
// `text` itself when it has none (most texts), else `spelled`.
const std::string& withDrawableDegreeSigns(TTF_Font* f, const std::string& text, std::string& spelled) {
  static const struct {
    const char* sign;
    Uint32 code;
    const char* spelled;
  } kSigns[] = {{"\u2103", 0x2103, "\u00B0C"}, {"\u2109", 0x2109, "\u00B0F"}};
  if (text.find("\xE2\x84") == std::string::npos) return text;  // the lead bytes of both signs
  spelled = text;
  for (const auto& s : kSigns) {
    size_t at = spelled.find(s.sign);
    if (at == std::string::npos) continue;
    int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
    if (TTF_GlyphMetrics32(f, s.code, &minX, &maxX, &minY, &maxY, &advance) == 0 && maxX > minX) continue;
    const size_t n = std::char_traits<char>::length(s.sign);
    for (; at != std::string::npos; at = spelled.find(s.sign, at)) spelled.replace(at, n, s.spelled);
  }
  return spelled;
}

// Textures carry a serial number, so that a recorded frame never mistakes a new texture that SDL
// placed at a freed one's address for the old one.
uint64_t textureIdOf(SDL_Texture* tex) {
  return tex ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(SDL_GetTextureUserData(tex))) : 0;
}

bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

bool sameColor(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Bitwise: a frame is only reused when SDL gets exactly the same numbers.
bool sameBits(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; }

bool contains(const SDL_Rect& outer, const SDL_Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

// Output pixels a call spanning x0..x1, y0..y1 (output coordinates) can touch, with two pixels of
// room for SDL's rounding, within `clip` and the output. Wild coordinates are kept inside int.
SDL_Rect pixelBounds(float x0, float y0, float x1, float y1, const SDL_Rect* clip, int outW, int outH) {
  // floor and ceil by hand: this runs for every call of a frame, and the library ones are calls.
  auto lo = [](float v) {
    v = std::clamp(v - 2.0f, -1e6f, 1e6f);
    const int i = static_cast<int>(v);
    return i - (static_cast<float>(i) > v);
  };
  auto hi = [](float v) {
    v = std::clamp(v + 2.0f, -1e6f, 1e6f);
    const int i = static_cast<int>(v);
    return i + (static_cast<float>(i) < v);
  };
  if (!(x0 <= x1) || !(y0 <= y1)) return {0, 0, 0, 0};  // NaN included: SDL draws nothing sane
  int l = std::max(lo(x0), 0), t = std::max(lo(y0), 0), r = std::min(hi(x1), outW), b = std::min(hi(y1), outH);
  if (clip) {
    l = std::max(l, clip->x), t = std::max(t, clip->y);
    r = std::min(r, clip->x + clip->w), b = std::min(b, clip->y + clip->h);
  }
  if (r <= l || b <= t) return {0, 0, 0, 0};
  return {l, t, r - l, b - t};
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

struct Renderer::TextTexture {
  SDL_Texture* texture = nullptr;
  int w = 0, h = 0;  // pixels
  uint64_t lastUsed = 0;
  ~TextTexture() {
    if (texture) SDL_DestroyTexture(texture);
  }
};

Renderer::Renderer(SDL_Renderer* target) : target_(target), fallbackFont_(systemFallbackFont()) {
  if (!TTF_WasInit() && TTF_Init() != 0) engine::log("desktop: TTF_Init failed: %s", TTF_GetError());
  if ((IMG_Init(IMG_INIT_PNG) & IMG_INIT_PNG) == 0) engine::log("desktop: IMG_Init failed: %s", IMG_GetError());
  SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
  SDL_RendererInfo info;
  software_ = SDL_GetRendererInfo(target_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  retainedPossible_ = software_ && SDL_RenderTargetSupported(target_);
}

Renderer::~Renderer() { clearCaches(); }

void Renderer::setRetained(bool on) {
  retainedWanted_ = on;
  frameValid_ = false;
}

bool Renderer::ensureFrameTexture() {
  if (frameTex_) {
    int w = 0, h = 0;
    if (SDL_QueryTexture(frameTex_, nullptr, nullptr, &w, &h) == 0 && w == outW_ && h == outH_) return true;
    SDL_DestroyTexture(frameTex_);
    frameTex_ = nullptr;
  }
  frameValid_ = false;
  if (outW_ <= 0 || outH_ <= 0) return false;
  frameTex_ = SDL_CreateTexture(target_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, outW_, outH_);
  if (!frameTex_) {
    engine::log("desktop: no frame texture, drawing whole frames: %s", SDL_GetError());
    retainedPossible_ = false;
    return false;
  }
  SDL_SetTextureBlendMode(frameTex_, SDL_BLENDMODE_NONE);
  return true;
}

void Renderer::clearCaches() {
  if (frameTex_) SDL_DestroyTexture(frameTex_);
  frameTex_ = nullptr;
  frameValid_ = false;
  last_.clear();
  for (auto& [name, tex] : textures_) {
    if (tex) SDL_DestroyTexture(tex);
  }
  textures_.clear();
  texts_.clear();
  rings_.clear();
  for (Solid& s : solids_) {
    if (s.texture) SDL_DestroyTexture(s.texture);
  }
  solids_.clear();
  looks_.clear();
  kinds_.clear();
  for (auto& [key, f] : fonts_) {
    if (f) TTF_CloseFont(f);
  }
  fonts_.clear();
  fontPaths_.clear();
}

AffineTransform Renderer::designToOutputTransform() const {
  AffineTransform t;
  t.a = outW_ / engine::Director::kDesignWidth;
  t.d = -outH_ / engine::Director::kDesignHeight;
  t.ty = static_cast<float>(outH_);
  return t;
}

float Renderer::pixelScale() const { return outH_ / engine::Director::kDesignHeight; }

Vec2 Renderer::designToOutput(const Vec2& p) const { return designToOutputTransform().apply(p); }

void Renderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

void Renderer::render(Node* root) {
  ++frame_;
  SDL_GetRendererOutputSize(target_, &outW_, &outH_);
  std::erase_if(rings_, [this](const RingRows& r) { return r.lastUsed + 1 < frame_; });
  if (texts_.size() > kMaxCachedTexts) {
    for (auto it = texts_.begin(); it != texts_.end();) {
      it = it->second->lastUsed + 1 < frame_ ? texts_.erase(it) : std::next(it);
    }
  }
  list_.clear();
  clip_ = nullptr;
  if (root) drawNode(root, designToOutputTransform(), nullptr);

  const SDL_Rect whole{0, 0, outW_, outH_};
  const size_t none = list_.ops.size();
  // Draws `region` (the whole output for nullptr) from its cover on, or from the clear.
  auto draw = [&](const SDL_Rect* region) {
    const size_t first = coverOf(list_, region ? *region : whole);
    if (first == none) {
      SDL_RenderSetClipRect(target_, region);
      SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(target_, clear_.r, clear_.g, clear_.b, clear_.a);
      if (region) SDL_RenderFillRect(target_, region);
      else SDL_RenderClear(target_);
    }
    replay(list_, first == none ? 0 : first, region);
  };
  lastDamage_.clear();
  if (retained() && ensureFrameTexture() && SDL_SetRenderTarget(target_, frameTex_) == 0) {
    if (frameValid_ && sameColor(frameClear_, clear_)) damageSinceLast(lastDamage_);
    else if (!SDL_RectEmpty(&whole)) lastDamage_.push_back(whole);
    for (const SDL_Rect& d : lastDamage_) draw(&d);
    SDL_RenderSetClipRect(target_, nullptr);
    SDL_SetRenderTarget(target_, nullptr);
    SDL_RenderSetClipRect(target_, nullptr);
    SDL_RenderCopy(target_, frameTex_, nullptr, nullptr);
    frameValid_ = true;
    frameClear_ = clear_;
  } else {
    frameValid_ = false;
    draw(nullptr);
    lastDamage_.push_back(whole);
  }
  SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
  SDL_RenderSetClipRect(target_, nullptr);
  std::swap(list_, last_);
}

// ---- the recorded frame ----

Renderer::DrawOp& Renderer::push(DrawOp::Kind kind, float x0, float y0, float x1, float y1) {
  DrawOp& op = list_.ops.emplace_back();
  op.kind = kind;
  if (clip_) {
    op.clipped = true;
    op.clip = *clip_;
  }
  op.bounds = pixelBounds(x0, y0, x1, y1, clip_, outW_, outH_);
  return op;
}

void Renderer::fill(const SDL_FRect& r, SDL_Color c, SDL_BlendMode blend) {
  DrawOp& op = push(DrawOp::Kind::Fill, r.x, r.y, r.x + r.w, r.y + r.h);
  op.dst = r;
  op.color = c;
  op.blend = blend;
}

void Renderer::copy(SDL_Texture* tex, const SDL_Rect& src, const SDL_FRect& dst, SDL_RendererFlip flip,
                    SDL_Color tint) {
  DrawOp& op = push(DrawOp::Kind::Copy, dst.x, dst.y, dst.x + dst.w, dst.y + dst.h);
  op.texture = tex;
  op.textureId = textureIdOf(tex);
  op.src = src;
  op.dst = dst;
  op.flip = flip;
  op.color = tint;
}

void Renderer::geometry(SDL_Texture* tex, const SDL_Vertex* v, int nv, const int* idx, int ni) {
  if (nv <= 0 || ni <= 0) return;
  float x0 = v[0].position.x, x1 = x0, y0 = v[0].position.y, y1 = y0;
  for (int i = 1; i < nv; ++i) {
    x0 = std::min(x0, v[i].position.x), x1 = std::max(x1, v[i].position.x);
    y0 = std::min(y0, v[i].position.y), y1 = std::max(y1, v[i].position.y);
  }
  DrawOp& op = push(DrawOp::Kind::Geometry, x0, y0, x1, y1);
  op.texture = tex;
  op.textureId = textureIdOf(tex);
  op.firstVertex = static_cast<uint32_t>(list_.vertices.size());
  op.vertices = static_cast<uint32_t>(nv);
  op.firstIndex = static_cast<uint32_t>(list_.indices.size());
  op.indices = static_cast<uint32_t>(ni);
  list_.vertices.insert(list_.vertices.end(), v, v + nv);
  list_.indices.insert(list_.indices.end(), idx, idx + ni);
}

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

// Merges `out` into rectangles that do not overlap (nearby ones too, when their union is hardly
// larger than the two), at most kMaxDamageRects of them.
constexpr size_t kMaxDamageRects = 12;

long area(const SDL_Rect& r) { return long(r.w) * r.h; }

void mergeDamage(std::vector<SDL_Rect>& out) {
  for (bool again = true; again;) {
    again = false;
    for (size_t i = 0; i < out.size() && !again; ++i) {
      for (size_t j = i + 1; j < out.size(); ++j) {
        SDL_Rect u;
        SDL_UnionRect(&out[i], &out[j], &u);
        if (SDL_HasIntersection(&out[i], &out[j]) || area(u) * 4 <= (area(out[i]) + area(out[j])) * 5) {
          out[i] = u;
          out.erase(out.begin() + long(j));
          again = true;
          break;
        }
      }
    }
  }
  while (out.size() > kMaxDamageRects) {
    // The pair whose union adds the fewest pixels.
    size_t bi = 0, bj = 1;
    long best = -1;
    for (size_t i = 0; i < out.size(); ++i) {
      for (size_t j = i + 1; j < out.size(); ++j) {
        SDL_Rect u;
        SDL_UnionRect(&out[i], &out[j], &u);
        const long extra = area(u) - area(out[i]) - area(out[j]);
        if (best < 0 || extra < best) best = extra, bi = i, bj = j;
      }
    }
    SDL_UnionRect(&out[bi], &out[bj], &out[bi]);
    out.erase(out.begin() + long(bj));
    mergeDamage(out);
  }
}

// The pixels where two rows of runs (sorted, not overlapping, on one pixel row) differ lie in
// [*x0, *x1): the smallest and largest edge that only one of them has. False when they are equal.
bool rowDifference(const SDL_Rect* a, size_t na, const SDL_Rect* b, size_t nb, int* x0, int* x1) {
  // Edges in order: start and end of every run. An edge both rows have changes both alike.
  auto edge = [](const SDL_Rect* r, size_t k) { return k % 2 ? r[k / 2].x + r[k / 2].w : r[k / 2].x; };
  size_t i = 0, j = 0;
  bool any = false;
  auto note = [&](int x) {
    if (!any) *x0 = x, *x1 = x;
    *x0 = std::min(*x0, x), *x1 = std::max(*x1, x);
    any = true;
  };
  while (i < 2 * na || j < 2 * nb) {
    if (j == 2 * nb || (i < 2 * na && edge(a, i) < edge(b, j))) {
      note(edge(a, i++));
    } else if (i == 2 * na || edge(b, j) < edge(a, i)) {
      note(edge(b, j++));
    } else {
      // The same place: the same edge only if both start or both end a run there.
      if (i % 2 != j % 2) note(edge(a, i));
      ++i, ++j;
    }
  }
  return any && *x1 > *x0;
}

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

void Renderer::drawNode(Node* node, const AffineTransform& parentToOut, const SDL_Rect* clip) {
  if (!node->isVisible()) return;
  const AffineTransform toOut = parentToOut.concat(node->getNodeToParentTransform());

  SDL_Rect ownClip;
  const SDL_Rect* childClip = clip;
  const KindInfo kind = kindOf(node);
  if (kind.layout && static_cast<engine::ui::Layout*>(node)->isClippingEnabled()) {
    const Size s = node->getContentSize();
    const SDL_FPoint c[4] = {toPoint(toOut, 0, 0), toPoint(toOut, s.width, 0),
                             toPoint(toOut, s.width, s.height), toPoint(toOut, 0, s.height)};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const SDL_FPoint& p : c) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    ownClip = {static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), 0, 0};
    ownClip.w = static_cast<int>(std::ceil(x1)) - ownClip.x;
    ownClip.h = static_cast<int>(std::ceil(y1)) - ownClip.y;
    if (clip) {
      SDL_Rect both;
      if (!SDL_IntersectRect(clip, &ownClip, &both)) return;  // nothing of it can show
      ownClip = both;
    }
    if (ownClip.w <= 0 || ownClip.h <= 0) return;
    childClip = &ownClip;
  }

  const auto& children = node->getChildren();
  size_t i = 0;
  for (; i < children.size() && children[i]->getLocalZOrder() < 0; ++i) drawNode(children[i], toOut, childClip);
  clip_ = childClip;
  list_.groups.push_back(static_cast<uint32_t>(list_.ops.size()));
  drawSelf(node, kind.kind, toOut);
  for (; i < children.size(); ++i) drawNode(children[i], toOut, childClip);
  clip_ = clip;
}

void Renderer::drawSelf(Node* node, NodeKind kind, const AffineTransform& t) {
  namespace ui = engine::ui;
  const SDL_Color tint = tintOf(node);
  if (tint.a == 0) return;
  const Size size = node->getContentSize();
  const Rect box{0, 0, size.width, size.height};

  switch (kind) {
    case NodeKind::None: break;
    case NodeKind::ProgressTimer: drawProgressTimer(node, t, tint); break;
    case NodeKind::DrawNode: {
      auto* dn = static_cast<engine::DrawNode*>(node);
      for (const auto& poly : dn->getPolygons()) {
        const int n = static_cast<int>(poly.vertices.size());
        if (n < 3) continue;
        drawPolygon(t, poly.vertices.data(), n, fromColor4F(poly.fill, tint.a));
        if (poly.borderWidth > 0) {
          const SDL_Color bc = fromColor4F(poly.border, tint.a);
          for (int k = 0; k < n; ++k) drawStroke(t, poly.vertices[k], poly.vertices[(k + 1) % n], poly.borderWidth, bc);
        }
      }
      break;
    }
    case NodeKind::Sprite: {
      auto* sp = static_cast<engine::Sprite*>(node);
      drawImage(sp->getTextureName(), t, boxOf(sp, kFallbackImageSide), tint, sp->isFlippedX(), sp->isFlippedY(),
                node->getChildrenCount() == 0);
      break;
    }
    case NodeKind::Label: {
      auto* label = static_cast<engine::Label*>(node);
      const Size dim = label->getDimensions();
      const bool fit = dim.width <= 0 && dim.height <= 0;
      drawText(label->getString(), label->getFontName(), label->getFontSize(), t, box, node->getAnchorPoint(), fit,
               label->getHorizontalAlignment(), label->getVerticalAlignment(),
               modulate(SDL_Color{label->getTextColor().r, label->getTextColor().g, label->getTextColor().b,
                                  label->getTextColor().a},
                        tint),
               !fit);
      break;
    }
    case NodeKind::Slider: drawSlider(node, t, tint); break;
    case NodeKind::Button: {
      auto* button = static_cast<ui::Button*>(node);
      float shade = 1.0f;
      if (!button->isEnabled() && (button->getDisabledTextureName().empty() ||
                                   button->getDisabledTextureName() == button->getNormalTextureName())) {
        shade = 0.5f;  // no own disabled image: grey it out
      } else if (button->isHighlighted() && (button->getPressedTextureName().empty() ||
                                             button->getPressedTextureName() == button->getNormalTextureName())) {
        shade = 0.75f;  // no own pressed image: darken while held
      }
      std::string image = button->getDisplayedTextureName();
      const Rect bbox = boxOf(button, kFallbackImageSide);
      const bool labelled = button->getTitleText().empty() && node->getChildrenCount() == 0;
      if (image.empty()) {
        drawPlaceholder(node->getName(), t, bbox, tint.a, shade, labelled);
      } else if (SDL_Texture* tex = texture(image)) {
        drawImagePart(tex, t, bbox, 0, 0, 1, 1, shaded(tint, shade));
      } else {
        drawPlaceholder(image, t, bbox, tint.a, shade, labelled);
      }
      if (!button->getTitleText().empty()) {
        const engine::Color3B tc = button->getTitleColor();
        drawText(button->getTitleText(), button->getTitleFontName(), button->getTitleFontSize(), t, bbox, {0.5f, 0.5f},
                 false, engine::TextHAlignment::CENTER, engine::TextVAlignment::CENTER,
                 modulate({tc.r, tc.g, tc.b, 255}, shaded(tint, shade)), false);
      }
      break;
    }
    case NodeKind::LoadingBar: drawLoadingBar(node, t, tint); break;
    case NodeKind::ImageView: {
      auto* iv = static_cast<ui::ImageView*>(node);
      drawImage(iv->getTextureName(), t, boxOf(iv, kFallbackImageSide), tint, false, false,
                node->getChildrenCount() == 0);
      break;
    }
    case NodeKind::Text: {
      auto* text = static_cast<ui::Text*>(node);
      const bool fit = text->getTextAreaSize().width <= 0 && text->getTextAreaSize().height <= 0;
      const engine::Color4B tc = text->getTextColor();
      drawText(text->getString(), text->getFontName(), text->getFontSize(), t, box, node->getAnchorPoint(), fit,
               text->getTextHorizontalAlignment(), text->getTextVerticalAlignment(),
               modulate({tc.r, tc.g, tc.b, tc.a}, tint), !fit);
      break;
    }
    case NodeKind::TextField: {
      auto* field = static_cast<ui::TextField*>(node);
      const engine::Color4B tc = field->getTextColor();
      const bool empty = field->getString().empty();
      SDL_Color c = modulate({tc.r, tc.g, tc.b, tc.a}, tint);
      if (empty) c.a = mul(c.a, 150);  // the placeholder reads as a hint
      drawText(empty ? field->getPlaceHolder() : field->getString(), field->getFontName(), field->getFontSize(), t, box,
               node->getAnchorPoint(), true, engine::TextHAlignment::LEFT, engine::TextVAlignment::CENTER, c, false);
      break;
    }
    case NodeKind::TextBMFont: {
      auto* bm = static_cast<ui::TextBMFont*>(node);
      // Bitmap fonts are content we do not draw; the fallback TTF at the node's height reads the same.
      const float fontSize = size.height > 0 ? std::max(10.0f, size.height / 1.2f) : kDefaultBitmapFontSize;
      drawText(bm->getString(), "", fontSize, t, box, node->getAnchorPoint(), true, engine::TextHAlignment::CENTER,
               engine::TextVAlignment::CENTER, tint, false);
      break;
    }
    case NodeKind::Layout: {
      auto* layout = static_cast<ui::Layout*>(node);
      if (layout->getBackGroundColorType() == ui::Layout::BackGroundColorType::SOLID) {
        const engine::Color3B bg = layout->getBackGroundColor();
        drawSolid(t, box, {bg.r, bg.g, bg.b, mul(layout->getBackGroundColorOpacity(), tint.a)});
      }
      if (!layout->getBackGroundImage().empty()) {
        drawImage(layout->getBackGroundImage(), t, box, tint, false, false, node->getChildrenCount() == 0);
      }
      break;
    }
  }
}

Renderer::KindInfo Renderer::kindOf(Node* node) {
  return kinds_.get(node, [](Node* n) {
    namespace ui = engine::ui;
    // The first match in this order decides, as a subclass of two of them is drawn as the first.
    KindInfo info;
    info.layout = dynamic_cast<ui::Layout*>(n) != nullptr;
    if (dynamic_cast<engine::ProgressTimer*>(n)) info.kind = NodeKind::ProgressTimer;
    else if (dynamic_cast<engine::DrawNode*>(n)) info.kind = NodeKind::DrawNode;
    else if (dynamic_cast<engine::Sprite*>(n)) info.kind = NodeKind::Sprite;
    else if (dynamic_cast<engine::Label*>(n)) info.kind = NodeKind::Label;
    else if (dynamic_cast<ui::Slider*>(n)) info.kind = NodeKind::Slider;
    else if (dynamic_cast<ui::Button*>(n)) info.kind = NodeKind::Button;
    else if (dynamic_cast<ui::LoadingBar*>(n)) info.kind = NodeKind::LoadingBar;
    else if (dynamic_cast<ui::ImageView*>(n)) info.kind = NodeKind::ImageView;
    else if (dynamic_cast<ui::Text*>(n)) info.kind = NodeKind::Text;
    else if (dynamic_cast<ui::TextField*>(n)) info.kind = NodeKind::TextField;
    else if (dynamic_cast<ui::TextBMFont*>(n)) info.kind = NodeKind::TextBMFont;
    else if (info.layout) info.kind = NodeKind::Layout;
    return info;
  });
}

// ---- images ----

SDL_Texture* Renderer::texture(const std::string& imageName) {
  auto it = textures_.find(imageName);
  if (it != textures_.end()) return it->second;
  SDL_Texture* tex = nullptr;
  const std::string path = engine::FileUtils::getInstance()->fullPathForFilename(imageName);
  if (!path.empty()) {
    if (SDL_Surface* s = IMG_Load(path.c_str())) {
      tex = SDL_CreateTextureFromSurface(target_, s);
      SDL_FreeSurface(s);
      if (tex) {
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureUserData(tex, reinterpret_cast<void*>(static_cast<uintptr_t>(++nextTextureId_)));
      }
    } else {
      engine::log("desktop: can't decode %s: %s", path.c_str(), IMG_GetError());
    }
  }
  textures_[imageName] = tex;
  return tex;
}

void Renderer::drawImage(const std::string& imageName, const AffineTransform& t, Rect box, SDL_Color tint,
                         bool flipX, bool flipY, bool labelled) {
  if (imageName.empty()) return;
  if (SDL_Texture* tex = texture(imageName)) {
    drawImagePart(tex, t, box, flipX ? 1.0f : 0.0f, flipY ? 1.0f : 0.0f, flipX ? 0.0f : 1.0f, flipY ? 0.0f : 1.0f,
                  tint);
  } else {
    drawPlaceholder(imageName, t, box, tint.a, 1.0f, labelled);
  }
}

// u/v: texture coordinates of the box's top-left (u0, v0) and bottom-right (u1, v1) corners.
void Renderer::drawImagePart(SDL_Texture* tex, const AffineTransform& t, Rect box, float u0, float v0, float u1,
                             float v1, SDL_Color tint) {
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
  const SDL_Vertex v[4] = {
      {toPoint(t, x0, y1), tint, {u0, v0}},
      {toPoint(t, x1, y1), tint, {u1, v0}},
      {toPoint(t, x1, y0), tint, {u1, v1}},
      {toPoint(t, x0, y0), tint, {u0, v1}},
  };
  // Most quads are upright rectangles: the software renderer blits those many times faster than
  // it rasterises two triangles.
  if (v[0].position.y == v[1].position.y && v[2].position.y == v[3].position.y &&
      v[0].position.x == v[3].position.x && v[1].position.x == v[2].position.x &&
      v[0].position.x < v[1].position.x && v[0].position.y < v[3].position.y) {
    int w = 0, h = 0;
    if (SDL_QueryTexture(tex, nullptr, nullptr, &w, &h) == 0 && w > 0 && h > 0) {
      const float ulo = std::min(u0, u1), uhi = std::max(u0, u1);
      const float vlo = std::min(v0, v1), vhi = std::max(v0, v1);
      const SDL_Rect src{static_cast<int>(std::lround(ulo * w)), static_cast<int>(std::lround(vlo * h)),
                         static_cast<int>(std::lround((uhi - ulo) * w)), static_cast<int>(std::lround((vhi - vlo) * h))};
      if (src.w > 0 && src.h > 0) {
        const SDL_FRect dst{v[0].position.x, v[0].position.y, v[1].position.x - v[0].position.x,
                            v[3].position.y - v[0].position.y};
        const int flip = (u0 > u1 ? SDL_FLIP_HORIZONTAL : 0) | (v0 > v1 ? SDL_FLIP_VERTICAL : 0);
        copy(tex, src, dst, static_cast<SDL_RendererFlip>(flip), tint);
        return;
      }
    }
  }
  static const int idx[6] = {0, 1, 2, 0, 2, 3};
  geometry(tex, v, 4, idx, 6);
}

void Renderer::drawSolid(const AffineTransform& t, Rect box, SDL_Color c) {
  const SDL_FPoint a = toPoint(t, box.getMinX(), box.getMaxY());
  const SDL_FPoint b = toPoint(t, box.getMaxX(), box.getMinY());
  const SDL_FPoint ab = toPoint(t, box.getMaxX(), box.getMaxY());
  const SDL_FPoint ba = toPoint(t, box.getMinX(), box.getMinY());
  // An upright rectangle is a plain fill.
  if (a.y == ab.y && ba.y == b.y && a.x == ba.x && ab.x == b.x && a.x < b.x && a.y < b.y) {
    const SDL_FRect r{a.x, a.y, b.x - a.x, b.y - a.y};
    // Opaque fills need no blending, which is most of their cost in software.
    fill(r, c, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    return;
  }
  const Vec2 pts[4] = {{box.getMinX(), box.getMinY()},
                       {box.getMaxX(), box.getMinY()},
                       {box.getMaxX(), box.getMaxY()},
                       {box.getMinX(), box.getMaxY()}};
  drawPolygon(t, pts, 4, c);
}

// A fan from the first vertex: right for the convex polygons the engine's draw nodes hold.
void Renderer::drawPolygon(const AffineTransform& t, const Vec2* pts, int n, SDL_Color c) {
  if (n < 3) return;
  SDL_Vertex small[16];
  int smallIdx[3 * 14];
  std::vector<SDL_Vertex> bigV;
  std::vector<int> bigIdx;
  SDL_Vertex* v = small;
  int* idx = smallIdx;
  if (n > 16) {
    bigV.resize(n), bigIdx.resize((n - 2) * 3);
    v = bigV.data(), idx = bigIdx.data();
  }
  for (int i = 0; i < n; ++i) v[i] = {toPoint(t, pts[i].x, pts[i].y), c, {0, 0}};
  int k = 0;
  for (int i = 1; i + 1 < n; ++i) idx[k++] = 0, idx[k++] = i, idx[k++] = i + 1;
  geometry(nullptr, v, n, idx, k);
}

void Renderer::drawStroke(const AffineTransform& t, const Vec2& a, const Vec2& b, float width, SDL_Color c) {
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

// Row by row in output pixels: a pixel is in when its centre, taken back to node space, lies in
// the band and the sweep. A row of the output is a line in node space, so the band's edges on it
// are the roots of two quadratics and the sweep's edges the crossings with its two rays. Each row
// depends only on the ring's geometry there, so a longer sweep changes only the rows it reaches.
bool Renderer::RingKey::operator==(const RingKey& o) const {
  return sameBits(t, o.t, sizeof t) && sameBits(&cx, &o.cx, 6 * sizeof(float)) && sameRect(area, o.area);
}

void Renderer::drawRing(const AffineTransform& t, Vec2 centre, float ro, float ri, float sweep, float sign,
                        SDL_Color col) {
  if (col.a == 0 || !(ri > 0) || !(ro > ri) || !(sweep > 0)) return;  // a hole keeps the centre out
  RingKey key{{t.a, t.b, t.c, t.d, t.tx, t.ty}, centre.x, centre.y, ro, ri, sweep, sign, {0, 0, outW_, outH_}};
  if (clip_ && !SDL_IntersectRect(&key.area, clip_, &key.area)) return;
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
  DrawOp& op = list_.ops.emplace_back();
  op.kind = DrawOp::Kind::Spans;
  if (clip_) {
    op.clipped = true;
    op.clip = *clip_;
  }
  op.color = col;
  op.blend = col.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
  op.firstRect = static_cast<uint32_t>(list_.rects.size());
  op.rects = static_cast<uint32_t>(rows->rects.size());
  list_.rects.insert(list_.rects.end(), rows->rects.begin(), rows->rects.end());
  int x0 = rows->rects[0].x, x1 = x0 + rows->rects[0].w;
  for (const SDL_Rect& r : rows->rects) x0 = std::min(x0, r.x), x1 = std::max(x1, r.x + r.w);
  const int y0 = rows->rects.front().y, y1 = rows->rects.back().y + 1;
  op.bounds = {x0, y0, x1 - x0, y1 - y0};
}

// Row by row in output pixels: a pixel is in when its centre, taken back to node space, lies in
// the band and the sweep. A row of the output is a line in node space, so the band's edges on it
// are the roots of two quadratics and the sweep's edges the crossings with its two rays. Each row
// depends only on the ring's geometry there, so a longer sweep changes only the rows it reaches.
void Renderer::ringRows(const RingKey& k, std::vector<SDL_Rect>& out) {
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
  SDL_Rect area = k.area;
  {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const Vec2& c : {Vec2{-1, -1}, Vec2{1, -1}, Vec2{1, 1}, Vec2{-1, 1}}) {
      const Vec2 q = t.apply({centre.x + c.x * ro, centre.y + c.y * ro});
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    const SDL_Rect reach = pixelBounds(x0, y0, x1, y1, nullptr, area.x + area.w, area.y + area.h);
    if (!SDL_IntersectRect(&area, &reach, &area)) return;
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

void Renderer::drawPlaceholder(const std::string& imageName, const AffineTransform& t, Rect box, uint8_t alpha,
                               float shade, bool labelled) {
  const float w = box.size.width, h = box.size.height;
  {
    // Nothing of a tile off the output or outside its clip can show (a page beside the current one).
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    const float m = 1;  // half the border's width
    for (const Vec2& k : {Vec2{box.getMinX() - m, box.getMinY() - m}, Vec2{box.getMaxX() + m, box.getMinY() - m},
                          Vec2{box.getMaxX() + m, box.getMaxY() + m}, Vec2{box.getMinX() - m, box.getMaxY() + m}}) {
      const Vec2 q = t.apply(k);
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    const SDL_Rect reach = pixelBounds(x0, y0, x1, y1, clip_, outW_, outH_);
    if (SDL_RectEmpty(&reach)) return;
  }
  const PlaceholderLook& look = placeholderLook(imageName);
  const ImageState state = look.state;
  const bool backdrop = w > kBackdropSide && h > kBackdropSide;
  const float cut = std::min({6.0f, w / 4, h / 4});  // cut corners: reads as a rounded tile
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
  const Vec2 oct[8] = {{x0 + cut, y0}, {x1 - cut, y0}, {x1, y0 + cut}, {x1, y1 - cut},
                       {x1 - cut, y1}, {x0 + cut, y1}, {x0, y1 - cut}, {x0, y0 + cut}};
  // A backdrop stays faint, so that the gauges drawn under it and the texts over it still read.
  // Filled as three bands that do not overlap (the cut corners stay open): upright bands are
  // plain fills, far cheaper in software than an eight-sided polygon.
  const SDL_Color fill = shaded(fromRgb(placeholderFill(state), mul(alpha, backdrop ? 50 : 220)), shade);
  drawSolid(t, Rect(x0, y0 + cut, x1 - x0, (y1 - y0) - 2 * cut), fill);
  drawSolid(t, Rect(x0 + cut, y0, (x1 - x0) - 2 * cut, cut), fill);
  drawSolid(t, Rect(x0 + cut, y1 - cut, (x1 - x0) - 2 * cut, cut), fill);
  const SDL_Color border = shaded(fromRgb(placeholderBorder(state), mul(alpha, backdrop ? 120 : 255)), shade);
  for (int k = 0; k < 8; ++k) drawStroke(t, oct[k], oct[(k + 1) % 8], 2.0f, border);

  const std::string& label = look.label;
  if (!labelled || backdrop || !look.showsLabel || label.empty() || fallbackFont_.empty()) return;
  const float fontSize = std::clamp(h * 0.35f, 9.0f, 20.0f);
  const int px = std::max(1, static_cast<int>(std::lround(fontSize * pixelScale())));
  const TextTexture* tt = textTexture(fallbackFont_, px, 0, TTF_WRAPPED_ALIGN_CENTER, label);
  if (!tt) return;
  float tw = tt->w / pixelScale(), th = tt->h / pixelScale();
  const float room = std::max(1.0f, w - 6);
  if (tw > room) {
    // Shrink long names to fit the tile, but no further than a person can read.
    if (fontSize * room / tw < kMinLabelSize) return;
    th *= room / tw, tw = room;
  }
  const Rect tb{box.getMidX() - tw / 2, box.getMidY() - th / 2, tw, th};
  drawImagePart(tt->texture, t, tb, 0, 0, 1, 1, shaded({255, 255, 255, alpha}, shade));
}

const Renderer::PlaceholderLook& Renderer::placeholderLook(const std::string& imageName) {
  auto it = looks_.find(imageName);
  if (it != looks_.end()) return it->second;
  if (looks_.size() > kMaxLooks) looks_.clear();
  PlaceholderLook look{imageStateOf(imageName), placeholderLabel(imageName), placeholderShowsLabel(imageName)};
  return looks_.emplace(imageName, std::move(look)).first->second;
}

// ---- text ----

_TTF_Font* Renderer::font(const std::string& fontName, int pixelSize) {
  auto pit = fontPaths_.find(fontName);
  if (pit == fontPaths_.end()) {
    std::string path;
    if (!fontName.empty() && isTrueTypeName(fontName)) {
      path = engine::FileUtils::getInstance()->fullPathForFilename(fontName);
    }
    if (path.empty()) path = fallbackFont_;
    pit = fontPaths_.emplace(fontName, path).first;
  }
  const std::string& path = pit->second;
  if (path.empty()) return nullptr;
  auto it = fonts_.find(std::forward_as_tuple(path, pixelSize));
  if (it != fonts_.end()) return it->second;
  TTF_Font* f = TTF_OpenFont(path.c_str(), pixelSize);
  if (!f) engine::log("desktop: can't open font %s: %s", path.c_str(), TTF_GetError());
  fonts_.emplace(std::make_tuple(path, pixelSize), f);
  return f;
}

const Renderer::TextTexture* Renderer::textTexture(const std::string& fontPath, int pixelSize, int wrapPx,
                                                   int align, const std::string& text) {
  auto it = texts_.find(std::forward_as_tuple(fontPath, pixelSize, wrapPx, align, text));
  if (it != texts_.end()) {
    it->second->lastUsed = frame_;
    return it->second->texture ? it->second.get() : nullptr;
  }
  auto tt = std::make_unique<TextTexture>();
  tt->lastUsed = frame_;
  // fontPath is already a file here; font() maps it to itself when it is not a known name.
  TTF_Font* f = font(fontPath, pixelSize);
  if (f) {
    TTF_SetFontWrappedAlign(f, align);
    if (SDL_Surface* s = TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), SDL_Color{255, 255, 255, 255},
                                                       static_cast<Uint32>(wrapPx))) {
      tt->texture = SDL_CreateTextureFromSurface(target_, s);
      tt->w = s->w;
      tt->h = s->h;
      SDL_FreeSurface(s);
      if (tt->texture) {
        SDL_SetTextureBlendMode(tt->texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureUserData(tt->texture, reinterpret_cast<void*>(static_cast<uintptr_t>(++nextTextureId_)));
      }
    }
  }
  const TextTexture* out = tt->texture ? tt.get() : nullptr;
  texts_.emplace(std::make_tuple(fontPath, pixelSize, wrapPx, align, text), std::move(tt));
  return out;
}

void Renderer::drawText(const std::string& text, const std::string& fontName, float fontSize,
                        const AffineTransform& t, Rect box, Vec2 anchor, bool fit, engine::TextHAlignment h,
                        engine::TextVAlignment v, SDL_Color color, bool wrap) {
  if (text.empty() || color.a == 0) return;
  const float scale = pixelScale();
  if (scale <= 0) return;
  const int px = std::max(1, static_cast<int>(std::lround(fontSize * scale)));
  TTF_Font* f = font(fontName, px);
  if (!f) return;
  const std::string& path = fontPaths_[fontName];
  const int wrapPx = wrap && box.size.width > 0 ? static_cast<int>(std::lround(box.size.width * scale)) : 0;
  std::string spelled;
  const TextTexture* tt = textTexture(path, px, wrapPx, alignCode(h), withDrawableDegreeSigns(f, text, spelled));
  if (!tt) return;
  const float tw = tt->w / scale, th = tt->h / scale;
  float x, y;
  if (fit) {
    // The engine's size is an estimate: keep the anchor point where the engine put it.
    x = anchor.x * box.size.width - anchor.x * tw;
    y = anchor.y * box.size.height - anchor.y * th;
  } else {
    x = h == engine::TextHAlignment::LEFT     ? 0
        : h == engine::TextHAlignment::CENTER ? (box.size.width - tw) / 2
                                              : box.size.width - tw;
    y = v == engine::TextVAlignment::TOP      ? box.size.height - th
        : v == engine::TextVAlignment::CENTER ? (box.size.height - th) / 2
                                              : 0;
    x += box.getMinX();
    y += box.getMinY();
  }
  drawImagePart(tt->texture, t, {x, y, tw, th}, 0, 0, 1, 1, color);
}

// ---- widgets with parts ----

void Renderer::drawSlider(Node* node, const AffineTransform& t, SDL_Color tint) {
  auto* s = static_cast<engine::ui::Slider*>(node);
  if (!s->isEnabled()) tint = shaded(tint, 0.5f);
  const Size size = node->getContentSize();
  const Rect box{0, 0, size.width, size.height};
  const float f = s->getMaxPercent() > 0 ? std::clamp(float(s->getPercent()) / s->getMaxPercent(), 0.0f, 1.0f) : 0;

  if (SDL_Texture* bar = s->getBarTextureName().empty() ? nullptr : texture(s->getBarTextureName())) {
    drawImagePart(bar, t, box, 0, 0, 1, 1, tint);
  } else {
    drawSolid(t, box, modulate({70, 72, 80, 255}, tint));
  }
  if (f > 0) {
    if (SDL_Texture* fill = s->getProgressBarTextureName().empty() ? nullptr : texture(s->getProgressBarTextureName())) {
      drawImagePart(fill, t, {0, 0, f * size.width, size.height}, 0, 0, f, 1, tint);
    } else {
      drawSolid(t, {0, 0, f * size.width, size.height}, modulate({64, 150, 220, 255}, tint));
    }
  }
  const Vec2 c = s->getBallPosition();
  if (SDL_Texture* ball = s->getBallTextureName().empty() ? nullptr : texture(s->getBallTextureName())) {
    int w = 0, h = 0;
    SDL_QueryTexture(ball, nullptr, nullptr, &w, &h);
    drawImagePart(ball, t, {c.x - w / 2.0f, c.y - h / 2.0f, float(w), float(h)}, 0, 0, 1, 1, tint);
  } else {
    const float r = std::clamp(size.height * 0.8f, 10.0f, 30.0f);
    std::vector<Vec2> pts;
    for (int k = 0; k < 16; ++k) {
      const float a = k * float(M_PI) / 8;
      pts.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    drawPolygon(t, pts.data(), 16, modulate({235, 235, 240, 255}, tint));
  }
}

void Renderer::drawLoadingBar(Node* node, const AffineTransform& t, SDL_Color tint) {
  auto* bar = static_cast<engine::ui::LoadingBar*>(node);
  const Size size = node->getContentSize();
  const float f = std::clamp(bar->getPercent() / 100.0f, 0.0f, 1.0f);
  const bool fromRight = bar->getDirection() == engine::ui::LoadingBar::Direction::RIGHT;
  const Rect part{fromRight ? size.width * (1 - f) : 0, 0, size.width * f, size.height};
  if (SDL_Texture* tex = bar->getTextureName().empty() ? nullptr : texture(bar->getTextureName())) {
    if (f > 0) drawImagePart(tex, t, part, fromRight ? 1 - f : 0, 0, fromRight ? 1 : f, 1, tint);
    return;
  }
  drawSolid(t, {0, 0, size.width, size.height}, modulate({60, 62, 70, 200}, tint));
  if (f > 0) drawSolid(t, part, modulate(fromRgb(placeholderFill(ImageState::On), 255), tint));
}

void Renderer::drawProgressTimer(Node* node, const AffineTransform& t, SDL_Color tint) {
  auto* pt = static_cast<engine::ProgressTimer*>(node);
  engine::Sprite* sprite = pt->getSprite();
  Rect box = boxOf(node, 0);
  if (box.size.width <= 0 && sprite) box = boxOf(sprite, 0);
  if (box.size.width <= 0) box = boxOf(node, kFallbackGaugeSide);
  const float w = box.size.width, h = box.size.height;
  const float p = std::clamp(pt->getPercentage() / 100.0f, 0.0f, 1.0f);
  if (sprite) tint = modulate(tint, tintOf(sprite));
  SDL_Texture* tex = sprite && !sprite->getTextureName().empty() ? texture(sprite->getTextureName()) : nullptr;
  const Vec2 mid = pt->getMidpoint();

  if (pt->getType() == engine::ProgressTimer::Type::BAR) {
    const Vec2 rate = pt->getBarChangeRate();
    const float ax = (1 - rate.x) + rate.x * p, ay = (1 - rate.y) + rate.y * p;  // visible fractions
    const float u0 = mid.x * (1 - ax), s0 = mid.y * (1 - ay);
    const Rect part{box.getMinX() + u0 * w, box.getMinY() + s0 * h, ax * w, ay * h};
    if (p <= 0 && (rate.x > 0 || rate.y > 0)) return;
    if (tex) {
      drawImagePart(tex, t, part, u0, 1 - (s0 + ay), u0 + ax, 1 - s0, tint);
    } else {
      drawSolid(t, part, modulate(fromRgb(placeholderFill(ImageState::Neutral), 230), tint));
    }
    return;
  }

  const float sign = pt->isReverseDirection() ? -1.0f : 1.0f;
  const float end = p * 2 * float(M_PI);
  const Vec2 c{box.getMinX() + mid.x * w, box.getMinY() + mid.y * h};
  auto dirOf = [sign](float a) { return Vec2{sign * std::sin(a), std::cos(a)}; };

  if (!tex) {
    // A gauge without its art: a ring track and the filled part of the ring.
    const float ro = std::min(w, h) / 2, ri = ro * 0.78f;
    drawRing(t, c, ro, ri, 2 * float(M_PI), sign, modulate({60, 62, 70, 120}, tint));
    if (p > 0) drawRing(t, c, ro, ri, end, sign, modulate(fromRgb(placeholderFill(ImageState::On), 255), tint));
    return;
  }
  if (p <= 0) return;

  // The pie's outline on the sprite's rectangle: the start, every corner passed, the end.
  const float x0 = box.getMinX(), x1 = box.getMaxX(), y0 = box.getMinY(), y1 = box.getMaxY();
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
    float a = std::atan2(sign * (corner.x - c.x), corner.y - c.y);
    if (a < 0) a += 2 * float(M_PI);
    if (a > 0 && a < end) angles.push_back(a);
  }
  angles.push_back(end);
  std::sort(angles.begin(), angles.end());

  std::vector<SDL_Vertex> v;
  auto vertex = [&](const Vec2& q) {
    // SDL refuses the whole call for a coordinate a rounding error outside 0..1.
    const float u = std::clamp((q.x - x0) / w, 0.0f, 1.0f), vv = std::clamp(1 - (q.y - y0) / h, 0.0f, 1.0f);
    v.push_back({toPoint(t, q.x, q.y), tint, {u, vv}});
  };
  vertex(c);
  for (float a : angles) vertex(onEdge(a));
  std::vector<int> idx;
  for (int i = 1; i + 1 < static_cast<int>(v.size()); ++i) idx.insert(idx.end(), {0, i, i + 1});
  geometry(tex, v.data(), static_cast<int>(v.size()), idx.data(), static_cast<int>(idx.size()));
}

}  // namespace desktop
