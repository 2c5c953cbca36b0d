/*
 * Reduces ride records to one min/max pair per screen column, chooses round grid values for both
 * axes, and draws the result as polygons. RideGraphBuilder folds each record into the series of
 * every field it has and into a thinned track; drawGraph() and drawTrack() later work from those
 * reduced forms alone. Records are expected oldest first, since the track is thinned by comparing
 * with the last column used.
 */
#include "trips/RideGraph.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/DrawNode.h"

namespace trips {
namespace {
constexpr float kAxisWidth = 2.0f;
constexpr float kLineWidth = 2.0f;
const engine::Color4F kAxis{0.55f, 0.6f, 0.7f, 1.0f};
const engine::Color4F kGrid{0.27f, 0.31f, 0.4f, 1.0f};
const engine::Color4F kTrackLine{0.45f, 0.8f, 1.0f, 1.0f};
const engine::Color4F kStart{0.4f, 0.9f, 0.45f, 1.0f};
const engine::Color4F kEnd{1.0f, 0.4f, 0.35f, 1.0f};

// Widens column c and the whole series by one value. A NaN min marks a column without values, so
// the first value sets both ends: 20 then 26 gives 20..26.
void fold(GraphSeries& g, size_t c, double v) {
  GraphColumn& col = g.columns[c];
  if (std::isnan(col.min)) {
    col.min = col.max = v;
  } else {
    col.min = std::min(col.min, v);
    col.max = std::max(col.max, v);
  }
  if (g.empty) {
    g.min = g.max = v;
    g.empty = false;
  } else {
    g.min = std::min(g.min, v);
    g.max = std::max(g.max, v);
  }
  g.sum += v;
  ++g.count;
}

// A thin quad from a to b.
void segment(engine::DrawNode* node, engine::Vec2 a, engine::Vec2 b, float width, const engine::Color4F& c) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // Points that coincide have no direction, and dividing by len would give NaN corners.
  if (len < 1e-3f) return;
  // Half the width along the normal: from (0,0) to (10,0) with width 2 it is (0,1), so the quad
  // runs from y -1 to y 1.
  const float nx = -dy / len * width / 2, ny = dx / len * width / 2;
  const engine::Vec2 quad[4] = {{a.x + nx, a.y + ny}, {a.x - nx, a.y - ny}, {b.x - nx, b.y - ny}, {b.x + nx, b.y + ny}};
  node->drawPolygon(quad, 4, c, 0, c);
}

void dot(engine::DrawNode* node, engine::Vec2 p, float r, const engine::Color4F& c) {
  engine::Vec2 pts[12];
  for (int i = 0; i < 12; ++i) {
    const float a = static_cast<float>(i) * 6.2831853f / 12;
    pts[i] = {p.x + r * std::cos(a), p.y + r * std::sin(a)};
  }
  node->drawPolygon(pts, 12, c, 0, c);
}
}  // namespace

// Span and width are raised to at least 1, so add() never divides by zero and there is always a
// column to fold into.
RideGraphBuilder::RideGraphBuilder(int64_t t0, int64_t spanMs, int width)
    : t0_(t0), span_(std::max<int64_t>(1, spanMs)), width_(std::max(1, width)) {
  for (GraphSeries& g : series_) g.columns.assign(static_cast<size_t>(width_), GraphColumn{kEmpty, kEmpty});
  track_.reserve(static_cast<size_t>(width_));
}

void RideGraphBuilder::add(const RideSample& s) {
  // Scaling by width_ - 1 puts t0 in the first column and t0 + span in the last: with a span of
  // 1000 ms and 11 columns, a record at 250 ms falls in column 2.
  int c = static_cast<int>((s.unixMs - t0_) * (width_ - 1) / span_);
  c = std::clamp(c, 0, width_ - 1);
  for (int f = 0; f < kFieldCount; ++f)
    if (s.has(static_cast<Field>(f))) fold(series_[f], static_cast<size_t>(c), s.v[f]);
  // Only the first fix in a column is kept, which bounds the track by the width and not by the
  // ride's length.
  if (s.has(kLatitude) && s.has(kLongitude) && c != lastTrackColumn_) {
    track_.push_back({s.v[kLatitude], s.v[kLongitude]});
    lastTrackColumn_ = c;
  }
}

