// Native threads that call the host are attached to the VM for their calls and detached at their end.
#include "bridge/JniTestSupport.h"

namespace {
using namespace jnitest;

TEST_F(JniBridgeTest, NativeThreadsAreAttachedForTheirCalls) {
  JniHostBridge bridge(gVm, kFull);
  bridge.BeginScanBLE();
  EXPECT_EQ(full.getString("lastThread"), "main");
  full.takeCalls();

  // Two threads one after the other, as the frame thread and the upload worker take turns: the
  // second is attached afresh after the first has ended (and been detached).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bool connected = false;
    std::string list;
    std::string javaThread;
    std::thread worker([&] {
      const uint8_t bytes[] = {0x01, static_cast<uint8_t>(round)};
      bridge.SendMessage(bytes, 2);
      connected = bridge.IsConnected();
      list = bridge.GetScanBleList();
    });
    worker.join();
    EXPECT_TRUE(connected);
    EXPECT_EQ(list, "Ninebot-S2*Kart-01");
    EXPECT_EQ(full.getString("lastThread"), "RideDeck native");
    EXPECT_EQ(full.liveThreadsNamed("RideDeck native"), 0) << "the ended thread was not detached";
    EXPECT_EQ(full.takeCalls(),
              (Lines{"GetInstance()", "SendMessage([01 0" + std::to_string(round) + "], 2)",
                     "GetInstance()", "IsConnected()", "GetScanBleList()"}));
  }
  EXPECT_EQ(logs.take(), Lines{});
}

}  // namespace
