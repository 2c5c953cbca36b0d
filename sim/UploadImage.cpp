/*
 * Turns a vehicle's identity into the layout of its firmware image, and computes the check value,
 * header and mask bytes such a layout needs. The functions keep no state of their own here.
 */
#include "sim/UploadImage.h"

#include "link/UploadMask.h"

namespace sim {

ImageLayout imageLayoutFor(const UploadIdentity& id, bool bluetoothModule) {
  ImageLayout l;
  const bool family3 = id.appType == 3;
  // Tested first, so the model flags don't affect a G5 vehicle.
  if (id.g5) {
    l.header = bluetoothModule;
  } else {
    l.header = (family3 && bluetoothModule) || (family3 && id.scooterIII) ||
               ((id.flags.isMiniVorda || id.flags.isJ4) && !id.flags.isKartKit);
  }
  // Bluetooth module images stay unmasked.
  if (!bluetoothModule) {
    if (family3 && !id.scooterIII) l.mask = PacketMask::Family3;
    else if (id.g5) l.mask = PacketMask::G5;
  }
  // A header already carries the check value, so the two never combine; other families' headerless
  // images get neither.
  l.summed = !l.header && (family3 || id.g5);
  return l;
}

// The sum wraps at 32 bits; empty input gives 0xFFFFFFFF.
uint32_t notSum(const uint8_t* bytes, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return ~sum;
}

std::vector<uint8_t> makeHeaderImage(const std::vector<uint8_t>& body) {
  const uint32_t check = notSum(body);
  std::vector<uint8_t> image;
  image.reserve(body.size() + 4);
  // Low byte first: body 01 02 gives FC FF FF FF 01 02.
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(check >> (8 * i)));
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

uint8_t packetMaskByte(PacketMask mask, int packetNumber, int position) {
  switch (mask) {
    case PacketMask::Family3: return uploadMaskFamily3(position);
    case PacketMask::G5: return uploadMaskG5(packetNumber, position);
    case PacketMask::None: break;
  }
  return 0;
}

}  // namespace sim
