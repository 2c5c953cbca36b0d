/*
 * Runs each sample through a fixed rule table and returns the alarms to sound, in table order.
 * What is active and when it last fired stays in state_ between calls, so nowMs must come from one
 * clock that does not go back.
 */
#include "trips/RideAlarms.h"

namespace trips {
namespace {

struct Rule {
  AlarmKind kind;
  Field field;
  bool above;  // true: alarm when the value is above the threshold
  double hysteresis;
};

constexpr Rule kRules[kAlarmKinds] = {
    {AlarmKind::Speed, kSpeed, true, kSpeedHysteresisKmh},
    {AlarmKind::Battery, kBattery, false, kBatteryHysteresisPct},
    {AlarmKind::Temperature, kTemperature, true, kTemperatureHysteresisC},
};

}  // namespace

std::vector<AlarmKind> RideAlarms::update(const RideSample& s, const AlarmSettings& settings, int64_t nowMs) {
  std::vector<AlarmKind> fire;
  for (const Rule& rule : kRules) {
    State& st = state_[static_cast<int>(rule.kind)];
    const AlarmSetting& set = settings.of(rule.kind);
    // Dropping the active state here means the next crossing fires at once, without waiting for
    // the repeat interval.
    if (!set.on || !s.has(rule.field)) {
      st.active = false;
      continue;
    }
    const double v = s.v[rule.field];
    const double t = set.threshold;
    if (!st.active) {
      const bool crossed = rule.above ? v > t : v < t;
      if (crossed) {
        st.active = true;
        st.lastFiredMs = nowMs;
        fire.push_back(rule.kind);
      }
      continue;
    }
    // With threshold 25 and hysteresis 2, speed 25.1 fires, 24 stays active and 23 clears.
    const bool cleared = rule.above ? v <= t - rule.hysteresis : v >= t + rule.hysteresis;
    if (cleared) {
      st.active = false;
    } else if (nowMs - st.lastFiredMs >= kAlarmRepeatMs) {
      st.lastFiredMs = nowMs;
      fire.push_back(rule.kind);
    }
  }
  return fire;
}

void RideAlarms::reset() {
  for (State& s : state_) s = State{};
}

}  // namespace trips
