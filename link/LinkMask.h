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

// The same table on the packed identification (device/DeviceClass.h), as the receive path has it
// once per delivery: one look-up by the bits the table reads (app type, unmasked, Y2Vorda, J4,
// QNScooter) instead of the chain of tests.
namespace detail {
constexpr int kIndexBits = 8;
constexpr uint32_t indexOf(uint32_t id) {
  return (id & ident::kAppTypeBits) | ((id & ident::kUnmaskedLink) ? 0x10u : 0u) | ((id & ident::kY2Vorda) ? 0x20u : 0u) |
         ((id & ident::kJ4) ? 0x40u : 0u) | ((id & ident::kQNScooter) ? 0x80u : 0u);
}
struct MaskTable {
  int16_t mask[1 << kIndexBits];
};
constexpr MaskTable makeMaskTable() {
  MaskTable t{};
  for (uint32_t i = 0; i < (1u << kIndexBits); ++i) {
    ModelFlags f;
    f.unmaskedLink = (i & 0x10u) != 0;
    f.isY2Vorda = (i & 0x20u) != 0;
    f.isJ4 = (i & 0x40u) != 0;
    f.isQNScooter = (i & 0x80u) != 0;
    t.mask[i] = static_cast<int16_t>(maskFor(static_cast<int>(i & ident::kAppTypeBits), f));
  }
  return t;
}
inline constexpr MaskTable kMaskTable = makeMaskTable();
}  // namespace detail

constexpr int maskForIdentification(uint32_t id) { return detail::kMaskTable.mask[detail::indexOf(id)]; }

}  // namespace linkmask
