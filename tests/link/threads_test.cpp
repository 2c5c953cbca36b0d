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

// Frames from the frame thread and from a worker thread share one sender: on the air every frame
// is whole (no piece of another frame between its pieces) and each thread's frames keep their
// order, and neither caller waits for the pauses.
TEST_F(LinkThreadsTest, FramesFromTwoThreadsGoOutWholeAndInOrder) {
  hooks.useDevice("P7KWexal");  // unmasked: the stream on the air is the frames themselves
  constexpr int kWorkerFrames = 12;
  constexpr int kFrames = 240;
  std::atomic<bool> workerDone{false};
  clock.reserveParticipant();
  std::thread worker([&] {
    engine::ManualClock::Participant p(clock, true);
    for (int i = 0; i < kWorkerFrames; ++i) {
      const Bytes payload(30, static_cast<uint8_t>(i));  // 38 bytes: two pieces
      link->SendFramePack(0x0A, 30, 8, static_cast<unsigned char>(i), payload.data());
      clock.sleepMs(40);  // shorter than the frame's own pieces: frames queue up
    }
    workerDone = true;
  });
  for (int i = 0; i < kFrames; ++i) {
    link->SendReadCmdWithAddr2(i % 200, 2);  // one short frame per frame
    clock.advanceUs(16667);
  }
  worker.join();
  clock.advanceMs(2000);

  const Bytes air = bridge.sentBytes();
  std::vector<int> workerOrder;
  std::vector<int> frameOrder;
  size_t off = 0;
  while (off < air.size()) {
    ASSERT_GE(air.size() - off, 8u);
    ASSERT_EQ(air[off], 0x55) << "at " << off;
    const size_t len = air[off + 2] + 6u;
    ASSERT_LE(off + len, air.size());
    ASSERT_TRUE(frame::verify(air.data() + off)) << "a frame cut by another at " << off;
    (air[off + 4] == 8 ? workerOrder : frameOrder).push_back(air[off + 5]);
    off += len;
  }
  std::vector<int> expectedWorker(kWorkerFrames);
  for (int i = 0; i < kWorkerFrames; ++i) expectedWorker[static_cast<size_t>(i)] = i;
  EXPECT_EQ(workerOrder, expectedWorker);
  ASSERT_EQ(frameOrder.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) EXPECT_EQ(frameOrder[static_cast<size_t>(i)], i % 200) << "frame " << i;
  EXPECT_TRUE(workerDone.load());
}

}  // namespace
}  // namespace linktest
