// Painter: walks the engine's node tree and draws every node kind through a Backend (Backend.h),
// reading every visual property through the nodes' getters. It never changes a node.
//
// What it draws:
//   Sprite, ImageView (images from the search paths, decoded with libpng), Label and the text
//   widgets (FreeType), Button (state image and title), Slider (track, fill, knob; grey when
//   disabled), Layout, ListView and PageView (background, clipping to their bounds), LoadingBar,
//   ProgressTimer (radial and bar), DrawNode (filled polygons with borders). Position, anchor,
//   scale, rotation, flips, opacity (cascaded), colour tint, visibility and z-order apply to all
//   of them. Children with a negative z are drawn before their parent, the others after it.
//
// Files, by what they draw: Painter.cpp (the walk, clipping, node kinds), PaintImages.cpp
// (images, placeholders), PaintText.cpp (labels and text widgets), PaintShapes.cpp (solids,
// polygons, strokes, rings), PaintWidgets.cpp (sliders, loading bars, progress timers).
//
// Contract:
//  1. An image name that does not resolve draws nothing a rider reads: the node's tile is left
//     empty, unless placeholders are on (a developer aid, Placeholder.h), when a labelled tile of
//     the node's size stands in. Either way the name is listed in missingImages() for that frame.
//     An empty image name draws nothing and is not missing.
//  2. A font that does not resolve is replaced by the fallback font (systemFallbackFont()).
//  3. Decoded images and rasterised texts are kept as backend textures, by name and by font,
//     size, wrap width, alignment and string. dropTextures() forgets the textures (a lost GL
//     context); the next frame makes them again.
//  4. A layout that clips gives its children a clip: its rectangle in output pixels, or, when
//     turned or skewed, its four corners with the box around them (Backend.h).
//  5. When the viewport letterboxes, everything is clipped to the design area: the bars stay the
//     clear colour.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "engine/TypeMemo.h"
#include "engine/Types.h"
#include "render/Backend.h"
#include "render/Font.h"
#include "render/Placeholder.h"
#include "render/Viewport.h"

namespace engine {
class Node;
}

