// Device identification from the Bluetooth device name alone: the vehicle family (app type) and
// the per-model flags. Pure: the UI controller keeps the result in its fields (SetAppType), the
// link derives its mask from it, and the virtual vehicle uses it to pick its family.
#pragma once

#include <cstdint>
#include <string>

struct ModelFlags {
  bool isMiniVorda = false;   // "MiniVorda"
  bool unmaskedLink = false;  // "P7KWexal" or " Taloxa": link bytes not masked
  bool isY2Vorda = false;     // "Y2Vorda"
  bool isJ4 = false;          // "J4"
  bool isQNScooter = false;   // "QNScooter"
  bool isKartKit = false;     // never set by the name: register 5 reads 0x614B (main page)
  bool twoKeyModes = false;   // distributor tag ":PW"
};

struct DeviceClass {
  int appType = 1;  // 0..3
  ModelFlags flags;
};

// First matching row of the substring table wins; names that match nothing are family 1.
DeviceClass classifyDeviceName(const std::string& name);

// A family-1 vehicle with the "G5" firmware reports the serial-number text "012345" in main
// registers 20..22, two characters per register, low byte first.
constexpr int kSerialFirstRegister = 20;
constexpr int16_t kG5Serial[3] = {0x3130, 0x3332, 0x3534};
constexpr bool isG5Serial(int r20, int r21, int r22) {
  return r20 == kG5Serial[0] && r21 == kG5Serial[1] && r22 == kG5Serial[2];
}
