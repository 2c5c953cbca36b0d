// The native callbacks the activity calls: ReadMsg and OnAccuracyChanged (TextEntered, the answer
// to askText, in text_and_files_test.cpp).
#include "bridge/JniTestSupport.h"

#include <climits>

namespace {
using namespace jnitest;

TEST_F(JniBridgeTest, ReadMsgDeliversTheBytesFromJavaInOrder) {
  JniHostBridge bridge(gVm, kFull);
  std::vector<uint8_t> big(2500);
  // The 2500 bytes exceed two staging buffers: 2 * 1024 = 2048, which leaves a last piece of 452.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> frame = {0x55, 0xAA, 0x02, 0x0A, 0x01, 0x14, 0x26, 0x00, 0x9A, 0xFF};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<size_t> pieces;  // sizes of the deliveries to the link
  } cases[] = {
      {"one frame", frame, {frame.size()}},
      {"one byte", {0x55}, {1}},
      {"exactly the staging size", std::vector<uint8_t>(1024, 0xA5), {1024}},
      {"longer than the staging buffer", big, {1024, 1024, 452}},
      {"empty array", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock must be released before receive() runs: the recorder takes the same mutex, on
      // this very thread, and std::mutex is not recursive, so holding it would deadlock.
      std::lock_guard<std::mutex> lock(delivered().mutex);
      delivered().chunks.clear();
    }
    full.receive("receive", c.bytes);
    std::lock_guard<std::mutex> lock(delivered().mutex);
    std::vector<size_t> sizes;
    std::vector<uint8_t> joined;
    for (const auto& chunk : delivered().chunks) {
      sizes.push_back(chunk.size());
      joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    // Sizes and joined bytes are checked apart: the first shows where the data was split, the
    // second that nothing was lost or reordered. An empty array causes no delivery at all.
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, c.bytes);
  }

  delivered().chunks.clear();
  // A null array must be ignored just like an empty one.
  full.receiveNull();
  EXPECT_TRUE(delivered().chunks.empty());
}

TEST_F(JniBridgeTest, ReadMsgRunsOnTheHostsOwnThread) {
  JniHostBridge bridge(gVm, kFull);
  full.receive("receiveOnThread", {0x55, 0xAA, 0x00});
  std::lock_guard<std::mutex> lock(delivered().mutex);
  // Fatal on purpose, as the next line reads the first thread entry.
  ASSERT_EQ(delivered().chunks, (std::vector<std::vector<uint8_t>>{{0x55, 0xAA, 0x00}}));
  EXPECT_NE(delivered().chunkThreads[0], std::this_thread::get_id());
}

TEST_F(JniBridgeTest, OnAccuracyChangedDeliversBothTiltValues) {
  JniHostBridge bridge(gVm, kFull);
  full.tilt(15, -15);
  full.tilt(0, 7);
  // The limits of jint show that neither value is narrowed.
  full.tilt(INT_MIN, INT_MAX);
  std::lock_guard<std::mutex> lock(delivered().mutex);
  EXPECT_EQ(delivered().tilts,
            (std::vector<std::pair<int, int>>{{15, -15}, {0, 7}, {INT_MIN, INT_MAX}}));
}

TEST_F(JniBridgeTest, ClassLackingCallbacksStillGetsTheOthers) {
  JavaDouble bare(kBare);
  logs.take();
  JniHostBridge bridge(gVm, kBare);
  // False means that not all callbacks were registered; the one the class does declare,
  // OnAccuracyChanged, still works, as the tilt below shows.
  EXPECT_FALSE(bridge.nativesRegistered());
  EXPECT_EQ(logs.take(), (Lines{"not find native ReadMsg", "not find native TextEntered"}));
  bare.tilt(-3, 4);
  std::lock_guard<std::mutex> lock(delivered().mutex);
  EXPECT_EQ(delivered().tilts, (std::vector<std::pair<int, int>>{{-3, 4}}));
}

}  // namespace
