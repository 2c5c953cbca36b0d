// DamageRects: the geometry both damage trackers share (the software renderer's DrawList and the
// SDL renderer's recording): merging damaged rectangles into a few that do not overlap, and the
// pixels where two rows of spans differ.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "render/Backend.h"

namespace render {

// Merges `rects` into rectangles that do not overlap (nearby ones too, when their union is hardly
// larger than the two), at most `maxRects` of them; empty rectangles are dropped.
void mergeDamage(std::vector<IRect>& rects, size_t maxRects);

// The pixels where two rows of runs (sorted, not overlapping, on one pixel row) differ lie in
// [*x0, *x1): the smallest and largest edge that only one of them has. False when they are equal.
// Any rectangle type with int x and w.
template <class Rect>
bool rowDifference(const Rect* a, size_t na, const Rect* b, size_t nb, int* x0, int* x1) {
  // Edges in order: start and end of every run. An edge both rows have changes both alike.
  auto edge = [](const Rect* r, size_t k) { return k % 2 ? r[k / 2].x + r[k / 2].w : r[k / 2].x; };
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

}  // namespace render
