#include "render/PngReader.h"

#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "render/Deflate.h"

// RD_PNG_PORTABLE builds the portable forms alone on a machine that has SSE2.
#if defined(__SSE2__) && !defined(RD_PNG_PORTABLE)
#define RD_PNG_SSE2 1
#include <emmintrin.h>
#else
#define RD_PNG_SSE2 0
#endif

namespace render {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kMaxSide = 16384;             // no art comes near it
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;  // 256 MiB of RGBA
constexpr size_t kMaxDeflateRatio = 1032;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
bool is(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Bytes added lane by lane, four at a time, without carries between them.
uint32_t addBytes(uint32_t a, uint32_t b) { return ((a & 0x7f7f7f7fu) + (b & 0x7f7f7f7fu)) ^ ((a ^ b) & 0x80808080u); }
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Undoes one row's filter: `src` filtered, `dst` unfiltered, `prior` the row above unfiltered
// (zeros for the first). `dst` may lie before `src` in the same buffer (rows are packed down as
// they are read): every byte is read before anything at or after it is written.
bool unfilter(uint8_t filter, const uint8_t* src, uint8_t* dst, const uint8_t* prior, size_t n, size_t bpp) {
  switch (filter) {
    case 0: std::memmove(dst, src, n); return true;
    case 1:
      if (bpp == 4) {  // RGBA, most of the art: a pixel is one word
        size_t i = 0;
        uint32_t left = 0;
#if RD_PNG_SSE2
        // Four pixels a step: a running sum of the pixels within the register, plus the last
        // pixel of the step before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
          __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
          x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
          x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
          x = _mm_add_epi8(x, carry);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), x);
          carry = _mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 3, 3));
        }
        left = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
#endif
        for (; i < n; i += 4) {
          left = addBytes(load32(src + i), left);
          store32(dst + i, left);
        }
        return true;
      }
      for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + (i >= bpp ? dst[i - bpp] : 0));
      return true;
    case 2: {
      size_t i = 0;
#if RD_PNG_SSE2
      for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(x, above));
      }
#endif
      for (; i + 4 <= n; i += 4) store32(dst + i, addBytes(load32(src + i), load32(prior + i)));
      for (; i < n; ++i) dst[i] = uint8_t(src[i] + prior[i]);
      return true;
    }
    case 3:
      for (size_t i = 0; i < n; ++i) dst[i] = uint8_t(src[i] + ((unsigned(i >= bpp ? dst[i - bpp] : 0) + prior[i]) >> 1));
      return true;
    case 4:
      for (size_t i = 0; i < bpp && i < n; ++i) dst[i] = uint8_t(src[i] + prior[i]);  // paeth(0, b, 0) is b
      for (size_t i = bpp; i < n; ++i) dst[i] = uint8_t(src[i] + paeth(dst[i - bpp], prior[i], prior[i - bpp]));
      return true;
    default: return false;
  }
}

// A large new buffer's pages are made in one call rather than one fault at a time as it is
// first written (a page's art is megabytes; in a virtual machine a fault costs microseconds).
// Only a hint: a kernel without it leaves the faults to happen.
void populate(uint8_t* p, size_t n) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t page = 4096, begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1),
                  end = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
  if (end > begin + 16 * page) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

