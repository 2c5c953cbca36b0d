// RideGraph: one value of a ride over time, reduced to the columns of the screen and drawn with
// the engine's draw node (axes, the line as thin quads, min and max marks). An hour of records
// costs as much to draw as a minute: one min/max pair per column.
#pragma once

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
  bool empty = true;
};

// Reduces the records' field to `width` columns over the ride's time span.
GraphSeries downsample(const std::vector<RideSample>& records, Field field, int width);

// Draws the series into `node` inside a plot area of `size` (node space, origin bottom left).
void drawGraph(engine::DrawNode* node, const GraphSeries& series, engine::Size size, const engine::Color4F& line);

}  // namespace trips
