// PngWriter: frames written as PNG files by an encoder of our own, made for flat interface frames
// (large areas of one colour, rows repeated down a panel) and cheaper than drawing the frame.
//
//  - A frame whose pixels are all opaque is written as RGB, any other as RGBA (8 bits a channel).
//  - Each row is filtered "Up" when it repeats the row above (it becomes zeros) and "Sub" otherwise
//    (an area of one colour becomes zeros).
//  - The filtered bytes are deflated in one pass with runs (a byte repeated: a match one byte back)
//    and matches with the filtered row above, in one block whose Huffman code is chosen first from
//    every eighth row (PngDeflate.h). No search for other matches: interface frames hardly have
//    any that the filters leave, and a search is where deflate's time goes.
//  - The file is made whole in memory, its data in one IDAT chunk, in a buffer the thread keeps
//    between shots; a file is written with one call.
//
// Pieces: PngFilter.h (the Sub filter), PngDeflate.* (tokens and codes), PngChecksum.* (CRC-32 and
// Adler-32), this file's source (the container and the file). SSE2 paths have portable twins
// (PngSimd.h; RD_PNG_PORTABLE builds the twins alone, as the tests do).
//
// Any standard decoder reads the files (the tests read them back with SDL2_image's).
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

// The whole PNG file in `out` (replaced). False for an empty frame.
bool encodePng(const PixelView& frame, std::vector<uint8_t>& out);
// Writes the frame to `path` (made in memory, then written in one call), creating the parent
// folder. False on failure (logged).
bool writePngFile(const std::string& path, const PixelView& frame);

}  // namespace render
