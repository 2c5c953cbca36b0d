// Frame parser: where each reply is filed, the acknowledgement table, the identity, the flags.
#include <thread>

#include "LinkTestDoubles.h"

namespace linktest {
namespace {

using ParserTest = LinkTest;

constexpr int16_t kUntouched = 0x7E7E;  // pre-set pattern that shows which bytes were written

// Where each reply code lands, per family. Register replies store whole registers; raw copies
// store bytes, so an odd count keeps the high byte of the last register touched.
struct FilingCase {
  const char* name;
  const char* device;
  uint8_t t;
  uint8_t a;
  int base;   // first map entry of the area
  bool raw;   // bytes (true) or registers (false)
};

TEST_F(ParserTest, EveryReplyCodeIsFiledInItsArea) {
  const FilingCase cases[] = {
      {"main f1", "Ninebot", 0x0D, 20, linkmap::kMainArea, false},
      {"main f2", "E9", 0x0D, 20, linkmap::kMainArea, false},
      {"main f3", "H2", 0x23, 26, linkmap::kMainArea, false},
      {"main 0x23 on f1", "Ninebot", 0x23, 26, linkmap::kMainArea, false},
      {"battery f1", "Ninebot", 0x0F, 49, linkmap::kBatteryArea, true},
      {"battery f3", "H2", 0x25, 49, linkmap::kBatteryArea, true},
      {"BLE module f1", "Ninebot", 0x0B, 20, linkmap::kBleArea, true},
      {"BLE module f3", "H2", 0x21, 20, linkmap::kBleArea, true},
      {"go-kart board", "E9", 0x06, 5, linkmap::kGoKartArea, true},
      {"family 0 main", "K8", 0x06, 176, linkmap::kMainArea, false},
  };
  for (const FilingCase& c : cases) {
    for (int len : {4, 5}) {
      SCOPED_TRACE(std::string(c.name) + (len == 5 ? " odd" : " even"));
      hooks.useDevice(c.device);
      for (int i = 0; i < 4; ++i) link->setMapData(c.base + c.a + i, kUntouched);
      const Bytes payload = {0x01, 0x82, 0x03, 0x84, 0x05};
      ASSERT_EQ(parse(makeFrame(c.t, 0x01, c.a, Bytes(payload.begin(), payload.begin() + len))), 1);
      EXPECT_EQ(link->getMapData(c.base + c.a), static_cast<int16_t>(0x8201));
      EXPECT_EQ(link->getMapData(c.base + c.a + 1), static_cast<int16_t>(0x8403));
      if (len == 5) {
        const int expected = c.raw ? 0x7E05 : kUntouched;  // registers ignore the extra byte
        EXPECT_EQ(link->getMapData(c.base + c.a + 2), expected);
      }
      EXPECT_EQ(link->getMapData(c.base + c.a + 3), kUntouched);
    }
  }
}

TEST_F(ParserTest, FamilyZeroByteRepliesFillTheByteAreaAtTheirByteOffset) {
  hooks.useDevice("K8");
  ASSERT_EQ(parse(makeFrame(0x04, 0x01, 7, {0xA1, 0xA2, 0xA3})), 1);
  EXPECT_EQ(link->getMapByte(6), 0);
  EXPECT_EQ(link->getMapByte(7), 0xA1);
  EXPECT_EQ(link->getMapByte(9), 0xA3);
  EXPECT_EQ(link->getMapByte(10), 0);
  EXPECT_EQ(link->getMapData(linkmap::kByteArea + 3), static_cast<int16_t>(0xA1 << 8)) << "byte 7 is the high byte of entry 3";
}

TEST_F(ParserTest, UnknownReplyCodesAreAcceptedAndIgnored) {
  const struct {
    const char* device;
    uint8_t t;
  } cases[] = {{"Ninebot", 0x42}, {"Ninebot", 0x0E}, {"K8", 0x0D}, {"H2", 0x04}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device + std::string(" T=") + std::to_string(c.t));
    hooks.useDevice(c.device);
    clearLog();
    const auto before = snapshotMap();
    const int received = hooks.msgReceived.load();
    EXPECT_EQ(parse(makeFrame(c.t, 0x01, 20, regs({5}))), 1);
    EXPECT_EQ(countLog("recv unknow"), 1);
    EXPECT_EQ(hooks.msgReceived.load(), received + 1) << "a valid frame is a message even if unknown";
    EXPECT_TRUE(snapshotMap() == before);
  }
}

TEST_F(ParserTest, RejectsFramesWithoutSyncOrWithABadChecksum) {
  Bytes f = makeFrame(0x0D, 0x01, 20, regs({5}));
  f[0] = 0x54;
  EXPECT_EQ(parse(f), 0);
  EXPECT_EQ(countLog("recvBuffer[0] != 0x55 || recvBuffer[1] != 0xAA"), 1);
  f = makeFrame(0x0D, 0x01, 20, regs({5}));
  f[6] ^= 0x40;
  EXPECT_EQ(parse(f), 0);
  EXPECT_EQ(link->getMapData(20), 0);
  EXPECT_EQ(hooks.readAnswered[20].load(), 1);
  EXPECT_EQ(hooks.msgReceived.load(), 0);
}

TEST_F(ParserTest, MainReplySetsReadAnsweredForItsStartAddressOnly) {
  hooks.useDevice("Ninebot");
  hooks.readAnswered[161].store(0);
  hooks.readAnswered[162].store(0);
  parse(makeFrame(0x0D, 0x01, 161, regs({1, 2, 3})));
  EXPECT_EQ(hooks.readAnswered[161].load(), 1);
  EXPECT_EQ(hooks.readAnswered[162].load(), 0);
}

TEST_F(ParserTest, FramesWithoutPayloadStoreNothing) {
  const char* devices[] = {"K8", "Ninebot", "H2"};
  const uint8_t codes[] = {0x04, 0x06, 0x0D, 0x23, 0x0F, 0x25, 0x0B, 0x21, 0x0E};
  for (const char* d : devices) {
    hooks.useDevice(d);
    for (uint8_t t : codes) {
      for (int L : {0, 1, 2}) {
        SCOPED_TRACE(std::string(d) + " T=" + std::to_string(t) + " L=" + std::to_string(L));
        const auto before = snapshotMap();
        Bytes f = L == 2 ? makeFrame(t, 0x01, 30, {}) : makeShortFrame(L, t);
        f.resize(64, 0xEE);  // whatever lies behind the frame in the window must not be read as payload
        EXPECT_EQ(parse(f), 1);
        EXPECT_TRUE(snapshotMap() == before);
      }
    }
  }
  EXPECT_GT(countLog("DataLen="), 0);
}

TEST_F(ParserTest, BlackBoxReplyIsFiledAsItsRecord) {
  hooks.useDevice("Ninebot");
  // Reply to SendReadBlackBoxWithAddr(0x0123): record (0x23 >> 2) + (5 - 4) * 64 = 72.
  const Bytes payload = concat({{0x05}, regs({11, 12, 13, -14})});
  ASSERT_EQ(parse(makeFrame(0x0D, 0x05, 0x23, payload)), 1);
  const int e = linkmap::kBlackBoxArea + 72 * 4;
  EXPECT_EQ(link->getMapData(e), 11);
  EXPECT_EQ(link->getMapData(e + 3), -14);
  EXPECT_EQ(link->getMapData(0x23), 0) << "a record is not a main-area reply";
}

TEST_F(ParserTest, BlackBoxRecordNumbersOutsideTheAreaAreDropped) {
  hooks.useDevice("Ninebot");
  const struct {
    uint8_t a;
    uint8_t first;
  } cases[] = {
      {0x00, 12},   // record 512: just past the area
      {0xFC, 255},  // record 63 + 251 * 64
      {0x23, 3},    // (3 - 4) * 64: negative
      {0x00, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.first));
    clearLog();
    const auto before = snapshotMap();
    EXPECT_EQ(parse(makeFrame(0x0D, 0x05, c.a, concat({{c.first}, regs({1, 2, 3, 4})}))), 1);
    EXPECT_TRUE(snapshotMap() == before);
    EXPECT_EQ(countLog("out of range, dropped"), 1);
  }
  // The last record inside the area still lands.
  ASSERT_EQ(parse(makeFrame(0x0D, 0x05, 0xFC, concat({{11}, regs({9, 9, 9, 7})}))), 1);
  EXPECT_EQ(link->getMapData(linkmap::kByteArea - 1), 7);
  // A record reply too short to hold four registers is dropped, not read past its end.
  const auto before = snapshotMap();
  EXPECT_EQ(parse(makeFrame(0x0D, 0x05, 0x00, {0x04, 1, 2})), 1);
  EXPECT_TRUE(snapshotMap() == before);
}

