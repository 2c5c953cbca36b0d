// RiderSettings: the ride log's own settings in the persisted store, under keys of ours, and their
// shown form in the rider's units.
//
// Keys: "rd_alarmSpeedOn", "rd_alarmSpeed10" (km/h x 10), "rd_alarmBatteryOn", "rd_alarmBattery"
// (percent), "rd_alarmTempOn", "rd_alarmTemp10" (degrees Celsius x 10), "rd_rideBudgetMiB".
#pragma once

#include <cstdint>
#include <string>

#include "trips/RideAlarms.h"

namespace trips {

// The rider's units: what is kept metric (km, km/h, degrees Celsius) as an imperial rider reads it.
constexpr double kMilesPerKm = 0.62136;
constexpr double milesOf(double km, bool metric) { return metric ? km : km * kMilesPerKm; }
constexpr double fahrenheitOf(double celsius, bool metric) { return metric ? celsius : celsius * 9 / 5 + 32; }

constexpr int kDefaultBudgetMiB = 50;
constexpr int kMinBudgetMiB = 10;
constexpr int kMaxBudgetMiB = 2000;

AlarmSettings loadAlarmSettings();
void saveAlarmSettings(const AlarmSettings& s);
int loadBudgetMiB();
void saveBudgetMiB(int mib);

// Thresholds within what a rider may set (metric units).
double clampThreshold(AlarmKind k, double metricValue);
// One step of the settings row, in the rider's units, applied to a metric value.
double stepThreshold(AlarmKind k, double metricValue, int direction, bool metric);
// "25 km/h", "16 mph", "15 %", "65 °C", "149 °F"
std::string formatThreshold(AlarmKind k, double metricValue, bool metric);

}  // namespace trips
