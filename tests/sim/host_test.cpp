// The simulated host bridge: scan list, connecting, IsConnected following the link, replies
// delivered synchronously or by the radio thread (split and merged), latency, the trace, link
// drop and restore, and the module restart seen from the host.
#include <mutex>

#include <gtest/gtest.h>

#include "hosts/sim/SimHost.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::SimHost;

namespace {

// Collects what the host delivers, as the link would receive it.
struct Receiver {
  std::mutex m;
  std::vector<Bytes> deliveries;
  // The target lambda holds a pointer to this Receiver, so the Receiver must stay in place while
  // the host can still deliver. It takes the mutex because in radio-thread mode the call comes
  // from another thread than the one reading the results.
  void attach(SimHost& host) {
    host.setDeliveryTarget([this](const uint8_t* b, int n) {
      std::lock_guard<std::mutex> lock(m);
      // Copying each call into its own vector keeps the delivery boundaries, which the split,
      // merge and one-per-frame checks depend on.
      deliveries.emplace_back(b, b + n);
    });
  }
  Bytes all() {
    std::lock_guard<std::mutex> lock(m);
    Bytes out;
    for (auto& d : deliveries) out.insert(out.end(), d.begin(), d.end());
    return out;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return deliveries.size();
  }
};

class HostTest : public ClockTest {};

// Masks the whole frame before cutting it, as the app's side does. With 20-byte pieces a 9-byte
// read goes out in one call, while a 45-byte frame would go as 20, 20 and 5.
void sendFrame(SimHost& host, const Bytes& frame, int mask) {
  const Bytes air = masked(frame, mask);
  for (size_t off = 0; off < air.size(); off += frame::kPieceSize)
    host.SendMessage(air.data() + off, static_cast<int>(std::min<size_t>(frame::kPieceSize, air.size() - off)));
}

TEST_F(HostTest, ScanListsVehiclesInRangeAndConnectLinksTheChosenOne) {
  SimHost host;
  host.addVehicle("Vorda-01");
  host.addVehicle("H2 City");
  EXPECT_EQ(host.GetScanBleList(), "") << "nothing found before a scan";
  EXPECT_TRUE(host.initBluetooth());
  host.BeginScanBLE();
  // Names are joined with '*' in the order the vehicles were added, and ConnectBLE takes a
  // position in that order, so index 1 below is "H2 City".
  EXPECT_EQ(host.GetScanBleList(), "Vorda-01*H2 City");
  host.addVehicle("K8-0101");
  EXPECT_EQ(host.GetScanBleList(), "Vorda-01*H2 City*K8-0101");
  host.FinshScanBLE();

  EXPECT_FALSE(host.IsConnected());
  host.ConnectBLE(7);
  EXPECT_FALSE(host.IsConnected()) << "an index beyond the list connects nothing";
  host.setConnectDelayMs(400);
  host.ConnectBLE(1);
  EXPECT_FALSE(host.IsConnected());
  // Nothing is pumped between the advance and the check, so the connection has to complete from
  // the clock alone.
  clock.advanceMs(400);
  EXPECT_TRUE(host.IsConnected());
  ASSERT_NE(host.linkedVehicle(), nullptr);
  EXPECT_EQ(host.linkedVehicle()->name(), "H2 City");

  // Connecting by name to a vehicle that comes into range later.
  SimHost other;
  // The wanted name is set before such a vehicle exists. Adding it is enough to link, with no scan
  // and no ConnectBLE.
  other.SetDefaultConn("E9 Pro");
  EXPECT_FALSE(other.IsConnected());
  other.addVehicle("E9 Pro");
  EXPECT_TRUE(other.IsConnected());
  EXPECT_EQ(other.linkedVehicle()->appType(), 2);
}

TEST_F(HostTest, SynchronousDeliveryAtFrameBoundariesWithLatency) {
  SimHost host;
  Receiver rx;
  rx.attach(host);
  auto& v = host.addVehicle("Vorda-01");
  host.BeginScanBLE();
  host.ConnectBLE(0);
  host.setLatencyMs(30);

  // The two bytes before the checksum are the register and the byte count: 0x22 is register 34,
  // and 2 bytes are wanted. The checksum is NOT of the sum from the third byte on, low byte first:
  // 03+0A+01+22+02 = 0x32, giving CD FF. The reply's 50 00 is 80, also low byte first.
  sendFrame(host, hex("55 AA 03 0A 01 22 02 CD FF"), v.linkMask());
  sendFrame(host, hex("55 AA 03 0A 01 74 02 7B FF"), v.linkMask());
  EXPECT_EQ(host.pump(), 0) << "not due yet";
  EXPECT_EQ(host.pendingReplies(), 2);
  // The clock stood still between the two requests, so both replies fall due at the same moment
  // and one pump must still deliver them separately.
  clock.advanceMs(30);
  EXPECT_EQ(host.pump(), 2);
  ASSERT_EQ(rx.deliveries.size(), 2u) << "one delivery per frame";
  EXPECT_EQ(hexOf(masked(rx.deliveries[0], v.linkMask())), "55 AA 04 0D 01 22 50 00 7B FF");
  EXPECT_EQ(hexOf(masked(rx.deliveries[1], v.linkMask())), "55 AA 04 0D 01 74 10 27 42 FF");
  EXPECT_EQ(host.pump(), 0);
}

TEST_F(HostTest, TraceShowsEveryFrameUnmaskedInBothDirections) {
  SimHost host;
  Receiver rx;
  rx.attach(host);
  auto& v = host.addVehicle("H2 City");
  std::vector<std::string> written;
  host.setTraceWriter([&](const std::string& l) { written.push_back(l); });
  host.ConnectBLE(0);
  sendFrame(host, hex("55 AA 03 20 61 22 02 57 FF"), v.linkMask());
  // This frame draws no answer, which is why three lines are expected and not four. The reply to
  // the first frame is traced although the test never pumps, so tracing happens before delivery.
  sendFrame(host, hex("55 AA 04 20 03 F0 8A 02 5C FE"), v.linkMask());
  const std::vector<std::string> expected = {
      "app->veh 55 AA 03 20 61 22 02 57 FF",
      "veh->app 55 AA 04 23 61 22 50 00 05 FF",
      "app->veh 55 AA 04 20 03 F0 8A 02 5C FE",
  };
  EXPECT_EQ(host.traceLines(), expected);
  EXPECT_EQ(written, expected);
  auto frames = host.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1].dir, sim::Direction::VehicleToApp);
  EXPECT_EQ(frames[1].vehicle, "H2 City");
  host.clearTrace();
  EXPECT_TRUE(host.traceLines().empty());
}

