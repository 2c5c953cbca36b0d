// Receive path: deliveries of any size become whole frames; noise and false syncs are skipped.
#include "LinkTestDoubles.h"

namespace linktest {
namespace {

class ReceivePathTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    hooks.useDevice("Ninebot");  // masked with mask C on the air
  }
  // Pushes bytes as the vehicle sends them, then cuts; returns combiningFrame's result.
  int push(const Bytes& unmaskedBytes) {
    Bytes onAir = masked(unmaskedBytes, mask());
    link->pushRecvDataToSlideWindow(onAir.data(), static_cast<int>(onAir.size()));
    return link->combiningFrame();
  }
  Bytes windowStart(int n) const { return Bytes(link->recvWindow(), link->recvWindow() + n); }
};

TEST_F(ReceivePathTest, FrameSplitOverThreeDeliveriesIsParsedOnceWhenComplete) {
  const Bytes f = makeFrame(0x0D, 0x01, 34, regs({87, 0, 0, 1200, 15000}));
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(push(Bytes(f.begin(), f.begin() + 2)), 0);
  EXPECT_EQ(push(Bytes(f.begin() + 2, f.begin() + 11)), 0);
  EXPECT_EQ(link->recvCount(), 11);
  EXPECT_EQ(link->getMapData(34), 0) << "nothing is filed before the frame is complete";
  EXPECT_EQ(push(Bytes(f.begin() + 11, f.end())), 1);
  EXPECT_EQ(link->recvCount(), 0);
  EXPECT_EQ(link->getMapData(34), 87);
  EXPECT_EQ(link->getMapData(38), 15000);
  EXPECT_EQ(countLog("ParseFrame"), 1);
}

TEST_F(ReceivePathTest, TwoAndAHalfFramesParseTwoAndKeepTheHalf) {
  const Bytes a = makeFrame(0x0D, 0x01, 20, regs({0x3130}));
  const Bytes b = makeFrame(0x0D, 0x01, 21, regs({0x3332}));
  const Bytes c = makeFrame(0x0D, 0x01, 22, regs({0x3534}));
  const Bytes half(c.begin(), c.begin() + 5);
  EXPECT_EQ(push(concat({a, b, half})), 1);
  EXPECT_EQ(link->getMapData(20), 0x3130);
  EXPECT_EQ(link->getMapData(21), 0x3332);
  EXPECT_EQ(link->getMapData(22), 0);
  EXPECT_EQ(hex(windowStart(link->recvCount())), hex(half)) << "the half frame waits at the window's start";
  EXPECT_EQ(push(Bytes(c.begin() + 5, c.end())), 1);
  EXPECT_EQ(link->getMapData(22), 0x3534);
}

TEST_F(ReceivePathTest, NoiseBeforeAFrameIsSkippedByteByByte) {
  const Bytes noise = {0x00, 0x55, 0x13, 0xAA, 0x55};  // includes a 0x55 not followed by 0xAA
  EXPECT_EQ(push(concat({noise, makeFrame(0x0D, 0x01, 27, regs({3}))})), 1);
  EXPECT_EQ(link->getMapData(27), 3);
  EXPECT_EQ(link->recvCount(), 0);
  EXPECT_EQ(countLog("ParseFrame"), 1) << "noise never reaches the parser";
}

TEST_F(ReceivePathTest, FalseSyncCostsExactlyItsClaimedLength) {
  // 55 AA with length 200 inside other data: the path waits for 206 bytes; a real frame hidden in
  // those bytes is swallowed with them, one right behind them is parsed.
  Bytes falseFrame(206, 0x00);
  falseFrame[0] = 0x55;
  falseFrame[1] = 0xAA;
  falseFrame[2] = 200;
  const Bytes hidden = makeFrame(0x0D, 0x01, 60, regs({111}));
  std::copy(hidden.begin(), hidden.end(), falseFrame.begin() + 50);
  EXPECT_EQ(push(Bytes(falseFrame.begin(), falseFrame.begin() + 205)), 0);
  EXPECT_EQ(link->recvCount(), 205) << "waits for the claimed 206 bytes";
  EXPECT_EQ(countLog("ParseFrame"), 0);
  EXPECT_EQ(push(concat({Bytes(falseFrame.begin() + 205, falseFrame.end()), makeFrame(0x0D, 0x01, 61, regs({222}))})), 1);
  EXPECT_EQ(countLog("CheckSum != recvCheck"), 1);
  EXPECT_EQ(link->getMapData(60), 0) << "the frame inside the false one is consumed with it";
  EXPECT_EQ(link->getMapData(61), 222);
  EXPECT_EQ(link->recvCount(), 0);
}