Bytes identityPayload(int registers, int firstIdentityByteAt) {
  Bytes p(static_cast<size_t>(registers) * 2, 0);
  for (int i = 0; i < 12; ++i) p[static_cast<size_t>(firstIdentityByteAt + i)] = static_cast<uint8_t>(0xA0 + i);
  return p;
}

TEST_F(ParserTest, VehicleIdentityComesFromRegisters218To223) {
  hooks.useDevice("J4");
  // From 212: 13 registers (L 28) reach 224 and carry the identity; 12 registers plus one odd
  // byte (L 27) do not count.
  Bytes p27 = identityPayload(13, 12);
  p27.pop_back();
  parse(makeFrame(0x0D, 0x01, 212, p27));
  EXPECT_EQ(link->vehicleIdByte(0), 0) << "L 27 from 212 is not an identity reply";
  parse(makeFrame(0x0D, 0x01, 212, identityPayload(13, 12)));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(link->vehicleIdByte(i), 0xA0 + i) << i;

  // From 211: exactly 15 registers (L 32).
  Bytes p = identityPayload(15, 14);
  for (auto& b : p) b = static_cast<uint8_t>(b ? b + 0x10 : 0);
  parse(makeFrame(0x0D, 0x01, 211, Bytes(p.begin(), p.end() - 2)));  // L 30
  EXPECT_EQ(link->vehicleIdByte(0), 0xA0);
  parse(makeFrame(0x0D, 0x01, 211, p));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(link->vehicleIdByte(i), 0xB0 + i) << i;
}

