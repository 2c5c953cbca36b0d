#include "render/PngWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/Log.h"

namespace render {

namespace {

// ---- checksums ----

// CRC-32 of PNG chunks, eight bytes a step.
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

constexpr uint32_t kAdlerMod = 65521;

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

// ---- where the file goes ----

class Output {
 public:
  virtual ~Output() = default;
  virtual bool put(const uint8_t* p, size_t n) = 0;
  // Length, type, data, CRC of the type and data.
  bool chunk(const char type[4], const uint8_t* data, size_t n) {
    uint8_t head[8], tail[4];
    put32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    put32(tail, crc32(crc32(0, head + 4, 4), data, n));
    return put(head, 8) && (n == 0 || put(data, n)) && put(tail, 4);
  }
};

class MemoryOutput : public Output {
 public:
  explicit MemoryOutput(std::vector<uint8_t>& out) : out_(out) {}
  bool put(const uint8_t* p, size_t n) override {
    out_.insert(out_.end(), p, p + n);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
};

// ---- deflate: runs and literals, Huffman codes per block ----

constexpr int kLitLenCodes = 286, kDistCodes = 30, kLengthCodes = 19;
constexpr size_t kChunkBytes = 64 * 1024;
constexpr size_t kBlockTokens = 32 * 1024;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthCodes {
  uint8_t symbol[259];  // by match length: its code minus 257
  LengthCodes() {
    for (int s = 0; s < 29; ++s) {
      const int last = s == 28 ? 258 : kLengthBase[s + 1] - 1;
      for (int len = kLengthBase[s]; len <= std::min(last, 258); ++len) symbol[len] = static_cast<uint8_t>(s);
    }
  }
};
const LengthCodes kLengths;

// Code lengths of a Huffman code for `freq` (n symbols), none longer than `limit`; at least two
// symbols get a code, so that every decoder takes the code as complete.
void codeLengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  std::vector<uint32_t> f(freq, freq + n);
  int used = 0;
  for (int i = 0; i < n; ++i) used += f[i] > 0;
  for (int i = 0; i < n && used < 2; ++i)
    if (f[i] == 0) f[i] = 1, ++used;
  struct Node {
    uint64_t weight;
    int parent;
  };
  std::vector<int> order;
  std::vector<Node> nodes;
  for (;;) {
    order.clear();
    for (int i = 0; i < n; ++i)
      if (f[i] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return f[a] < f[b]; });
    // Two queues: the leaves in order of weight, and the merged nodes, which come out in order.
    const int leaves = static_cast<int>(order.size());
    nodes.assign(size_t(2 * leaves - 1), {0, -1});
    for (int i = 0; i < leaves; ++i) nodes[size_t(i)].weight = f[size_t(order[size_t(i)])];
    int nextLeaf = 0, nextMerged = leaves, made = leaves;
    auto take = [&]() {
      if (nextLeaf < leaves && (nextMerged >= made || nodes[size_t(nextLeaf)].weight <= nodes[size_t(nextMerged)].weight))
        return nextLeaf++;
      return nextMerged++;
    };
    while (made < 2 * leaves - 1) {
      const int a = take(), b = take();
      nodes[size_t(made)].weight = nodes[size_t(a)].weight + nodes[size_t(b)].weight;
      nodes[size_t(a)].parent = nodes[size_t(b)].parent = made;
      ++made;
    }
    // Depths from the root down: a parent always comes after its children.
    std::vector<int> depth(nodes.size(), 0);
    int deepest = 0;
    for (int i = made - 2; i >= 0; --i) {
      depth[size_t(i)] = depth[size_t(nodes[size_t(i)].parent)] + 1;
      deepest = std::max(deepest, depth[size_t(i)]);
    }
    if (deepest <= limit) {
      std::fill(lens, lens + n, 0);
      for (int i = 0; i < leaves; ++i) lens[order[size_t(i)]] = static_cast<uint8_t>(depth[size_t(i)]);
      return;
    }
    // Too deep: flatten the counts and build again.
    for (uint32_t& v : f)
      if (v > 0) v = (v >> 1) | 1;
  }
}

// Canonical codes, bit-reversed for writing least significant bit first.
void canonicalCodes(const uint8_t* lens, int n, uint16_t* codes) {
  int count[16] = {}, next[16] = {};
  for (int i = 0; i < n; ++i) ++count[lens[i]];
  count[0] = 0;
  for (int b = 1, code = 0; b < 16; ++b) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int len = lens[i];
    if (len == 0) continue;
    uint32_t c = static_cast<uint32_t>(next[len]++), r = 0;
    for (int k = 0; k < len; ++k) r = (r << 1) | ((c >> k) & 1);
    codes[i] = static_cast<uint16_t>(r);
  }
}

