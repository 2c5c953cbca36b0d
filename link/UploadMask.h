// Per-position masks of the two masked firmware image kinds. The app XORs each data byte of a
// packet with the mask of its position before sending; the vehicle XORs it again to get the
// image back. Shared by the link's upload and the virtual vehicle so both ends agree.
//
//  - uploadMaskFamily3: the main-controller image of a family-3 scooter that is not
//    third-generation; the mask depends on the position in the packet only.
//  - uploadMaskG5: the main-controller image of a G5-firmware vehicle; the mask depends on the
//    packet number as well, so equal packets look different on the air.
// position is 0..127 within the packet; packetNumber is 0..255.
#pragma once

#include <cstdint>

// A multiplier that is odd and coprime to 256 walks all byte values as the position grows; the
// shifted term breaks the plain arithmetic progression.
constexpr uint8_t uploadMaskFamily3(int position) {
  return static_cast<uint8_t>((position * 0x2D + 0x5A) ^ (position >> 3) ^ 0x93);
}

constexpr uint8_t uploadMaskG5(int packetNumber, int position) {
  return static_cast<uint8_t>(((packetNumber * 0x3B + 0x17) ^ (position * 0x61)) + (position >> 2) + 0xA6);
}
