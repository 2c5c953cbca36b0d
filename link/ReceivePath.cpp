// Receive path: unmask, append to the window, cut complete frames off its front. Runs on the
// thread the host delivers bytes on; nothing here allocates.
#include <algorithm>
#include <cstring>

#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"

namespace {
constexpr int kMaxCounted = Bluetooth::kWindowSize - 1;  // the last slot only takes dropped bytes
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
}  // namespace

// The identification a delivery works with (no UI: family 1, no flags).
inline Bluetooth::RecvView Bluetooth::recvViewOf(LinkHooks* h) {
  const uint32_t id = h != nullptr ? h->identification() : ident::pack(1, ModelFlags{});
  return {h, id, ident::appType(id), linkmask::maskForIdentification(id)};
}

Bluetooth::RecvView Bluetooth::currentRecvView() { return recvViewOf(hooks()); }

void Bluetooth::ReadMsg(const uint8_t* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  // One look at the identification for the whole delivery: the mask and the parser use it.
  const RecvView view = recvViewOf(hooks());
  // Feed at most what the window can still count, so that a long delivery (or one arriving
  // behind a partial frame) is not cut short by the window: after cutting, the window holds at
  // most one partial frame, so there is always room.
  // The bytes are unmasked on their way into the window: one pass, and the host's array is
  // left as it was (the staging copy of the array is this pass).
  if (n <= kMaxCounted - _recvCount) {  // the usual delivery: it fits behind what is there
    appendToWindow(bytes, n, view.mask);
    cutFrames(view);
    return;
  }
  while (n > 0) {
    const int room = std::max(1, kMaxCounted - _recvCount);
    const int piece = std::min({n, kWindowSize, room});
    appendToWindow(bytes, piece, view.mask);
    cutFrames(view);
    bytes += piece;
    n -= piece;
  }
}

void Bluetooth::pushRecvDataToSlideWindow(unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return;
  const int mask = currentRecvView().mask;
  if (mask >= 0) {
    const auto m = static_cast<uint8_t>(mask);
    for (int i = 0; i < length; ++i) data[i] ^= m;
  }
  appendToWindow(data, length, -1);
}

inline void Bluetooth::appendToWindow(const unsigned char* data, int length, int mask) {
  // Counted bytes in one pass; every byte past the count lands in the last slot in turn, so the
  // slot ends up holding the last of them. (A per-byte loop with the count in the object reloads
  // it through the char pointer on every byte: it was the receive path's hottest line.)
  const int count = _recvCount;
  const int counted = std::min(length, kMaxCounted - count);
  const auto m = static_cast<uint8_t>(mask >= 0 ? mask : 0);  // unmasked: XOR with 0
  copyBytes(_recvWindow + count, data, counted, kEveryByte * m);
  _recvCount = count + counted;
  if (counted < length) _recvWindow[kMaxCounted] = static_cast<uint8_t>(data[length - 1] ^ m);
}

int Bluetooth::combiningFrame() { return cutFrames(currentRecvView()); }

inline int Bluetooth::cutFrames(const RecvView& view) {
  int accepted = 0;
  // Frames are cut at a moving start and the rest is moved down once at the end: moving the
  // tail after every frame made a long delivery cost the square of its frame count.
  const int count = _recvCount;
  int start = 0;
  while (start < count) {
    const uint8_t* w = _recvWindow + start;
    const int valid = count - start;
    if (w[0] != frame::kSync0 || (valid >= 2 && w[1] != frame::kSync1)) {
      ++start;
      continue;
    }
    // A lone 0x55, or the sync pair without its length yet: the next delivery decides.
    if (valid < 3) break;
    const int frameLen = w[2] + frame::kOverhead;
    if (valid < frameLen) break;
    if (parseFrameAs(_recvWindow + start, view) != 0) ++accepted;
    // The claimed length is consumed whatever the parser said: a false sync inside other data
    // costs exactly that much and scanning goes on behind it.
    start += frameLen;
  }
  if (start > 0) {
    const int left = count - start;
    copyBytes(_recvWindow, _recvWindow + start, left, 0);
    // Consumed bytes do not linger behind the count.
    zeroBytes(_recvWindow + left, start);
    _recvCount = left;
  }
  return accepted > 0 ? 1 : 0;
}
