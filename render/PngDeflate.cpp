#include "render/PngDeflate.h"

#include <vector>

namespace render::png {

namespace {

constexpr int kDistCodes = 30, kLengthCodes = 19;
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint16_t kDistBase[kDistCodes] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

int distanceSymbol(uint32_t d) {
  int s = kDistCodes - 1;
  while (s > 0 && kDistBase[s] > d) --s;
  return s;
}
uint32_t distanceExtraBits(int s) { return s < 4 ? 0 : static_cast<uint32_t>(s / 2 - 1); }

// Code lengths of a Huffman code for `freq` (n symbols), none longer than `limit`; at least two
// symbols get a code, so that every decoder takes the code as complete.
void codeLengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  std::vector<uint32_t> f(freq, freq + n);
  int used = 0;
  for (int i = 0; i < n; ++i) used += f[size_t(i)] > 0;
  for (int i = 0; i < n && used < 2; ++i)
    if (f[size_t(i)] == 0) f[size_t(i)] = 1, ++used;
  struct Node {
    uint64_t weight;
    int parent;
  };
  std::vector<int> order;
  std::vector<Node> nodes;
  std::vector<int> depth;
  for (;;) {
    order.clear();
    for (int i = 0; i < n; ++i)
      if (f[size_t(i)] > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return f[size_t(a)] < f[size_t(b)]; });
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
    depth.assign(nodes.size(), 0);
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

}  // namespace

LengthTable::LengthTable() {
  for (int s = 0; s < 29; ++s) {
    const int last = s == 28 ? kMaxMatch : kLengthBase[s + 1] - 1;
    for (int len = kLengthBase[s]; len <= last; ++len) {
      symbol[len] = static_cast<uint8_t>(s);
      extraBits[len] = kLengthExtra[s];
      extraValue[len] = static_cast<uint16_t>(len - kLengthBase[s]);
    }
  }
}
const LengthTable kLengths;

void DeflateCode::begin(const Counts& sample, uint32_t rowDistance, BitWriter& w) {
  // Every literal and length keeps a code: the sample's counts weigh far more than the one each
  // symbol is given, so the symbols it saw keep their short codes.
  uint32_t litFreq[kLitLenCodes], distFreq[kDistCodes] = {};
  for (int s = 0; s < kLitLenCodes; ++s) litFreq[s] = sample.litLen[s] * 16 + 1;
  const int rowSymbol = distanceSymbol(rowDistance);
  distFreq[0] = sample.runs + 1;
  distFreq[rowSymbol] += sample.rowMatches + 1;
  uint8_t litLens[kLitLenCodes], distLens[kDistCodes];
  codeLengths(litFreq, kLitLenCodes, 15, litLens);
  codeLengths(distFreq, kDistCodes, 15, distLens);
  int nlit = kLitLenCodes, ndist = kDistCodes;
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
  Rle rle[kLitLenCodes + kDistCodes];
  int nrle = 0;
  uint32_t clFreq[kLengthCodes] = {};
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int r = 1;
    while (i + r < total && all[i + r] == v) ++r;
    int left = r;
    if (v == 0) {
      while (left >= 11) {
        const int k = std::min(left, 138);
        rle[nrle++] = {18, uint8_t(k - 11)}, left -= k;
      }
      if (left >= 3) rle[nrle++] = {17, uint8_t(left - 3)}, left = 0;
    } else {
      rle[nrle++] = {v, 0}, --left;
      while (left >= 3) {
        const int k = std::min(left, 6);
        rle[nrle++] = {16, uint8_t(k - 3)}, left -= k;
      }
    }
    for (; left > 0; --left) rle[nrle++] = {v, 0};
    i += r;
  }
  for (int k = 0; k < nrle; ++k) ++clFreq[rle[k].symbol];
  uint8_t clLens[kLengthCodes];
  codeLengths(clFreq, kLengthCodes, 7, clLens);
  int ncl = kLengthCodes;
  while (ncl > 4 && clLens[kLengthOrder[ncl - 1]] == 0) --ncl;

  uint16_t litCodes[kLitLenCodes] = {}, distCodes[kDistCodes] = {}, clCodes[kLengthCodes] = {};
  canonicalCodes(litLens, kLitLenCodes, litCodes);
  canonicalCodes(distLens, kDistCodes, distCodes);
  canonicalCodes(clLens, kLengthCodes, clCodes);

  w.put(1, 1);  // the final block
  w.put(2, 2);  // dynamic Huffman codes
  w.put(uint32_t(nlit - 257), 5);
  w.put(uint32_t(ndist - 1), 5);
  w.put(uint32_t(ncl - 4), 4);
  w.flush();
  for (int i = 0; i < ncl; ++i) w.put(clLens[kLengthOrder[i]], 3), w.flush();
  for (int k = 0; k < nrle; ++k) {
    const Rle& e = rle[k];
    w.put(clCodes[e.symbol], clLens[e.symbol]);
    if (e.symbol == 16) w.put(e.extra, 2);
    else if (e.symbol == 17) w.put(e.extra, 3);
    else if (e.symbol == 18) w.put(e.extra, 7);
    w.flush();
  }

  for (int b = 0; b < 256; ++b) lit_[b] = uint32_t(litCodes[b]) | uint32_t(litLens[b]) << 16;
  eob_ = {litCodes[kEndOfBlock], litLens[kEndOfBlock]};
  // A match as one word: length code, its extra bits, distance code, its extra bits.
  const uint32_t rowExtraBits = distanceExtraBits(rowSymbol), rowExtra = rowDistance - kDistBase[rowSymbol];
  const Word runDist{distCodes[0], distLens[0]};
  const Word rowDist{uint64_t(distCodes[rowSymbol]) | uint64_t(rowExtra) << distLens[rowSymbol], distLens[rowSymbol] + rowExtraBits};
  for (int len = 3; len <= kMaxMatch; ++len) {
    const int sym = 257 + kLengths.symbol[len];
    const uint64_t lenBits = uint64_t(litCodes[sym]) | uint32_t(kLengths.extraValue[len]) << litLens[sym];
    const uint32_t lenN = litLens[sym] + kLengths.extraBits[len];
    run_[len] = {lenBits | runDist.bits << lenN, lenN + runDist.n};
    row_[len] = {lenBits | rowDist.bits << lenN, lenN + rowDist.n};
  }
}

}  // namespace render::png
