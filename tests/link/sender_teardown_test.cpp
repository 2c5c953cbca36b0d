// Tearing the link down while its sender is in the middle of a queue: nothing is written after
// the stop, and every frame still queued or half written is accounted for, not left behind.
#include "LinkTestDoubles.h"

namespace linktest {
namespace {

using SenderTeardownTest = LinkTest;

TEST_F(SenderTeardownTest, FramesStillQueuedAtTeardownAreDroppedAndAccountedFor) {
  hooks.useDevice("P7KWexal");  // unmasked
  struct Case {
    const char* label;
    int longFrames;   // 136 bytes each: seven pieces, 50 ms after each
    int shortFrames;  // queued behind them
    size_t dropped;
  };
  const Case cases[] = {
      {"one long frame half written", 1, 0, 1},
      {"a long frame half written, more queued", 3, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (link == nullptr) link = Bluetooth::getInstance();
    ASSERT_NE(link, nullptr);
    bridge.pieces.clear();
    clearLog();
    const Bytes payload(128, 0x33);
    for (int i = 0; i < c.longFrames; ++i) link->SendFramePack(0x0A, 128, 8, static_cast<unsigned char>(i), payload.data());
    for (int i = 0; i < c.shortFrames; ++i) link->SendReadCmdWithAddr2(20, 2);
    ASSERT_EQ(bridge.pieces.size(), 1u) << "the first piece is out, the sender waits for its pause";

    Bluetooth::destroyInstanceForTests();  // no simulated time passes: the pause never ends
    link = nullptr;
    EXPECT_EQ(bridge.pieces.size(), 1u) << "nothing is written once the sender stops";
    EXPECT_EQ(countLog("link sender: " + std::to_string(c.dropped) + " queued frames dropped at teardown"), 1);
  }
}

}  // namespace
}  // namespace linktest
