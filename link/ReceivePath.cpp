// Receive path: unmask, append to the window, and hand the window to the cutting loop
// (link/FrameParser.cpp) when its front frame may be complete. Runs on the thread the host
// delivers bytes on; nothing here allocates.
#include <algorithm>

#include "link/Bluetooth.h"
#include "link/LinkMask.h"
#include "link/WindowBytes.h"

namespace {
constexpr int kMaxCounted = Bluetooth::kWindowSize - 1;  // the last slot only takes dropped bytes

// The identification a delivery works with (no UI: family 1, no flags).
inline uint32_t identificationOf(LinkHooks* h) { return h != nullptr ? h->identification() : ident::pack(1, ModelFlags{}); }
}  // namespace

inline Bluetooth::RecvView Bluetooth::recvViewOf(LinkHooks* h) {
  const uint32_t id = identificationOf(h);
  return {h, id, ident::appType(id), linkmask::maskForIdentification(id)};
}

Bluetooth::RecvView Bluetooth::currentRecvView() { return recvViewOf(hooks()); }

void Bluetooth::adoptIdentification(uint32_t id) {
  _recvIdent = id;
  _recvAppType = ident::appType(id);
  _recvMask = linkmask::maskForIdentification(id);
  _recvMask8 = windowbytes::kEveryByte * static_cast<uint8_t>(_recvMask >= 0 ? _recvMask : 0);
}

void Bluetooth::ReadMsg(const uint8_t* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  // One look at the identification for the whole delivery: the mask and the parser use it. What
  // it gives (family, mask) is kept from the delivery before, since it changes only when the UI
  // classifies another name; the usual delivery compares one word.
  LinkHooks* h = hooks();
  const uint32_t id = identificationOf(h);
  if (id != _recvIdent) adoptIdentification(id);
  // The bytes are unmasked on their way into the window: one pass, and the host's array is
  // left as it was (the staging copy of the array is this pass).
  if (n <= kMaxCounted - _recvCount) {  // the usual delivery: it fits behind what is there
    const int at = _recvCount;
    appendToWindow(bytes, n, _recvMask8);
    // The front frame's header is in and it is still short of its length: nothing to cut (what
    // the cutting loop would find, without its look at the window).
    if (_recvCount < _recvFrontNeed) return;
    const FreshBytes fresh{bytes, at, _recvMask8};
    cutFrames({h, id, _recvAppType, _recvMask}, &fresh);
    return;
  }
  // Feed at most what the window can still count, so that a long delivery (or one arriving
  // behind a partial frame) is not cut short by the window: after cutting, the window holds at
  // most one partial frame, so there is always room.
  const RecvView view{h, id, _recvAppType, _recvMask};
  while (n > 0) {
    const int room = std::max(1, kMaxCounted - _recvCount);
    const int piece = std::min({n, kWindowSize, room});
    const FreshBytes fresh{bytes, _recvCount, _recvMask8};
    appendToWindow(bytes, piece, _recvMask8);
    cutFrames(view, &fresh);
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
  appendToWindow(data, length, 0);
}

inline void Bluetooth::appendToWindow(const unsigned char* data, int length, uint64_t mask8) {
  // Counted bytes in one pass; every byte past the count lands in the last slot in turn, so the
  // slot ends up holding the last of them. (A per-byte loop with the count in the object reloads
  // it through the char pointer on every byte: it was the receive path's hottest line.)
  const int count = _recvCount;
  const int counted = std::min(length, kMaxCounted - count);
  windowbytes::copyBytes(_recvWindow + count, data, counted, mask8);
  _recvCount = count + counted;
  if (counted < length) _recvWindow[kMaxCounted] = static_cast<uint8_t>(data[length - 1] ^ static_cast<uint8_t>(mask8));
}

int Bluetooth::combiningFrame() { return cutFrames(currentRecvView()); }
