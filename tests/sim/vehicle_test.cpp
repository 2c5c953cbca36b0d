// The virtual vehicle at the byte level: reads and writes per family against golden frames,
// write side effects, the riding model, faults, the black box and link loss.
#include <gtest/gtest.h>

#include "link/LinkMask.h"
#include "sim/VirtualVehicle.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::Board;
using sim::VirtualVehicle;

namespace {

class VehicleTest : public ClockTest {};

// Golden frames worked out by hand from the frame layout (checksum = NOT of the byte sum of
// L..payload, low byte first). Default registers: battery 80 % at the family's battery register.
struct RoundTrip {
  const char* name;
  int appType;
  int mask;  // expected link mask (-1: none)
  const char* readRequest;
  const char* readReply;
  const char* writeRequest;
  const char* readBackRequest;
  const char* readBackReply;
};

const RoundTrip kRoundTrips[] = {
    {"K8-0101", 0, -1,
     // read 2 bytes of register 180 (battery), write 115 = 9000, read 115 back
     "55 AA 03 06 01 B4 02 3F FF", "55 AA 04 06 01 B4 50 00 F0 FE", "55 AA 04 06 03 73 28 23 34 FF",
     "55 AA 03 06 01 73 02 80 FF", "55 AA 04 06 01 73 28 23 36 FF"},
    {"Vorda-01", 1, linkmask::kMaskC,
     // read register 34, write 116 = 12000, read 116 back
     "55 AA 03 0A 01 22 02 CD FF", "55 AA 04 0D 01 22 50 00 7B FF", "55 AA 04 0A 03 74 E0 2E 6C FE",
     "55 AA 03 0A 01 74 02 7B FF", "55 AA 04 0D 01 74 E0 2E 6B FE"},
    {"MyJ4 scooter", 1, linkmask::kMaskB, "55 AA 03 0A 01 22 02 CD FF", "55 AA 04 0D 01 22 50 00 7B FF",
     "55 AA 04 0A 03 74 E0 2E 6C FE", "55 AA 03 0A 01 74 02 7B FF", "55 AA 04 0D 01 74 E0 2E 6B FE"},
    {"Y2Vorda", 1, linkmask::kMaskA, "55 AA 03 0A 01 22 02 CD FF", "55 AA 04 0D 01 22 50 00 7B FF",
     "55 AA 04 0A 03 74 E0 2E 6C FE", "55 AA 03 0A 01 74 02 7B FF", "55 AA 04 0D 01 74 E0 2E 6B FE"},
    {"P7KWexal", 1, -1, "55 AA 03 0A 01 22 02 CD FF", "55 AA 04 0D 01 22 50 00 7B FF",
     "55 AA 04 0A 03 74 E0 2E 6C FE", "55 AA 03 0A 01 74 02 7B FF", "55 AA 04 0D 01 74 E0 2E 6B FE"},
    {"E9 Pro", 2, linkmask::kMaskA, "55 AA 03 0A 01 22 02 CD FF", "55 AA 04 0D 01 22 50 00 7B FF",
     "55 AA 04 0A 03 74 E0 2E 6C FE", "55 AA 03 0A 01 74 02 7B FF", "55 AA 04 0D 01 74 E0 2E 6B FE"},
    {"H2 City", 3, linkmask::kMaskD,
     // family 3 reads with C = 0x61; write 240 = 650 (SendWriteCmd_HB), read 240 back
     "55 AA 03 20 61 22 02 57 FF", "55 AA 04 23 61 22 50 00 05 FF", "55 AA 04 20 03 F0 8A 02 5C FE",
     "55 AA 03 20 61 F0 02 89 FE", "55 AA 04 23 61 F0 8A 02 FB FD"},
    {"QNScooter-7", 3, -1, "55 AA 03 20 61 22 02 57 FF", "55 AA 04 23 61 22 50 00 05 FF",
     "55 AA 04 20 03 F0 8A 02 5C FE", "55 AA 03 20 61 F0 02 89 FE", "55 AA 04 23 61 F0 8A 02 FB FD"},
};

TEST_F(VehicleTest, ReadAndWriteRoundTripPerFamilyMatchesGoldenFrames) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    VirtualVehicle v(c.name);
    EXPECT_EQ(v.appType(), c.appType);
    EXPECT_EQ(v.linkMask(), c.mask);
    Air air{v};

    // The air bytes are the golden frame XOR the family's mask.
    v.receive(masked(hex(c.readRequest), c.mask).data(), static_cast<int>(hex(c.readRequest).size()));
    auto out = v.takeOutgoing();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(hexOf(out[0]), hexOf(masked(hex(c.readReply), c.mask)));

