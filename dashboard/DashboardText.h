// Helpers shared by the dashboard pages: register reads from the link's map (zero without a link),
// printf-style texts, and the unit conversions every page uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "link/Bluetooth.h"
#include "link/RegisterAreas.h"
#include "ui/UnitText.h"

class UserInterface;

namespace dash {

// Family 3: the unit setting the vehicle's Bluetooth module reports, applied to the unit flag,
// the settings unit row and the main page's unit text.
void applyVehicleUnits4(UserInterface& ui);

// Remaining range in km, computed one way for the main page and the information page of a family
// (families 1 and 2 show it on both): the battery module's own figure when it reports one, else the
// family's estimate from the battery level and capacity kind. Never below 0.
double remainingRangeKm(const UserInterface& ui);
// The same as the pages show it: whole km or mi.
std::string remainingRangeText(const UserInterface& ui);

constexpr double kMilesPerKm = 0.62136;

inline Bluetooth* link() { return Bluetooth::existingInstance(); }

// R(n): main register n, signed 16 bits.
inline int R(int n) {
  Bluetooth* l = link();
  return l ? static_cast<int16_t>(l->getMapData(n)) : 0;
}
// R(n) read unsigned.
inline unsigned RU(int n) { return static_cast<uint16_t>(R(n)); }
// U32(a, b) = R(b) x 65536 + R(a), both unsigned.
inline unsigned U32(int a, int b) {
  Bluetooth* l = link();
  return l ? l->getMapData(a, b) : 0u;
}
// B(n): battery-board register n; M(n): Bluetooth-module register n.
inline int B(int n) { return R(linkmap::kBatteryArea + n); }
inline int M(int n) {
  Bluetooth* l = link();
  return l ? static_cast<int16_t>(l->getMapDataBLE(n)) : 0;
}

// printf-style text of at most 127 bytes: the pages' one formatter.
using uitext::format;

// Durations and version words in the one style of every page (ui/UnitText.h).
inline std::string hms(unsigned seconds) { return uitext::duration(seconds); }
inline std::string triple(unsigned w) { return uitext::version(w); }

inline double fahrenheit(double celsius) { return celsius * 9 / 5 + 32; }

// Packed battery temperature: the high byte when it is below the low byte, else the low byte
// less its 20-degree offset.
inline int batteryTemperature(int packed) {
  const int lo = packed & 0xFF;
  const int hi = (packed >> 8) & 0xFF;
  return hi < lo ? hi : lo - 20;
}

// Range estimate factors by battery-capacity kind (0..9), and the family-1 module factors (0..3).
inline constexpr double kCapacityFactor[10] = {4.4, 5.0, 5.7, 6.0, 6.6, 7.8, 8.0, 8.8, 9.6, 10.4};
inline constexpr double kModuleFactor[4] = {4.0, 4.4, 5.0, 5.7};
inline double capacityFactor(int kind) { return kind >= 0 && kind < 10 ? kCapacityFactor[kind] : kCapacityFactor[0]; }
inline double moduleFactor(int kind) { return kind >= 0 && kind < 4 ? kModuleFactor[kind] : kModuleFactor[0]; }

}  // namespace dash
