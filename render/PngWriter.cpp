#include "render/PngWriter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

class FileOutput : public Output {
 public:
  explicit FileOutput(std::FILE* f) : f_(f) {}
  bool put(const uint8_t* p, size_t n) override { return std::fwrite(p, 1, n, f_) == n; }

 private:
  std::FILE* f_;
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

class Encoder {
 public:
  explicit Encoder(Output& out) : out_(out) { tokens_.reserve(kBlockTokens + 300); }

  bool encode(const PixelView& f);

 private:
  // Bits, least significant first, into the chunk being filled.
  void bits(uint32_t v, int n) {
    acc_ |= uint64_t(v) << fill_;
    fill_ += n;
    if (fill_ >= 32) {
      const uint32_t w = static_cast<uint32_t>(acc_);
      const uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
      bytes(b, 4);
      acc_ >>= 32;
      fill_ -= 32;
    }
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
      if (chunkFill_ == kChunkBytes) flushChunk();
    }
  }
  void flushChunk() {
    if (chunkFill_ > 0 && ok_) ok_ = out_.chunk("IDAT", chunk_.data(), chunkFill_);
    chunkFill_ = 0;
  }

  void literal(uint8_t b) {
    tokens_.push_back(b);
    ++litFreq_[b];
    s1_ += b, s2_ += s1_;
    if (++pending_ == 5552) reduceAdler();
    last_ = b;
    haveLast_ = true;
  }
  // `n` more bytes equal to the last one.
  void run(size_t n) {
    reduceAdler();
    const uint64_t b = last_;
    s2_ = static_cast<uint32_t>((s2_ + (n % kAdlerMod) * s1_ + b * ((uint64_t(n) * (n + 1) / 2) % kAdlerMod)) % kAdlerMod);
    s1_ = static_cast<uint32_t>((s1_ + (n % kAdlerMod) * b) % kAdlerMod);
    while (n >= 3) {
      size_t len = std::min<size_t>(n, 258);
      if (n - len > 0 && n - len < 3) len = n - 3;  // leave a run the next match can take
      tokens_.push_back(static_cast<uint32_t>(len) << 16 | 1u);
      ++litFreq_[257 + kLengths.symbol[len]];
      ++distFreq_[0];
      n -= len;
    }
    for (; n > 0; --n) tokens_.push_back(last_), ++litFreq_[last_];
  }
  void reduceAdler() {
    s1_ %= kAdlerMod, s2_ %= kAdlerMod;
    pending_ = 0;
  }
  // The filtered bytes of a row, as literals and runs.
  void row(const uint8_t* p, size_t n);
  void block(bool final);

  Output& out_;
  bool ok_ = true;
  std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kChunkBytes);
  size_t chunkFill_ = 0;
  uint64_t acc_ = 0;
  int fill_ = 0;
  std::vector<uint32_t> tokens_;  // a byte, or length << 16 | distance
  uint32_t litFreq_[kLitLenCodes] = {}, distFreq_[kDistCodes] = {};
  uint32_t s1_ = 1, s2_ = 0, pending_ = 0;  // Adler-32 of the filtered bytes
  uint8_t last_ = 0;
  bool haveLast_ = false;
};

// How many of the n bytes at p equal b, eight at a time.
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

void Encoder::row(const uint8_t* p, size_t n) {
  size_t i = 0;
  if (!haveLast_ && n > 0) literal(p[i++]);
  while (i < n) {
    const size_t r = runOf(p + i, n - i, last_);
    if (r >= 3) {
      run(r);
      i += r;
    } else {
      const size_t end = i + std::max<size_t>(r, 1);
      for (; i < end; ++i) literal(p[i]);
    }
    if (tokens_.size() >= kBlockTokens) block(false);
  }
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
  for (const uint32_t t : tokens_) {
    if (t < 256) {
      bits(litCodes[t], litLens[t]);
      continue;
    }
    const uint32_t len = t >> 16;
    const int s = kLengths.symbol[len];
    bits(litCodes[257 + s], litLens[257 + s]);
    if (kLengthExtra[s]) bits(len - kLengthBase[s], kLengthExtra[s]);
    bits(distCodes[0], distLens[0]);  // distance 1: code 0, no extra bits
  }
  bits(litCodes[256], litLens[256]);
  tokens_.clear();
  std::fill(std::begin(litFreq_), std::end(litFreq_), 0);
  std::fill(std::begin(distFreq_), std::end(distFreq_), 0);
}

bool Encoder::encode(const PixelView& f) {
  const int w = f.width, h = f.height;
  const size_t pixelBytes = size_t(w) * 4;
  // Opaque frames go out as RGB: a quarter fewer bytes to filter and code.
  uint8_t alpha = 255;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    uint8_t a = 255;
    for (size_t x = 3; x < pixelBytes; x += 4) a &= p[x];
    alpha &= a;
  }
  const bool opaque = alpha == 255;
  const size_t channels = opaque ? 3 : 4;
  const size_t rowBytes = size_t(w) * channels;
  const int ri = f.order == PixelOrder::Rgba ? 0 : 2, bi = 2 - ri;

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
  std::vector<uint8_t> filtered(rowBytes + 1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    if (y > 0 && std::memcmp(p, p - f.stride, pixelBytes) == 0) {
      // "Up": every byte is its own difference from the row above, zero.
      literal(2);
      literal(0);
      run(rowBytes - 1);
      if (tokens_.size() >= kBlockTokens) block(false);
      continue;
    }
    // "Sub": each byte minus the same channel of the pixel to its left.
    uint8_t* o = filtered.data();
    *o++ = 1;
    if (opaque) {
      uint8_t pr = 0, pg = 0, pb = 0;
      for (int x = 0; x < w; ++x, p += 4, o += 3) {
        const uint8_t r = p[ri], g = p[1], b = p[bi];
        o[0] = static_cast<uint8_t>(r - pr), o[1] = static_cast<uint8_t>(g - pg), o[2] = static_cast<uint8_t>(b - pb);
        pr = r, pg = g, pb = b;
      }
    } else {
      uint8_t pr = 0, pg = 0, pb = 0, pa = 0;
      for (int x = 0; x < w; ++x, p += 4, o += 4) {
        const uint8_t r = p[ri], g = p[1], b = p[bi], a = p[3];
        o[0] = static_cast<uint8_t>(r - pr), o[1] = static_cast<uint8_t>(g - pg);
        o[2] = static_cast<uint8_t>(b - pb), o[3] = static_cast<uint8_t>(a - pa);
        pr = r, pg = g, pb = b, pa = a;
      }
    }
    row(filtered.data(), filtered.size());
  }
  block(true);
  alignToByte();
  reduceAdler();
  uint8_t adler[4];
  put32(adler, s2_ << 16 | s1_);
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
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    engine::log("render: can't write %s", path.c_str());
    return false;
  }
  FileOutput o(f);
  const bool written = Encoder(o).encode(frame);
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    engine::log("render: can't write %s", path.c_str());
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace render
