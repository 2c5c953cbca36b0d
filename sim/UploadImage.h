// How a vehicle expects a firmware image to travel: with or without a 4-byte header, which
// per-position mask covers its packets, and what the final check value is. The rules follow the
// vehicle's identity the same way the app's upload chooses them, so both ends agree.
//
// The header of a header image is our convention for the virtual vehicle: the bitwise NOT of the
// 32-bit sum of the body, little-endian (makeHeaderImage builds such an image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/DeviceClass.h"

namespace sim {

enum class PacketMask : uint8_t { None, Family3, G5 };

struct ImageLayout {
  bool header = false;              // the first four bytes are the check value, not data
  PacketMask mask = PacketMask::None;
  bool summed = false;              // a non-header image is checked with NOT(sum of its bytes)
};

// What the vehicle knows about itself that decides the layout.
struct UploadIdentity {
  int appType = 1;
  ModelFlags flags;  // flags.isKartKit: the go-kart kit marker is set
  bool g5 = false;          // family 1 with the G5 serial number
  bool scooterIII = false;  // third-generation family-3 scooter
};

ImageLayout imageLayoutFor(const UploadIdentity& id, bool bluetoothModule);

// NOT of the 32-bit byte sum.
uint32_t notSum(const uint8_t* bytes, size_t n);
inline uint32_t notSum(const std::vector<uint8_t>& v) { return notSum(v.data(), v.size()); }

// body with its 4-byte header in front.
std::vector<uint8_t> makeHeaderImage(const std::vector<uint8_t>& body);

// Mask byte of a data byte at position (0..127) of packet number.
uint8_t packetMaskByte(PacketMask mask, int packetNumber, int position);

}  // namespace sim