    air.send(hex(c.writeRequest));
    EXPECT_TRUE(air.replies().empty()) << "writes are not answered: the app reads back";
    EXPECT_EQ(hexOf(air.ask(hex(c.readBackRequest))), hexOf(hex(c.readBackReply)));
  }
}

TEST_F(VehicleTest, OtherBoardsAnswerWithTheirOwnReplyCodes) {
  struct Case {
    const char* name;
    Bytes request;
    const char* reply;
  } cases[] = {
      // Bluetooth module firmware word (module register 20 = 0x0105)
      {"Vorda-01", makeFrame(0x0B, 0x01, 20, {2}), "55 AA 04 0B 01 14 05 01 D5 FF"},
      {"H2 City", makeFrame(0x21, 0x01, 20, {2}), "55 AA 04 21 01 14 05 01 BF FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualVehicle v(c.name);
    Air air{v};
    EXPECT_EQ(hexOf(air.ask(c.request)), c.reply);
  }

  // Battery board: 0x0C -> 0x0F (families 1, 2), 0x22 -> 0x25 (family 3).
  for (auto [name, dev, reply] : {std::tuple{"Vorda-01", 0x0C, 0x0F}, std::tuple{"H2 City", 0x22, 0x25}}) {
    SCOPED_TRACE(name);
    VirtualVehicle v(name);
    v.setReg(Board::Battery, 52, 4120);
    Air air{v};
    Bytes r = air.ask(makeFrame(static_cast<uint8_t>(dev), 0x01, 52, {2}));
    EXPECT_EQ(hexOf(r), hexOf(makeFrame(static_cast<uint8_t>(reply), 0x01, 52, {4120 & 0xFF, 4120 >> 8})));
  }

  // Go-kart board: silent unless the vehicle is a kit, then 0x06.
  VirtualVehicle kart("Vorda-01");
  Air kartAir{kart};
  kartAir.send(makeFrame(0x07, 0x01, 6, {2}));
  EXPECT_TRUE(kartAir.replies().empty());
  kart.setKartKit(true);
  kart.setReg(Board::GoKart, 6, 0x0102);
  EXPECT_EQ(hexOf(kartAir.ask(makeFrame(0x07, 0x01, 6, {2}))), hexOf(makeFrame(0x06, 0x01, 6, {0x02, 0x01})));
  EXPECT_EQ(kart.mainReg(5), 0x614B);

  // Family-0 byte area: raw bytes from the byte offset.
  VirtualVehicle k8("K8-0101");
  k8.setByteArea(300 - 256, 0x41);
  k8.setByteArea(301 - 256, 0x42);
  Air k8Air{k8};
  EXPECT_EQ(hexOf(k8Air.ask(makeFrame(0x04, 0x01, 44, {3}))), hexOf(makeFrame(0x04, 0x01, 44, {0x41, 0x42, 0x00})));

  // A family-1 board address that a family-3 vehicle does not have: no answer.
  VirtualVehicle h2("H2 City");
  Air h2Air{h2};
  h2Air.send(makeFrame(0x0A, 0x01, 34, {2}));
  EXPECT_TRUE(h2Air.replies().empty());
}

TEST_F(VehicleTest, MultiRegisterReadIsLittleEndianAndSigned) {
  VirtualVehicle v("Vorda-01");
  v.setMainReg(38, -1234);  // reversing
  v.setMainReg(39, 0x7F01);
  Air air{v};
  Bytes r = air.ask(makeFrame(0x0A, 0x01, 38, {4}));
  EXPECT_EQ(hexOf(r), hexOf(makeFrame(0x0D, 0x01, 38, {0x2E, 0xFB, 0x01, 0x7F})));
}

TEST_F(VehicleTest, RequestsSurviveOddPiecesAndNoiseAndBadFramesAreDropped) {
  VirtualVehicle v("Vorda-01");
  Air air{v};
  // Noise (including a lone sync byte) before the request, delivered one byte at a time.
  Bytes noisy = {0x00, 0x55, 0x13, 0xAA};
  const Bytes req = hex("55 AA 03 0A 01 22 02 CD FF");
  noisy.insert(noisy.end(), req.begin(), req.end());
  air.send(noisy, 1);
  auto r = air.replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(hexOf(r[0]), "55 AA 04 0D 01 22 50 00 7B FF");

  Bytes bad = req;
  bad[6] = 0x04;  // checksum no longer matches
  air.send(bad);
  EXPECT_TRUE(air.replies().empty());
  auto events = v.takeFrameEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events.back().valid);
  // The bad frame cost exactly its own length: the next request is answered.
  EXPECT_EQ(air.ask(req).size(), 10u);
}

