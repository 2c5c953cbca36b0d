// The one-byte link masks. Some families XOR every byte on the air, in both directions, sync
// bytes and checksum included. Shared by the link and the virtual vehicle so both sides agree.
#pragma once

#include <cstdint>

#include "device/DeviceClass.h"

namespace linkmask {

// Four distinct values; any byte works as long as both sides use the same table.
constexpr uint8_t kMaskA = 0xA5;  // family 2, and family-1 Y2Vorda
constexpr uint8_t kMaskB = 0x3C;  // family-1 J4
constexpr uint8_t kMaskC = 0x5E;  // every other family-1 model
constexpr uint8_t kMaskD = 0xC3;  // family 3 except QNScooter

// The mask for this app type and model, or -1 when the link is not masked (first matching row).
constexpr int maskFor(int appType, const ModelFlags& f) {
  if (f.unmaskedLink) return -1;
  if (appType == 2) return kMaskA;
  if (appType == 1 && f.isY2Vorda) return kMaskA;
  if (appType == 1 && f.isJ4) return kMaskB;
  if (appType == 1) return kMaskC;
  if (appType == 3 && !f.isQNScooter) return kMaskD;
  return -1;
}

}  // namespace linkmask
