// Renderer: draws the engine's node tree into an SDL_Renderer (a window's, or a software renderer
// on a surface for headless frames). The design surface 640 x 1136 is stretched to the output.
//
// What it draws, reading every visual property through the nodes' getters:
//   Sprite, ImageView (images from the search paths), Label and the text widgets (SDL2_ttf),
//   Button (state image and title), Slider (track, fill, knob; grey when disabled), Layout,
//   ListView and PageView (background, clipping to their bounds), LoadingBar, ProgressTimer
//   (radial and bar), DrawNode (filled polygons with borders). Position, anchor, scale, rotation,
//   flips, opacity (cascaded), colour tint, visibility and z-order apply to all of them.
//   Children with a negative z are drawn before their parent, the others after it.
//
// Contract:
//  1. The renderer never changes a node: hit areas stay what the engine computed.
//  2. An image name that does not resolve is drawn as a placeholder (Placeholder.h) of the node's
//     size; an empty image name draws nothing.
//  3. A font that does not resolve is replaced by systemFallbackFont().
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
#pragma once

#include <SDL.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "desktop/Placeholder.h"
#include "engine/TypeMemo.h"
#include "engine/Types.h"

struct _TTF_Font;

namespace engine {
class Node;
}

namespace desktop {

class Renderer {
 public:
  explicit Renderer(SDL_Renderer* target);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears the output and draws the tree under `root` (nothing but the clear for nullptr).
  void render(engine::Node* root);
  // Draws the running scene of the director.
  void renderRunningScene();

  void setClearColor(SDL_Color c) { clear_ = c; }
  // Font used for texts whose font does not resolve; defaults to systemFallbackFont().
  void setFallbackFont(const std::string& path) { fallbackFont_ = path; }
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
  struct TextTexture;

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
  // What drawSelf() draws a node as, found once per dynamic type (dynamic_cast chains are a
  // good part of a frame otherwise).
  enum class NodeKind : uint8_t {
    None, ProgressTimer, DrawNode, Sprite, Label, Slider, Button, LoadingBar, ImageView, Text, TextField,
    TextBMFont, Layout
  };
  struct KindInfo {
    NodeKind kind = NodeKind::None;
    bool layout = false;  // a Layout (it may clip its children), whatever it is drawn as
  };
  KindInfo kindOf(engine::Node* node);

  void drawNode(engine::Node* node, const engine::AffineTransform& parentToDesign, const SDL_Rect* clip);
  void drawSelf(engine::Node* node, NodeKind kind, const engine::AffineTransform& toDesign);

  // Images.
  SDL_Texture* texture(const std::string& imageName);
  void drawImage(const std::string& imageName, const engine::AffineTransform& t, engine::Rect box,
                 SDL_Color tint, bool flipX = false, bool flipY = false, bool labelled = true);
  void drawImagePart(SDL_Texture* tex, const engine::AffineTransform& t, engine::Rect box, float u0,
                     float v0, float u1, float v1, SDL_Color tint);
  // `labelled`: write the image name on it; off when a title or child texts say what it is.
  void drawPlaceholder(const std::string& imageName, const engine::AffineTransform& t, engine::Rect box,
                       uint8_t alpha, float shade, bool labelled = true);
  void drawSolid(const engine::AffineTransform& t, engine::Rect box, SDL_Color c);
  void drawPolygon(const engine::AffineTransform& t, const engine::Vec2* pts, int n, SDL_Color c);
  void drawStroke(const engine::AffineTransform& t, const engine::Vec2& a, const engine::Vec2& b,
                  float width, SDL_Color c);
  // The band between radii `ri` and `ro` around `centre` (node space), from twelve o'clock over
  // `sweep` radians, clockwise or (sign -1) counter-clockwise; filled by output pixel rows.
  void drawRing(const engine::AffineTransform& t, engine::Vec2 centre, float ro, float ri, float sweep, float sign,
                SDL_Color c);

