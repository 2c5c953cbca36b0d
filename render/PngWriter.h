// PngWriter: frames written as PNG files, compressed by libdeflate (Deflate.h).
//
//  - A frame whose pixels are all opaque is written as RGB, any other as RGBA (8 bits a channel).
//  - The rows go unfiltered (PNG's filter "None") and the whole frame is deflated at libdeflate's
//    fastest level into one IDAT chunk: on interface frames that is both faster and smaller than
//    filtering first.
//  - The file is made whole in memory, in buffers the thread keeps between shots, and written
//    with one call.
//  - Without libdeflate (the phone, or a desktop that lacks it) writePngFile() hands the frame to
//    libpng's writer instead (RGBA then, opaque or not) and encodePng() says false.
//
// Any standard decoder reads the files (the tests read them back with libpng and our reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// How the four bytes of a pixel lie in memory.
enum class PixelOrder : uint8_t { Rgba, Bgra };

struct PixelView {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  size_t stride = 0;  // bytes from one row to the next
  PixelOrder order = PixelOrder::Rgba;
  // Every pixel is known to be opaque (the frame is not scanned, and is written as RGB).
  bool opaque = false;
};

// The whole PNG file in `out` (replaced). False for an empty frame, or without libdeflate.
bool encodePng(const PixelView& frame, std::vector<uint8_t>& out);
// Writes the frame to `path` (made in memory, then written in one call), creating the parent
// folder. False on failure (logged).
bool writePngFile(const std::string& path, const PixelView& frame);

}  // namespace render
