// Private to the virtual vehicle's sources: frame commands and riding-model constants that its
// files share. Not part of the vehicle's interface.
#pragma once

#include <cstdint>

#include "engine/Clock.h"
#include "sim/FamilyProfile.h"

namespace sim::detail {

inline constexpr uint8_t kCmdRead = 0x01;
inline constexpr uint8_t kCmdWrite = 0x03;
inline constexpr uint8_t kCmdBlackBox = 0x05;
inline constexpr uint8_t kCmdAnnounce = 0x07;
inline constexpr uint8_t kCmdPacket = 0x08;
inline constexpr uint8_t kCmdCheck = 0x09;
inline constexpr uint8_t kCmdStart = 0x0A;

inline constexpr int kStepMs = 100;                 // riding model step
inline constexpr int kAccelPerStep = 300;           // metres per hour gained or lost per step (3 km/h/s)
inline constexpr int kJoystickFull = 5800;          // full forward deflection of the app's joystick
inline constexpr int kMetresPerBatteryPercent = 250;
inline constexpr int kRestTemperature = 250;        // 25.0 degrees Celsius
inline constexpr int64_t kMaxCatchUpSteps = 36000;  // one hour; a longer gap is skipped, not replayed

// Electrical model: a pack that delivers idle electronics plus a share per km/h, more while
// speeding up, through a small internal resistance.
inline constexpr double kIdleWatts = 25.0;
inline constexpr double kWattsPerKmh = 9.0;
inline constexpr double kAccelWatts = 180.0;
inline constexpr double kPackOhms = 0.08;
inline constexpr double kPackMilliampHours = 4400.0;
inline constexpr double kPackRestC = 25.0;
inline constexpr double kPackWarmC = 38.0;
inline constexpr double kPackWarmPerStep = 0.002;  // about one degree in 50 s of riding

inline constexpr int16_t kKartMarker = 0x614B;      // "Ka", low byte first
inline constexpr int kModelCodeScooterIII = 47;

inline int64_t nowMs() { return engine::clock().nowMs(); }

inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline bool valid(int addr) { return addr >= 0 && addr < kBankRegisters; }

}  // namespace sim::detail