// ---- write side effects ----

struct WriteEffect {
  const char* name;
  int reg;
  int16_t value;
  int statusReg;
  int expectStatusBits;  // status register & 3 afterwards
};

TEST_F(VehicleTest, LockUnlockAndLimitCommandsSetAndClearStatusBits) {
  const WriteEffect steps[] = {
      // families 1-3: 112 locks, 113 unlocks; family 0 the other way round
      {"Vorda-01", 112, 1, 29, 0x2}, {"Vorda-01", 114, 1, 29, 0x3}, {"Vorda-01", 113, 1, 29, 0x1},
      {"Vorda-01", 114, 0, 29, 0x0}, {"K8-0101", 113, 1, 178, 0x2}, {"K8-0101", 114, 1, 178, 0x3},
      // family 3 keeps the lock in 127: its register 29 holds the model code
      {"K8-0101", 112, 1, 178, 0x1}, {"H2 City", 112, 1, 127, 0x1}, {"H2 City", 113, 1, 127, 0x0},
  };
  VirtualVehicle* current = nullptr;
  std::unique_ptr<VirtualVehicle> holder;
  for (const WriteEffect& s : steps) {
    if (!current || current->name() != s.name) {
      holder = std::make_unique<VirtualVehicle>(s.name);
      current = holder.get();
    }
    SCOPED_TRACE(std::string(s.name) + " write " + std::to_string(s.reg));
    Air air{*current};
    const uint8_t dev = current->appType() == 0 ? 0x06 : current->appType() == 3 ? 0x20 : 0x0A;
    air.send(makeFrame(dev, 0x03, static_cast<uint8_t>(s.reg),
                       {static_cast<uint8_t>(s.value & 0xFF), static_cast<uint8_t>(s.value >> 8)}));
    EXPECT_EQ(current->mainReg(s.statusReg) & 3, s.expectStatusBits);
    EXPECT_EQ(current->mainReg(s.reg), 0) << "command registers keep nothing";
  }
}

TEST_F(VehicleTest, FamilyThreeLockStateAndFactoryReset) {
  VirtualVehicle v("H2 City");
  Air air{v};
  const int modelCode = v.mainReg(29);
  air.send(makeFrame(0x20, 0x03, 127, {1, 0}));  // lock toggle of family 3
  EXPECT_EQ(v.mainReg(127), 1);
  EXPECT_EQ(v.mainReg(29), modelCode) << "the lock does not touch the model code";
  v.setRiderSpeed(9000);
  clock.advanceMs(3000);
  EXPECT_EQ(v.speed(), 0) << "a locked scooter does not move";
  air.send(makeFrame(0x20, 0x03, 127, {0, 0}));
  EXPECT_EQ(v.mainReg(127), 0);
  clock.advanceMs(3000);
  EXPECT_GT(v.speed(), 0) << "unlocked, it rides";
  v.setRiderSpeed(0);
  EXPECT_EQ(v.factoryResets(), 0);

  // On firmware class 7 the same write asks for a factory reset.
  v.setMainReg(26, 0x0070);
  v.setMainReg(240, 900);
  air.send(makeFrame(0x20, 0x03, 127, {1, 0}));
  EXPECT_EQ(v.factoryResets(), 1);
  EXPECT_EQ(v.mainReg(240), 500);
  EXPECT_EQ(v.mainReg(127), 0) << "a reset does not leave the vehicle locked";
}

TEST_F(VehicleTest, CalibrationIsAcceptedAndPlainRegistersKeepWhatIsWritten) {
  VirtualVehicle v("Vorda-01");
  Air air{v};
  air.send(makeFrame(0x0A, 0x03, 117, {1, 0}));
  EXPECT_EQ(v.calibrations(), 1);
  air.send(makeFrame(0x0A, 0x03, 211, {0x08, 0x00}));  // switches: lock warning off
  air.send(makeFrame(0x0A, 0x03, 198, {3, 0, 0xFF, 0x00}));  // light-mode block, two registers
  EXPECT_EQ(v.mainReg(211), 0x0008);
  EXPECT_EQ(v.mainReg(198), 3);
  EXPECT_EQ(v.mainReg(199), 0xFF);

  VirtualVehicle k8("K8-0101");
  Air k8Air{k8};
  k8Air.send(makeFrame(0x06, 0x03, 118, {1, 0}));
  EXPECT_EQ(k8.calibrations(), 1);

  VirtualVehicle h2("H2 City");
  Air h2Air{h2};
  h2Air.send(makeFrame(0x20, 0x03, 242, {1, 0}));
  h2Air.send(makeFrame(0x21, 0x03, 27, {1, 0}));  // module unit setting
  EXPECT_EQ(h2.mainReg(242), 1);
  EXPECT_EQ(h2.reg(Board::Ble, 27), 1);
}