bool readPng(const uint8_t* file, size_t size, Bitmap* out) {
  // Without libdeflate nothing is checked nor inflated here: libpng reads the file.
  if (size < 8 + 25 || std::memcmp(file, kSignature, 8) != 0 || !haveDeflate()) return false;
  uint32_t w = 0, h = 0;
  uint8_t type = 0;
  bool header = false, ended = false;
  uint8_t palette[256][4];
  size_t paletteSize = 0;
  std::vector<uint8_t> zdata;
  for (size_t at = 8; !ended;) {
    if (size - at < 12) return false;
    const uint32_t length = be32(file + at);
    const uint8_t* kind = file + at + 4;
    if (length > size - at - 12) return false;
    const uint8_t* data = kind + 4;
    if (crc32(0, kind, size_t(length) + 4) != be32(data + length)) return false;
    at += size_t(length) + 12;
    if (!header) {
      // The header comes first: 8-bit samples, deflate, the standard filters, no interlacing.
      if (!is(kind, "IHDR") || length != 13) return false;
      w = be32(data);
      h = be32(data + 4);
      type = data[9];
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || uint64_t(w) * h > kMaxPixels) return false;
      if (data[8] != 8 || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
      if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) return false;
      header = true;
    } else if (is(kind, "IDAT")) {
      zdata.insert(zdata.end(), data, data + length);
    } else if (is(kind, "PLTE")) {
      if (length % 3 != 0 || length / 3 > 256 || length == 0) return false;
      paletteSize = length / 3;
      for (size_t i = 0; i < paletteSize; ++i) {
        palette[i][0] = data[3 * i], palette[i][1] = data[3 * i + 1], palette[i][2] = data[3 * i + 2], palette[i][3] = 255;
      }
    } else if (is(kind, "tRNS")) {
      // Transparency of palette entries only; a colour key is libpng's to apply.
      if (type != 3 || paletteSize == 0 || length > paletteSize) return false;
      for (size_t i = 0; i < length; ++i) palette[i][3] = data[i];
    } else if (is(kind, "IEND")) {
      ended = true;
    } else if (is(kind, "gAMA") || is(kind, "cHRM") || is(kind, "iCCP") || is(kind, "sBIT")) {
      return false;  // libpng would convert the colours
    } else if ((kind[0] & 0x20) == 0) {
      return false;  // a critical chunk we do not know
    }
  }
  if (!header || zdata.empty() || (type == 3 && paletteSize == 0)) return false;

  const size_t channels = type == 0 ? 1 : type == 2 ? 3 : type == 3 ? 1 : type == 4 ? 2 : 4;
  const size_t rowBytes = size_t(w) * channels;
  const size_t rawBytes = (rowBytes + 1) * h;
  // Deflate makes at most 258 bytes of four bits of a stream (about 1032 to 1): a file claiming
  // more pixels than its stream can hold is refused before anything that size is made.
  if (rawBytes / kMaxDeflateRatio > zdata.size() + 64) return false;
  Bitmap b;
  b.w = static_cast<int>(w);
  b.h = static_cast<int>(h);
  const std::vector<uint8_t> zeros(rowBytes, 0);
  if (type == 6) {
    // RGBA: inflated into the bitmap itself, each row unfiltered down to its place, the filter
    // bytes squeezed out as it goes.
    b.rgba.reserve(rawBytes);
    populate(b.rgba.data(), rawBytes);
    b.rgba.resize(rawBytes);
    uint8_t* px = b.rgba.data();
    if (!inflateZlib(zdata.data(), zdata.size(), px, rawBytes)) return false;
    const uint8_t* prior = zeros.data();
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* src = px + size_t(y) * (rowBytes + 1);
      uint8_t* dst = px + size_t(y) * rowBytes;
      if (!unfilter(src[0], src + 1, dst, prior, rowBytes, 4)) return false;
      prior = dst;
    }
    b.rgba.resize(rowBytes * h);
    *out = std::move(b);
    return true;
  }
  std::vector<uint8_t> raw(rawBytes);
  if (!inflateZlib(zdata.data(), zdata.size(), raw.data(), raw.size())) return false;
  b.rgba.resize(size_t(w) * h * 4);
  const uint8_t* prior = zeros.data();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = raw.data() + size_t(y) * (rowBytes + 1);
    if (!unfilter(row[0], row + 1, row + 1, prior, rowBytes, channels)) return false;
    const uint8_t* s = row + 1;
    uint8_t* d = b.rgba.data() + size_t(y) * w * 4;
    switch (type) {
      case 2:
        for (uint32_t x = 0; x < w; ++x) d[4 * x] = s[3 * x], d[4 * x + 1] = s[3 * x + 1], d[4 * x + 2] = s[3 * x + 2], d[4 * x + 3] = 255;
        break;
      case 0:
        for (uint32_t x = 0; x < w; ++x) d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[x], d[4 * x + 3] = 255;
        break;
      case 4:
        for (uint32_t x = 0; x < w; ++x) d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[2 * x], d[4 * x + 3] = s[2 * x + 1];
        break;
      case 3:
        for (uint32_t x = 0; x < w; ++x) {
          if (s[x] >= paletteSize) return false;  // an index past the palette
          std::memcpy(d + 4 * x, palette[s[x]], 4);
        }
        break;
    }
    prior = row + 1;
  }
  *out = std::move(b);
  return true;
}

}  // namespace render
