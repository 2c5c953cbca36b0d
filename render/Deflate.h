// Deflate: libdeflate's zlib inflater and compressor and its CRC-32, for the PNG reader and writer.
// On the desktop the library is opened on the first call (DeflateOnDemand.cpp), so a run that
// reads and writes no image never maps it; where it is missing, and on the phone, which does not
// ship it (DeflateNone.cpp), haveDeflate() says false and images are read and written by libpng.
//
// Contract:
//  1. Thread-safe: each thread keeps a compressor and a decompressor of its own.
//  2. inflateZlib() and deflateZlib() fail (false, 0) rather than write past the room they are
//     given; neither throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace render {

// Whether libdeflate is there (opening it on the first call).
bool haveDeflate();

// Inflates the zlib stream in[0..n) to exactly outSize bytes at out. False when the stream is
// damaged, holds more or fewer bytes, or no inflater is available.
bool inflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t outSize);

// The most bytes deflateZlib() can make of n bytes; 0 without libdeflate.
size_t deflateZlibBound(size_t n);
// Compresses in[0..n) into a zlib stream at out (room bytes, deflateZlibBound(n) always being
// enough) at libdeflate's fastest level. Its size, or 0 without libdeflate or room.
size_t deflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t room);

// CRC-32 (the PNG and zlib polynomial) of n bytes continuing from `crc` (0 to start). Only when
// haveDeflate(); 0 otherwise.
uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace render
