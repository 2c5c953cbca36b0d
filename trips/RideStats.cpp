#include "trips/RideStats.h"

#include <algorithm>

namespace trips {
namespace {
constexpr double kMinKmForRate = 0.05;  // Wh/km of a few metres means nothing

// Faster than any of these vehicles: a counter that jumps by more was just read for the first time.
constexpr double kImplausibleKmh = 200.0;
constexpr double kCounterSlackKm = 0.02;  // the trip register counts tens of metres

// Distance from a counter that only grows while riding: the sum of its plausible increases, so a
// reset (trip zeroed on the vehicle) does not make the ride shorter and a counter that becomes
// known mid-ride does not make it longer.
bool counterDistance(const std::vector<RideSample>& r, Field f, double* km) {
  bool any = false;
  double sum = 0;
  double last = kEmpty;
  int64_t lastMs = 0;
  for (const RideSample& s : r) {
    if (!s.has(f)) continue;
    if (!std::isnan(last) && s.v[f] > last) {
      const double possible = (s.unixMs - lastMs) / 3600000.0 * kImplausibleKmh + kCounterSlackKm;
      if (s.v[f] - last <= possible) sum += s.v[f] - last;
    }
    last = s.v[f];
    lastMs = s.unixMs;
    any = true;
  }
  *km = sum;
  return any;
}
}  // namespace

RideStats computeRideStats(const std::vector<RideSample>& r) {
  RideStats st;
  st.records = static_cast<int>(r.size());
  if (r.empty()) return st;
  st.startUnixMs = r.front().unixMs;
  st.durationMs = r.back().unixMs - r.front().unixMs;

  double integratedKm = 0, movingKm = 0, movingH = 0, wh = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const RideSample& s = r[i];
    if (s.has(kSpeed)) st.topKmh = std::max(st.topKmh, s.v[kSpeed]);
    if (i == 0) continue;
    const int64_t stepMs = s.unixMs - r[i - 1].unixMs;
    if (stepMs <= 0 || stepMs > kMaxStepMs) continue;
    const double h = stepMs / 3600000.0;
    if (s.has(kSpeed)) {
      integratedKm += s.v[kSpeed] * h;
      if (s.v[kSpeed] >= kMovingKmh) {
        movingKm += s.v[kSpeed] * h;
        movingH += h;
      }
    }
    if (s.has(kVoltage) && s.has(kCurrent)) {
      st.hasEnergy = true;
      wh += s.v[kVoltage] * s.v[kCurrent] * h;
    }
  }
  double km = 0;
  if (counterDistance(r, kOdometer, &km) && km > 0) st.distanceKm = km;
  else if (counterDistance(r, kTrip, &km) && km > 0) st.distanceKm = km;
  else st.distanceKm = integratedKm;
  st.avgMovingKmh = movingH > 0 ? movingKm / movingH : 0;
  if (st.hasEnergy) {
    st.energyWh = wh;
    if (st.distanceKm >= kMinKmForRate) st.whPerKm = wh / st.distanceKm;
  }
  return st;
}

}  // namespace trips
