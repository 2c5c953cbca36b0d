// Image: PNG files decoded into straight-alpha RGBA bitmaps (Backend.h): by our own reader with
// libdeflate where it can (PngReader.h, the art), by libpng otherwise.
#pragma once

#include <string>

#include "render/Backend.h"

namespace render {

// Decodes the PNG at `path` (any colour type, 8 or 16 bits, with or without alpha). False when the
// file cannot be read or is not a PNG; the reason is logged once per call.
bool decodePng(const std::string& path, Bitmap* out);
// Writes `bitmap` as an RGBA PNG, creating the parent folder. False on failure (logged).
bool writePng(const std::string& path, const Bitmap& bitmap);

}  // namespace render