// Adler-32 of the zlib stream, a row at a time. With SSE2, sixteen bytes a step: their sum (psadbw),
// their sum weighted by how many of the chunk's sums each still enters (pmaddwd), and the sum of
// the sums so far; elsewhere byte by byte.
class Adler {
 public:
  void add(const uint8_t* p, size_t n) {
#if defined(__SSE2__)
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
  // n zero bytes: each adds s1 to s2 and nothing to s1.
  void zeros(size_t n) { s2_ = static_cast<uint32_t>((s2_ + uint64_t(n % kAdlerMod) * s1_) % kAdlerMod); }
  uint32_t value() const { return s2_ << 16 | s1_; }

 private:
#if defined(__SSE2__)
  static uint64_t lanes(__m128i v) {
    uint32_t l[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(l), v);
    return uint64_t(l[0]) + l[1] + l[2] + l[3];
  }
#endif
  uint32_t s1_ = 1, s2_ = 0;
};

// How many of the n bytes at a equal those at b, eight at a time.
size_t commonLength(const uint8_t* a, const uint8_t* b, size_t n) {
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
size_t runOf(const uint8_t* p, size_t n, uint8_t b) {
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

// A pixel word read from B, G, R, A bytes, as if read from R, G, B, A.
inline uint32_t swapRedBlue(uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) return (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
  return (v & 0x00FF00FFu) | (v >> 16 & 0xFF00u) | (v & 0xFF00u) << 16;
}

// "Sub": each byte minus the same channel of the pixel to its left, four lanes in a word. RGB
// rows (Step 3) store a word every three bytes, the next store overwriting the spare byte, so `out`
// needs one byte of room past the row.
template <int Step, bool Bgra>
void subRow(const uint8_t* p, uint8_t* out, int w) {
  // Two pixels a step in one 64-bit word, each byte less the byte four before it.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  uint64_t left = 0;  // the pixel before, in the word's upper half
  int x = 0;
#if defined(__SSE2__)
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

int distanceSymbol(uint32_t d, uint32_t* extraBits, uint32_t* extraValue) {
  static constexpr uint16_t kBase[kDistCodes] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                 33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  int s = kDistCodes - 1;
  while (s > 0 && kBase[s] > d) --s;
  *extraBits = s < 4 ? 0 : static_cast<uint32_t>(s / 2 - 1);
  *extraValue = d - kBase[s];
  return s;
}

class Encoder {
 public:
  explicit Encoder(Output& out) : out_(out) {}

  bool encode(const PixelView& f);

 private:
  // Bits, least significant first, into the chunk being filled (at most 32 at a time).
  void bits(uint32_t v, int n) {
    acc_ |= uint64_t(v) << fill_;
    fill_ += n;
    if (fill_ >= 32) {
      wordOut(static_cast<uint32_t>(acc_));
      acc_ >>= 32;
      fill_ -= 32;
    }
  }
  void wordOut(uint32_t w) {
    const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    std::memcpy(chunk_.data() + chunkFill_, b, 4);
    chunkFill_ += 4;
    if (chunkFill_ >= kChunkBytes) flushChunk();
  }
  void alignToByte() {
    while (fill_ > 0) {
      const uint8_t b = static_cast<uint8_t>(acc_);
      bytes(&b, 1);
      acc_ >>= 8;
      fill_ = std::max(fill_ - 8, 0);
    }
    acc_ = 0;
  }
  void bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      chunk_[chunkFill_++] = p[i];
      if (chunkFill_ >= kChunkBytes) flushChunk();
    }
  }
  void flushChunk() {
    if (chunkFill_ > 0 && ok_) ok_ = out_.chunk("IDAT", chunk_.data(), chunkFill_);
    chunkFill_ = 0;
  }

  void literal(uint8_t b) {
    tokens_[count_++] = b;
    ++litFreq_[b];
  }
  // `n` (at least 3) bytes that repeat those `distance` back, as matches of at most 258.
  void match(size_t n, uint32_t distance, int distSymbol) {
    while (n > 0) {
      size_t len = std::min<size_t>(n, 258);
      if (n - len > 0 && n - len < 3) len = n - 3;  // leave enough for one more match
      tokens_[count_++] = static_cast<uint32_t>(len) << 16 | distance;
      ++litFreq_[257 + kLengths.symbol[len]];
      ++distFreq_[distSymbol];
      n -= len;
    }
  }
  // The filtered bytes of a row (its filter byte first), as literals, runs of the byte before
  // and matches with the row above (`above`: its filtered bytes; null for the first row).
  void row(const uint8_t* p, const uint8_t* above, size_t n);
  void block(bool final);

  Output& out_;
  bool ok_ = true;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kChunkBytes + 8);
  size_t chunkFill_ = 0;
  uint64_t acc_ = 0;
  int fill_ = 0;
  // A byte, or length << 16 | distance; room for a block and a whole row more, so that a row
  // never checks for room.
  // Kept by the thread between frames: a fresh one each shot came and went through the allocator
  // at a size where it moves the heap.
  std::vector<uint32_t>& tokens_ = tokenStore();
  static std::vector<uint32_t>& tokenStore() {
    thread_local std::vector<uint32_t> store;
    return store;
  }
  size_t count_ = 0;
  uint32_t litFreq_[kLitLenCodes] = {}, distFreq_[kDistCodes] = {};
  bool started_ = false;
  uint8_t last_ = 0;  // the last byte of the rows so far
  uint32_t rowDistance_ = 0;  // from a byte to the same one in the row above
  int rowDistSymbol_ = 0;
  uint32_t rowExtraBits_ = 0, rowExtraValue_ = 0;
  Adler adler_;
};

void Encoder::row(const uint8_t* p, const uint8_t* above, size_t n) {
  adler_.add(p, n);
  size_t i = 0;
  if (!started_) literal(p[i++]), started_ = true;  // the stream's first byte has nothing before it
  while (i < n) {
    const size_t r = runOf(p + i, n - i, i > 0 ? p[i - 1] : last_);
    const size_t m = above ? commonLength(p + i, above + i, n - i) : 0;
    size_t len;
    if (r >= 3 && r >= m) {
      match(len = r, 1, 0);
    } else if (m >= 3) {
      match(len = m, rowDistance_, rowDistSymbol_);
    } else {
      // Literals up to where a run or a match of three could start, byte by byte (kept in
      // locals: the counts and tokens are members a store could otherwise alias).
      uint32_t* const first = tokens_.data() + count_;
      uint32_t* t = first;
      uint32_t* const freq = litFreq_;
      *t++ = p[i], ++freq[p[i]], ++i;
#if defined(__SSE2__)
      // Sixteen places at a time: where three bytes repeat the one before them, or the row above.
      while (i + 18 <= n) {
        auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
        auto eq = [](__m128i a, __m128i b) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))); };
        const __m128i here = load(p + i), next = load(p + i + 1), next2 = load(p + i + 2);
        unsigned stop = eq(here, load(p + i - 1)) & eq(next, here) & eq(next2, next);
        if (above) stop |= eq(here, load(above + i)) & eq(next, load(above + i + 1)) & eq(next2, load(above + i + 2));
        const int k = stop ? std::countr_zero(stop) : 16;
        for (int j = 0; j < k; ++j) {
          const uint8_t c = p[i + size_t(j)];
          *t++ = c, ++freq[c];
        }
        i += size_t(k);
        if (k < 16) break;
      }
      if (i + 18 <= n) {
        count_ += static_cast<size_t>(t - first);
        continue;
      }