TEST_F(VehicleTest, RidingModeWriteIsDecodedWithTheIdentityOnMiniVordaAndJ4Only) {
  for (auto [name, combined] : {std::pair{"MiniVorda-01", true}, std::pair{"J4 Kid", true},
                                std::pair{"Vorda-01", false}}) {
    SCOPED_TRACE(name);
    VirtualVehicle v(name);
    Air air{v};
    // The app's identity bytes are registers 218..223 as received, low byte first.
    const int16_t r218 = v.mainReg(218);
    const uint8_t id0 = static_cast<uint8_t>(r218 & 0xFF), id1 = static_cast<uint8_t>((r218 >> 8) & 0xFF);
    ASSERT_NE(id0 | id1, 0) << "a zero identity would hide the decoding";
    const uint8_t lo = combined ? static_cast<uint8_t>(1 ^ id0) : 1;
    const uint8_t hi = combined ? static_cast<uint8_t>(0 ^ id1) : 0;
    air.send(makeFrame(0x0A, 0x03, 224, {lo, hi}));
    EXPECT_EQ(v.mainReg(224), 1);
  }
}

// ---- riding model ----

TEST_F(VehicleTest, RidingChangesSpeedDistanceBatteryAndTemperatureOverTime) {
  VirtualVehicle v("Vorda-01");
  const int battery0 = v.mainReg(34), temp0 = v.mainReg(187);
  clock.advanceMs(10000);
  EXPECT_EQ(v.mainReg(38), 0);
  EXPECT_EQ(v.mainReg(34), battery0) << "a parked vehicle changes nothing";

  v.setRiderSpeed(18000);  // 18 km/h = 5 m/s
  clock.advanceMs(3000);
  EXPECT_GT(v.speed(), 0);
  EXPECT_LT(v.speed(), 18000) << "it accelerates, it does not jump";
  clock.advanceMs(117000);  // two minutes in all
  EXPECT_EQ(v.speed(), 18000);
  const uint32_t total = static_cast<uint16_t>(v.mainReg(41)) | (static_cast<uint32_t>(v.mainReg(42)) << 16);
  EXPECT_NEAR(static_cast<double>(total), 585.0, 10.0);  // 2 min at 5 m/s less the 6 s run-up
  EXPECT_NEAR(v.mainReg(47), 58, 1);                      // trip, 1/100 km
  EXPECT_EQ(v.mainReg(34), battery0 - 2);                 // one percent per 250 m
  EXPECT_EQ(v.mainReg(37), v.mainReg(34) * 22);           // the range the pages estimate for its pack
  EXPECT_GT(v.mainReg(187), temp0);
  EXPECT_NEAR(v.mainReg(50), 120, 1);                     // riding time in seconds
  EXPECT_EQ(v.mainReg(191), 18000);                       // highest speed

  // Locking brings it to a stop.
  Air air{v};
  air.send(makeFrame(0x0A, 0x03, 112, {1, 0}));
  clock.advanceMs(10000);
  EXPECT_EQ(v.speed(), 0);
}

TEST_F(VehicleTest, RemoteModeAndJoystickMoveTheVehicle) {
  VirtualVehicle v("Vorda-01");
  Air air{v};
  air.send(makeFrame(0x0A, 0x03, 125, {0x70, 0x17}));  // remote maximum 6000 m/h
  // Joystick before remote mode: ignored by the riding model.
  air.send(makeFrame(0x0A, 0x03, 123, {0xA8, 0x16, 0x00, 0x00}));  // Y = 5800, X = 0
  clock.advanceMs(3000);
  EXPECT_EQ(v.speed(), 0);

  air.send(makeFrame(0x0A, 0x03, 122, {1, 0}));
  EXPECT_TRUE(v.remoteMode());
  clock.advanceMs(3000);
  EXPECT_EQ(v.speed(), 6000);
  air.send(makeFrame(0x0A, 0x03, 123, {0xAC, 0xF4, 0x00, 0x00}));  // Y = -2900: half backwards
  clock.advanceMs(5000);
  EXPECT_EQ(v.speed(), -3000);

  air.send(makeFrame(0x0A, 0x03, 122, {0, 0}));
  EXPECT_FALSE(v.remoteMode());
  clock.advanceMs(3000);
  EXPECT_EQ(v.speed(), 0);
  EXPECT_EQ(v.mainReg(123), 0);
}

