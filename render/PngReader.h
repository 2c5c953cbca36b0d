// PngReader: our own reading of the PNG files the art is made of (8 bits a channel, not
// interlaced: RGBA, RGB, grey, grey with alpha, a palette with or without transparency), with
// the zlib stream inflated and the chunks checked by libdeflate (Deflate.h). Decoding a page's art with libpng spent
// most of its time in zlib; this takes about a third of the time.
//
// Contract: readPng() gives exactly what libpng's simplified reader gives for such a file
// (straight-alpha RGBA, top row first), or false, leaving *out alone, for anything else (other
// depths, interlacing, colour-space chunks, a damaged or truncated file, no inflater): the caller
// then decodes the file with libpng, which also says what is wrong with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/Backend.h"

namespace render {

// `file` holds a whole PNG file of `size` bytes.
bool readPng(const uint8_t* file, size_t size, Bitmap* out);

}  // namespace render