#endif
      while (i + 3 <= n) {
        const uint8_t b = p[i - 1], c = p[i];
        if (c == b && p[i + 1] == b && p[i + 2] == b) break;
        if (above && c == above[i] && p[i + 1] == above[i + 1] && p[i + 2] == above[i + 2]) break;
        *t++ = c, ++freq[c], ++i;
      }
      count_ += static_cast<size_t>(t - first);
      continue;
    }
    i += len;
  }
  last_ = p[n - 1];
  if (count_ >= kBlockTokens) block(false);
}

void Encoder::block(bool final) {
  litFreq_[256] = 1;  // end of block
  uint8_t litLens[kLitLenCodes], distLens[kDistCodes];
  codeLengths(litFreq_, kLitLenCodes, 15, litLens);
  codeLengths(distFreq_, kDistCodes, 15, distLens);
  int nlit = kLitLenCodes, ndist = kDistCodes;
  while (nlit > 257 && litLens[nlit - 1] == 0) --nlit;
  while (ndist > 1 && distLens[ndist - 1] == 0) --ndist;

  // The code lengths, themselves run-length coded: 16 repeats the last length 3-6 times, 17 and
  // 18 give 3-10 and 11-138 zeros.
  uint8_t all[kLitLenCodes + kDistCodes];
  std::memcpy(all, litLens, size_t(nlit));
  std::memcpy(all + nlit, distLens, size_t(ndist));
  const int total = nlit + ndist;
  struct Rle {
    uint8_t symbol, extra;
  };
  std::vector<Rle> rle;
  uint32_t clFreq[kLengthCodes] = {};
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int r = 1;
    while (i + r < total && all[i + r] == v) ++r;
    int left = r;
    if (v == 0) {
      while (left >= 11) {
        const int k = std::min(left, 138);
        rle.push_back({18, uint8_t(k - 11)}), left -= k;
      }
      if (left >= 3) rle.push_back({17, uint8_t(left - 3)}), left = 0;
    } else {
      rle.push_back({v, 0}), --left;
      while (left >= 3) {
        const int k = std::min(left, 6);
        rle.push_back({16, uint8_t(k - 3)}), left -= k;
      }
    }
    for (; left > 0; --left) rle.push_back({v, 0});
    i += r;
  }
  for (const Rle& e : rle) ++clFreq[e.symbol];
  uint8_t clLens[kLengthCodes];
  codeLengths(clFreq, kLengthCodes, 7, clLens);
  int ncl = kLengthCodes;
  while (ncl > 4 && clLens[kLengthOrder[ncl - 1]] == 0) --ncl;

  uint16_t litCodes[kLitLenCodes] = {}, distCodes[kDistCodes] = {}, clCodes[kLengthCodes] = {};
  canonicalCodes(litLens, kLitLenCodes, litCodes);
  canonicalCodes(distLens, kDistCodes, distCodes);
  canonicalCodes(clLens, kLengthCodes, clCodes);

  bits(final ? 1 : 0, 1);
  bits(2, 2);  // dynamic Huffman codes
  bits(uint32_t(nlit - 257), 5);
  bits(uint32_t(ndist - 1), 5);
  bits(uint32_t(ncl - 4), 4);
  for (int i = 0; i < ncl; ++i) bits(clLens[kLengthOrder[i]], 3);
  for (const Rle& e : rle) {
    bits(clCodes[e.symbol], clLens[e.symbol]);
    if (e.symbol == 16) bits(e.extra, 2);
    else if (e.symbol == 17) bits(e.extra, 3);
    else if (e.symbol == 18) bits(e.extra, 7);
  }
  // The two distances in use: one byte back (runs) and one row back.
  const uint32_t runCode = distCodes[0], runBits = distLens[0];
  const uint32_t rowCode = uint32_t(distCodes[rowDistSymbol_]) | rowExtraValue_ << distLens[rowDistSymbol_];
  const uint32_t rowBits = distLens[rowDistSymbol_] + rowExtraBits_;
  // Each length's code and extra bits in one word: code | extra << code length, and the count.
  uint32_t lengthWord[259] = {}, lengthBits[259] = {};
  for (int len = 3; len <= 258; ++len) {
    const int sym = kLengths.symbol[len];
    lengthWord[len] = uint32_t(litCodes[257 + sym]) | uint32_t(len - kLengthBase[sym]) << litLens[257 + sym];
    lengthBits[len] = litLens[257 + sym] + kLengthExtra[sym];
  }
  // The hot loop keeps the bit buffer in registers: stores into the chunk may alias any member.
  uint64_t acc = acc_;
  int fill = fill_;
  auto put = [&](uint32_t v, uint32_t n) {
    acc |= uint64_t(v) << fill;
    fill += static_cast<int>(n);
    if (fill >= 32) {
      wordOut(static_cast<uint32_t>(acc));
      acc >>= 32;
      fill -= 32;
    }
  };
  uint32_t litWord[256];  // code | length << 16, one load a literal
  for (int b = 0; b < 256; ++b) litWord[b] = uint32_t(litCodes[b]) | uint32_t(litLens[b]) << 16;
  tokens_[count_] = ~0u;  // past the last token: never a literal
  for (size_t k = 0; k < count_; ++k) {
    const uint32_t t = tokens_[k];
    if (t < 256) {
      const uint32_t a = litWord[t];
      if (const uint32_t u = tokens_[k + 1]; u < 256) {
        // Two literals in one write: each code is at most 15 bits.
        const uint32_t b = litWord[u];
        put((a & 0xFFFF) | (b & 0xFFFF) << (a >> 16), (a >> 16) + (b >> 16));
        ++k;
      } else {
        put(a & 0xFFFF, a >> 16);
      }
      continue;
    }
    const uint32_t len = t >> 16;
    put(lengthWord[len], lengthBits[len]);
    if ((t & 0xFFFF) == 1) put(runCode, runBits);
    else put(rowCode, rowBits);
  }
  acc_ = acc, fill_ = fill;
  bits(litCodes[256], litLens[256]);
  count_ = 0;
  std::fill(std::begin(litFreq_), std::end(litFreq_), 0);
  std::fill(std::begin(distFreq_), std::end(distFreq_), 0);
}

