// The firmware upload against the virtual vehicle in simulated time: image layouts per model,
// progress, packet-number wrap, time-outs and refusals, the failures of steps 1 and 3, the
// module restart, and the images that are refused before anything is sent.
#include <numeric>

#include "tests/update/UpdateFixture.h"

using namespace updatetest;

namespace {

class Upload : public UpdateFixture {};

uint32_t notSum(const Bytes& b) { return ~std::accumulate(b.begin(), b.end(), 0u); }
uint32_t le32(const std::vector<uint8_t>& p) {
  return p.size() < 4 ? 0 : static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void g5(sim::VirtualVehicle& v) { v.setG5Firmware(true); }
void kit(sim::VirtualVehicle& v) { v.setKartKit(true); }

struct PlainCase {
  const char* label;
  const char* name;
  void (*setup)(sim::VirtualVehicle&);
  bool kartKit;
  uint8_t target;
  uint32_t (*check)(const Bytes&);
};

uint32_t allOnes(const Bytes&) { return 0xFFFFFFFFu; }

// Images without header: eight packets for 1000 bytes, each padded to 128, progress in steps of
// the packet start.
TEST_F(Upload, ThousandByteImageWithoutHeaderGoesInEightPacketsPerModel) {
  const PlainCase cases[] = {
      {"family 3 main (masked by position)", "H2 City", nullptr, false, 0x20, notSum},
      {"G5 main (masked by packet and position)", "Vorda-01", g5, false, 0x0A, notSum},
      {"go-kart kit main (check value all ones)", "Vorda-01", kit, true, 0x0A, allOnes},
  };
  const Bytes body = testBody(1000);
  for (const PlainCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    connect(c.name, c.setup);
    if (c.kartKit) ui_->_isKartKit = true;
    writeImage(body);
    clearSent();
    const std::vector<int> progress = upload(4);
    EXPECT_EQ(link_->_updateStatus.load(), 9);
    EXPECT_EQ(progress, (std::vector<int>{0, 12, 25, 38, 51, 64, 76, 89, 100}));

    const auto* announce = firstWithCommand(7);
    ASSERT_NE(announce, nullptr);
    EXPECT_EQ(announce->device, c.target);
    EXPECT_EQ(le32(announce->payload), 1000u);
    EXPECT_EQ(packetFrames(), 8);
    for (const auto& f : sent()) {
      if (f.command != 8) continue;
      EXPECT_EQ(f.payload.size(), 128u) << "packet " << int(f.address);
      EXPECT_EQ(f.device, c.target);
    }
    const auto* check = firstWithCommand(9);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(le32(check->payload), c.check(body));
    EXPECT_EQ(framesWithCommand(10), 1);

    const auto ups = vehicle_->uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].data, body) << "the vehicle unmasks what it got into the original image";
    EXPECT_TRUE(ups[0].checkOk);
    EXPECT_TRUE(ups[0].started);
  }
}

TEST_F(Upload, HeaderImagesSendTheirHeaderAsTheCheckValue) {
  // MiniVorda main controller: a header image.
  struct Case { size_t body; int packets; };
  for (const Case c : {Case{128, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.body + 4);
    TearDown();
    SetUp();
    connect("MiniVorda-01");
    const Bytes image = sim::makeHeaderImage(testBody(c.body));
    writeImage(image);
    clearSent();
    upload(4);
    EXPECT_EQ(link_->_updateStatus.load(), 9);
    const auto* announce = firstWithCommand(7);
    ASSERT_NE(announce, nullptr);
    EXPECT_EQ(announce->device, 0x0A);
    EXPECT_EQ(le32(announce->payload), c.body) << "the size without the header";
    EXPECT_EQ(packetFrames(), c.packets);
    for (const auto& f : sent()) {
      if (f.command == 8) {
        EXPECT_EQ(f.payload, Bytes(image.begin() + 4, image.end())) << "from offset 4, not padded";
      }
    }
    const auto* check = firstWithCommand(9);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->payload, Bytes(image.begin(), image.begin() + 4));
    ASSERT_EQ(vehicle_->uploads().size(), 1u);
    EXPECT_TRUE(vehicle_->uploads()[0].started);
  }
}

