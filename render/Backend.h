// Backend: the few drawing calls the painter (Painter.h) makes, in output pixels (top-left
// origin, y down). The software backend (SoftwareBackend.h) draws them into a frame in memory
// (headless frames and screenshots); the SDL backend (desktop/Renderer) records them and keeps its
// software frame; the GL backend (GlesRenderer) turns them into GL ES 2.0 calls. All draw the same
// bitmaps, decoded and rasterised once by the painter, so they show the same pixels.
//
// Blending is "over" with straight (not premultiplied) alpha: colour = src * a + dst * (1 - a),
// alpha = a + dst alpha * (1 - a). Blend::None writes the source as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace render {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct IRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

struct FRect {
  float x = 0, y = 0, w = 0, h = 0;
};

struct Point {
  float x = 0, y = 0;
};

// A triangle corner: output position, colour (multiplies the texture), texture coordinate 0..1.
struct Vertex {
  Point position;
  Rgba color;
  Point uv;
};

enum class Blend : uint8_t { None, Over };

// A decoded image or rasterised text: RGBA, 8 bits a channel, straight alpha, top row first.
struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

// A backend's copy of a bitmap. Its id is unique in the process, so a recording never takes a
// new texture made at a freed one's address for the old one.
class Texture {
 public:
  Texture(int w, int h);
  virtual ~Texture() = default;
  int width() const { return w_; }
  int height() const { return h_; }
  uint64_t id() const { return id_; }

 private:
  int w_, h_;
  uint64_t id_;
};

// The clip of the calls that follow: the whole pixels `bounds`; when the clip is a rotated or
// skewed rectangle, also its four corners (a backend that can draw it exactly, with a stencil,
// does; the others clip to the bounds).
struct Clip {
  IRect bounds;
  bool upright = true;
  Point corners[4];
};

// Output pixels a call spanning x0..x1, y0..y1 (output coordinates) can touch, with two pixels of
// room for rounding, within `clip` (when set) and the output. Empty for NaN or inverted spans.
IRect pixelBounds(float x0, float y0, float x1, float y1, const IRect* clip, int outW, int outH);
IRect intersect(const IRect& a, const IRect& b);  // empty (0, 0, 0, 0) when they do not meet
IRect unite(const IRect& a, const IRect& b);      // an empty rectangle adds nothing

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::unique_ptr<Texture> makeTexture(const Bitmap& bitmap) = 0;  // null on failure
  // The same for a bitmap the caller no longer needs: a backend that draws from memory keeps its
  // pixels as they are instead of copying them.
  virtual std::unique_ptr<Texture> takeTexture(Bitmap&& bitmap) { return makeTexture(bitmap); }
  // nullptr: no clip. The pointer is valid until the next setClip.
  virtual void setClip(const Clip* clip) = 0;
  // A node's drawing begins (a recording compares frames node by node).
  virtual void beginNode() {}

  virtual void fill(const FRect& r, Rgba c, Blend blend) = 0;
  // Whole-pixel rectangles that do not overlap, ordered by row, in one colour.
  virtual void spans(const IRect* rects, int n, Rgba c, Blend blend) = 0;
  // An upright, unrotated copy of texels `src` to `dst`, mirrored as asked, modulated by `tint`.
  virtual void copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) = 0;
  // Indexed triangles, textured when `tex` is set, blended over.
  virtual void triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) = 0;
};

}  // namespace render
