// Renderer: draws the engine's node tree into an SDL_Renderer (a window's, or a software renderer
// on a surface for headless frames). What is drawn, and how each node kind looks, is the shared
// painter's (render/Painter.h), the same the GL ES renderer uses; this class is its SDL backend.
// The design surface is letterboxed into the output by default (render/Viewport.h).
//
// Contract:
//  1. The renderer never changes a node: hit areas stay what the engine computed.
//  2. An image that does not resolve draws nothing a rider reads, unless placeholders are on
//     (setPlaceholders, or RIDEDECK_PLACEHOLDERS=1 in the environment): then a labelled tile of
//     the node's size stands in. missingImages() lists the names of the last frame either way.
//  3. A font that does not resolve is replaced by the fallback font (render/SystemFont.h).
//  4. Textures are cached per renderer by name; text by font, size, wrap width and string. The
//     SDL_Renderer is not owned and must outlive this object. Frame thread only.
//  5. A frame is first recorded as a list of drawing operations, then drawn. On a software
//     renderer the frame is kept in a texture between frames and only the pixels that the
//     operations differing from the last frame's can touch are drawn again, then the whole frame
//     is copied to the output. The result is the same, pixel for pixel, as drawing everything:
//     operations are compared by value (textures by a serial number, never by address), and an
//     operation that is not a fill is drawn whole or not at all, since SDL's clipping of blits and
//     triangles is not guaranteed to give the same pixels as drawing them unclipped. Fills (plain
//     rectangles and the row runs of a ring) touch every pixel on their own, so they are cut freely;
//     the damage is a few rectangles, and two runs of rows are compared row by row. On a software
//     renderer a translucent fill is drawn as unscaled copies of an opaque texture of its colour
//     (SDL blends those several times faster), which cut just as freely.
//  6. Whether retained or not, the drawing of a region starts at the last opaque fill that covers
//     it: what lies under it, the clear included, cannot show.
//  7. Clips are the clip rectangles' bounds: a turned clip is clipped to the box around it.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

#include "engine/Types.h"
#include "render/Backend.h"
#include "render/Painter.h"
#include "render/Viewport.h"

namespace engine {
class Node;
}

namespace desktop {

class Renderer : private render::Backend {
 public:
  explicit Renderer(SDL_Renderer* target);
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears the output and draws the tree under `root` (nothing but the clear for nullptr).
  void render(engine::Node* root);
  // Draws the running scene of the director.
  void renderRunningScene();

  void setClearColor(SDL_Color c) { clear_ = c; }
  // Font used for texts whose font does not resolve; defaults to systemFallbackFont().
  void setFallbackFont(const std::string& path) { painter_.setFallbackFont(path); }
  void setPlaceholders(bool on) { painter_.setPlaceholders(on); }
  const std::vector<std::string>& missingImages() const { return painter_.missingImages(); }
  // Letterbox by default; the output size is the SDL_Renderer's, taken at each frame.
  void setFit(render::Fit f) { viewport_.setFit(f); }
  // The mapping of the last frame (or of the output's current size before the first).
  const render::Viewport& viewport() const;
  // Design point -> output pixel (for tests and the driver).
  engine::Vec2 designToOutput(const engine::Vec2& p) const;
  // Drops every cached texture and font.
  void clearCaches();
  // Keep the frame between frames and redraw only what changed (default: on for software
  // renderers that support render targets; other renderers always draw the whole frame).
  void setRetained(bool on);
  bool retained() const { return retainedWanted_ && retainedPossible_; }
  // Output rectangles drawn again in the last frame (the whole output when not retained); they
  // do not overlap.
  const std::vector<SDL_Rect>& lastDamage() const { return lastDamage_; }