TEST_F(Upload, PacketNumbersWrapAndAnOldAcceptanceOfPacketZeroDoesNotCount) {
  connect("Vorda-01", kit);
  ui_->_isKartKit = true;
  const Bytes body = testBody(257 * 128);
  writeImage(body);
  clearSent();
  link_->_updateType = 4;
  link_->OnTouchUpdate();
  bool armed = false;
  runUntilDone(600, [&] {
    // The second packet 0 goes unanswered once: the upload must wait for it, not ride on the
    // acceptance of the first packet 0.
    if (!armed && vehicle_->uploads().size() == 1 && vehicle_->uploads()[0].packetsAccepted == 256) {
      vehicle_->setPacketPolicy(sim::PacketPolicy::Ignore, 1);
      armed = true;
    }
  });
  EXPECT_TRUE(armed);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  EXPECT_EQ(packetFrames(0), 3) << "packet 0, the new packet 0 and its repeat";
  EXPECT_EQ(packetFrames(255), 1);
  EXPECT_EQ(packetFrames(), 258);
  ASSERT_EQ(vehicle_->uploads().size(), 1u);
  EXPECT_EQ(vehicle_->uploads()[0].packetsAccepted, 257);
  EXPECT_EQ(vehicle_->uploads()[0].data, body);
  EXPECT_TRUE(vehicle_->uploads()[0].started);
}

TEST_F(Upload, OnlyConsecutiveTimeOutsCount) {
  connect("Vorda-01", kit);
  ui_->_isKartKit = true;
  writeImage(testBody(3 * 128));

  // Fifteen time-outs, an acceptance, fifteen more: the upload goes on.
  vehicle_->setPacketPolicy(sim::PacketPolicy::Ignore, 15);
  clearSent();
  link_->_updateType = 4;
  link_->OnTouchUpdate();
  bool rearmed = false;
  runUntilDone(600, [&] {
    if (!rearmed && !vehicle_->uploads().empty() && vehicle_->uploads()[0].packetsAccepted == 1) {
      vehicle_->setPacketPolicy(sim::PacketPolicy::Ignore, 15);
      rearmed = true;
    }
  });
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  EXPECT_EQ(packetFrames(0), 16);
  EXPECT_EQ(packetFrames(1), 16);
  EXPECT_EQ(packetFrames(2), 1);
  EXPECT_TRUE(logged("============cao shi !"));

  // Sixteen in a row end the upload with status 6.
  link_->FinishUpdate();
  vehicle_->setPacketPolicy(sim::PacketPolicy::Ignore, 16);
  clearSent();
  const int64_t t0 = clock_.nowMs();
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 6);
  EXPECT_EQ(packetFrames(0), 16);
  EXPECT_GE(clock_.nowMs() - t0, 16000) << "each time-out is a full second";
  frames(30);
  EXPECT_EQ(packetFrames(), 16) << "nothing more is sent";
}

TEST_F(Upload, ARefusedPacketIsSentAgainWhenItsWaitEnds) {
  connect("MiniVorda-01");
  writeImage(sim::makeHeaderImage(testBody(300)));
  vehicle_->setPacketPolicy(sim::PacketPolicy::Refuse, 1);
  host_->clearTrace();
  clearSent();
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  EXPECT_EQ(packetFrames(0), 2);
  std::vector<int64_t> times;
  for (const auto& f : host_->frames())
    if (f.dir == sim::Direction::AppToVehicle && f.bytes.size() > 5 && f.bytes[4] == 8 && f.bytes[5] == 0)
      times.push_back(f.timeMs);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1] - times[0], 1000) << "not before the 1 s wait is over";
  EXPECT_TRUE(vehicle_->uploads().back().started);
}

// A packet's second for the acknowledgement starts when its last piece is out, not when the
// worker hands it over: its pieces alone take 300 ms, so a vehicle that answers 900 ms after the
// last piece is still in time, and every packet goes out once.
TEST_F(Upload, ThePacketWaitStartsWhenTheLastPieceIsOut) {
  connect("MiniVorda-01");
  writeImage(sim::makeHeaderImage(testBody(4 * 128)));
  host_->setLatencyMs(900);
  host_->clearTrace();
  clearSent();
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(packetFrames(p), 1) << "packet " << p;
  EXPECT_FALSE(logged("============cao shi !"));
  // The pieces of one packet on the air: 50 ms apart, as the host saw them.
  std::vector<int64_t> times;
  for (const auto& f : host_->frames())
    if (f.dir == sim::Direction::AppToVehicle && f.bytes.size() > 5 && f.bytes[4] == 8) times.push_back(f.timeMs);
  ASSERT_EQ(times.size(), 4u);
  for (size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], 900 + 50) << "each packet after the previous one's answer and pause";
}

TEST_F(Upload, StepOneWithoutAcceptanceGivesStatusFourAfterFourTries) {
  connect("MiniVorda-01");
  writeImage(sim::makeHeaderImage(testBody(300)));
  host_->dropLink();
  clearSent();
  const int64_t t0 = clock_.nowMs();
  link_->_updateType = 4;
  link_->OnTouchUpdate();
  seconds(15);
  EXPECT_EQ(link_->_updateStatus.load(), 3) << "still trying";
  runUntilDone(60);
  EXPECT_EQ(link_->_updateStatus.load(), 4);
  EXPECT_EQ(framesWithCommand(7), 4);
  EXPECT_GE(clock_.nowMs() - t0, 20000);
  EXPECT_EQ(packetFrames(), 0);
}