// Which refresh flag a main reply raises, by family and address.
struct FlagCase {
  const char* device;
  uint8_t t;
  uint8_t a;
  int flag;  // -1: none
};

TEST_F(ParserTest, RepliesRaiseTheirFamilysRefreshFlag) {
  const FlagCase cases[] = {
      {"Ninebot", 0x0D, 116, 1}, {"Ninebot", 0x0D, 161, 2}, {"E9", 0x0D, 252, 3},
      {"Ninebot", 0x0D, 125, 4}, {"Ninebot", 0x0D, 198, 5}, {"E9", 0x0D, 211, 6},
      {"Ninebot", 0x23, 116, 1},   // the family decides, not the reply code
      {"K8", 0x06, 115, 11},       {"K8", 0x06, 136, 12},   {"K8", 0x06, 161, 13},
      {"H2", 0x23, 123, 14},       {"H2", 0x23, 124, 14},   {"H2", 0x23, 125, 14},
      {"H2", 0x23, 126, 14},       {"H2", 0x23, 240, 15},   {"H2", 0x23, 241, 16},
      {"H2", 0x23, 242, 17},       {"H2", 0x23, 244, 17},   {"Ninebot", 0x06, 5, 19},
      {"H2", 0x06, 0, 19},         {"H2", 0x23, 116, -1},   {"Ninebot", 0x0D, 240, -1},
      {"Ninebot", 0x0D, 115, -1},  {"K8", 0x06, 116, -1},   {"Ninebot", 0x0F, 116, -1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " A=" + std::to_string(c.a));
    hooks.useDevice(c.device);
    link->dispatchRefreshFlags();  // start with no flag set (no UI calls are checked here)
    parse(makeFrame(c.t, 0x01, c.a, regs({1, 2})));
    for (int i = 0; i < Bluetooth::kRefreshFlagCount; ++i) EXPECT_EQ(link->refreshFlag(i), i == c.flag) << "flag " << i;
  }
  EXPECT_EQ(countLog("SET4_ID2 == recvBuffer[5], _DataMap[SET4_ID2] = 1"), 1);
  EXPECT_EQ(countLog("SET4_ID1 == recvBuffer[5], _DataMap[SET4_ID1] = 1"), 3);
}

