// SoftwareBackend: the painter's calls (Backend.h) drawn by the processor into a plain RGBA frame
// in memory (bytes R, G, B, A per pixel, top row first), with no graphics library at all. It is
// what headless frames and screenshots are drawn with, and it builds anywhere the painter does.
//
// Pixel rules (the same as the other backends', so that all of them show the same frame):
//  1. Fills and copies land on whole pixels: the left and top edges are the coordinates cut
//     towards zero, the width and height the sizes cut towards zero (a fill is at least one pixel
//     each way, a copy that cuts to nothing draws nothing).
//  2. "Over" with straight alpha: colour = src * a + dst * (1 - a), alpha = a + dst alpha * (1 - a),
//     rounded to the nearest 8-bit value. Blend::None writes the source as it is.
//  3. Copies sample the texel under each pixel's centre (nearest), mirrored as asked, and multiply
//     it by the tint channel by channel. Copies and triangles always blend over.
//  4. Triangles cover the pixels whose centres lie inside; a centre on an edge belongs to one of
//     the two triangles that share it, so a quad split in two is drawn once everywhere. Colours and
//     texture coordinates are interpolated across the triangle; textures are sampled nearest.
//  5. Clips are upright: a turned clip clips to its bounds.
//  6. Every call is cut exactly: a pixel inside the clip (and the limit, setLimit) comes out the
//     same as when the call is drawn with no clip at all, so a frame may be drawn again one
//     region at a time (DrawList.h).
//  7. Textures made by takeTexture() keep the painter's decoded pixels without a copy; a bitmap
//     whose colour is white everywhere (rasterised text) is kept as its alpha alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/Backend.h"

namespace render {

// An RGBA frame in memory.
class PixelFrame {
 public:
  PixelFrame() = default;
  PixelFrame(int w, int h) { resize(w, h); }
  void resize(int w, int h);
  int width() const { return w_; }
  int height() const { return h_; }
  size_t stride() const { return size_t(w_) * 4; }  // bytes from one row to the next
  uint8_t* row(int y) { return reinterpret_cast<uint8_t*>(px_.data() + size_t(y) * size_t(w_)); }
  const uint8_t* row(int y) const { return reinterpret_cast<const uint8_t*>(px_.data() + size_t(y) * size_t(w_)); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(px_.data()); }
  // The pixels as words (the bytes R, G, B, A in memory order), for whole-pixel writes.
  uint32_t* words(int y) { return px_.data() + size_t(y) * size_t(w_); }
  // Transparent black outside the frame.
  Rgba pixel(int x, int y) const;
  void clear(Rgba c);
  // Every pixel opaque: cleared to an opaque colour, and nothing written without blending since
  // that was translucent ("over" keeps an opaque pixel opaque).
  bool opaque() const { return opaque_; }
  void wroteTranslucent() { opaque_ = false; }
  void setOpaque(bool on) { opaque_ = on; }
  // Fills the pixels of `r` (cut to the frame) with `c`, as they are.
  void clearRect(const IRect& r, Rgba c);

 private:
  int w_ = 0, h_ = 0;
  bool opaque_ = false;
  std::vector<uint32_t> px_;
};

class SoftwareBackend : public Backend {
 public:
  explicit SoftwareBackend(PixelFrame& frame) : frame_(frame) {}

  std::unique_ptr<Texture> makeTexture(const Bitmap& bitmap) override;
  std::unique_ptr<Texture> takeTexture(Bitmap&& bitmap) override;
  void setClip(const Clip* clip) override;
  void fill(const FRect& r, Rgba c, Blend blend) override;
  void spans(const IRect* rects, int n, Rgba c, Blend blend) override;
  void copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) override;
  void triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) override;

  // Every call is cut to `limit` as well as to its clip (nullptr: no limit), until changed.
  void setLimit(const IRect* limit);
  // The pixels a fill of `r`, and a copy to `dst`, paint (before any clip).
  static IRect fillPixels(const FRect& r);
  static IRect copyPixels(const FRect& dst);

 private:
  // The frame, cut to the clip and the limit.
  IRect area() const;
  void fillRect(const IRect& r, Rgba c, Blend blend);
  void triangle(const class SoftTexture* tex, const Vertex& a, const Vertex& b, const Vertex& c, const IRect& area);

  PixelFrame& frame_;
  bool clipped_ = false;
  IRect clip_{};
  bool limited_ = false;
  IRect limit_{};
  std::vector<int> columns_;  // source column of each destination column of a copy
};

}  // namespace render
