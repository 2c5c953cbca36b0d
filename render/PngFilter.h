// The "Sub" filter of PNG rows: each byte minus the same channel of the pixel to its left.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "render/PngSimd.h"

namespace render::png {

// A pixel word read from B, G, R, A bytes, as if read from R, G, B, A.
inline uint32_t swapRedBlue(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
  return (v & 0x00FF00FFu) | (v >> 16 & 0xFF00u) | (v & 0xFF00u) << 16;
}

constexpr size_t kFilterSlack = 16;

// Filters w pixels of four bytes at p into out, `Step` bytes a pixel (3 drops alpha). RGB rows
// store more than a pixel's bytes, the next store overwriting the spare ones, so `out` needs
// kFilterSlack bytes of room past the row.
template <int Step, bool Bgra>
void subRow(const uint8_t* p, uint8_t* out, int w) {
  // Two pixels a step in one 64-bit word, each byte less the byte four before it.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t left = 0;  // the pixel before, in the word's upper half
  int x = 0;
#if RD_PNG_SSE2
  // Four pixels a step in a vector; RGB rows take the four words out one by one.
  if constexpr (std::endian::native == std::endian::little) {
    __m128i before = _mm_setzero_si128();  // the last pixel before, in the top lane
    const __m128i mid = _mm_set1_epi32(0xFF00FF00), low = _mm_set1_epi32(0xFF);
    for (; x + 4 <= w; x += 4, p += 16, out += 4 * Step) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      if constexpr (Bgra) {
        v = _mm_or_si128(_mm_and_si128(v, mid),
                         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
      }
      const __m128i l = _mm_or_si128(_mm_slli_si128(v, 4), _mm_srli_si128(before, 12));
      const __m128i d = _mm_sub_epi8(v, l);
      before = v;
      if constexpr (Step == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d);
      } else {
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), d);
        for (int k = 0; k < 4; ++k) std::memcpy(out + Step * k, &lanes[k], 4);
      }
    }
    uint32_t last;
    std::memcpy(&last, reinterpret_cast<const uint8_t*>(&before) + 12, 4);
    left = uint64_t(last) << 32;
  }
#endif
  for (; x + 2 <= w; x += 2, p += 8, out += 2 * Step) {
    uint32_t v0, v1;
    std::memcpy(&v0, p, 4);
    std::memcpy(&v1, p + 4, 4);
    if constexpr (Bgra) v0 = swapRedBlue(v0), v1 = swapRedBlue(v1);
    const uint64_t v = uint64_t(v0) | uint64_t(v1) << 32;
    const uint64_t l = left >> 32 | uint64_t(v0) << 32;
    const uint64_t d = ((v | kHigh) - (l & ~kHigh)) ^ ((v ^ ~l) & kHigh);
    const uint32_t d0 = static_cast<uint32_t>(d), d1 = static_cast<uint32_t>(d >> 32);
    std::memcpy(out, &d0, 4);
    std::memcpy(out + Step, &d1, 4);
    left = v;
  }
  if (x < w) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (Bgra) v = swapRedBlue(v);
    const uint32_t l = static_cast<uint32_t>(left >> 32);
    const uint32_t d = ((v | 0x80808080u) - (l & 0x7F7F7F7Fu)) ^ ((v ^ ~l) & 0x80808080u);
    std::memcpy(out, &d, 4);
  }
}

// Sub-filters a row of w pixels into out (3 or 4 channels), its filter byte not included.
inline void subFilter(const uint8_t* p, uint8_t* out, int w, bool opaque, bool bgra) {
  if (opaque) bgra ? subRow<3, true>(p, out, w) : subRow<3, false>(p, out, w);
  else bgra ? subRow<4, true>(p, out, w) : subRow<4, false>(p, out, w);
}

}  // namespace render::png