GraphSeries downsample(const std::vector<RideSample>& r, Field field, int width) {
  if (width <= 0) return {};
  if (r.empty()) {
    GraphSeries out;
    out.columns.assign(static_cast<size_t>(width), GraphColumn{kEmpty, kEmpty});
    return out;
  }
  // A single record gives a span of 0, which the builder raises to 1; the record lands in column
  // 0.
  RideGraphBuilder b(r.front().unixMs, r.back().unixMs - r.front().unixMs, width);
  for (const RideSample& s : r) b.add(s);
  return b.series(field);
}

GraphAxis valueAxis(double min, double max, bool zeroBased, double fixedLo, double fixedHi) {
  GraphAxis a;
  if (fixedHi > fixedLo) {
    a.lo = fixedLo;
    a.hi = fixedHi;
  } else {
    a.lo = zeroBased ? std::min(0.0, min) : min;
    a.hi = max;
    if (a.hi - a.lo < 1e-9) {
      // A flat line sits in the middle of a small span around it.
      const double pad = std::max(1.0, std::fabs(a.hi) * 0.05);
      a.hi += pad;
      if (!zeroBased) a.lo -= pad;
    }
  }
  // Round steps: 1, 2 or 5 times a power of ten, three to five of them.
  const double raw = (a.hi - a.lo) / 4;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  double step = p;
  // For 0..37 raw is 9.25 and p is 1, so the step becomes 10 and the axis 0..40. The factor 10 is
  // needed for cases like this, where raw lies between 5 and 10 times p.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) {
      step = m * p;
      break;
    }
  if (!(fixedHi > fixedLo)) {
    if (!zeroBased || a.lo < 0) a.lo = std::floor(a.lo / step) * step;
    // The small subtraction stops rounding noise from adding a whole step when hi is already a
    // multiple. Fixed axes skip this rounding and keep their exact ends.
    a.hi = std::ceil(a.hi / step - 1e-9) * step;
  }
  // Repeated addition drifts, so the loop end has a small tolerance to keep the tick at hi.
  for (double t = std::ceil(a.lo / step - 1e-9) * step; t <= a.hi + step * 1e-6; t += step) a.ticks.push_back(t);
  return a;
}

