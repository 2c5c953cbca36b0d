#include "desktop/Offscreen.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/Log.h"

namespace desktop {

Offscreen::Offscreen(int width, int height) {
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface_) {
    engine::log("desktop: can't create a %dx%d frame: %s", width, height, SDL_GetError());
    return;
  }
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) engine::log("desktop: can't create the software renderer: %s", SDL_GetError());
}

Offscreen::~Offscreen() {
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

SDL_Color Offscreen::pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) return {0, 0, 0, 0};
  const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
  const uint32_t v = reinterpret_cast<const uint32_t*>(row)[x];
  SDL_Color c;
  SDL_GetRGBA(v, surface_->format, &c.r, &c.g, &c.b, &c.a);
  return c;
}

namespace {
// Screenshots are written by our own small PNG writer: one IDAT of unfiltered rows (RGB when the
// frame is opaque, else RGBA), deflated by libdeflate at its fastest level. libpng's default
// settings spent several times the cost of drawing the frame in deflate; flat UI frames compress
// about as well either way. The two frame-sized buffers are kept between shots: fresh ones cost
// more in page faults and zeroing than the deflate itself.
constexpr int kDeflateLevel = 1;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Length, type, data, CRC of the type and data.
bool writeChunk(FILE* f, const char type[4], const uint8_t* data, size_t n) {
  uint8_t head[8], tail[4];
  put32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  put32(tail, libdeflate_crc32(libdeflate_crc32(0, type, 4), data, n));
  return std::fwrite(head, 1, 8, f) == 8 && (n == 0 || std::fwrite(data, 1, n, f) == n) && std::fwrite(tail, 1, 4, f) == 4;
}
}  // namespace

bool Offscreen::savePng(const std::string& path) const {
  if (!surface_) return false;
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);

  const int w = surface_->w, h = surface_->h;
  if (SDL_MUSTLOCK(surface_)) SDL_LockSurface(surface_);
  const SDL_PixelFormat* format = surface_->format;
  const bool argb = format->format == SDL_PIXELFORMAT_ARGB8888;
  auto rowOf = [&](int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch);
  };
  thread_local std::vector<uint8_t> raw, packed;
  // RGB in one pass while checking that every pixel is opaque; a frame that is not is done again
  // as RGBA.
  bool opaque = argb;
  size_t channels = 3;
  size_t rowBytes = 1 + static_cast<size_t>(w) * channels;  // filter byte, then pixels
  if (opaque) {
    raw.resize(rowBytes * static_cast<size_t>(h));
    uint32_t alpha = 0xFF000000u;
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = rowOf(y);
      uint8_t* dst = raw.data() + static_cast<size_t>(y) * rowBytes;
      *dst++ = 0;  // filter: none
      for (int x = 0; x < w; ++x, dst += 3) {
        const uint32_t v = src[x];
        alpha &= v;
        dst[0] = static_cast<uint8_t>(v >> 16);
        dst[1] = static_cast<uint8_t>(v >> 8);
        dst[2] = static_cast<uint8_t>(v);
      }
    }
    opaque = (alpha & 0xFF000000u) == 0xFF000000u;
  }
  if (!opaque) {
    channels = 4;
    rowBytes = 1 + static_cast<size_t>(w) * channels;
    raw.resize(rowBytes * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const uint32_t* src = rowOf(y);
      uint8_t* dst = raw.data() + static_cast<size_t>(y) * rowBytes;
      *dst++ = 0;
      for (int x = 0; x < w; ++x, dst += 4) {
        const uint32_t v = src[x];
        if (argb) {
          dst[0] = static_cast<uint8_t>(v >> 16);
          dst[1] = static_cast<uint8_t>(v >> 8);
          dst[2] = static_cast<uint8_t>(v);
          dst[3] = static_cast<uint8_t>(v >> 24);
        } else {
          SDL_GetRGBA(v, format, &dst[0], &dst[1], &dst[2], &dst[3]);
        }
      }
    }
  }
  if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);

  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kDeflateLevel);
  if (compressor == nullptr) {
    engine::log("desktop: can't write %s: out of memory", path.c_str());
    return false;
  }
  packed.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
  const size_t n = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), packed.data(), packed.size());
  libdeflate_free_compressor(compressor);

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = 8;                    // bits per channel
  ihdr[9] = opaque ? 2 : 6;       // RGB or RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, the one filter method, no interlace
  FILE* f = n == 0 ? nullptr : std::fopen(path.c_str(), "wb");
  const bool written = f != nullptr && std::fwrite(kSignature, 1, 8, f) == 8 && writeChunk(f, "IHDR", ihdr, sizeof ihdr) &&
                       writeChunk(f, "IDAT", packed.data(), n) && writeChunk(f, "IEND", nullptr, 0);
  const bool closed = f != nullptr && std::fclose(f) == 0;
  if (!written || !closed) {
    engine::log("desktop: can't write %s", path.c_str());
    return false;
  }
  return true;
}

}  // namespace desktop
