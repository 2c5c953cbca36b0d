// Builds without libdeflate (the phone): no fast inflater, so every image goes to libpng.
#include "render/Inflate.h"

namespace render {

bool inflateZlib(const uint8_t*, size_t, uint8_t*, size_t) { return false; }

}  // namespace render
