// Inflate: a zlib stream inflated by libdeflate, several times faster than zlib. On the desktop
// the library is opened on the first call (DeflateOnDemand.cpp); where it is missing, or on the
// phone, which does not ship it, inflateZlib() says false and images go to libpng.
#pragma once

#include <cstddef>
#include <cstdint>

namespace render {

// Inflates the zlib stream in[0..n) to exactly outSize bytes at out. False when the stream is
// damaged, holds more or fewer bytes, or no inflater is available.
bool inflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t outSize);

}  // namespace render