TEST_F(ReceivePathTest, ByteByByteDeliveriesFileEachFrameOnTheDeliveryThatCompletesIt) {
  // Through the host's entry, one byte per delivery: a good frame, a false sync that claims 12
  // bytes (its checksum fails), noise, and a good frame behind it. Each frame is cut on the very
  // delivery that brings its last byte, never before and never a delivery late; whatever stays
  // behind is exactly the bytes since the last cut.
  const Bytes a = makeFrame(0x0D, 0x01, 34, regs({87, 1200}));
  const Bytes falseSync = {0x55, 0xAA, 6, 0x0D, 0x01, 40, 1, 2, 3, 4, 0x00, 0x00};
  const Bytes noise = {0x13, 0x55, 0x00};
  const Bytes b = makeFrame(0x0D, 0x01, 36, regs({4321}));
  const Bytes stream = concat({a, falseSync, noise, b});
  const Bytes air = masked(stream, mask());
  const size_t aEnd = a.size(), falseEnd = aEnd + falseSync.size(), noiseEnd = falseEnd + noise.size();
  for (size_t i = 0; i < air.size(); ++i) {
    link->ReadMsg(air.data() + i, 1);
    const size_t got = i + 1;
    size_t expectedCount = got;
    if (got >= noiseEnd) expectedCount = got == air.size() ? 0 : got - noiseEnd;
    else if (got >= falseEnd) expectedCount = got == falseEnd + 2 ? 1 : 0;  // only the lone 0x55 waits
    else if (got >= aEnd) expectedCount = got - aEnd;
    ASSERT_EQ(link->recvCount(), static_cast<int>(expectedCount)) << "after byte " << got;
    ASSERT_EQ(link->getMapData(34), got >= aEnd ? 87 : 0) << "after byte " << got;
    ASSERT_EQ(link->getMapData(36), got == air.size() ? 4321 : 0) << "after byte " << got;
    ASSERT_EQ(countLog("CheckSum != recvCheck"), got >= falseEnd ? 1 : 0) << "after byte " << got;
  }
  EXPECT_EQ(link->getMapData(40), 0) << "the false frame files nothing";
  EXPECT_EQ(countLog("ParseFrame"), 3);
}

TEST_F(ReceivePathTest, BadChecksumIsConsumedAndRejected) {
  Bytes f = makeFrame(0x0D, 0x01, 34, regs({55}));
  f[f.size() - 1] ^= 0x01;
  EXPECT_EQ(push(f), 0);
  EXPECT_EQ(link->recvCount(), 0);
  EXPECT_EQ(link->getMapData(34), 0);
  EXPECT_EQ(countLog("CheckSum = "), 1);
  EXPECT_EQ(countLog("recvCheck = "), 1);
  EXPECT_EQ(hooks.msgReceived.load(), 0) << "a rejected frame is not a message";
  // A good frame behind a bad one in the same delivery still counts for the call.
  EXPECT_EQ(push(concat({f, makeFrame(0x0D, 0x01, 34, regs({56}))})), 1);
  EXPECT_EQ(link->getMapData(34), 56);
}

TEST_F(ReceivePathTest, LoneSyncByteAtTheEndWaitsForTheNextDelivery) {
  const Bytes f = makeFrame(0x0D, 0x01, 37, regs({900}));
  EXPECT_EQ(push(Bytes{0x55}), 0);
  EXPECT_EQ(link->recvCount(), 1) << "a lone 0x55 is kept";
  EXPECT_EQ(push(Bytes(f.begin() + 1, f.end())), 1);
  EXPECT_EQ(link->getMapData(37), 900);

  EXPECT_EQ(push(Bytes{0x55, 0xAA}), 0);
  EXPECT_EQ(link->recvCount(), 2) << "the sync pair waits for its length byte";
  EXPECT_EQ(push(Bytes(f.begin() + 2, f.end())), 1);
  EXPECT_EQ(countLog("ParseFrame"), 2);

  EXPECT_EQ(push(Bytes{0x55}), 0);
  EXPECT_EQ(push(Bytes{0x13}), 0);
  EXPECT_EQ(link->recvCount(), 0) << "0x55 0x13 is not a sync pair: both bytes go";
}