bool Encoder::encode(const PixelView& f) {
  const int w = f.width, h = f.height;
  const size_t pixelBytes = size_t(w) * 4;
  // Opaque frames go out as RGB: a quarter fewer bytes to filter and code.
  bool opaque = f.opaque;
  if (!opaque) {
    // Two pixels a word: every alpha byte is 255 when the AND of all words has them so.
    uint64_t all = ~uint64_t(0);
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = f.data + size_t(y) * f.stride;
      size_t x = 0;
      for (; x + 8 <= pixelBytes; x += 8) {
        uint64_t v;
        std::memcpy(&v, p + x, 8);
        all &= v;
      }
      for (; x < pixelBytes; x += 4) {
        uint32_t v;
        std::memcpy(&v, p + x, 4);
        all &= v | uint64_t(v) << 32;
      }
    }
    uint8_t lanesOfAll[8];
    std::memcpy(lanesOfAll, &all, 8);
    opaque = (lanesOfAll[3] & lanesOfAll[7]) == 255;
  }
  const size_t channels = opaque ? 3 : 4;
  const size_t rowBytes = size_t(w) * channels;
  const bool bgra = f.order == PixelOrder::Bgra;

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  uint8_t ihdr[13];
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = 8;                         // bits per channel
  ihdr[9] = opaque ? 2 : 6;            // RGB or RGBA
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, the one filter method, no interlace
  if (!out_.put(kSignature, 8) || !out_.chunk("IHDR", ihdr, sizeof ihdr)) return false;

  const uint8_t zlibHead[2] = {0x78, 0x01};  // deflate, 32 KiB window, no dictionary
  bytes(zlibHead, 2);
  rowDistance_ = static_cast<uint32_t>(rowBytes + 1);
  if (tokens_.size() < kBlockTokens + rowBytes + 2) tokens_.resize(kBlockTokens + rowBytes + 2);
  rowDistSymbol_ = distanceSymbol(rowDistance_, &rowExtraBits_, &rowExtraValue_);
  // Two filtered rows: this one, and the one above it for matches.
  // Each with a spare byte for the last word of an RGB row.
  const size_t rowStride = rowBytes + 2;
  thread_local std::vector<uint8_t> rows;
  rows.assign(2 * rowStride, 0);
  uint8_t* cur = rows.data();
  uint8_t* above = nullptr;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    uint8_t* o = cur;
    if (y > 0 && std::memcmp(p, p - f.stride, pixelBytes) == 0) {
      // "Up": every byte is its own difference from the row above, zero: the filter byte, then
      // one zero and a run of the rest, with no scan of the row.
      *o = 2;
      std::memset(o + 1, 0, rowBytes);
      const uint8_t head[1] = {2};
      adler_.add(head, 1);
      adler_.zeros(rowBytes);
      literal(2);
      literal(0);
      if (rowBytes > 3) match(rowBytes - 1, 1, 0);
      else for (size_t k = 1; k < rowBytes; ++k) literal(0);
      last_ = 0;
      if (count_ >= kBlockTokens) block(false);
      above = cur;
      cur = cur == rows.data() ? rows.data() + rowStride : rows.data();
      continue;
    } else {
      *o = 1;
      if (opaque) bgra ? subRow<3, true>(p, o + 1, w) : subRow<3, false>(p, o + 1, w);
      else bgra ? subRow<4, true>(p, o + 1, w) : subRow<4, false>(p, o + 1, w);
    }
    row(cur, above, rowBytes + 1);
    above = cur;
    cur = cur == rows.data() ? rows.data() + rowStride : rows.data();
  }
  block(true);
  alignToByte();
  uint8_t adler[4];
  put32(adler, adler_.value());
  bytes(adler, 4);
  flushChunk();
  return ok_ && out_.chunk("IEND", nullptr, 0);
}

}  // namespace