 private:
  // One SDL drawing call, with the clip it is drawn under.
  struct DrawOp {
    // Spans: whole-pixel rectangles that do not overlap, filled with one colour.
    enum class Kind : uint8_t { Fill, Spans, Copy, Geometry };
    Kind kind = Kind::Fill;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;  // fills and spans: the draw blend mode
    SDL_RendererFlip flip = SDL_FLIP_NONE;
    bool clipped = false;
    SDL_Color color{};  // fill colour, or the texture's colour and alpha modulation
    SDL_Rect clip{};
    SDL_Rect src{};    // copies
    SDL_FRect dst{};   // fills and copies
    SDL_Texture* texture = nullptr;
    uint64_t textureId = 0;
    uint32_t firstVertex = 0, vertices = 0, firstIndex = 0, indices = 0;  // geometry
    uint32_t firstRect = 0, rects = 0;                                      // spans, by row
    SDL_Rect bounds{};  // output pixels the call can touch, within its clip (derived)
    bool cuttable() const { return kind == Kind::Fill || kind == Kind::Spans; }
  };
  // A recorded frame: the operations, and where each drawn node's operations start.
  struct DrawList {
    std::vector<DrawOp> ops;
    std::vector<uint32_t> groups;
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
    std::vector<SDL_Rect> rects;
    void clear() {
      ops.clear(), groups.clear(), vertices.clear(), indices.clear(), rects.clear();
    }
  };

  // The painter's calls, recorded (Renderer.cpp).
  std::unique_ptr<render::Texture> makeTexture(const render::Bitmap& bitmap) override;
  void setClip(const render::Clip* clip) override;
  void beginNode() override;
  void fill(const render::FRect& r, render::Rgba c, render::Blend blend) override;
  void spans(const render::IRect* rects, int n, render::Rgba c, render::Blend blend) override;
  void copy(render::Texture* tex, const render::IRect& src, const render::FRect& dst, bool flipX, bool flipY,
            render::Rgba tint) override;
  void triangles(render::Texture* tex, const render::Vertex* v, int nv, const int* idx, int ni) override;
  DrawOp& push(DrawOp::Kind kind, float x0, float y0, float x1, float y1);

  // Comparing and replaying recorded frames (Recording.cpp).
  bool sameOp(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y) const;
  bool sameGroup(const DrawList& a, size_t ga, const DrawList& b, size_t gb) const;
  // Rectangles (not overlapping, possibly empty list) outside which every pixel is touched by the
  // same calls in the same order in last_ and list_.
  void damageSinceLast(std::vector<SDL_Rect>& out) const;
  static SDL_Rect spanDifference(const DrawList& a, const DrawOp& x, const DrawList& b, const DrawOp& y);
  // The last operation of `list` that paints every pixel of `region` regardless of what is under
  // it, or the number of operations when there is none.
  size_t coverOf(const DrawList& list, const SDL_Rect& region) const;
  // Draws the operations from `first` on that can touch `region` (all of them for nullptr)
  // under their clips, cut to the region.
  void replay(const DrawList& list, size_t first, const SDL_Rect* region);
  bool ensureFrameTexture();
  SDL_Texture* solid(SDL_Color c);
  // Blends `c` over the whole pixels `px` (the renderer's clip applies), as a fill would.
  void blendFill(const SDL_Rect& px, SDL_Color c, const SDL_Rect* clip);
  void dropSolids();

  SDL_Renderer* target_;
  SDL_Color clear_{24, 26, 30, 255};
  mutable render::Viewport viewport_;  // sized at each frame, or when asked before the first
  int outW_ = 0, outH_ = 0;
  uint64_t frame_ = 0;

  bool clipped_ = false;  // the clip of the calls being recorded
  SDL_Rect clip_{};
  DrawList list_, last_;  // this frame's operations, the last drawn frame's
  bool retainedWanted_ = true, retainedPossible_ = false;
  SDL_Texture* frameTex_ = nullptr;  // the kept frame (retained drawing)
  bool frameValid_ = false;          // frameTex_ holds the drawing of last_
  SDL_Color frameClear_{};           // the clear colour frameTex_ was drawn with
  std::vector<SDL_Rect> lastDamage_;
  bool software_ = false;  // SDL's software renderer, whose pixel rules are known exactly
  // Translucent fills on the software renderer are drawn as copies of an opaque texture of their
  // colour under an alpha modulation, which SDL blends several times faster than a filled
  // rectangle. One small texture per colour, tiled.
  struct Solid {
    uint32_t rgb = 0;
    SDL_Texture* texture = nullptr;
    uint64_t lastUsed = 0;
  };
  std::vector<Solid> solids_;
  // Last: its textures are SDL textures of target_, freed before the rest goes.
  render::Painter painter_{*this};
};

}  // namespace desktop