TEST_F(ParserTest, EveryEighthFamily3FirmwareWordReplyPokesTheUpdatePage) {
  hooks.useDevice("H2");
  // The counter is process-wide and never reset, so look at the spacing of the pokes.
  std::vector<int> pokes;
  int wordReplies = 0;
  for (int i = 0; i < 40; ++i) {
    link->dispatchRefreshFlags();
    const bool counts = i % 5 != 4;  // every fifth reply has another length and must not count
    parse(makeFrame(0x23, 0x01, 26, Bytes(counts ? 16 : 18, 0)));
    if (counts) ++wordReplies;
    if (link->refreshFlag(18)) pokes.push_back(wordReplies);
    parse(makeFrame(0x23, 0x01, 27, Bytes(16, 0)));  // another address with L 18 does not count
  }
  ASSERT_EQ(pokes.size(), 4u);
  for (size_t i = 1; i < pokes.size(); ++i) EXPECT_EQ(pokes[i] - pokes[i - 1], 8);
  hooks.useDevice("Ninebot");
  for (int i = 0; i < 16; ++i) parse(makeFrame(0x0D, 0x01, 26, Bytes(16, 0)));
  EXPECT_FALSE(link->refreshFlag(18)) << "families 1 and 2 never poke";
}

// ---- acknowledgements ---------------------------------------------------------------------------

struct AckCase {
  const char* name;
  const char* device;
  bool g5;
  bool kartKit;
  uint8_t t, c, a;
  Bytes payload;
  int entry;  // -1: no entry written
  int state;
};

TEST_F(ParserTest, UploadAnswersFillTheAcknowledgementTable) {
  const int awaited = 9;
  const AckCase cases[] = {
      {"0x0E accepted", "Ninebot", false, false, 0x0E, 7, 0, {}, awaited, 1},
      {"0x0E refused", "Ninebot", false, false, 0x0E, 7, 3, {}, awaited, 0},
      {"0x23 main reply", "H2", false, false, 0x23, 1, 0, regs({1}), awaited, 1},
      {"0x25 battery reply", "H2", false, false, 0x25, 8, 5, {}, awaited, 0},
      {"J4 announce accepted", "J4", false, false, 0x0D, 7, 0, {}, awaited, 1},
      {"J4 check error code", "J4", false, false, 0x0D, 9, 6, {}, awaited, 6},
      {"MiniVorda start", "MiniVorda", false, false, 0x0D, 10, 0, {}, awaited, 1},
      {"G5 announce error", "Ninebot", true, false, 0x0D, 7, 2, {}, awaited, 2},
      {"J4 packet echoes its number", "J4", false, false, 0x0D, 8, 0, {0x21}, 0x21, 1},
      {"J4 packet refused", "J4", false, false, 0x0D, 8, 4, {0x21}, 0x21, 0},
      {"kart kit packet", "J4", false, true, 0x0D, 8, 0, {0x21}, awaited, 1},
      {"G5 packet", "Ninebot", true, false, 0x0D, 8, 0, {0x21}, awaited, 1},
      {"packet without echo", "J4", false, false, 0x0D, 8, 0, {}, -1, 0},
      {"ordinary model ignores C", "Ninebot", false, false, 0x0D, 7, 0, {}, -1, 0},
      {"other sub-code", "J4", false, false, 0x0D, 1, 0, regs({1}), -1, 0},
      {"family 0 has no acks", "K8", false, false, 0x0E, 7, 0, {}, -1, 0},
  };
  for (const AckCase& c : cases) {
    SCOPED_TRACE(c.name);
    hooks.useDevice(c.device);
    hooks.g5.store(c.g5);
    hooks.flags.isKartKit = c.kartKit;
    link->clearAckTable();
    link->_packetNumber.store(awaited);
    ASSERT_EQ(parse(makeFrame(c.t, c.c, c.a, c.payload)), 1);
    for (int i = 0; i < Bluetooth::kAckTableSize; ++i) {
      EXPECT_EQ(link->_ackTable[i].load(), i == c.entry ? c.state : 0) << "entry " << i;
    }
  }
  EXPECT_EQ(countLog("have receive cmd=10 state=0"), 1);
}