bool encodePng(const PixelView& frame, std::vector<uint8_t>& out) {
  out.clear();
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0) return false;
  MemoryOutput o(out);
  return Encoder(o).encode(frame);
}

bool writePngFile(const std::string& path, const PixelView& frame) {
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0) {
    engine::log("render: can't write %s: empty frame", path.c_str());
    return false;
  }
  // The folder is made once: a run writes all its shots into one.
  thread_local std::string madeFolder;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != madeFolder) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    madeFolder = parent;
  }
  // The file is made whole in memory and written in one call: each system call on a file costs
  // about as much as coding a tenth of a frame here. The buffer stays for the next shot unless a
  // frame of noise made it large.
  thread_local std::vector<uint8_t> file;
  MemoryOutput o(file);
  file.clear();
  const bool encoded = Encoder(o).encode(frame);
  auto openFile = [&] { return encoded ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1; };
  int fd = openFile();
  if (fd < 0 && encoded && errno == ENOENT && !parent.empty()) {
    // The folder went since the last shot: make it again.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    fd = openFile();
  }
  bool written = fd >= 0;
  for (size_t done = 0; written && done < file.size();) {
    const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (file.capacity() > (1u << 20)) std::vector<uint8_t>().swap(file);
  if (!written || !closed) {
    engine::log("render: can't write %s: %s", path.c_str(), encoded ? std::strerror(errno) : "not encoded");
    if (fd >= 0) ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace render
