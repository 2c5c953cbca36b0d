// Receive path: unmask, append to the window, cut complete frames off its front. Runs on the
// thread the host delivers bytes on; nothing here allocates.
#include <algorithm>
#include <cstring>

#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"

namespace {
constexpr int kMaxCounted = Bluetooth::kWindowSize - 1;  // the last slot only takes dropped bytes
}  // namespace

Bluetooth::RecvView Bluetooth::currentRecvView() {
  // Family 1, no flags, without a UI.
  LinkHooks* h = hooks();
  if (h == nullptr) return {nullptr, 1, ModelFlags{}};
  return {h, h->appType(), h->modelFlags()};
}

void Bluetooth::ReadMsg(const uint8_t* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  // One look at the identification for the whole delivery: the mask and the parser use it.
  const RecvView view = currentRecvView();
  const int mask = linkmask::maskFor(view.appType, view.flags);
  // Feed at most what the window can still count, so that a long delivery (or one arriving
  // behind a partial frame) is not cut short by the window: after cutting, the window holds at
  // most one partial frame, so there is always room.
  // The bytes are unmasked on their way into the window: one pass, and the host's array is
  // left as it was (the staging copy of the array is this pass).
  while (n > 0) {
    const int room = std::max(1, kMaxCounted - _recvCount);
    const int piece = std::min({n, kWindowSize, room});
    appendToWindow(bytes, piece, mask);
    cutFrames(view);
    bytes += piece;
    n -= piece;
  }
}

void Bluetooth::pushRecvDataToSlideWindow(unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return;
  const RecvView view = currentRecvView();
  const int mask = linkmask::maskFor(view.appType, view.flags);
  if (mask >= 0) {
    const auto m = static_cast<uint8_t>(mask);
    for (int i = 0; i < length; ++i) data[i] ^= m;
  }
  appendToWindow(data, length, -1);
}

void Bluetooth::appendToWindow(const unsigned char* data, int length, int mask) {
  // Counted bytes in one pass; every byte past the count lands in the last slot in turn, so the
  // slot ends up holding the last of them. (A per-byte loop with the count in the object reloads
  // it through the char pointer on every byte: it was the receive path's hottest line.)
  const int counted = std::min(length, kMaxCounted - _recvCount);
  uint8_t* to = _recvWindow + _recvCount;
  if (mask >= 0) {
    const auto m = static_cast<uint8_t>(mask);
    for (int i = 0; i < counted; ++i) to[i] = static_cast<uint8_t>(data[i] ^ m);
  } else {
    std::memcpy(to, data, static_cast<size_t>(counted));
  }
  _recvCount += counted;
  if (counted < length) _recvWindow[kMaxCounted] = static_cast<uint8_t>(mask >= 0 ? data[length - 1] ^ mask : data[length - 1]);
}

int Bluetooth::combiningFrame() { return cutFrames(currentRecvView()); }

int Bluetooth::cutFrames(const RecvView& view) {
  int accepted = 0;
  // Frames are cut at a moving start and the rest is moved down once at the end: moving the
  // tail after every frame made a long delivery cost the square of its frame count.
  int start = 0;
  while (start < _recvCount) {
    const uint8_t* w = _recvWindow + start;
    const int valid = _recvCount - start;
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
    const int left = _recvCount - start;
    std::memmove(_recvWindow, _recvWindow + start, static_cast<size_t>(left));
    // Consumed bytes do not linger behind the count.
    std::memset(_recvWindow + left, 0, static_cast<size_t>(start));
    _recvCount = left;
  }
  return accepted > 0 ? 1 : 0;
}
