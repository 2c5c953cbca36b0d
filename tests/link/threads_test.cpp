// The receive path on its own thread while the frame thread reads the map and dispatches: run
// under ThreadSanitizer (RD_TSAN) this shows every hand-off is an atomic cell.
#include <thread>

#include "LinkTestDoubles.h"

namespace linktest {
namespace {

using LinkThreadsTest = LinkTest;

TEST_F(LinkThreadsTest, ReceiveThreadFeedsWhileTheFrameThreadReadsAndDispatches) {
  hooks.useDevice("H2");  // family 3: main replies also store acknowledgements
  constexpr int kRounds = 400;
  const uint8_t addresses[] = {26, 123, 240, 241, 244, 38};
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < kRounds; ++i) {
      Bytes stream;
      for (uint8_t a : addresses) {
        const Bytes f = masked(makeFrame(0x23, 0x01, a, a == 26 ? Bytes(16, 0) : regs({i, i + 1})), linkmask::kMaskD);
        stream.insert(stream.end(), f.begin(), f.end());
      }
      const Bytes ack = masked(makeFrame(0x0E, 8, 0, {}), linkmask::kMaskD);
      stream.insert(stream.end(), ack.begin(), ack.end());
      // Deliveries that cut frames in odd places.
      for (size_t off = 0; off < stream.size(); off += 7) {
        const size_t n = std::min<size_t>(7, stream.size() - off);
        link->ReadMsg(stream.data() + off, static_cast<int>(n));
      }
    }
    done = true;
  });
  int64_t sum = 0;
  int dispatches = 0;
  while (!done) {
    sum += link->getMapData(38) + link->getMapData(240, 241) + link->vehicleIdByte(0) + link->_ackTable[0].load();
    link->update(0.016f);
    link->setMapData(300, static_cast<short>(dispatches));
    ++dispatches;
  }
  receiver.join();
  link->update(0.016f);
  EXPECT_EQ(link->getMapData(38), kRounds - 1);
  EXPECT_EQ(link->getMapData(241), kRounds - 1);
  EXPECT_EQ(link->_ackTable[0].load(), 1);
  EXPECT_EQ(hooks.msgReceived.load(), kRounds * 7);
  EXPECT_FALSE(hooks.calls.empty());
  EXPECT_GE(sum, 0);
}

}  // namespace
}  // namespace linktest
