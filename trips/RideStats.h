// RideStats: the totals of one ride, worked out from its records.
#pragma once

#include <cstdint>
#include <vector>

#include "trips/RideSample.h"

namespace trips {

// Below this a record counts as standing, not moving (average moving speed).
constexpr double kMovingKmh = 1.0;
// A gap longer than this between records is a link loss: it adds duration, never distance or energy.
constexpr int64_t kMaxStepMs = 2000;

struct RideStats {
  int64_t startUnixMs = 0;
  int64_t durationMs = 0;
  double distanceKm = 0;
  double topKmh = 0;
  double avgMovingKmh = 0;
  bool hasEnergy = false;  // voltage and current were known
  double energyWh = 0;
  double whPerKm = 0;      // 0 when the distance is too short to say
  int records = 0;
};

RideStats computeRideStats(const std::vector<RideSample>& records);

}  // namespace trips
