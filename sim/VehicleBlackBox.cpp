// The virtual vehicle's black box: the records it keeps and its answer to a black-box read.
#include "sim/VirtualVehicle.h"

#include "link/FrameCodec.h"
#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

void VirtualVehicle::handleBlackBoxLocked(uint8_t a, const uint8_t* p, int n) {
  if (n < 1 || p[0] < 4) return;
  // Pages start at 4 and span 256 words, with four words to a record: page 5 with a = 8 gives word
  // 264, record 66. The caller already holds mutex_.
  const int wordAddr = a + (p[0] - 4) * 256;
  const int index = wordAddr / 4;
  uint16_t words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // past the log: the end marker
  if (index >= 0 && index < static_cast<int>(blackBox_.size())) {
    const BlackBoxRecord& rec = blackBox_[index];
    words[0] = static_cast<uint16_t>(rec.time & 0xFFFF);
    words[1] = static_cast<uint16_t>(rec.time >> 16);
    words[2] = rec.code;
    words[3] = rec.value;
  }
  uint8_t out[9];
  // The page byte is echoed, then the four words follow, low byte first.
  out[0] = p[0];
  for (int i = 0; i < 4; ++i) {
    out[1 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    out[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
  // routeOf can't give nullptr here, because handleFrameLocked calls this only for a frame that
  // came in on the Main route.
  sendFrameLocked(routeOf(*profile_, Board::Main)->replyCode, kCmdBlackBox, a, out, 9);
}

// Appends, so record 0 is the oldest since the last clear.
void VirtualVehicle::addBlackBoxRecord(const BlackBoxRecord& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  blackBox_.push_back(r);
}
void VirtualVehicle::clearBlackBox() {
  std::lock_guard<std::mutex> lock(mutex_);
  blackBox_.clear();
}
int VirtualVehicle::blackBoxSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(blackBox_.size());
}

}  // namespace sim
