// RideGraph: a ride's values over time, reduced to the columns of the screen while the file is read
// (memory is that of the columns, whatever the ride's length), and drawn with the engine's draw
// node: light grid lines at round values and round clock times, the line as thin quads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/Types.h"
#include "trips/RideSample.h"

namespace engine {
class DrawNode;
}

namespace trips {

struct GraphColumn {
  double min;
  double max;
};

struct GraphSeries {
  std::vector<GraphColumn> columns;  // empty columns are NaN pairs (no record fell in them)
  double min = 0;                    // over all records that have the field
  double max = 0;
  double sum = 0;
  int64_t count = 0;
  bool empty = true;
  double average() const { return count > 0 ? sum / static_cast<double>(count) : 0; }
};

struct TrackPoint {
  double lat, lon;
};

// Every field of a ride at once, and its track, folded in record by record.
class RideGraphBuilder {
 public:
  // Records from t0 over spanMs fall into `width` columns (later ones into the last).
  RideGraphBuilder(int64_t t0, int64_t spanMs, int width);
  void add(const RideSample& s);
  const GraphSeries& series(Field f) const { return series_[f]; }
  // At most one point per column: the first fix that fell in it.
  const std::vector<TrackPoint>& track() const { return track_; }
  int64_t startMs() const { return t0_; }
  int64_t spanMs() const { return span_; }

 private:
  int64_t t0_, span_;
  int width_;
  GraphSeries series_[kFieldCount];
  std::vector<TrackPoint> track_;
  int lastTrackColumn_ = -1;
};

// Reduces the records' field to `width` columns over the ride's time span.
GraphSeries downsample(const std::vector<RideSample>& records, Field field, int width);

// The value axis of a graph: lo..hi with round grid values between.
struct GraphAxis {
  double lo = 0, hi = 1;
  std::vector<double> ticks;
};
// zeroBased: the axis starts at 0 (speed, power); fixedLo/Hi: a fixed span (battery 0..100) when
// fixedHi > fixedLo.
GraphAxis valueAxis(double min, double max, bool zeroBased, double fixedLo = 0, double fixedHi = 0);
// Round local clock times between the ride's start and end (ms since 1970), at most `most`, none
// closer to either end than `margin` of the span.
std::vector<int64_t> clockTicks(int64_t startMs, int64_t endMs, int most, double margin);

// Draws the series into `node` inside a plot area of `size` (node space, origin bottom left):
// grid lines at the axis ticks and at the given times, then the line. `shown` converts a stored
// value to the axis's unit.
void drawGraph(engine::DrawNode* node, const GraphSeries& series, engine::Size size, const engine::Color4F& line,
               const GraphAxis& axis, const std::vector<float>& timeX, const std::function<double(double)>& shown);

// Draws a track fitted to `size` (equal scale in both directions), start and end marked.
void drawTrack(engine::DrawNode* node, const std::vector<TrackPoint>& track, engine::Size size);

}  // namespace trips