namespace render {

// How far a text of `fontSize` (design units) can reach beyond its box on each side, whatever its
// font and alignment; `wrapWidth` > 0 when it wraps at that width.
engine::Vec2 textReachBound(const std::string& text, float fontSize, float wrapWidth);

class Painter {
 public:
  explicit Painter(Backend& backend);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Issues the calls of one frame of the tree under `root` (the clear is the backend's).
  void paint(engine::Node* root, const Viewport& viewport);

  void setPlaceholders(bool on) { placeholders_ = on; }
  bool placeholders() const { return placeholders_; }
  // Placeholders on by default when RIDEDECK_PLACEHOLDERS=1 is in the environment.
  static bool placeholdersFromEnvironment();
  const std::vector<std::string>& missingImages() const { return missing_; }
  void setFallbackFont(const std::string& path);

  // With decodeLater on, an image a frame meets that is not decoded yet is only listed (it draws
  // nothing and is not missing); decodeListed() then decodes the whole list at once, on several
  // threads, for the caller to paint the frame again. A page's first frame is mostly decoding.
  // They are decoded on helper threads from the moment they are listed.
  void setDecodeLater(bool on) { decodeLater_ = on; }
  bool hasImagesToDecode() const { return !toDecode_.empty(); }
  void decodeListed();
  // Starts the decoding threads of the next frame that lists images now, so that the frame does
  // not wait for them to start (a renderer made beside the app's start-up, for its first frame).
  void startDecodeHelpers();
  // A dry frame issues no drawing call: it only lists images and rasterises texts (a first frame,
  // which is painted again once its images are decoded).
  void setDry(bool on) { dry_ = on; }
  // Texts are neither drawn nor rasterised (a dry frame that only lists images, so that their
  // decoding starts before the texts' rasterising).
  void setSkipTexts(bool on) { skipTexts_ = on; }

  void dropTextures();
  // Drops every texture, font and cached shape.
  void clearCaches();

 private:
  struct ImageEntry {
    std::unique_ptr<Texture> texture;  // null: the name does not resolve
    uint64_t lastUsed = 0;
  };
  struct TextEntry {
    std::unique_ptr<Texture> texture;
    uint64_t lastUsed = 0;
  };
  enum class NodeKind : uint8_t {
    None, ProgressTimer, DrawNode, Sprite, Label, Slider, Button, LoadingBar, ImageView, Text, TextField,
    TextBMFont, Layout
  };
  struct KindInfo {
    NodeKind kind = NodeKind::None;
    bool layout = false;  // a Layout (it may clip its children), whatever it is drawn as
  };
  KindInfo kindOf(engine::Node* node);

  void drawNode(engine::Node* node, const engine::AffineTransform& parentToOut, const Clip* clip);
  void drawSelf(engine::Node* node, NodeKind kind, const engine::AffineTransform& toOut);
  void drawButton(engine::Node* node, const engine::AffineTransform& t, Rgba tint);
  void drawDrawNode(engine::Node* node, const engine::AffineTransform& t, Rgba tint);

  // Images.
  Texture* texture(const std::string& imageName);
  void noteMissing(const std::string& imageName);
  Texture* partTexture(const std::string& imageName);
  void drawImage(const std::string& imageName, const engine::AffineTransform& t, engine::Rect box, Rgba tint,
                 bool flipX = false, bool flipY = false, bool labelled = true);
  // u/v: texture coordinates of the box's top-left (u0, v0) and bottom-right (u1, v1) corners.
  void drawImagePart(Texture* tex, const engine::AffineTransform& t, engine::Rect box, float u0, float v0, float u1,
                     float v1, Rgba tint);
  // A missing image: listed, and drawn as a placeholder when those are on. `labelled`: write the
  // image name on it; off when a title or child texts say what it is.
  void missingImage(const std::string& imageName, const engine::AffineTransform& t, engine::Rect box, uint8_t alpha,
                    float shade, bool labelled);
  void drawPlaceholder(const std::string& imageName, const engine::AffineTransform& t, engine::Rect box,
                       uint8_t alpha, float shade, bool labelled);

  // Shapes.
  void drawSolid(const engine::AffineTransform& t, engine::Rect box, Rgba c);
  void drawPolygon(const engine::AffineTransform& t, const engine::Vec2* pts, int n, Rgba c);
  void drawStroke(const engine::AffineTransform& t, const engine::Vec2& a, const engine::Vec2& b, float width,
                  Rgba c);
  // The band between radii `ri` and `ro` around `centre` (node space), from twelve o'clock over
  // `sweep` radians, clockwise or (sign -1) counter-clockwise; filled by output pixel rows.
  void drawRing(const engine::AffineTransform& t, engine::Vec2 centre, float ro, float ri, float sweep, float sign,
                Rgba c);

  // Text. `box` is in node space; `fit` means the box is an estimate and the real text is placed
  // around the same anchor point instead.
  void drawText(const std::string& text, const std::string& fontName, float fontSize,
                const engine::AffineTransform& t, engine::Rect box, engine::Vec2 anchor, bool fit,
                engine::TextHAlignment h, engine::TextVAlignment v, Rgba color, bool wrap);
  const std::string& fontPath(const std::string& fontName);
  Texture* textTexture(const std::string& path, int pixelSize, int wrapPx, Align align, const std::string& text);

  // Widgets with more than one part.
  void drawSlider(engine::Node* node, const engine::AffineTransform& t, Rgba tint);
  void drawProgressTimer(engine::Node* node, const engine::AffineTransform& t, Rgba tint);
  void drawLoadingBar(engine::Node* node, const engine::AffineTransform& t, Rgba tint);

  // Output pixels a call spanning x0..x1, y0..y1 can touch within the current clip: empty means
  // nothing of it can show.
  IRect reach(float x0, float y0, float x1, float y1) const;
  // Nothing of `box` under `t` can reach the output within the current clip.
  bool cannotShow(const engine::AffineTransform& t, engine::Rect box) const;

  Backend& backend_;
  bool placeholders_ = false;
  std::string fallbackFont_;
  int outW_ = 0, outH_ = 0;
  float pixelScale_ = 1;  // output pixels per design unit, vertically
  uint64_t frame_ = 0;
  const Clip* clip_ = nullptr;  // clip of the node being drawn
  std::vector<std::string> missing_;
  bool decodeLater_ = false;
  bool dry_ = false;
  bool skipTexts_ = false;
  std::vector<std::string> toDecode_;  // of this frame, when decodeLater_
  struct DecodeJobs;
  struct EndDecodeJobs {
    void operator()(DecodeJobs* jobs) const;  // waits for their threads
  };
  std::unique_ptr<DecodeJobs, EndDecodeJobs> decodeJobs_;  // decoding toDecode_, in the same order
  bool listedToDecode(const std::string& imageName) const;
  void listToDecode(const std::string& imageName);

  // Rows of the rings drawn lately, by everything they depend on (most rings stay put).
  struct RingKey {
    float t[6], cx, cy, ro, ri, sweep, sign;
    IRect area;  // the output, cut to the clip
    bool operator==(const RingKey& o) const;
  };
  struct RingRows {
    RingKey key;
    std::vector<IRect> rects;
    uint64_t lastUsed = 0;
  };
  std::vector<RingRows> rings_;
  static void ringRows(const RingKey& key, std::vector<IRect>& out);

  // What a placeholder shows for an image name, read from the name once.
  struct PlaceholderLook {
    ImageState state;
    std::string label;
    bool showsLabel;
  };
  std::unordered_map<std::string, PlaceholderLook> looks_;
  const PlaceholderLook& placeholderLook(const std::string& imageName);

  engine::TypeMemo<KindInfo> kinds_;
  FontCache fonts_;
  std::map<std::string, ImageEntry, std::less<>> images_;
  size_t imageBytes_ = 0;  // of the textures in images_, at 4 bytes a pixel
  size_t textBytes_ = 0;   // the same for texts_
  std::map<std::string, std::string, std::less<>> fontPaths_;  // font name -> file ("" = none)
  std::map<std::tuple<std::string, int, int, int, std::string>, TextEntry, std::less<>> texts_;
};

}  // namespace render
