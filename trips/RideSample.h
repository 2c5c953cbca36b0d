// RideSample: one second of a ride, as the ride log keeps it. Every value is in the unit its CSV
// column names; a value the vehicle's family does not carry, or a register not read yet, is NaN
// and written as an empty field.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace trips {

enum Field : int {
  kSpeed,          // km/h, absolute
  kBattery,        // percent
  kVoltage,        // V
  kCurrent,        // A (positive: drawn from the pack)
  kPower,          // W
  kTemperature,    // controller temperature, degrees Celsius
  kBatteryTemp,    // pack temperature, degrees Celsius
  kTrip,           // trip distance, km
  kOdometer,       // total distance, km
  kFault,          // fault code (0: none)
  kWarning,        // warning code (0: none)
  // Where the rider was, from the phone's position feed (empty without a fix): WGS 84.
  kLatitude,       // degrees, north positive
  kLongitude,      // degrees, east positive
  kAltitude,       // metres above the ellipsoid
  kAccuracy,       // metres (horizontal, the fix's own estimate)
  kFieldCount
};

// CSV column names, in Field order: the unit is part of the name.
inline constexpr const char* kFieldNames[kFieldCount] = {
    "speed_kmh", "battery_pct", "voltage_v", "current_a", "power_w", "temp_c",
    "battery_temp_c", "trip_km", "odometer_km", "fault_code", "warning_code",
    "lat_deg", "lon_deg", "alt_m", "accuracy_m"};
// Decimals a field is written with: position needs a tenth of a metre, the rest the registers'
// resolution.
inline constexpr int kFieldDecimals[kFieldCount] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 7, 7, 1, 1};

inline constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

struct RideSample {
  int64_t unixMs = 0;  // wall-clock time of the sample
  double v[kFieldCount] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
                           kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
  bool has(Field f) const { return !std::isnan(v[f]); }
};

}  // namespace trips