TEST_F(HostTest, ALongRunKeepsTheNewestFramesWithinTheTraceBudget) {
  SimHost host;
  Receiver rx;
  rx.attach(host);
  auto& v = host.addVehicle("H2 City");
  host.ConnectBLE(0);
  // Reads of changing addresses, so the last frames can be told apart; well past the budget.
  const int reads = 20000;
  for (int i = 0; i < reads; ++i) {
    // The modulo keeps the address within one byte. The last round, i = 19999, reads address 199,
    // the value checked at the end.
    Bytes f = {0x55, 0xAA, 0x03, 0x20, 0x61, static_cast<uint8_t>(i % 200), 0x02};
    unsigned sum = 0;
    // Starts at index 2 because the 55 AA prefix is not part of the checksum. For address 0x22 the
    // sum is 0xA8 and the trailer 57 FF, as in the trace test.
    for (size_t k = 2; k < f.size(); ++k) sum += f[k];
    sum = ~sum & 0xFFFF;
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(static_cast<uint8_t>(sum >> 8));
    sendFrame(host, f, v.linkMask());
  }
  EXPECT_LE(host.traceBytes(), SimHost::kTraceBudgetBytes);
  const std::vector<sim::TracedFrame> frames = host.frames();
  ASSERT_GT(frames.size(), 1000u) << "a useful tail is kept";
  // Each read adds a request and a reply, so an untrimmed trace would hold 40000 frames.
  ASSERT_LT(frames.size(), static_cast<size_t>(2 * reads)) << "older frames are dropped";
  // The newest are the last read and its reply, in order.
  EXPECT_EQ(frames.back().dir, sim::Direction::VehicleToApp);
  const sim::TracedFrame& lastRead = frames[frames.size() - 2];
  EXPECT_EQ(lastRead.dir, sim::Direction::AppToVehicle);
  ASSERT_GT(lastRead.bytes.size(), 5u);
  EXPECT_EQ(lastRead.bytes[5], (reads - 1) % 200);
  host.clearTrace();
  EXPECT_EQ(host.traceBytes(), 0u);
}

