// ModelFlagBits: every combination of the model flags as a number of seven bits, for tables that
// walk them all (tests) and inputs that carry them in a byte (fuzz targets). Plain C++.
#pragma once

#include <cstdint>

#include "device/DeviceClass.h"

namespace testsupport {

// The model flags of `f`: bit 0 MiniVorda, 1 unmasked link, 2 Y2Vorda, 3 J4, 4 QN
// scooter, 5 kart kit, 6 two key modes; the bits above are ignored.
inline ModelFlags modelFlagsOf(uint8_t f) {
  ModelFlags m{};
  m.isMiniVorda = f & 1;
  m.unmaskedLink = f & 2;
  m.isY2Vorda = f & 4;
  m.isJ4 = f & 8;
  m.isQNScooter = f & 16;
  m.isKartKit = f & 32;
  m.twoKeyModes = f & 64;
  return m;
}

}  // namespace testsupport
