// RideStats: the totals of one ride, worked out from its records as they come (one pass, memory
// independent of the ride's length).
#pragma once

#include <cstdint>
#include <vector>

#include "trips/RideSample.h"

namespace trips {

// Below this a record counts as standing, not moving (average moving speed, moving time).
constexpr double kMovingKmh = 1.0;
// A gap longer than this between records is a link loss: it adds duration, never distance or energy.
constexpr int64_t kMaxStepMs = 2000;

struct RideStats {
  int64_t startUnixMs = 0;
  int64_t durationMs = 0;
  int64_t movingMs = 0;    // time between records at kMovingKmh or more
  int64_t stoppedMs = 0;   // the rest of the duration (standing, and link losses)
  double distanceKm = 0;
  double topKmh = 0;
  double avgMovingKmh = 0;
  bool hasEnergy = false;  // voltage and current were known
  double energyWh = 0;
  double whPerKm = 0;      // 0 when the distance is too short to say
  bool hasPosition = false;
  int records = 0;
};

// Folds records in, oldest first.
class RideStatsBuilder {
 public:
  void add(const RideSample& s);
  RideStats result() const;

 private:
  struct Counter {
    double sum = 0;
    double last = kEmpty;
    int64_t lastMs = 0;
    bool any = false;
    void add(double v, int64_t ms);
  };
  RideStats st_;
  int64_t firstMs_ = 0, lastMs_ = 0;
  bool any_ = false;
  double integratedKm_ = 0, movingKm_ = 0, movingH_ = 0, wh_ = 0;
  Counter odometer_, trip_;
};

RideStats computeRideStats(const std::vector<RideSample>& records);

}  // namespace trips
