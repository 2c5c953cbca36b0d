#include "render/PngChecksum.h"

#include <algorithm>

namespace render::png {

namespace {

constexpr uint32_t kAdlerMod = 65521;

// Eight tables, so that eight bytes are folded in a step.
struct CrcTables {
  uint32_t t[8][256];
  CrcTables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
};

#if RD_PNG_SSE2
uint64_t lanes(__m128i v) {
  uint32_t l[4];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l), v);
  return uint64_t(l[0]) + l[1] + l[2] + l[3];
}
#endif

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n) {
  static const CrcTables tables;
  const auto& t = tables.t;
  crc = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^
          t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// With SSE2, sixteen bytes a step: their sum (psadbw), their sum weighted by how many of the
// group's sums each still enters (pmaddwd), and the sum of the sums so far; elsewhere byte by byte.
void Adler::add(const uint8_t* p, size_t n) {
#if RD_PNG_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weightsHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    const size_t groups = std::min<size_t>(n / 16, 340);  // keeps every lane within 32 bits
    __m128i sum = zero, sumOfSums = zero, weighted = zero;
    for (size_t g = 0; g < groups; ++g, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      sumOfSums = _mm_add_epi32(sumOfSums, sum);
      sum = _mm_add_epi32(sum, _mm_sad_epu8(v, zero));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsLo));
      weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsHi));
    }
    const uint64_t len = 16 * groups;
    const uint64_t bytes = lanes(sum), before = lanes(sumOfSums), inGroup = lanes(weighted);
    s2_ = static_cast<uint32_t>((s2_ + len * s1_ + 16 * before + inGroup) % kAdlerMod);
    s1_ = static_cast<uint32_t>((s1_ + bytes) % kAdlerMod);
    n -= len;
  }
#endif
  while (n > 0) {
    const size_t k = std::min<size_t>(n, 5552);  // the most bytes before s2 can overflow
    for (size_t i = 0; i < k; ++i) s1_ += p[i], s2_ += s1_;
    s1_ %= kAdlerMod, s2_ %= kAdlerMod;
    p += k, n -= k;
  }
}

void Adler::zeros(size_t n) { s2_ = static_cast<uint32_t>((s2_ + uint64_t(n % kAdlerMod) * s1_) % kAdlerMod); }

}  // namespace render::png
