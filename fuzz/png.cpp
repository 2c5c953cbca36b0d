// Fuzz target for our PNG reader. Whatever bytes an image file holds (a damaged or cut file, a
// file that only looks like a PNG, one made to claim a size it does not hold), reading it must not
// fault nor read past the bytes, and a file it takes gives a bitmap of exactly the size it claims.
#include <cstddef>
#include <cstdint>

#include "render/PngReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  render::Bitmap b;
  if (render::readPng(data, size, &b)) {
    if (b.w <= 0 || b.h <= 0 || b.rgba.size() != size_t(b.w) * size_t(b.h) * 4) __builtin_trap();
  } else if (b.w != 0 || b.h != 0 || !b.rgba.empty()) {
    __builtin_trap();  // a refused file leaves the bitmap alone
  }
  return 0;
}
