// ImageSize: width and height of a PNG image, read from its IHDR chunk through FileUtils (the
// engine decodes no images; the renderer does).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Types.h"

namespace engine {

// False (and *out untouched) when the file is missing or is not a PNG with a valid IHDR. The
// answer for a name is remembered (pages set the same images every frame) by the rule of
// FileUtils' remembered look-ups: until the search paths change, a file is written through
// writeFileAtomically, or purgeCachedPaths() is called. Any thread.
bool readPngSize(const std::string& imageName, Size* out);
// The same on bytes already in memory.
bool parsePngSize(const std::vector<uint8_t>& bytes, Size* out);

}  // namespace engine
