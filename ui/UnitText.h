// UnitText: the one style of numbers and units on every page (docs/ui-text.md is the rider-facing
// statement of it). Every page that shows a quantity formats it here, so two pages that show the
// same quantity show the same text.
//
// Rules:
//  1. Units are lower case and follow the rider's unit setting: km/h or mph, km or mi, °C or °F;
//     W, V, A, Ah and mAh in both systems. A space separates number and unit ("12.3 km/h").
//  2. Decimals as the value deserves: speeds, trip and total distances, temperatures, currents and
//     capacities one decimal; voltages two; power and range whole numbers.
//  3. A value that rounds to zero never shows a minus sign ("0.0", not "-0.0").
//  4. Durations: "1 h 02 min" from an hour on, "2 min 05 s" from a minute on, "5 s" below.
//  5. Versions: "major.middle.minor" of a version word, each field in decimal ("1.0.5"); a build
//     or board number follows in brackets, in decimal ("1.0.5 (16)").
//  6. Percent is written without a space ("80%").
#pragma once

#include <string>

namespace uitext {

constexpr double kMilesPerKm = 0.62136;

// printf-style text of at most 127 bytes.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A number with `decimals` decimals, without a minus sign when it rounds to zero.
std::string number(double value, int decimals);

const char* speedUnit(bool metric);     // "km/h" / "mph"
const char* distanceUnit(bool metric);  // "km" / "mi"
const char* temperatureUnit(bool metric);  // "°C" / "°F"

// Speed from km/h: "12.3 km/h" or "7.6 mph" (the miles figure); the sign is dropped.
std::string speed(double kmh, bool metric);
// A whole speed as the settings sliders show it: "12 km/h", or "7 mph" of (int)(k x 0.62136).
std::string speedWhole(int kmh, bool metric);
// The speed figure alone (the dashboards show the unit in a label of its own): "12.3" / "7.6".
std::string speedFigure(double kmh, bool metric);
// Distance from km with `decimals` decimals: "12.3 km" / "7.6 mi".
std::string distance(double km, bool metric, int decimals = 1);
// Temperature from °C: "34.4 °C" / "93.9 °F".
std::string temperature(double celsius, bool metric);
std::string voltage(double volts);     // "54.12 V"
std::string current(double amperes);   // "1.2 A"
std::string power(double watts);       // "135 W" (no sign: the pages show the magnitude)
std::string capacityAh(double ah);     // "4.4 Ah"
std::string capacityMah(int mah);      // "2200 mAh"
std::string percent(int value);        // "80%"
// Durations from seconds (rule 4).
std::string duration(unsigned seconds);
// A version word (rule 5): major w >> 8, middle (w >> 4) & 0xF, minor w & 0xF.
std::string version(unsigned word);
std::string version(unsigned word, unsigned build);
// Degrees of an angle: "1.25°".
std::string angle(double degrees, int decimals);

}  // namespace uitext
