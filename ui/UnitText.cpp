#include "ui/UnitText.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace uitext {

std::string format(const char* fmt, ...) {
  char buf[128];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

std::string number(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  const double scale = std::pow(10.0, decimals);
  // Rule 3: what prints as zero prints without a sign.
  if (std::fabs(value) * scale < 0.5) value = 0;
  return format("%.*f", decimals, value);
}

const char* speedUnit(bool metric) { return metric ? "km/h" : "mph"; }
const char* distanceUnit(bool metric) { return metric ? "km" : "mi"; }
const char* temperatureUnit(bool metric) { return metric ? "°C" : "°F"; }

std::string speedFigure(double kmh, bool metric) {
  const double v = std::fabs(kmh);
  return number(metric ? v : v * kMilesPerKm, 1);
}

std::string speed(double kmh, bool metric) { return speedFigure(kmh, metric) + " " + speedUnit(metric); }

std::string speedWhole(int kmh, bool metric) {
  const int shown = metric ? kmh : static_cast<int>(kmh * kMilesPerKm);
  return format("%d %s", shown, speedUnit(metric));
}

std::string distance(double km, bool metric, int decimals) {
  return number(metric ? km : km * kMilesPerKm, decimals) + " " + distanceUnit(metric);
}

std::string temperature(double celsius, bool metric) {
  return number(metric ? celsius : celsius * 9 / 5 + 32, 1) + " " + temperatureUnit(metric);
}

std::string voltage(double volts) { return number(volts, 2) + " V"; }
std::string current(double amperes) { return number(amperes, 1) + " A"; }
std::string power(double watts) { return number(std::fabs(watts), 0) + " W"; }
std::string capacityAh(double ah) { return number(ah, 1) + " Ah"; }
std::string capacityMah(int mah) { return format("%d mAh", mah); }
std::string percent(int value) { return format("%d%%", value); }

std::string duration(unsigned seconds) {
  const unsigned h = seconds / 3600;
  const unsigned m = (seconds % 3600) / 60;
  const unsigned s = seconds % 60;
  if (h > 0) return format("%u h %02u min", h, m);
  if (m > 0) return format("%u min %02u s", m, s);
  return format("%u s", s);
}

std::string version(unsigned word) {
  word &= 0xFFFF;
  return format("%u.%u.%u", word >> 8, (word >> 4) & 0xF, word & 0xF);
}

std::string version(unsigned word, unsigned build) { return version(word) + format(" (%u)", build); }

std::string angle(double degrees, int decimals) { return number(degrees, decimals) + "°"; }

}  // namespace uitext
