// Builds without libdeflate (the phone): images are read and written by libpng alone.
#include "render/Deflate.h"

namespace render {

bool haveDeflate() { return false; }
bool inflateZlib(const uint8_t*, size_t, uint8_t*, size_t) { return false; }
size_t deflateZlibBound(size_t) { return 0; }
size_t deflateZlib(const uint8_t*, size_t, uint8_t*, size_t) { return 0; }
uint32_t crc32(uint32_t, const uint8_t*, size_t) { return 0; }

}  // namespace render
