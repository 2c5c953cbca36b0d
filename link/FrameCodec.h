// Frame layout shared by both ends of the link:
//   55 AA | L | T | C | A | payload (L-2 bytes) | checksum lo | checksum hi
// L counts the bytes from offset 4 to the end of the payload (payload length + 2).
// The checksum is the bitwise NOT of the 16-bit sum of the bytes at offsets 2 .. L+3.
// A frame is L + 6 bytes long. Multi-byte values are little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace frame {

constexpr uint8_t kSync0 = 0x55;
constexpr uint8_t kSync1 = 0xAA;
constexpr int kHeaderSize = 6;        // 55 AA L T C A
constexpr int kOverhead = 6;          // frame length = L + 6
constexpr int kMaxPayload = 253;      // L fits one byte
constexpr int kMaxFrame = kMaxPayload + 2 + kOverhead;
constexpr int kPieceSize = 20;        // the radio takes at most 20 bytes per write

// The 16-bit sum of n bytes, which the receive path computes for every frame. Bytes are added
// in whole words, and the last n mod (word size) bytes come from the word that ends at p[n-1]
// with the bytes already counted shifted or masked out: no byte loop (a compiler vectorises such
// a loop into more code than a frame has bytes) and no read outside p[0..n-1]. With m8 (one mask
// byte repeated eight times) each byte is XORed with the mask first, so the sum can be taken from
// the bytes as they came off the air.
namespace detail {
// Eight bytes at a time: each 8-byte word adds its even and its odd bytes into four 16-bit lanes
// (at most 2 x 255 per word and lane), and one multiply adds the lanes. For n up to 320: then
// three lanes together stay below 65536, so none carries into the top lane of the product. (A
// frame's checksummed span is at most 257 bytes.)
inline uint16_t byteSum16Words(const uint8_t* p, int n, uint64_t m8 = 0) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  if (n < 8) {
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<uint8_t>(p[i] ^ m8);
    return static_cast<uint16_t>(sum);
  }
  uint64_t lanes = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    w ^= m8;
    lanes += (w & kEvenBytes) + ((w >> 8) & kEvenBytes);
  }
  if (const int rest = n - i; rest > 0) {
    uint64_t w;
    std::memcpy(&w, p + n - 8, sizeof w);
    w ^= m8;
    // Keep the last `rest` bytes of memory: the high bytes of a little-endian word.
    if constexpr (std::endian::native == std::endian::little) {
      w >>= 8 * (8 - rest);
    } else {
      w <<= 8 * (8 - rest);
    }
    lanes += (w & kEvenBytes) + ((w >> 8) & kEvenBytes);
  }
  // The top lane of the product is the sum of all four lanes, mod 65536.
  return static_cast<uint16_t>((lanes * 0x0001000100010001ull) >> 48);
}

#if defined(__SSE2__)
// Sixteen bytes at a time with the sum-of-absolute-differences instruction (against zero: the
// byte sum of each half in one step). Byte r..r+15 of this table keeps the last r bytes of 16.
alignas(16) inline constexpr uint8_t kKeepLast[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                      0,    0,    0,    0,    0,    0,    0,    0,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline uint16_t byteSum16Sse2(const uint8_t* p, int n, uint64_t m8 = 0) {
  if (n < 16) return byteSum16Words(p, n, m8);
  const __m128i zero = _mm_setzero_si128();
  const __m128i mask = _mm_set1_epi64x(static_cast<long long>(m8));
  __m128i acc = zero;
  int i = 0;
  for (; i + 16 <= n; i += 16)
    acc = _mm_add_epi64(
        acc, _mm_sad_epu8(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), mask), zero));
  if (const int rest = n - i; rest > 0) {
    const __m128i last = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), mask);
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepLast + rest));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(last, keep), zero));
  }
  acc = _mm_add_epi64(acc, _mm_unpackhi_epi64(acc, acc));
  return static_cast<uint16_t>(_mm_cvtsi128_si32(acc));
}
#endif
}  // namespace detail

inline uint16_t byteSum16(const uint8_t* p, int n, uint64_t m8 = 0) {
#if defined(__SSE2__)
  return detail::byteSum16Sse2(p, n, m8);
#else
  return detail::byteSum16Words(p, n, m8);
#endif
}

// Checksum of a frame whose bytes 0..L+3 are filled (L at offset 2).
inline uint16_t checksum(const uint8_t* f) {
  const int L = f[2];
  return static_cast<uint16_t>(~byteSum16(f + 2, L + 2));
}

// Writes a complete unmasked frame into out (at least payloadLen + 8 bytes) and returns its
// length, or 0 when the payload is longer than kMaxPayload.
inline int build(uint8_t* out, uint8_t t, uint8_t c, uint8_t a, const uint8_t* payload, int payloadLen) {
  if (payloadLen < 0 || payloadLen > kMaxPayload) return 0;
  out[0] = kSync0;
  out[1] = kSync1;
  out[2] = static_cast<uint8_t>(payloadLen + 2);
  out[3] = t;
  out[4] = c;
  out[5] = a;
  for (int i = 0; i < payloadLen; ++i) out[kHeaderSize + i] = payload[i];
  const uint16_t sum = checksum(out);
  out[kHeaderSize + payloadLen] = static_cast<uint8_t>(sum & 0xFF);
  out[kHeaderSize + payloadLen + 1] = static_cast<uint8_t>(sum >> 8);
  return payloadLen + 2 + kOverhead;
}

// True when f holds L + 6 bytes with a valid sync pair and checksum.
inline bool verify(const uint8_t* f) {
  if (f[0] != kSync0 || f[1] != kSync1) return false;
  const int L = f[2];
  const uint16_t got = static_cast<uint16_t>(f[L + 4] | (f[L + 5] << 8));
  return got == checksum(f);
}

inline void applyMask(uint8_t* bytes, size_t n, int mask) {
  if (mask < 0) return;
  for (size_t i = 0; i < n; ++i) bytes[i] ^= static_cast<uint8_t>(mask);
}

}  // namespace frame
