// The PNG writer's deflate: one block whose Huffman code is chosen before the frame is coded (from
// a sample of its rows), so that the rows are tokenised and written out in the same pass, with no
// token buffer and no second pass over the frame.
//
// Tokens are literals, runs of the byte before (distance 1) and matches with the same bytes of the
// filtered row above (distance: a row). No other search: interface frames hardly have other
// matches that the filters leave, and a search is where deflate's time goes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/PngSimd.h"

namespace render::png {

constexpr int kLitLenCodes = 286;  // 256 literals, the end of a block, 29 lengths
constexpr int kEndOfBlock = 256;
constexpr int kMaxMatch = 258;

// Bits, least significant first, into memory that the caller keeps at least 8 bytes ahead of
// pos(). Bits go out in whole bytes at flush(), eight bytes stored at once.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out = nullptr) : out_(out) {}
  // v has no bits at or above n. At most 56 bits between two flushes.
  void put(uint64_t v, unsigned n) {
    acc_ |= v << fill_;
    fill_ += n;
  }
  void flush() {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_, &acc_, 8);
    } else {
      for (int k = 0; k < 8; ++k) out_[k] = static_cast<uint8_t>(acc_ >> (8 * k));
    }
    out_ += fill_ >> 3;
    acc_ >>= fill_ & ~7u;
    fill_ &= 7;
  }
  // Pads to a whole byte; returns where the next byte goes.
  uint8_t* finish() {
    flush();
    if (fill_ > 0) ++out_;
    acc_ = 0, fill_ = 0;
    return out_;
  }
  uint8_t* pos() const { return out_; }
  // The buffer moved (it grew): the same offset in the new one.
  void moveTo(uint8_t* p) { out_ = p; }

 private:
  uint8_t* out_;
  uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

// Length symbols (minus 257) and extra bits of each match length 3..258.
struct LengthTable {
  uint8_t symbol[kMaxMatch + 1];
  uint8_t extraBits[kMaxMatch + 1];
  uint16_t extraValue[kMaxMatch + 1];
  LengthTable();
};
extern const LengthTable kLengths;

// Calls f(len) for pieces of 3..258 bytes that make up a match of n >= 3 bytes.
template <class F>
inline void matchPieces(size_t n, F&& f) {
  while (n > 0) {
    size_t len = std::min<size_t>(n, kMaxMatch);
    if (n - len > 0 && n - len < 3) len = n - 3;  // leave enough for one more piece
    f(len);
    n -= len;
  }
}

// Symbol counts of a sample of the frame.
struct Counts {
  uint32_t litLen[kLitLenCodes] = {};
  uint32_t runs = 0, rowMatches = 0;
};

class CountingSink {
 public:
  explicit CountingSink(Counts& c) : c_(c) {}
  void literals(const uint8_t* p, size_t k) {
    for (size_t j = 0; j < k; ++j) ++c_.litLen[p[j]];
  }
  void match(size_t n, bool rowAbove) {
    matchPieces(n, [&](size_t len) {
      ++c_.litLen[257 + kLengths.symbol[len]];
      ++(rowAbove ? c_.rowMatches : c_.runs);
    });
  }

 private:
  Counts& c_;
};

// The code of a block: each literal and each whole match (length and distance) as one word.
class DeflateCode {
 public:
  // Chooses a code for `sample` in which every literal and length has a code (the frame may hold
  // what the sample did not), and writes the header of the one, final, block. `rowDistance` is
  // the distance of a match with the row above (its bytes and filter byte).
  void begin(const Counts& sample, uint32_t rowDistance, BitWriter& w);

  struct Word {
    uint64_t bits;  // code bits, then extra bits (a match: up to 44)
    uint32_t n;
  };
  // Literal b: code | length << 16 (a code is at most 15 bits).
  uint32_t literal(uint8_t b) const { return lit_[b]; }
  const Word& run(size_t len) const { return run_[len]; }
  const Word& rowMatch(size_t len) const { return row_[len]; }
  Word endOfBlock() const { return eob_; }

 private:
  uint32_t lit_[256] = {};
  Word run_[kMaxMatch + 1] = {}, row_[kMaxMatch + 1] = {};
  Word eob_{};
};