TEST_F(ReceivePathTest, WindowCountsAtMost1023BytesAndDropsTheRest) {
  Bytes fill(1030, 0x00);
  fill[1029] = 0x77;
  Bytes onAir = masked(fill, mask());
  link->pushRecvDataToSlideWindow(onAir.data(), static_cast<int>(onAir.size()));
  EXPECT_EQ(link->recvCount(), 1023);
  EXPECT_EQ(link->recvWindow()[1023], 0x77) << "the last slot receives the dropped bytes";
  EXPECT_EQ(onAir[0], 0x00) << "the caller's buffer is unmasked in place";
  EXPECT_EQ(link->combiningFrame(), 0);
  EXPECT_EQ(link->recvCount(), 0) << "no sync anywhere: everything is skipped";
}

TEST_F(ReceivePathTest, DeliveryLongerThanTheWindowLosesNothing) {
  // 150 frames of 10 bytes: the 1024-byte mark falls inside frame 102.
  Bytes stream;
  for (int i = 0; i < 150; ++i) {
    const Bytes f = makeFrame(0x0D, 0x01, static_cast<uint8_t>(i), regs({1000 + i}));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  deliver(stream);
  int missing = 0;
  for (int i = 0; i < 150; ++i) missing += link->getMapData(i) != 1000 + i;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(link->recvCount(), 0);
}

TEST_F(ReceivePathTest, DeliveryBehindAPartialFrameLosesNothing) {
  const Bytes first = makeFrame(0x0D, 0x01, 200, regs({7, 8, 9}));
  deliver(Bytes(first.begin(), first.begin() + 4));
  Bytes stream(first.begin() + 4, first.end());
  for (int i = 0; i <= 100; ++i) {
    const Bytes f = makeFrame(0x0D, 0x01, static_cast<uint8_t>(i), regs({i + 1}));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  ASSERT_LE(stream.size(), 1024u) << "one delivery the host may make";
  ASSERT_GT(stream.size() + 4, 1023u) << "but more than the window can take behind the partial frame";
  deliver(stream);
  EXPECT_EQ(link->getMapData(202), 9);
  EXPECT_EQ(link->getMapData(100), 101) << "the last frame of the delivery";
}

TEST_F(ReceivePathTest, MaskIsReadFromTheUiOncePerDelivery) {
  hooks.useDevice("E9");
  deliver(makeFrame(0x0D, 0x01, 34, regs({42})));
  EXPECT_EQ(link->getMapData(34), 42);
  // Bytes masked for another model are garbage to this one.
  const Bytes wrong = masked(makeFrame(0x0D, 0x01, 35, regs({43})), linkmask::kMaskB);
  link->ReadMsg(wrong.data(), static_cast<int>(wrong.size()));
  EXPECT_EQ(link->getMapData(35), 0);
}

TEST_F(ReceivePathTest, HostCallbackFeedsTheInstanceAndIsHarmlessWithoutOne) {
  const Bytes f = masked(makeFrame(0x0D, 0x01, 34, regs({61})), mask());
  rdDeliverReceivedBytes(f.data(), static_cast<int>(f.size()));
  EXPECT_EQ(link->getMapData(34), 61);
  Bluetooth::destroyInstanceForTests();
  rdDeliverReceivedBytes(f.data(), static_cast<int>(f.size()));  // no link: dropped
  rdDeliverReceivedBytes(nullptr, 5);
  link = Bluetooth::getInstance();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->getMapData(34), 0) << "a new link starts from a clear map";
}

TEST_F(ReceivePathTest, FrameTraceIsOffUnlessTurnedOn) {
  const Bytes f = makeFrame(0x0D, 0x01, 212, Bytes(26, 0x11));
  deliver(f);
  EXPECT_EQ(countLog("---recvBuffer"), 0) << "the dump would print the vehicle identity";
  Bluetooth::setFrameTrace(true);
  deliver(f);
  EXPECT_EQ(countLog("---recvBuffer"), static_cast<int>(f.size()));
  EXPECT_EQ(countLog("---recvBuffer0  55"), 1);
}

}  // namespace
}  // namespace linktest