TEST_F(VehicleTest, FaultsAndWarningsAreRaisedAndClearedInTheFamilyRegisters) {
  for (auto [name, faultReg, warnReg] : {std::tuple{"Vorda-01", 27, 28}, std::tuple{"H2 City", 27, 28},
                                         std::tuple{"K8-0101", 176, 177}}) {
    SCOPED_TRACE(name);
    VirtualVehicle v(name);
    v.raiseFault(12);
    v.raiseWarning(3);
    EXPECT_EQ(v.mainReg(faultReg), 12);
    EXPECT_EQ(v.mainReg(warnReg), 3);
    v.clearFault();
    v.clearWarning();
    EXPECT_EQ(v.mainReg(faultReg), 0);
    EXPECT_EQ(v.mainReg(warnReg), 0);
  }
}

// ---- black box ----

// Files a record reply the way the app's parser does and returns its record number.
int recordNumber(const Bytes& f) { return (f[5] >> 2) + (f[6] - 4) * 64; }

TEST_F(VehicleTest, BlackBoxIsReadRecordByRecordToTheEndMarker) {
  VirtualVehicle v("Vorda-01");
  const sim::BlackBoxRecord log[] = {{100, 7, 1}, {0x00020E10, 0x21, 7}, {5000, 12, 0xFFFE}};
  for (const auto& r : log) v.addBlackBoxRecord(r);
  Air air{v};

  for (int i = 0;; ++i) {
    ASSERT_LT(i, 10) << "no end marker";
    const int a = 4 * i;  // the word address of record i
    Bytes reply = air.ask(makeFrame(0x0A, 0x05, static_cast<uint8_t>(a & 0xFF),
                                    {static_cast<uint8_t>((a >> 8) + 4), 8}));
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(reply[3], 0x0D);
    EXPECT_EQ(reply[4], 0x05) << "record replies carry C = 5";
    EXPECT_EQ(recordNumber(reply), i);
    uint16_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = static_cast<uint16_t>(reply[7 + 2 * k] | (reply[8 + 2 * k] << 8));
    if (w[0] == 0xFFFF && w[1] == 0xFFFF && w[2] == 0xFFFF && w[3] == 0xFFFF) {
      EXPECT_EQ(i, 3);
      break;
    }
    ASSERT_LT(i, 3);
    EXPECT_EQ(w[0] | (static_cast<uint32_t>(w[1]) << 16), log[i].time);
    EXPECT_EQ(w[2], log[i].code);
    EXPECT_EQ(w[3], log[i].value);
  }
}

TEST_F(VehicleTest, BlackBoxRecordBeyondTheFirstPageUsesThePageByte) {
  VirtualVehicle v("Vorda-01");
  for (int i = 0; i < 66; ++i) v.addBlackBoxRecord({static_cast<uint32_t>(i), 0, 0});
  v.clearBlackBox();
  for (int i = 0; i < 65; ++i) v.addBlackBoxRecord({static_cast<uint32_t>(i), 1, 1});
  v.addBlackBoxRecord({0x00020E10, 0x21, 7});  // record 65, word address 0x0104
  Air air{v};
  EXPECT_EQ(hexOf(air.ask(hex("55 AA 04 0A 05 04 05 08 DB FF"))),
            "55 AA 0B 0D 05 04 05 10 0E 02 00 21 00 07 00 91 FF");
}

// ---- link ----

TEST_F(VehicleTest, DroppedLinkHearsNothingUntilRestored) {
  VirtualVehicle v("H2 City");
  Air air{v};
  const Bytes req = hex("55 AA 03 20 61 22 02 57 FF");
  // Half a frame, then the link drops: the half must not join the next request.
  const Bytes air0 = masked(req, v.linkMask());
  v.receive(air0.data(), 5);
  v.dropLink();
  EXPECT_FALSE(v.linkUp());
  air.send(req);
  EXPECT_TRUE(air.replies().empty());
  v.restoreLink();
  EXPECT_EQ(hexOf(air.ask(req)), "55 AA 04 23 61 22 50 00 05 FF");
}

}  // namespace