TEST_F(ParserTest, AFamilyThreeRegisterReplyDoesNotTakeBackAnAcceptance) {
  hooks.useDevice("H2");
  link->clearAckTable();
  link->_packetNumber.store(0);
  // Before any answer, a register reply still counts as an answer: not accepted.
  ASSERT_EQ(parse(makeFrame(0x23, 0x61, 26, regs({0x1203}))), 1);
  EXPECT_EQ(link->_ackTable[0].load(), 0);
  ASSERT_EQ(parse(makeFrame(0x23, 7, 0, {})), 1);  // the announce is accepted
  EXPECT_EQ(link->_ackTable[0].load(), 1);
  ASSERT_EQ(parse(makeFrame(0x23, 0x61, 26, regs({0x1203}))), 1);  // a poll's reply right after
  EXPECT_EQ(link->_ackTable[0].load(), 1) << "the acceptance stands";
  ASSERT_EQ(parse(makeFrame(0x25, 0x01, 49, regs({7}))), 1);
  EXPECT_EQ(link->_ackTable[0].load(), 1);
  ASSERT_EQ(parse(makeFrame(0x23, 8, 3, {})), 1);  // a real refusal still counts
  EXPECT_EQ(link->_ackTable[0].load(), 0);
}

TEST_F(ParserTest, StoredAcknowledgementWakesTheAcknowledgementWaitAtOnce) {
  hooks.useDevice("H2");
  link->_packetNumber.store(3);
  std::atomic<bool> woke{false};
  std::atomic<bool> answer{false};
  clock.reserveParticipant();
  std::thread waiter([&] {
    engine::ManualClock::Participant p(clock, true);
    answer = link->waitAck2(3, 60000, 5) == 1;
    woke = true;
  });
  clock.settle();  // the waiter is blocked now
  deliver(makeFrame(0x0E, 8, 0, {}));
  // Real time, bounded: a notified waiter runs within microseconds; nothing else wakes it.
  for (int i = 0; i < 2000 && !woke; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool wokeByNotify = woke.load();
  if (!wokeByNotify) clock.advanceMs(60000);  // release it so the test ends
  waiter.join();
  EXPECT_TRUE(wokeByNotify) << "the parser must notify the clock";
  EXPECT_TRUE(answer.load());
  EXPECT_EQ(clock.nowMs(), wokeByNotify ? 0 : 60000);
}

TEST_F(ParserTest, ByteToShortCombinesUnsignedBytes) {
  EXPECT_EQ(Bluetooth::ByteToShort(static_cast<char>(0xFF), 0x01), 0x01FF);
  EXPECT_EQ(Bluetooth::ByteToShort(0x00, static_cast<char>(0x80)), -32768);
  EXPECT_EQ(Bluetooth::ByteToShort(static_cast<char>(0xFF), static_cast<char>(0xFF)), -1);
  EXPECT_EQ(Bluetooth::ByteToShort(0x34, 0x12), 0x1234);
}

}  // namespace
}  // namespace linktest