class EmittingSink {
 public:
  EmittingSink(const DeflateCode& code, BitWriter& w) : code_(code), w_(w) {}
  void literals(const uint8_t* p, size_t k) {
    size_t j = 0;
    // Three literals a write: 45 bits at most, with at most 7 left from the flush before.
    for (; j + 3 <= k; j += 3) {
      const uint32_t a = code_.literal(p[j]), b = code_.literal(p[j + 1]), c = code_.literal(p[j + 2]);
      const uint32_t la = a >> 16, lb = b >> 16;
      w_.put(uint64_t(a & 0xFFFF) | uint64_t(b & 0xFFFF) << la | uint64_t(c & 0xFFFF) << (la + lb), la + lb + (c >> 16));
      w_.flush();
    }
    for (; j < k; ++j) {
      const uint32_t a = code_.literal(p[j]);
      w_.put(a & 0xFFFF, a >> 16);
    }
    w_.flush();
  }
  void match(size_t n, bool rowAbove) {
    matchPieces(n, [&](size_t len) {
      const DeflateCode::Word& m = rowAbove ? code_.rowMatch(len) : code_.run(len);
      w_.put(m.bits, m.n);
      w_.flush();
    });
  }

 private:
  const DeflateCode& code_;
  BitWriter& w_;
};

// How many of the n bytes at a equal those at b, eight at a time.
inline size_t commonLength(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t r = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; r + 8 <= n; r += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + r, 8);
      std::memcpy(&y, b + r, 8);
      if (x != y) return r + static_cast<size_t>(std::countr_zero(x ^ y) >> 3);  // the first byte is the lowest
    }
  }
  while (r < n && a[r] == b[r]) ++r;
  return r;
}

// How many of the n bytes at p equal b.
inline size_t runOf(const uint8_t* p, size_t n, uint8_t b) {
  size_t r = 0;
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t same;
    std::memset(&same, b, 8);
    for (; r + 8 <= n; r += 8) {
      uint64_t w;
      std::memcpy(&w, p + r, 8);
      if (const uint64_t x = w ^ same; x != 0) return r + static_cast<size_t>(std::countr_zero(x) >> 3);
    }
  }
  while (r < n && p[r] == b) ++r;
  return r;
}

// The tokens of a filtered row p[i..n) into `sink`: runs of the byte before (`before` is the byte
// ahead of p[0], used when i is 0), matches with the filtered row above (`above`, null for none) and
// literals between them. The longer of a run and a match wins; three bytes make either.
template <class Sink>
inline void tokenizeRow(const uint8_t* p, const uint8_t* above, size_t n, size_t i, uint8_t before, Sink& sink) {
  while (i < n) {
    const size_t r = runOf(p + i, n - i, i > 0 ? p[i - 1] : before);
    const size_t m = above ? commonLength(p + i, above + i, n - i) : 0;
    if (r >= 3 && r >= m) {
      sink.match(r, false);
      i += r;
      continue;
    }
    if (m >= 3) {
      sink.match(m, true);
      i += m;
      continue;
    }
    // Literals up to where a run or a match of three could start.
    const size_t start = i++;
    bool stopped = false;
#if RD_PNG_SSE2
    // Sixteen places at a time: where three bytes repeat the one before them, or the row above.
    while (i + 18 <= n) {
      auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
      auto eq = [](__m128i a, __m128i b) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); };
      const __m128i here = load(p + i), next = load(p + i + 1), next2 = load(p + i + 2);
      unsigned stop = eq(here, load(p + i - 1)) & eq(next, here) & eq(next2, next);
      if (above) stop |= eq(here, load(above + i)) & eq(next, load(above + i + 1)) & eq(next2, load(above + i + 2));
      if (stop) {
        i += static_cast<size_t>(std::countr_zero(stop));
        stopped = true;
        break;
      }
      i += 16;
    }
#endif
    if (!stopped) {
      for (; i + 3 <= n; ++i) {
        const uint8_t b = p[i - 1], c = p[i];
        if (c == b && p[i + 1] == b && p[i + 2] == b) break;
        if (above && c == above[i] && p[i + 1] == above[i + 1] && p[i + 2] == above[i + 2]) break;
      }
      if (i + 3 > n) i = n;  // fewer than three left: nothing can start there
    }
    sink.literals(p + start, i - start);
  }
}

}  // namespace render::png
