#include "trips/RideStats.h"

#include <algorithm>

namespace trips {
namespace {
constexpr double kMinKmForRate = 0.05;  // Wh/km of a few metres means nothing

// Faster than any of these vehicles: a counter that jumps by more was just read for the first time.
constexpr double kImplausibleKmh = 200.0;
constexpr double kCounterSlackKm = 0.02;  // the trip register counts tens of metres
}  // namespace

// Distance from a counter that only grows while riding: the sum of its plausible increases, so a
// reset (trip zeroed on the vehicle) does not make the ride shorter and a counter that becomes
// known mid-ride does not make it longer.
void RideStatsBuilder::Counter::add(double v, int64_t ms) {
  if (!std::isnan(last) && v > last) {
    const double possible = (ms - lastMs) / 3600000.0 * kImplausibleKmh + kCounterSlackKm;
    if (v - last <= possible) sum += v - last;
  }
  last = v;
  lastMs = ms;
  any = true;
}

void RideStatsBuilder::add(const RideSample& s) {
  ++st_.records;
  if (s.has(kSpeed)) st_.topKmh = std::max(st_.topKmh, s.v[kSpeed]);
  if (s.has(kLatitude) && s.has(kLongitude)) st_.hasPosition = true;
  if (s.has(kOdometer)) odometer_.add(s.v[kOdometer], s.unixMs);
  if (s.has(kTrip)) trip_.add(s.v[kTrip], s.unixMs);
  if (!any_) {
    any_ = true;
    firstMs_ = lastMs_ = s.unixMs;
    return;
  }
  const int64_t stepMs = s.unixMs - lastMs_;
  lastMs_ = s.unixMs;
  if (stepMs <= 0 || stepMs > kMaxStepMs) return;
  const double h = stepMs / 3600000.0;
  if (s.has(kSpeed)) {
    integratedKm_ += s.v[kSpeed] * h;
    if (s.v[kSpeed] >= kMovingKmh) {
      movingKm_ += s.v[kSpeed] * h;
      movingH_ += h;
      st_.movingMs += stepMs;
    }
  }
  if (s.has(kVoltage) && s.has(kCurrent)) {
    st_.hasEnergy = true;
    wh_ += s.v[kVoltage] * s.v[kCurrent] * h;
  }
}

RideStats RideStatsBuilder::result() const {
  RideStats st = st_;
  if (!any_) return st;
  st.startUnixMs = firstMs_;
  st.durationMs = lastMs_ - firstMs_;
  st.stoppedMs = std::max<int64_t>(0, st.durationMs - st.movingMs);
  if (odometer_.any && odometer_.sum > 0) st.distanceKm = odometer_.sum;
  else if (trip_.any && trip_.sum > 0) st.distanceKm = trip_.sum;
  else st.distanceKm = integratedKm_;
  st.avgMovingKmh = movingH_ > 0 ? movingKm_ / movingH_ : 0;
  if (st.hasEnergy) {
    st.energyWh = wh_;
    if (st.distanceKm >= kMinKmForRate) st.whPerKm = wh_ / st.distanceKm;
  }
  return st;
}

RideStats computeRideStats(const std::vector<RideSample>& r) {
  RideStatsBuilder b;
  for (const RideSample& s : r) b.add(s);
  return b.result();
}

}  // namespace trips
