// Short copies and zeroing for the receive window: the append of a delivery (unmasked on the way
// in) and the move of a partial frame to the window's front. Receive thread; no allocation.
#pragma once

#include <cstdint>
#include <cstring>

namespace windowbytes {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// The receive path's copies are short (a delivery is often 20 bytes, a remainder shorter than a
// frame), and the C library's memmove and memset, or a compiler-vectorised byte loop, spend
// more on choosing a path than on the bytes. Here: whole 16-byte chunks and one last chunk that
// overlaps the one before (8- and 4-byte pairs below 16 bytes). Every load of a chunk that
// writes may clobber is made before the writes.
struct Chunk {
  uint64_t lo, hi;
};
inline Chunk load16(const uint8_t* p) {
  Chunk c;
  std::memcpy(&c, p, sizeof c);
  return c;
}
inline void store16(uint8_t* p, Chunk c, uint64_t m) {
  c.lo ^= m;
  c.hi ^= m;
  std::memcpy(p, &c, sizeof c);
}
template <typename Word>
inline void pairCopy(uint8_t* to, const uint8_t* from, int n, uint64_t m) {
  Word a, b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - static_cast<int>(sizeof b), sizeof b);
  a ^= static_cast<Word>(m);
  b ^= static_cast<Word>(m);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - static_cast<int>(sizeof b), &b, sizeof b);
}

// to[i] = from[i] ^ m8's byte for n bytes. The ranges are apart, or to < from (moving down).
inline void copyBytes(uint8_t* to, const uint8_t* from, int n, uint64_t m8) {
  if (n >= 16) {
    const Chunk last = load16(from + n - 16);
    for (int i = 0; i + 16 <= n; i += 16) store16(to + i, load16(from + i), m8);
    store16(to + n - 16, last, m8);
  } else if (n >= 8) {
    pairCopy<uint64_t>(to, from, n, m8);
  } else if (n >= 4) {
    pairCopy<uint32_t>(to, from, n, m8);
  } else {
    for (int i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(from[i] ^ m8);
  }
}

// Zeroes n bytes: up to 64 with overlapping 16-byte stores (a short loop of them becomes a call
// to memset), longer spans through memset.
inline void zeroBytes(uint8_t* p, int n) {
  if (n > 64) {
    std::memset(p, 0, static_cast<size_t>(n));
    return;
  }
  const Chunk z{0, 0};
  if (n >= 16) {
    std::memcpy(p, &z, sizeof z);
    std::memcpy(p + n - 16, &z, sizeof z);
    if (n > 32) {
      std::memcpy(p + 16, &z, sizeof z);
      std::memcpy(p + n - 32, &z, sizeof z);
    }
  } else if (n >= 8) {
    std::memcpy(p, &z.lo, 8);
    std::memcpy(p + n - 8, &z.lo, 8);
  } else if (n >= 4) {
    const uint32_t z4 = 0;
    std::memcpy(p, &z4, 4);
    std::memcpy(p + n - 4, &z4, 4);
  } else {
    for (int i = 0; i < n; ++i) p[i] = 0;
  }
}

}  // namespace windowbytes