TEST_F(HostTest, RadioThreadSplitsAndMergesButKeepsEveryByteInOrder) {
  Receiver rx;
  Bytes expected;
  {
    // The inner scope destroys the host before the deliveries are walked below without the mutex,
    // and the receiver outlives it.
    SimHost host(SimHost::Mode::RadioThread, 42);
    rx.attach(host);
    auto& v = host.addVehicle("Vorda-01");
    host.ConnectBLE(0);
    host.setLatencyMs(20);
    for (int i = 0; i < 20; ++i) {
      const uint8_t reg = static_cast<uint8_t>(20 + i);
      v.setMainReg(reg, static_cast<int16_t>(1000 + i));
      sendFrame(host, makeFrame(0x0A, 0x01, reg, {4}), v.linkMask());
      // The read covers two registers, so the reply also carries the one after reg. Its value must
      // be taken now, since the next round overwrites it with 1000 + i + 1.
      const int16_t next = v.mainReg(reg + 1);
      Bytes r = makeFrame(0x0D, 0x01, reg,
                          {static_cast<uint8_t>((1000 + i) & 0xFF), static_cast<uint8_t>((1000 + i) >> 8),
                           static_cast<uint8_t>(next & 0xFF), static_cast<uint8_t>((next >> 8) & 0xFF)});
      expected.insert(expected.end(), r.begin(), r.end());
    }
    clock.advanceMs(10);
    EXPECT_EQ(rx.count(), 0u) << "latency holds the replies back";
    clock.advanceMs(10);
    clock.settle();
    EXPECT_EQ(hexOf(masked(rx.all(), v.linkMask())), hexOf(expected));
  }
  // Every reply is a 12-byte frame. A delivery that ends inside a frame splits it; one that holds
  // a frame boundary strictly inside merges two.
  bool split = false, merged = false;
  size_t end = 0;
  for (auto& d : rx.deliveries) {
    const size_t begin = end;
    end += d.size();
    if (end % 12 != 0) split = true;
    // The left side is the first frame boundary after begin. Bytes 7 to 24 give 12 < 24, a merge;
    // bytes 0 to 12 give 12 < 12, a single whole frame.
    if ((begin / 12 + 1) * 12 < end) merged = true;
  }
  EXPECT_TRUE(split);
  EXPECT_TRUE(merged);
}

TEST_F(HostTest, LinkDropLosesRepliesInFlightAndRestoreBringsItBack) {
  SimHost host;
  Receiver rx;
  rx.attach(host);
  auto& v = host.addVehicle("Vorda-01");
  host.ConnectBLE(0);
  const Bytes req = hex("55 AA 03 0A 01 22 02 CD FF");
  // Even with no latency set, the reply waits in the host until a pump, which leaves room to drop
  // the link first.
  sendFrame(host, req, v.linkMask());
  host.dropLink();
  EXPECT_FALSE(host.IsConnected());
  EXPECT_EQ(host.pump(), 0) << "the reply in flight is lost";
  sendFrame(host, req, v.linkMask());
  EXPECT_EQ(host.pump(), 0) << "nothing reaches a dropped vehicle";

  host.restoreLink();
  EXPECT_TRUE(host.IsConnected());
  sendFrame(host, req, v.linkMask());
  // Exactly one: neither the reply lost in flight nor the request sent while down is made up after
  // the restore.
  EXPECT_EQ(host.pump(), 1);
  ASSERT_EQ(rx.count(), 1u);

  // The vehicle itself can drop too (scripting on the vehicle); the host follows.
  v.dropLink();
  EXPECT_FALSE(host.IsConnected());
  v.restoreLink();
  EXPECT_TRUE(host.IsConnected());
}

TEST_F(HostTest, ModuleAnnounceDropsTheLinkUntilTheModuleIsBack) {
  for (auto mode : {SimHost::Mode::Synchronous, SimHost::Mode::RadioThread}) {
    SCOPED_TRACE(mode == SimHost::Mode::Synchronous ? "synchronous" : "radio thread");
    Receiver rx;
    SimHost host(mode, 7);
    rx.attach(host);
    auto& v = host.addVehicle("H2 City");
    v.setModuleRestartMs(3000);
    host.ConnectBLE(0);
    // The payload is the announced image size, low byte first: 128 bytes. The answer is held back
    // until the module returns.
    sendFrame(host, makeFrame(0x21, 7, 0, {0x80, 0, 0, 0}), v.linkMask());
    EXPECT_FALSE(host.IsConnected());
    // 29 steps of 100 ms stop at 2900, one step short of the 3000 ms restart.
    for (int t = 0; t < 29; ++t) clock.advanceMs(100);
    host.pump();
    EXPECT_FALSE(host.IsConnected());
    EXPECT_EQ(rx.count(), 0u);
    clock.advanceMs(100);
    EXPECT_TRUE(host.IsConnected());
    // Synchronous mode delivers through the pump and radio mode through its thread, so both calls
    // are made and the same checks serve either mode. Reading all bytes joined makes the result
    // independent of how the thread cuts them.
    host.pump();
    clock.settle();
    EXPECT_EQ(hexOf(masked(rx.all(), v.linkMask())), hexOf(makeFrame(0x0E, 7, 0, {})));
  }
}

TEST_F(HostTest, VibrationsAreRecorded) {
  SimHost host;
  const int64_t pattern[4] = {0, 200, 100, 200};
  host.vibrateWithPattern(pattern, -1);
  ASSERT_EQ(host.vibrations().size(), 1u);
  // Checking the last element shows that the recorded pattern reaches its end.
  EXPECT_EQ(host.vibrations()[0][3], 200);
}

}  // namespace
