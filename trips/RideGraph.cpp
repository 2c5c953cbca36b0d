/*
 * Reduces a ride's records to one min/max pair per column, then draws those pairs as bars joined
 * by a line. A NaN pair marks a column without records, and both halves rely on it: the reduction
 * to spot a column's first value, the drawing to skip the column. The series' overall min and max
 * set the vertical scale.
 */
#include "trips/RideGraph.h"

#include <algorithm>
#include <cmath>

#include "engine/DrawNode.h"

namespace trips {
namespace {
constexpr float kAxisWidth = 2.0f;
constexpr float kLineWidth = 2.0f;
const engine::Color4F kAxis{0.55f, 0.6f, 0.7f, 1.0f};
const engine::Color4F kGrid{0.3f, 0.33f, 0.4f, 1.0f};
}  // namespace

GraphSeries downsample(const std::vector<RideSample>& r, Field field, int width) {
  GraphSeries out;
  if (width <= 0) return out;
  out.columns.assign(static_cast<size_t>(width), GraphColumn{kEmpty, kEmpty});
  if (r.empty()) return out;
  const int64_t t0 = r.front().unixMs;
  // The records must be in time order, since the first and last give the span. At least 1, so a
  // single record does not divide by zero.
  const int64_t span = std::max<int64_t>(1, r.back().unixMs - t0);
  for (const RideSample& s : r) {
    if (!s.has(field)) continue;
    const double v = s.v[field];
    // Scaled by width - 1 so that the last record lands in the last column: at width 101 and a
    // span of 200000 ms, a record at 50000 ms falls in column 25.
    int c = static_cast<int>((s.unixMs - t0) * (width - 1) / span);
    c = std::clamp(c, 0, width - 1);
    GraphColumn& col = out.columns[static_cast<size_t>(c)];
    // The first value has to replace the NaN outright, because std::min and std::max would keep
    // it.
    if (std::isnan(col.min)) {
      col.min = col.max = v;
    } else {
      col.min = std::min(col.min, v);
      col.max = std::max(col.max, v);
    }
    if (out.empty) {
      out.min = out.max = v;
      out.empty = false;
    } else {
      out.min = std::min(out.min, v);
      out.max = std::max(out.max, v);
    }
  }
  return out;
}

void drawGraph(engine::DrawNode* node, const GraphSeries& g, engine::Size size, const engine::Color4F& line) {
  if (node == nullptr) return;
  node->clear();
  const float w = size.width, h = size.height;
  // Axes: time along the bottom, value up the left; a faint line at the top marks the maximum.
  node->drawSolidRect({0, 0}, {w, kAxisWidth}, kAxis);
  node->drawSolidRect({0, 0}, {kAxisWidth, h}, kAxis);
  node->drawSolidRect({0, h - 1}, {w, h}, kGrid);
  if (g.empty || g.columns.empty()) return;
  // A flat series has no range to divide by; with 1.0 it is drawn as a level line at the bottom.
  const double range = g.max - g.min > 1e-9 ? g.max - g.min : 1.0;
  const float step = g.columns.size() > 1 ? w / static_cast<float>(g.columns.size() - 1) : w;
  // Keeps a line's width free at both ends: with h = 100, the minimum sits at 2, the maximum at 98
  // and the halfway value at 50.
  auto yOf = [&](double v) { return static_cast<float>((v - g.min) / range * (h - 2 * kLineWidth)) + kLineWidth; };
  // A thin quad from a to b: the line between two columns that hold records.
  auto segment = [&](engine::Vec2 a, engine::Vec2 b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len < 1e-3f) return;
    // Half a line width at right angles to the segment, added on both sides of each end.
    const float nx = -dy / len * kLineWidth / 2, ny = dx / len * kLineWidth / 2;
    const engine::Vec2 quad[4] = {{a.x + nx, a.y + ny}, {a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}};
    node->drawPolygon(quad, 4, line, 0, line);
  };
  bool havePrev = false;
  engine::Vec2 prev;
  for (size_t i = 0; i < g.columns.size(); ++i) {
    const GraphColumn& c = g.columns[i];
    // prev survives an empty column, so the line runs straight across a gap to the next column
    // with records.
    if (std::isnan(c.min)) continue;
    const float x = step * static_cast<float>(i);
    const float lo = yOf(c.min), hi = yOf(c.max);
    // The column's spread as one bar (an hour's second-by-second swings stay visible), then the
    // line on from the column before, through the column's middle.
    const engine::Vec2 bar[4] = {{x - kLineWidth / 2, lo - kLineWidth / 2}, {x + kLineWidth / 2, lo - kLineWidth / 2},
                                 {x + kLineWidth / 2, hi + kLineWidth / 2}, {x - kLineWidth / 2, hi + kLineWidth / 2}};
    node->drawPolygon(bar, 4, line, 0, line);
    const engine::Vec2 mid{x, (lo + hi) / 2};
    if (havePrev) segment(prev, mid);
    prev = mid;
    havePrev = true;
  }
}

}  // namespace trips