TEST_F(Upload, StepThreeWithoutAcceptanceGivesStatusEightAfterElevenTries) {
  connect("MiniVorda-01");
  Bytes image = sim::makeHeaderImage(testBody(200));
  image[0] ^= 0x5A;  // the header does not match the body: the vehicle refuses the check
  writeImage(image);
  clearSent();
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 8);
  EXPECT_EQ(framesWithCommand(9), 11);
  EXPECT_EQ(framesWithCommand(10), 0) << "no start without an accepted check";
  EXPECT_FALSE(vehicle_->uploads().back().started);
}

TEST_F(Upload, ThirdGenerationMainControllerGoesOnWithoutAcceptance) {
  connect("H2 City", [](sim::VirtualVehicle& v) { v.setScooterIII(true); });
  writeImage(sim::makeHeaderImage(testBody(200)));
  host_->dropLink();
  clearSent();
  link_->_updateType = 4;
  link_->OnTouchUpdate();
  runUntilDone(30, [&] {});
  // The link is down, so nothing is ever acknowledged: three announces, then packets anyway.
  EXPECT_EQ(framesWithCommand(7), 3);
  EXPECT_GE(packetFrames(), 1);
  EXPECT_EQ(link_->_updateStatus.load(), 6) << "and then the packets time out";
}

TEST_F(Upload, ModuleImageSurvivesTheModuleRestart) {
  connect("H2 City");
  const Bytes body = testBody(500);
  writeImage(sim::makeHeaderImage(body));
  clearSent();
  upload(3);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  // The module says yes as soon as it is back. A family-3 register reply that arrives before the
  // worker looks files a 0 over that acceptance, so one more announce may be needed.
  EXPECT_GE(framesWithCommand(7), 1);
  EXPECT_LE(framesWithCommand(7), 2);
  EXPECT_EQ(firstWithCommand(7)->device, 0x21);
  EXPECT_TRUE(logged("sim H2 City: Bluetooth module back"));
  const auto ups = vehicle_->uploads();
  ASSERT_FALSE(ups.empty());
  EXPECT_EQ(ups.back().board, sim::Board::Ble);
  EXPECT_EQ(ups.back().data, body);
  EXPECT_TRUE(ups.back().started);
}

TEST_F(Upload, AModuleThatNeverComesBackEndsWithStatusFour) {
  connect("H2 City");
  vehicle_->setModuleRestartMs(60 * 60 * 1000);
  writeImage(sim::makeHeaderImage(testBody(500)));
  const int64_t t0 = clock_.nowMs();
  upload(3, 300);
  EXPECT_EQ(link_->_updateStatus.load(), 4);
  const int64_t waited = clock_.nowMs() - t0;
  EXPECT_GE(waited, 120000);
  EXPECT_LT(waited, 130000);
}

TEST_F(Upload, EmptyMissingOrOversizedImagesAreRefusedWithStatusTwo) {
  connect("MiniVorda-01");
  struct Case { const char* label; bool write; size_t size; };
  for (const Case c : {Case{"missing", false, 0}, Case{"empty", true, 0}, Case{"over 1 MiB", true, 1024 * 1024 + 1},
                       Case{"header image shorter than its header", true, 3}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(imagePath());
    if (c.write) writeImage(Bytes(c.size, 0x11));
    link_->FinishUpdate();
    clearSent();
    upload(4, 5);
    EXPECT_EQ(link_->_updateStatus.load(), 2);
    EXPECT_EQ(framesWithCommand(7), 0);
  }
  // Exactly 1 MiB is still taken.
  writeImage(sim::makeHeaderImage(Bytes(1024 * 1024 - 4, 0)));
  link_->FinishUpdate();
  clearSent();
  link_->_updateType = 4;
  link_->OnTouchUpdate();
  seconds(1);
  EXPECT_GE(link_->_updateStatus.load(), 3) << "announced, not refused";
  EXPECT_EQ(framesWithCommand(7), 1);
}

TEST_F(Upload, LocksTheVehicleFirstAndFinishUpdateResets) {
  connect("MiniVorda-01");
  writeImage(sim::makeHeaderImage(testBody(100)));
  clearSent();
  upload(4);
  EXPECT_EQ(writesTo(112), std::vector<int>{1});
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  EXPECT_EQ(link_->_updateProgress.load(), 100);
  link_->FinishUpdate();
  EXPECT_EQ(link_->_updateStatus.load(), 0);
  EXPECT_EQ(link_->_updateProgress.load(), 0);
  EXPECT_FALSE(link_->_updateRequested.load());
  // A second upload runs on the same worker.
  clearSent();
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  EXPECT_EQ(vehicle_->uploads().size(), 2u);
}

}  // namespace