  // Text. `box` is in node space; `fit` means the box is an estimate and the real text is placed
  // around the same anchor point instead.
  void drawText(const std::string& text, const std::string& fontName, float fontSize,
                const engine::AffineTransform& t, engine::Rect box, engine::Vec2 anchor, bool fit,
                engine::TextHAlignment h, engine::TextVAlignment v, SDL_Color color, bool wrap);
  _TTF_Font* font(const std::string& fontName, int pixelSize);
  const TextTexture* textTexture(const std::string& fontPath, int pixelSize, int wrapPx, int align,
                                 const std::string& text);

  // Widget kinds with more than one part.
  void drawSlider(engine::Node* node, const engine::AffineTransform& t, SDL_Color tint);
  void drawProgressTimer(engine::Node* node, const engine::AffineTransform& t, SDL_Color tint);
  void drawLoadingBar(engine::Node* node, const engine::AffineTransform& t, SDL_Color tint);

  // Recording.
  void fill(const SDL_FRect& r, SDL_Color c, SDL_BlendMode blend);
  void copy(SDL_Texture* tex, const SDL_Rect& src, const SDL_FRect& dst, SDL_RendererFlip flip, SDL_Color tint);
  void geometry(SDL_Texture* tex, const SDL_Vertex* v, int nv, const int* idx, int ni);
  DrawOp& push(DrawOp::Kind kind, float x0, float y0, float x1, float y1);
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

  engine::AffineTransform designToOutputTransform() const;
  float pixelScale() const;  // output pixels per design unit, vertically

  SDL_Renderer* target_;
  SDL_Color clear_{24, 26, 30, 255};
  std::string fallbackFont_;
  int outW_ = 0, outH_ = 0;
  uint64_t frame_ = 0;
  uint64_t nextTextureId_ = 0;

  const SDL_Rect* clip_ = nullptr;  // clip of the node being recorded
  DrawList list_, last_;            // this frame's operations, the last drawn frame's
  bool retainedWanted_ = true, retainedPossible_ = false;
  SDL_Texture* frameTex_ = nullptr;  // the kept frame (retained drawing)
  bool frameValid_ = false;          // frameTex_ holds the drawing of last_
  SDL_Color frameClear_{};           // the clear colour frameTex_ was drawn with
  std::vector<SDL_Rect> lastDamage_;
  bool software_ = false;  // SDL's software renderer, whose pixel rules are known exactly
  // Rows of the rings drawn lately, by everything they depend on (most rings stay put).
  struct RingKey {
    float t[6], cx, cy, ro, ri, sweep, sign;
    SDL_Rect area;  // the output, cut to the clip
    bool operator==(const RingKey& o) const;
  };
  struct RingRows {
    RingKey key;
    std::vector<SDL_Rect> rects;
    uint64_t lastUsed = 0;
  };
  std::vector<RingRows> rings_;
  // Translucent fills on the software renderer are drawn as copies of an opaque texture of their
  // colour under an alpha modulation, which SDL blends several times faster than a filled
  // rectangle. One small texture per colour, tiled.
  struct Solid {
    uint32_t rgb = 0;
    SDL_Texture* texture = nullptr;
    uint64_t lastUsed = 0;
  };
  std::vector<Solid> solids_;
  // What a placeholder shows for an image name, read from the name once.
  struct PlaceholderLook {
    ImageState state;
    std::string label;
    bool showsLabel;
  };
  std::unordered_map<std::string, PlaceholderLook> looks_;
  const PlaceholderLook& placeholderLook(const std::string& imageName);
  SDL_Texture* solid(SDL_Color c);
  // Blends `c` over the whole pixels `px` (the renderer's clip applies), as a fill would.
  void blendFill(const SDL_Rect& px, SDL_Color c, const SDL_Rect* clip);
  static void ringRows(const RingKey& key, std::vector<SDL_Rect>& out);
  engine::TypeMemo<KindInfo> kinds_;

  std::map<std::string, SDL_Texture*> textures_;  // nullptr: the name does not resolve
  std::map<std::string, std::string> fontPaths_;  // font name -> file ("" = none)
  // Looked up by references to the parts (std::less<>), so a frame copies no string to find one.
  std::map<std::tuple<std::string, int>, _TTF_Font*, std::less<>> fonts_;
  std::map<std::tuple<std::string, int, int, int, std::string>, std::unique_ptr<TextTexture>, std::less<>> texts_;
};

}  // namespace desktop
