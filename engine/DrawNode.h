// DrawNode: filled polygons (with border) that the renderer draws in the node's space.
#pragma once

#include <vector>

#include "engine/Node.h"

namespace engine {

// Keeps its shapes as data: they stay in polygons_ until clear(), and getPolygons() gives read
// access to them.
class DrawNode : public Node {
 public:
  struct Polygon {
    std::vector<Vec2> vertices;
    Color4F fill;
    float borderWidth = 0;
    Color4F border;
  };

  static DrawNode* create();
  void drawPolygon(const Vec2* vertices, int count, const Color4F& fill, float borderWidth,
                   const Color4F& border);
  void drawPolygon(const std::vector<Vec2>& vertices, const Color4F& fill, float borderWidth,
                   const Color4F& border) {
    // An empty vector arrives as count 0, with a data pointer that may be null.
    drawPolygon(vertices.data(), static_cast<int>(vertices.size()), fill, borderWidth, border);
  }
  void drawSolidRect(const Vec2& origin, const Vec2& destination, const Color4F& fill);
  void clear() {
    // Clearing an already empty node reports no change, so repeated calls do not signal a needless
    // redraw.
    if (polygons_.empty()) return;
    polygons_.clear();
    noteDrawnChange();
  }
  // A reference to the live list, not a copy: clear() invalidates references to its elements.
  const std::vector<Polygon>& getPolygons() const { return polygons_; }

 protected:
  DrawNode() = default;

 private:
  std::vector<Polygon> polygons_;
};

}  // namespace engine
