// Frame layout shared by both ends of the link:
//   55 AA | L | T | C | A | payload (L-2 bytes) | checksum lo | checksum hi
// L counts the bytes from offset 4 to the end of the payload (payload length + 2).
// The checksum is the bitwise NOT of the 16-bit sum of the bytes at offsets 2 .. L+3.
// A frame is L + 6 bytes long. Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

constexpr uint8_t kSync0 = 0x55;
constexpr uint8_t kSync1 = 0xAA;
constexpr int kHeaderSize = 6;        // 55 AA L T C A
constexpr int kOverhead = 6;          // frame length = L + 6
constexpr int kMaxPayload = 253;      // L fits one byte
constexpr int kMaxFrame = kMaxPayload + 2 + kOverhead;
constexpr int kPieceSize = 20;        // the radio takes at most 20 bytes per write

// Checksum of a frame whose bytes 0..L+3 are filled (L at offset 2).
inline uint16_t checksum(const uint8_t* f) {
  const int L = f[2];
  uint16_t sum = 0;
  for (int i = 2; i <= L + 3; ++i) sum = static_cast<uint16_t>(sum + f[i]);
  return static_cast<uint16_t>(~sum);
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
