// Receive path: unmask, append to the window, cut complete frames off its front. Runs on the
// thread the host delivers bytes on; nothing here allocates.
#include <algorithm>
#include <cstring>

#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"

namespace {
// The mask of the vehicle the UI controller has classified (family 1, no flags, without a UI).
int currentMask() {
  LinkHooks* h = Bluetooth::hooks();
  if (h == nullptr) return linkmask::maskFor(1, ModelFlags{});
  return linkmask::maskFor(h->appType(), h->modelFlags());
}

constexpr int kMaxCounted = Bluetooth::kWindowSize - 1;  // the last slot only takes dropped bytes
}  // namespace

void Bluetooth::ReadMsg(const uint8_t* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  // Feed at most what the window can still count, so that a long delivery (or one arriving
  // behind a partial frame) is not cut short by the window: after combiningFrame() the window
  // holds at most one partial frame, so there is always room.
  while (n > 0) {
    const int room = std::max(1, kMaxCounted - _recvCount);
    const int piece = std::min({n, kWindowSize, room});
    std::memcpy(_stage, bytes, static_cast<size_t>(piece));
    pushRecvDataToSlideWindow(_stage, piece);
    combiningFrame();
    bytes += piece;
    n -= piece;
  }
}

void Bluetooth::pushRecvDataToSlideWindow(unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return;
  const int mask = currentMask();
  for (int i = 0; i < length; ++i) {
    if (mask >= 0) data[i] ^= static_cast<uint8_t>(mask);
    _recvWindow[_recvCount] = data[i];
    if (_recvCount < kMaxCounted) ++_recvCount;
  }
}

int Bluetooth::combiningFrame() {
  int accepted = 0;
  while (_recvCount > 0) {
    if (_recvWindow[0] != frame::kSync0 || (_recvCount >= 2 && _recvWindow[1] != frame::kSync1)) {
      std::memmove(_recvWindow, _recvWindow + 1, static_cast<size_t>(_recvCount - 1));
      --_recvCount;
      continue;
    }
    // A lone 0x55, or the sync pair without its length yet: the next delivery decides.
    if (_recvCount < 3) break;
    const int frameLen = _recvWindow[2] + frame::kOverhead;
    if (_recvCount < frameLen) break;
    if (ParseFrame(_recvWindow) != 0) ++accepted;
    // The claimed length is consumed whatever the parser said: a false sync inside other data
    // costs exactly that much and scanning goes on behind it.
    std::memset(_recvWindow, 0, static_cast<size_t>(frameLen));
    _recvCount -= frameLen;
    std::memmove(_recvWindow, _recvWindow + frameLen, static_cast<size_t>(_recvCount));
  }
  return accepted > 0 ? 1 : 0;
}
