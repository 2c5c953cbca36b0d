/*
 * Carries the alarm thresholds and the storage budget between the persisted store, the metric
 * values kept in memory and the whole numbers the rider reads. Loading takes a scaled integer,
 * divides it by its scale and clamps it; saving multiplies, rounds and flushes. The rider's units
 * enter only when a threshold is stepped or formatted, and the result of a step is metric again.
 * One table entry per alarm kind supplies the keys, scale and limits to all of these paths.
 */
#include "trips/RiderSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/platform/UserDefault.h"

namespace trips {
namespace {


// Limits are metric and unscaled. A scale of 10 keeps one decimal in an integer: 25.3 km/h is
// stored as 253.
struct Keys {
  const char* on;
  const char* value;
  int scale;  // stored as value x scale
  double min, max;
};

// The last branch takes every kind that is not Speed or Battery, so a new kind would share the
// temperature keys and limits until it gets its own entry.
const Keys& keysOf(AlarmKind k) {
  static const Keys kSpeed{"rd_alarmSpeedOn", "rd_alarmSpeed10", 10, 5, 80};
  static const Keys kBattery{"rd_alarmBatteryOn", "rd_alarmBattery", 1, 5, 50};
  static const Keys kTemp{"rd_alarmTempOn", "rd_alarmTemp10", 10, 30, 95};
  return k == AlarmKind::Speed ? kSpeed : k == AlarmKind::Battery ? kBattery : kTemp;
}

constexpr AlarmKind kKinds[] = {AlarmKind::Speed, AlarmKind::Battery, AlarmKind::Temperature};

double toShown(AlarmKind k, double v, bool metric) {
  if (metric || k == AlarmKind::Battery) return v;
  return k == AlarmKind::Speed ? milesOf(v, false) : fahrenheitOf(v, false);
}
// Inverse of toShown(); the two must change together or a step would drift.
double fromShown(AlarmKind k, double v, bool metric) {
  if (metric || k == AlarmKind::Battery) return v;
  return k == AlarmKind::Speed ? v / kMilesPerKm : (v - 32) * 5 / 9;
}

}  // namespace

AlarmSettings loadAlarmSettings() {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  AlarmSettings s;
  for (AlarmKind k : kKinds) {
    const Keys& keys = keysOf(k);
    AlarmSetting& a = s.of(k);
    a.on = store->getBoolForKey(keys.on, a.on);
    // Limits and default are scaled like the stored number: speed's 5 to 80 km/h becomes 50 to
    // 800.
    const int stored = store->getIntegerInRange(keys.value, static_cast<int>(std::lround(keys.min * keys.scale)),
                                                static_cast<int>(std::lround(keys.max * keys.scale)),
                                                static_cast<int>(std::lround(a.threshold * keys.scale)));
    // The cast keeps the decimal: 253 / 10 gives 25.3, where integer division would give 25.
    a.threshold = clampThreshold(k, static_cast<double>(stored) / keys.scale);
  }
  return s;
}

// Rounding to a tenth does not disturb an imperial setting: 16 mph is about 25.75 km/h, stored as
// 257, and still reads as 16 mph.
void saveAlarmSettings(const AlarmSettings& s) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  for (AlarmKind k : kKinds) {
    const Keys& keys = keysOf(k);
    store->setBoolForKey(keys.on, s.of(k).on);
    store->setIntegerForKey(keys.value, static_cast<int>(std::lround(s.of(k).threshold * keys.scale)));
  }
  store->flush();
}

int loadBudgetMiB() {
  const int v =
      engine::UserDefault::getInstance()->getIntegerInRange("rd_rideBudgetMiB", kMinBudgetMiB, kMaxBudgetMiB, kDefaultBudgetMiB);
  return std::clamp(v, kMinBudgetMiB, kMaxBudgetMiB);
}

void saveBudgetMiB(int mib) {
  engine::UserDefault::getInstance()->setIntegerForKey("rd_rideBudgetMiB", std::clamp(mib, kMinBudgetMiB, kMaxBudgetMiB));
  engine::UserDefault::getInstance()->flush();
}

double clampThreshold(AlarmKind k, double v) { return std::clamp(v, keysOf(k).min, keysOf(k).max); }

// A direction of 0 counts as down. In mph, 25 km/h shows as 16, so one step up gives 17 mph, about
// 27.36 km/h. At 80 km/h (50 mph) a step up is clamped back to 80.
double stepThreshold(AlarmKind k, double v, int direction, bool metric) {
  // Whole numbers in the rider's units, so the row never shows a fraction it cannot set.
  const double shown = std::round(toShown(k, v, metric)) + (direction > 0 ? 1 : -1);
  return clampThreshold(k, fromShown(k, shown, metric));
}

std::string formatThreshold(AlarmKind k, double v, bool metric) {
  char buf[32];
  const long shown = std::lround(toShown(k, v, metric));
  switch (k) {
    case AlarmKind::Speed: std::snprintf(buf, sizeof buf, metric ? "%ld km/h" : "%ld mph", shown); break;
    case AlarmKind::Battery: std::snprintf(buf, sizeof buf, "%ld %%", shown); break;
    case AlarmKind::Temperature: std::snprintf(buf, sizeof buf, metric ? "%ld °C" : "%ld °F", shown); break;
  }
  return buf;
}

}  // namespace trips
