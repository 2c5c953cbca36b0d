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

// The identification packed in one word: the family in the low bits, one bit per model flag.
// Another thread reads it in one load, so it never sees one name's family with another's flags,
// and the receive path gets it in a register instead of a struct on the stack.
namespace ident {
constexpr uint32_t kAppTypeBits = 0x0F;
constexpr uint32_t kMiniVorda = 1u << 4;
constexpr uint32_t kUnmaskedLink = 1u << 5;
constexpr uint32_t kY2Vorda = 1u << 6;
constexpr uint32_t kJ4 = 1u << 7;
constexpr uint32_t kQNScooter = 1u << 8;
constexpr uint32_t kKartKit = 1u << 9;
constexpr uint32_t kTwoKeyModes = 1u << 10;

constexpr uint32_t pack(int appType, const ModelFlags& f) {
  return (static_cast<uint32_t>(appType) & kAppTypeBits) | (f.isMiniVorda ? kMiniVorda : 0u) |
         (f.unmaskedLink ? kUnmaskedLink : 0u) | (f.isY2Vorda ? kY2Vorda : 0u) | (f.isJ4 ? kJ4 : 0u) |
         (f.isQNScooter ? kQNScooter : 0u) | (f.isKartKit ? kKartKit : 0u) | (f.twoKeyModes ? kTwoKeyModes : 0u);
}
constexpr uint32_t pack(const DeviceClass& d) { return pack(d.appType, d.flags); }
constexpr int appType(uint32_t w) { return static_cast<int>(w & kAppTypeBits); }
constexpr ModelFlags flags(uint32_t w) {
  ModelFlags f;
  f.isMiniVorda = (w & kMiniVorda) != 0;
  f.unmaskedLink = (w & kUnmaskedLink) != 0;
  f.isY2Vorda = (w & kY2Vorda) != 0;
  f.isJ4 = (w & kJ4) != 0;
  f.isQNScooter = (w & kQNScooter) != 0;
  f.isKartKit = (w & kKartKit) != 0;
  f.twoKeyModes = (w & kTwoKeyModes) != 0;
  return f;
}
}  // namespace ident

// A family-1 vehicle with the "G5" firmware reports the serial-number text "012345" in main
// registers 20..22, two characters per register, low byte first.
constexpr int kSerialFirstRegister = 20;
constexpr int16_t kG5Serial[3] = {0x3130, 0x3332, 0x3534};
constexpr bool isG5Serial(int r20, int r21, int r22) {
  return r20 == kG5Serial[0] && r21 == kG5Serial[1] && r22 == kG5Serial[2];
}
