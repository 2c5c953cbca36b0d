// DrawList: the painter's calls of one frame, recorded instead of drawn, so that a software frame
// kept from the last frame is drawn again only where the calls differ (damage rectangles).
//
// Contract:
//  1. A pixel outside the damage of two recorded frames is touched by the same calls, in the same
//     order, under the same clips, in both: drawn again, it would come out the same. Calls are
//     compared by value (textures by their id, never by address; a texture's pixels never change).
//  2. Nodes are compared in drawing order: an unchanged run at both ends is skipped, the rest
//     pairwise when both frames have as many nodes there, else all of it; a pair of nodes call by
//     call when they have as many calls (two runs of rows, a ring, row by row), else whole.
//  3. The damage is a short list of rectangles that do not overlap (nearby ones merged).
//  4. Replaying a region draws, in order, every call whose pixels meet it, cut to it (the
//     target's limit). The software backend cuts every call exactly (SoftwareBackend.h), and so
//     does GL's scissor (GlesRenderer.cpp), so a replayed region equals the same pixels of a whole
//     frame drawn from scratch. Turned clips are kept with their corners for a target that draws
//     them exactly.
//  5. The textures of the recorded calls are the painter's: a list is replayed before the painter
//     draws again (it may drop them); the last frame's list is only compared, never replayed.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/Backend.h"

namespace render {

class SoftwareBackend;

class DrawList : public Backend {
 public:
  // Cuts the target's calls to a region (nullptr: no limit) while a region is replayed.
  using Limit = std::function<void(const IRect*)>;
  // Textures are the software backend's: the recorded calls are drawn by it.
  explicit DrawList(SoftwareBackend& target);
  // Any other backend that can cut its calls to a region.
  DrawList(Backend& target, Limit limit) : target_(target), limit_(std::move(limit)) {}

  // A new frame of `w` x `h` pixels is recorded from now on (the calls so far are dropped).
  void restart(int w, int h);
  // The rectangles outside which `last` and this list draw the same pixels (see above).
  void damageSince(const DrawList& last, std::vector<IRect>& out) const;
  // Draws the calls that can touch `region` (every call for nullptr), cut to it.
  void replay(const IRect* region) const;
  // Some call writes a translucent pixel without blending (the frame is then not opaque).
  bool writesTranslucent() const { return translucent_; }
  size_t calls() const { return ops_.size(); }
  // Trades recorded frames with `other` (both draw into the same backend).
  void swap(DrawList& other);

  std::unique_ptr<Texture> makeTexture(const Bitmap& bitmap) override;
  std::unique_ptr<Texture> takeTexture(Bitmap&& bitmap) override;
  void setClip(const Clip* clip) override;
  void beginNode() override;
  void fill(const FRect& r, Rgba c, Blend blend) override;
  void spans(const IRect* rects, int n, Rgba c, Blend blend) override;
  void copy(Texture* tex, const IRect& src, const FRect& dst, bool flipX, bool flipY, Rgba tint) override;
  void triangles(Texture* tex, const Vertex* v, int nv, const int* idx, int ni) override;

 private:
  struct Op {
    enum class Kind : uint8_t { Fill, Spans, Copy, Triangles };
    Kind kind = Kind::Fill;
    Blend blend = Blend::Over;
    bool flipX = false, flipY = false;
    bool clipped = false;
    bool upright = true;  // of the clip; else its corners are kept
    Rgba color{};
    IRect clip{};
    Point corners[4]{};
    IRect src{};
    FRect dst{};
    Texture* texture = nullptr;
    uint64_t textureId = 0;
    uint32_t first = 0, count = 0;            // spans: rects; triangles: vertices
    uint32_t firstIndex = 0, indices = 0;     // triangles
    IRect bounds{};                           // pixels the call can touch (derived)
  };
  Op& push(Op::Kind kind);
  IRect clipArea() const;
  bool sameOp(const Op& x, const DrawList& b, const Op& y) const;
  bool sameGroup(size_t ga, const DrawList& b, size_t gb) const;
  uint32_t groupEnd(size_t g) const { return g + 1 < groups_.size() ? groups_[g + 1] : uint32_t(ops_.size()); }
  IRect groupBounds(size_t g) const;
  IRect spanDifference(const Op& x, const DrawList& b, const Op& y) const;

  Backend& target_;
  Limit limit_;
  int w_ = 0, h_ = 0;
  bool clipped_ = false;
  Clip clip_{};
  bool translucent_ = false;
  std::vector<Op> ops_;
  std::vector<uint32_t> groups_;  // where each node's calls start
  std::vector<IRect> rects_;
  std::vector<Vertex> vertices_;
  std::vector<int> indices_;
};

}  // namespace render
