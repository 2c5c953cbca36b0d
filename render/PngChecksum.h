// Checksums of the PNG container and its zlib stream: CRC-32 of each chunk, Adler-32 of the
// uncompressed bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/PngSimd.h"

namespace render::png {

// CRC-32 (the PNG/zlib polynomial) of n bytes, continuing from `crc` (0 to start).
uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n);

// Adler-32, fed a row at a time.
class Adler {
 public:
  void add(const uint8_t* p, size_t n);
  // n zero bytes: each adds s1 to s2 and nothing to s1, so no bytes are read.
  void zeros(size_t n);
  uint32_t value() const { return s2_ << 16 | s1_; }

 private:
  uint32_t s1_ = 1, s2_ = 0;
};

}  // namespace render::png
