// PngWriter: frames written as PNG files by an encoder of our own, made for flat interface frames
// (large areas of one colour, rows repeated down a panel) and cheaper than drawing the frame.
//
//  - A frame whose pixels are all opaque is written as RGB, any other as RGBA (8 bits a channel).
//  - Each row is filtered "Up" when it repeats the row above (it becomes zeros) and "Sub" otherwise
//    (an area of one colour becomes zeros).
//  - The filtered bytes are deflated with runs only (a byte repeated: a match one byte back) and
//    Huffman codes of their own counts per block. No search for other matches: interface frames
//    hardly have any that the filters leave, and a search is where deflate's time goes.
//  - The compressed stream goes out in IDAT chunks of 64 KiB as it is made, so the encoder holds a
//    row or two of the frame and one chunk, never a copy of the frame; a file is written whole
//    from the compressed bytes.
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