std::vector<int64_t> clockTicks(int64_t startMs, int64_t endMs, int most, double margin) {
  std::vector<int64_t> out;
  const int64_t span = endMs - startMs;
  if (span <= 0 || most <= 0) return out;
  static const int64_t kSteps[] = {60000, 120000, 300000, 600000, 900000, 1800000, 3600000, 7200000, 10800000,
                                   21600000, 43200000};
  // Used when even the longest step would give too many ticks; the loop below then stops at most.
  // Otherwise the shortest fitting step wins: 50 minutes with most = 6 gives 10 minutes, as 50 /
  // 10 = 5.
  int64_t step = kSteps[std::size(kSteps) - 1];
  for (int64_t s : kSteps)
    if (span / s < most) {
      step = s;
      break;
    }
  // Round in local time: the offset of the rider's zone at the start.
  const std::time_t t = static_cast<std::time_t>(startMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  const int64_t offsetMs = static_cast<int64_t>(local.tm_gmtoff) * 1000;
  const int64_t keep = static_cast<int64_t>(static_cast<double>(span) * margin);
  // Shifted to local time, rounded up, shifted back. A start at 10:07 with a 10 minute step gives
  // 10:10; a start exactly on a step gives the next one.
  for (int64_t tick = ((startMs + offsetMs) / step + 1) * step - offsetMs; tick < endMs; tick += step) {
    if (tick - startMs < keep || endMs - tick < keep) continue;
    out.push_back(tick);
    if (static_cast<int>(out.size()) == most) break;
  }
  return out;
}

void drawGraph(engine::DrawNode* node, const GraphSeries& g, engine::Size size, const engine::Color4F& line,
               const GraphAxis& axis, const std::vector<float>& timeX, const std::function<double(double)>& shown) {
  if (node == nullptr) return;
  node->clear();
  const float w = size.width, h = size.height;
  const double range = axis.hi - axis.lo > 1e-12 ? axis.hi - axis.lo : 1.0;
  // Stored values go through shown() to the axis's unit first. Ticks are already in that unit, so
  // they use yShown; mixing the two would convert twice.
  auto yOf = [&](double v) { return static_cast<float>((shown(v) - axis.lo) / range * h); };
  auto yShown = [&](double v) { return static_cast<float>((v - axis.lo) / range * h); };
  for (double t : axis.ticks) {
    const float y = yShown(t);
    // A tick at the very bottom is left out, since the axis line is drawn there.
    if (y > 1 && y <= h + 0.5f) node->drawSolidRect({0, y - 0.7f}, {w, y + 0.7f}, kGrid);
  }
  for (float x : timeX)
    if (x > 1 && x < w - 1) node->drawSolidRect({x - 0.7f, 0}, {x + 0.7f, h}, kGrid);
  node->drawSolidRect({0, 0}, {w, kAxisWidth}, kAxis);
  node->drawSolidRect({0, 0}, {kAxisWidth, h}, kAxis);
  if (g.empty || g.columns.empty()) return;
  // Columns share the plot with one interval fewer than their count, matching the builder's
  // mapping: 5 columns over a width of 400 sit 100 apart, the last on the right edge.
  const float step = g.columns.size() > 1 ? w / static_cast<float>(g.columns.size() - 1) : w;
  bool havePrev = false;
  engine::Vec2 prev;
  for (size_t i = 0; i < g.columns.size(); ++i) {
    const GraphColumn& c = g.columns[i];
    // An empty column leaves prev as it is, so the line bridges the gap to the next column with
    // values.
    if (std::isnan(c.min)) continue;
    const float x = step * static_cast<float>(i);
    const float lo = std::clamp(yOf(c.min), 0.0f, h), hi = std::clamp(yOf(c.max), 0.0f, h);
    // The column's spread as one bar (an hour's second-by-second swings stay visible), then the
    // line on from the column before, through the column's middle.
    const engine::Vec2 bar[4] = {{x - kLineWidth / 2, lo - kLineWidth / 2}, {x + kLineWidth / 2, lo - kLineWidth / 2},
                                 {x + kLineWidth / 2, hi + kLineWidth / 2}, {x - kLineWidth / 2, hi + kLineWidth / 2}};
    node->drawPolygon(bar, 4, line, 0, line);
    const engine::Vec2 mid{x, (lo + hi) / 2};
    if (havePrev) segment(node, prev, mid, kLineWidth, line);
    prev = mid;
    havePrev = true;
  }
}

void drawTrack(engine::DrawNode* node, const std::vector<TrackPoint>& track, engine::Size size) {
  if (node == nullptr) return;
  node->clear();
  if (track.empty()) return;
  double latLo = track[0].lat, latHi = latLo, lonLo = track[0].lon, lonHi = lonLo;
  for (const TrackPoint& p : track) {
    latLo = std::min(latLo, p.lat);
    latHi = std::max(latHi, p.lat);
    lonLo = std::min(lonLo, p.lon);
    lonHi = std::max(lonHi, p.lon);
  }
  // Equirectangular at the track's middle latitude: true to shape at a ride's scale.
  const double kx = std::cos((latLo + latHi) / 2 * 3.14159265358979 / 180);
  // The lower bound keeps the scale finite for a ride that stood still or went along one axis.
  const double spanX = std::max(1e-7, (lonHi - lonLo) * kx), spanY = std::max(1e-7, latHi - latLo);
  const double margin = 24;
  // The smaller scale lets both directions fit inside the margins; the offsets below centre the
  // track.
  const double scale = std::min((size.width - 2 * margin) / spanX, (size.height - 2 * margin) / spanY);
  const double ox = (size.width - spanX * scale) / 2, oy = (size.height - spanY * scale) / 2;
  auto at = [&](const TrackPoint& p) {
    return engine::Vec2{static_cast<float>(ox + (p.lon - lonLo) * kx * scale), static_cast<float>(oy + (p.lat - latLo) * scale)};
  };
  for (size_t i = 1; i < track.size(); ++i) segment(node, at(track[i - 1]), at(track[i]), 4.0f, kTrackLine);
  dot(node, at(track.front()), 9, kStart);
  // Drawn last and smaller than the start dot, so a round trip shows the end inside a ring of the
  // start colour.
  dot(node, at(track.back()), 7, kEnd);
}

}  // namespace trips
