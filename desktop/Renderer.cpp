/*
 * Turns the painter's calls into a recorded frame and then into SDL drawing. render() sizes the
 * viewport and has the painter walk the tree; the painter calls back into setClip, beginNode,
 * fill, spans, copy and triangles, which append to list_ without drawing. The finished list is
 * then replayed, either into a kept texture for the changed rectangles or straight to the output.
 * At the end list_ and last_ swap, so the next frame has something to compare with.
 */
#include "desktop/Renderer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"

namespace desktop {

using engine::Vec2;

namespace {

// A painter's texture as an SDL texture of the target renderer.
class SdlTexture : public render::Texture {
 public:
  // Takes ownership of `tex`, so it has to be destroyed while the SDL renderer still exists.
  SdlTexture(SDL_Texture* tex, int w, int h) : Texture(w, h), tex_(tex) {}
  ~SdlTexture() override { SDL_DestroyTexture(tex_); }
  SDL_Texture* sdl() const { return tex_; }

 private:
  SDL_Texture* tex_;
};

// The cast is unchecked. It holds because makeTexture is where this backend's textures come from,
// and it returns only SdlTexture or null.
SDL_Texture* sdlOf(render::Texture* t) { return t ? static_cast<SdlTexture*>(t)->sdl() : nullptr; }

SDL_Color sdlColor(render::Rgba c) { return {c.r, c.g, c.b, c.a}; }

SDL_BlendMode sdlBlend(render::Blend b) { return b == render::Blend::None ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND; }

bool sameColor(SDL_Color a, SDL_Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

SDL_Rect sdlRect(const render::IRect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

Renderer::Renderer(SDL_Renderer* target) : target_(target) {
  viewport_.setFit(render::Fit::Letterbox);
  SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
  SDL_RendererInfo info;
  // `info` is uninitialised until the query succeeds, so the result has to be tested before the
  // flags are read.
  software_ = SDL_GetRendererInfo(target_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  retainedPossible_ = software_ && SDL_RenderTargetSupported(target_);
}

Renderer::~Renderer() { clearCaches(); }

void Renderer::setRetained(bool on) {
  retainedWanted_ = on;
  // Turning retention on again must start with a whole redraw, because the kept texture may lag
  // behind the output.
  frameValid_ = false;
}

bool Renderer::ensureFrameTexture() {
  if (frameTex_) {
    int w = 0, h = 0;
    // A kept texture of the right size is reused with frameValid_ untouched. After a resize, say
    // from 640x480 to 800x600, it is destroyed and rebuilt, and the new one holds nothing to build
    // on.
    if (SDL_QueryTexture(frameTex_, nullptr, nullptr, &w, &h) == 0 && w == outW_ && h == outH_) return true;
    SDL_DestroyTexture(frameTex_);
    frameTex_ = nullptr;
  }
  frameValid_ = false;
  if (outW_ <= 0 || outH_ <= 0) return false;
  frameTex_ = SDL_CreateTexture(target_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, outW_, outH_);
  if (!frameTex_) {
    engine::log("desktop: no frame texture, drawing whole frames: %s", SDL_GetError());
    // Later frames do not retry. setRetained(true) does not undo this either, since it changes
    // only retainedWanted_.
    retainedPossible_ = false;
    return false;
  }
  // The copy to the output must replace pixels; with blending, a clear colour whose alpha is below
  // 255 would mix with what the output held.
  SDL_SetTextureBlendMode(frameTex_, SDL_BLENDMODE_NONE);
  return true;
}

void Renderer::clearCaches() {
  if (frameTex_) SDL_DestroyTexture(frameTex_);
  frameTex_ = nullptr;
  frameValid_ = false;
  // The recordings name textures that are about to go.
  last_.clear();
  list_.clear();
  painter_.clearCaches();
  dropSolids();
}

const render::Viewport& Renderer::viewport() const {
  // Once a frame has been drawn, a resize shows up here only after the next render().
  if (frame_ == 0) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(target_, &w, &h);
    viewport_.setOutputSize(w, h);
  }
  return viewport_;
}

Vec2 Renderer::designToOutput(const Vec2& p) const { return viewport().designToOutput().apply(p); }

void Renderer::renderRunningScene() { render(engine::Director::getInstance()->getRunningScene()); }

void Renderer::render(engine::Node* root) {
  ++frame_;
  SDL_GetRendererOutputSize(target_, &outW_, &outH_);
  viewport_.setOutputSize(outW_, outH_);
  // After the last swap this holds the operations of the frame before last. Clearing keeps the
  // vectors' capacity.
  list_.clear();
  clipped_ = false;
  // The output size must be set by now: push() limits each operation's bounds to outW_ x outH_
  // while the painter runs.
  painter_.paint(root, viewport_);

  const SDL_Rect whole{0, 0, outW_, outH_};
  // This is also what coverOf returns when nothing covers the region. With an empty list both are
  // 0, so the clear still happens.
  const size_t none = list_.ops.size();
  // Draws `region` (the whole output for nullptr) from its cover on, or from the clear.
  auto draw = [&](const SDL_Rect* region) {
    const size_t first = coverOf(list_, region ? *region : whole);
    if (first == none) {
      SDL_RenderSetClipRect(target_, region);
      SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(target_, clear_.r, clear_.g, clear_.b, clear_.a);
      // SDL_RenderClear ignores the clip rectangle and would wipe the whole target, so a region is
      // cleared by filling it, with blending off.
      if (region) SDL_RenderFillRect(target_, region);
      else SDL_RenderClear(target_);
    }
    replay(list_, first == none ? 0 : first, region);
  };
  lastDamage_.clear();
  // ensureFrameTexture must run before frameValid_ is read below, because it resets the flag when
  // it makes a new texture.
  if (retained() && ensureFrameTexture() && SDL_SetRenderTarget(target_, frameTex_) == 0) {
    // The clear colour is not a recorded operation, so comparing the lists would miss a change of
    // it. When nothing changed the damage is empty and only the copy to the output runs.
    if (frameValid_ && sameColor(frameClear_, clear_)) damageSinceLast(lastDamage_);
    else if (!SDL_RectEmpty(&whole)) lastDamage_.push_back(whole);
    for (const SDL_Rect& d : lastDamage_) draw(&d);
    // The clip is reset on both sides of the target switch, so that none left from a region can
    // crop the final copy.
    SDL_RenderSetClipRect(target_, nullptr);
    SDL_SetRenderTarget(target_, nullptr);
    SDL_RenderSetClipRect(target_, nullptr);
    SDL_RenderCopy(target_, frameTex_, nullptr, nullptr);
    frameValid_ = true;
    frameClear_ = clear_;
  } else {
    // The kept texture misses this frame, so the next retained frame cannot build on it.
    frameValid_ = false;
    draw(nullptr);
    lastDamage_.push_back(whole);
  }
  SDL_SetRenderDrawBlendMode(target_, SDL_BLENDMODE_BLEND);
  SDL_RenderSetClipRect(target_, nullptr);
  std::swap(list_, last_);
}

// ---- the painter's calls, recorded ----

std::unique_ptr<render::Texture> Renderer::makeTexture(const render::Bitmap& b) {
  if (b.w <= 0 || b.h <= 0) return nullptr;
  SDL_Texture* tex = SDL_CreateTexture(target_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, b.w, b.h);
  if (!tex) {
    engine::log("desktop: can't make a %dx%d texture: %s", b.w, b.h, SDL_GetError());
    return nullptr;
  }
  // The last argument is the row length in bytes: four per pixel without padding, so 40 for a
  // bitmap 10 wide.
  SDL_UpdateTexture(tex, nullptr, b.rgba.data(), b.w * 4);
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  return std::make_unique<SdlTexture>(tex, b.w, b.h);
}

void Renderer::setClip(const render::Clip* clip) {
  // With no clip, clip_ keeps its old value, so it may be read only while clipped_ is set.
  clipped_ = clip != nullptr;
  if (clip) clip_ = sdlRect(clip->bounds);
}

// A group ends where the next one starts. Starts of 0, 3, 3 mean the second node drew nothing.
void Renderer::beginNode() { list_.groups.push_back(static_cast<uint32_t>(list_.ops.size())); }

// The reference is good only until the next operation is added, since the vector may then move its
// elements.
Renderer::DrawOp& Renderer::push(DrawOp::Kind kind, float x0, float y0, float x1, float y1) {
  DrawOp& op = list_.ops.emplace_back();
  op.kind = kind;
  render::IRect clip;
  if (clipped_) {
    op.clipped = true;
    op.clip = clip_;
    clip = {clip_.x, clip_.y, clip_.w, clip_.h};
  }
  op.bounds = sdlRect(render::pixelBounds(x0, y0, x1, y1, clipped_ ? &clip : nullptr, outW_, outH_));
  return op;
}

void Renderer::fill(const render::FRect& r, render::Rgba c, render::Blend blend) {
  DrawOp& op = push(DrawOp::Kind::Fill, r.x, r.y, r.x + r.w, r.y + r.h);
  op.dst = {r.x, r.y, r.w, r.h};
  op.color = sdlColor(c);
  op.blend = sdlBlend(blend);
}

void Renderer::spans(const render::IRect* rects, int n, render::Rgba c, render::Blend blend) {
  if (n <= 0) return;
  DrawOp& op = list_.ops.emplace_back();
  op.kind = DrawOp::Kind::Spans;
  if (clipped_) {
    op.clipped = true;
    op.clip = clip_;
  }
  op.color = sdlColor(c);
  op.blend = sdlBlend(blend);
  op.firstRect = static_cast<uint32_t>(list_.rects.size());
  op.rects = static_cast<uint32_t>(n);
  int x0 = rects[0].x, x1 = x0 + rects[0].w;
  for (int i = 0; i < n; ++i) {
    list_.rects.push_back(sdlRect(rects[i]));
    x0 = std::min(x0, rects[i].x), x1 = std::max(x1, rects[i].x + rects[i].w);
  }
  // Relies on the rows coming top to bottom, each one pixel high. Runs {10,5,20,1} and {8,6,24,1}
  // give x from 8 to 32 and y from 5 to 7, so bounds of {8,5,24,2}.
  const int y0 = rects[0].y, y1 = rects[n - 1].y + 1;
  op.bounds = {x0, y0, x1 - x0, y1 - y0};
}

void Renderer::copy(render::Texture* tex, const render::IRect& src, const render::FRect& dst, bool flipX, bool flipY,
                    render::Rgba tint) {
  DrawOp& op = push(DrawOp::Kind::Copy, dst.x, dst.y, dst.x + dst.w, dst.y + dst.h);
  op.texture = sdlOf(tex);
  op.textureId = tex ? tex->id() : 0;
  op.src = sdlRect(src);
  op.dst = {dst.x, dst.y, dst.w, dst.h};
  // The flips are bits, so both together give 1 | 2 = 3, which has no enumerator of its own and
  // needs the cast.
  op.flip = static_cast<SDL_RendererFlip>((flipX ? SDL_FLIP_HORIZONTAL : 0) | (flipY ? SDL_FLIP_VERTICAL : 0));
  op.color = sdlColor(tint);
}

void Renderer::triangles(render::Texture* tex, const render::Vertex* v, int nv, const int* idx, int ni) {
  if (nv <= 0 || ni <= 0) return;
  // The box spans all the vertices passed in, whether or not an index uses them.
  float x0 = v[0].position.x, x1 = x0, y0 = v[0].position.y, y1 = y0;
  for (int i = 1; i < nv; ++i) {
    x0 = std::min(x0, v[i].position.x), x1 = std::max(x1, v[i].position.x);
    y0 = std::min(y0, v[i].position.y), y1 = std::max(y1, v[i].position.y);
  }
  DrawOp& op = push(DrawOp::Kind::Geometry, x0, y0, x1, y1);
  op.texture = sdlOf(tex);
  op.textureId = tex ? tex->id() : 0;
  op.firstVertex = static_cast<uint32_t>(list_.vertices.size());
  op.vertices = static_cast<uint32_t>(nv);
  op.firstIndex = static_cast<uint32_t>(list_.indices.size());
  op.indices = static_cast<uint32_t>(ni);
  for (int i = 0; i < nv; ++i) {
    list_.vertices.push_back({{v[i].position.x, v[i].position.y}, sdlColor(v[i].color), {v[i].uv.x, v[i].uv.y}});
  }
  // Indices are stored unchanged, so they count from this call's firstVertex and not from the
  // start of the shared array.
  list_.indices.insert(list_.indices.end(), idx, idx + ni);
}

}  // namespace desktop
