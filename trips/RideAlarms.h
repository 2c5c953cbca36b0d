// RideAlarms: the rider's own thresholds beside the vehicle's faults. Each alarm fires when its
// value crosses the threshold, again every kAlarmRepeatMs while it holds, and clears only once
// the value is back past the threshold by its hysteresis, so a value sitting on the threshold
// does not flap.
//
// Thresholds are kept in metric units (km/h, degrees Celsius); the settings rows convert.
#pragma once

#include <cstdint>
#include <vector>

#include "trips/RideSample.h"

namespace trips {

constexpr int64_t kAlarmRepeatMs = 10000;

enum class AlarmKind { Speed, Battery, Temperature };
constexpr int kAlarmKinds = 3;

struct AlarmSetting {
  bool on;
  double threshold;  // km/h, percent, degrees Celsius
};

struct AlarmSettings {
  AlarmSetting speed{false, 25.0};
  AlarmSetting battery{true, 15.0};
  AlarmSetting temperature{true, 65.0};
  AlarmSetting& of(AlarmKind k) { return k == AlarmKind::Speed ? speed : k == AlarmKind::Battery ? battery : temperature; }
  const AlarmSetting& of(AlarmKind k) const { return const_cast<AlarmSettings*>(this)->of(k); }
};

// How far back the value must come before the alarm clears.
constexpr double kSpeedHysteresisKmh = 2.0;
constexpr double kBatteryHysteresisPct = 2.0;
constexpr double kTemperatureHysteresisC = 3.0;

class RideAlarms {
 public:
  // The alarms that should sound now, given the latest values.
  std::vector<AlarmKind> update(const RideSample& s, const AlarmSettings& settings, int64_t nowMs);
  bool active(AlarmKind k) const { return state_[static_cast<int>(k)].active; }
  // Forget what is active (a new ride, another vehicle).
  void reset();

 private:
  struct State {
    bool active = false;
    int64_t lastFiredMs = 0;
  };
  State state_[kAlarmKinds];
};

}  // namespace trips
