// Outgoing frames: golden bytes, the masks, the register-224 combination and the 20-byte pieces.
#include <functional>

#include "LinkTestDoubles.h"

namespace linktest {
namespace {

using SendFramesTest = LinkTest;

// The payload byte is a byte count, so 32 asks for 16 registers of two bytes each. The length byte
// is the payload size plus 2, here 3, and the checksum is the inverted sum from the length byte
// on, low byte first: 03+0A+01+1A+20 = 0x48, inverted 0xFFB7, sent as B7 FF.
TEST_F(SendFramesTest, ReadOf16RegistersAt26IsTheGoldenFrameMaskedWithMaskC) {
  hooks.useDevice("Ninebot S1");  // an ordinary family-1 model
  link->SendReadCmdWithAddr2(26, 32);
  const Bytes golden = {0x55, 0xAA, 0x03, 0x0A, 0x01, 0x1A, 0x20, 0xB7, 0xFF};
  EXPECT_EQ(hex(bridge.sentBytes()), hex(masked(golden, linkmask::kMaskC)));
  ASSERT_EQ(bridge.pieces.size(), 1u) << "a 9-byte frame goes out in one call";
  // The manual clock moves only when a test advances it or code waits on it, so a reading of 0
  // shows that the send did not wait.
  EXPECT_EQ(clock.nowUs(), 0) << "no pause after a frame of at most 20 bytes";
}

// Each row of the mask table, in both directions: what we send is XORed with the row's mask, and
// a reply masked with it is understood.
struct MaskRow {
  const char* device;
  int expectedMask;  // -1: unmasked
};

// Walks the mask table once per direction. The command's register and count stay the same in each
// row, so only the mask and the reply address differ between rows.
TEST_F(SendFramesTest, EveryRowOfTheMaskTableMasksBothDirections) {
  const MaskRow rows[] = {
      {"P7KWexal-1", -1},           // unmasked link beats everything
      {"Foo Taloxa", -1},
      {"E9 Kart", linkmask::kMaskA},  // family 2
      {"Y2Vorda", linkmask::kMaskA},
      {"J4 Plus", linkmask::kMaskB},
      {"MiniVorda", linkmask::kMaskC},
      {"defaultNoDevice", linkmask::kMaskC},
      {"H2Vorda", linkmask::kMaskD},  // family 3
      {"QNScooter", -1},
      {"K8", -1},                   // family 0
  };
  const Bytes golden = {0x55, 0xAA, 0x03, 0x0A, 0x01, 0x1A, 0x20, 0xB7, 0xFF};
  // Each row replies at an address of its own, 40 to 49, so a value left in the map by an earlier
  // row cannot make a later one pass.
  int replyAddress = 40;
  for (const MaskRow& row : rows) {
    SCOPED_TRACE(row.device);
    hooks.useDevice(row.device);
    bridge.pieces.clear();
    link->SendReadCmdWithAddr(26, 32);  // family-0 command: T 0x06 for every family
    Bytes expected = golden;
    // Changing T from 0x0A to 0x06 lowers the sum from 0x48 to 0x44, so the checksum has to be
    // rebuilt: inverted it is 0xFFBB, stored as BB FF. It is computed before masking because the
    // mask covers the finished frame.
    expected[3] = 0x06;
    const uint16_t sum = frame::checksum(expected.data());
    expected[7] = static_cast<uint8_t>(sum & 0xFF);
    expected[8] = static_cast<uint8_t>(sum >> 8);
    EXPECT_EQ(hex(bridge.sentBytes()), hex(row.expectedMask < 0 ? expected : masked(expected, row.expectedMask)));

    // The vehicle masks its reply with the same byte.
    const uint8_t t = hooks.appType() == 0 ? 0x06 : 0x0D;
    // The reply carries one register, 0x1234, which regs() lays out as 34 12. Reading 0x1234 back
    // therefore checks the unmasking and the byte order together.
    const Bytes onAir = masked(makeFrame(t, 0x01, static_cast<uint8_t>(replyAddress), regs({0x1234})), row.expectedMask);
    link->ReadMsg(onAir.data(), static_cast<int>(onAir.size()));
    EXPECT_EQ(link->getMapData(replyAddress), 0x1234);
    ++replyAddress;
  }
}

// The low address byte 0x23 goes in the A field. The first payload byte is the high byte plus 4,
// so 0x01 becomes 0x05 here, and 0x07FC in the command table below gives 0x0B. The checksum is the
// inverse of 04+0A+05+23+05+08 = 0x43, which is 0xFFBC.
TEST_F(SendFramesTest, BlackBoxReadCarriesTheHighAddressByteInItsPayload) {
  hooks.useDevice("P7KWexal");  // unmasked, so the bytes on the air are the frame itself
  link->SendReadBlackBoxWithAddr(0x0123);
  EXPECT_EQ(hex(bridge.sentBytes()), "55 AA 04 0A 05 23 05 08 BC FF");
}

// The test frame has no payload, hence length 2 and 8 bytes in all. H2 belongs to family 3 and
// gets this frame plain, although the H2Vorda row of the mask table above masks ordinary commands
// with kMaskD. The mask rule for TestSendMsg is therefore separate from the one for commands.
TEST_F(SendFramesTest, TestFrameIsMaskedOnlyForFamilies1And2) {
  const Bytes golden = {0x55, 0xAA, 0x02, 0xFF, 0x01, 0x03, 0xFA, 0xFE};
  const MaskRow rows[] = {
      {"Ninebot", linkmask::kMaskC}, {"E9", linkmask::kMaskA}, {"K8", -1}, {"H2", -1}, {"P7KWexal", -1}};
  for (const MaskRow& row : rows) {
    SCOPED_TRACE(row.device);
    hooks.useDevice(row.device);
    bridge.pieces.clear();
    link->TestSendMsg();
    EXPECT_EQ(hex(bridge.sentBytes()), hex(row.expectedMask < 0 ? golden : masked(golden, row.expectedMask)));
  }
}

// A family-1 reply of registers 212..224 whose identity registers 218..223 hold 0x11..0x1C.
Bytes identityReply() {
  // 26 bytes hold the 13 registers from 212 to 224. Register 218 starts at byte (218 - 212) * 2 =
  // 12, and the 12 identity bytes end at byte 23, which leaves register 224 itself zero.
  Bytes payload(26, 0);
  for (int i = 0; i < 12; ++i) payload[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(0x11 + i);
  return makeFrame(0x0D, 0x01, 212, payload);
}

// The write value is XORed with the identity bytes the link has taken from a reply. The test goes
// through the unknown identity, the known identity, a different register and a different model, in
// that order, because the later steps rely on the identity delivered midway.
TEST_F(SendFramesTest, RidingModeWriteOnJ4IsKeyedWithTheVehicleIdentityOnceKnown) {
  hooks.useDevice("J4");
  link->SendWriteCmd2(224, 1);
  EXPECT_EQ(hex(bridge.sentBytes()), hex(masked({0x55, 0xAA, 0x04, 0x0A, 0x03, 0xE0, 0x01, 0x00, 0x0D, 0xFF}, linkmask::kMaskB)))
      << "with the identity still zero the value goes out unchanged";

  deliver(identityReply());
  // An assertion that stops the test: without a stored identity the keyed bytes expected below
  // could not appear, and the failure would point at the write instead of the receive path.
  ASSERT_EQ(link->vehicleIdByte(0), 0x11);
  bridge.pieces.clear();
  link->SendWriteCmd2(224, 1);
  // 01 ^ 11 = 10, 00 ^ 12 = 12; checksum NOT(04+0A+03+E0+10+12 = 0x0113) = 0xFEEC.
  EXPECT_EQ(hex(bridge.sentBytes()), hex(masked({0x55, 0xAA, 0x04, 0x0A, 0x03, 0xE0, 0x10, 0x12, 0xEC, 0xFE}, linkmask::kMaskB)));

  bridge.pieces.clear();
  link->SendWriteCmd2(223, 1);
  // Byte 6 is the first payload byte, after two sync bytes, length, T, C and A. XORing it with the
  // mask again recovers the plain value; a keyed write would show 01 ^ 11 = 0x10 here.
  EXPECT_EQ(bridge.sentBytes()[6] ^ linkmask::kMaskB, 0x01) << "only register 224 is keyed";

  // Switching the device changes only the hooks, so the link still holds the J4 identity. The
  // plain value that follows is thus due to the model and not to a zero identity.
  hooks.useDevice("Ninebot");
  bridge.pieces.clear();
  link->SendWriteCmd2(224, 1);
  EXPECT_EQ(bridge.sentBytes()[6] ^ linkmask::kMaskC, 0x01) << "only J4 and MiniVorda models key the write";
}

TEST_F(SendFramesTest, LongKeyedWriteWrapsTheIdentityEveryTwelveBytes) {
  hooks.useDevice("MiniVorda");
  deliver(identityReply());
  // An all-zero value makes each payload byte equal to the identity byte it was XORed with, so the
  // key sequence can be read straight from the frame.
  const Bytes value(14, 0x00);
  bridge.pieces.clear();
  link->SendWriteArray(224, 14, value.data());
  clock.advanceMs(100);  // the second piece follows the first after its pause
  // XOR with the same mask undoes it. The 14 payload bytes and 8 bytes of overhead make 22, sent
  // as pieces of 20 and 2, and sentBytes() joins them before the frame is examined.
  const Bytes sent = masked(bridge.sentBytes(), linkmask::kMaskC);
  ASSERT_EQ(sent.size(), 22u);
  EXPECT_EQ(sent[6 + 11], 0x1C);
  EXPECT_EQ(sent[6 + 12], 0x11) << "byte 12 takes identity byte 0 again";
  EXPECT_TRUE(frame::verify(sent.data())) << "the checksum covers the keyed bytes";
}

// The link sender paces the pieces: the caller returns at once with only the first piece out,
// and the frame loop's 1/60 s frames go on while the host sees exactly 50 ms between pieces. A
// frame queued right behind waits for the pause after the last piece.
TEST_F(SendFramesTest, FramesLongerThan20BytesGoOutInPiecesWith50msAfterEachWhileTheCallerGoesOn) {
  hooks.useDevice("P7KWexal");  // unmasked
  struct Case {
    int payload;
    std::vector<size_t> pieceSizes;
  };
  const Case cases[] = {
      {12, {20}},                            // exactly 20 bytes: one call, no pause
      {13, {20, 1}},                         // 21 bytes
      {128, {20, 20, 20, 20, 20, 20, 16}},  // an upload packet: 136 bytes
  };
  // Three of these steps end at 50001 us, while the second piece is expected at exactly 50000. The
  // check therefore fails if pieces go out at the end of a frame step rather than at their due
  // time.
  constexpr int64_t kFrameUs = 16667;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    bridge.pieces.clear();
    // Times are measured from here because the clock runs on from case to case. Advancing a full
    // second per case also drains the queue: the longest one needs 7 * 50 ms = 350 ms before its
    // trailing test frame.
    const int64_t start = clock.nowUs();
    const Bytes payload(static_cast<size_t>(c.payload), 0x5A);
    link->SendFramePack(0x0A, static_cast<unsigned char>(c.payload), 8, 3, payload.data());
    EXPECT_EQ(clock.nowUs(), start) << "the caller does not sleep";
    EXPECT_EQ(bridge.pieces.size(), 1u) << "the first piece is out before the call returns";
    link->TestSendMsg();  // 8 bytes, queued behind
    while (clock.nowUs() - start < 1000000) clock.advanceUs(kFrameUs);

    // One more than the pieces of the case, for the test frame queued behind them. This must hold
    // before the loop below indexes the pieces.
    ASSERT_EQ(bridge.pieces.size(), c.pieceSizes.size() + 1);
    const bool paused = c.pieceSizes.size() > 1;
    Bytes sentFrame;
    for (size_t i = 0; i < c.pieceSizes.size(); ++i) {
      EXPECT_EQ(bridge.pieces[i].bytes.size(), c.pieceSizes[i]) << "piece " << i;
      EXPECT_EQ(bridge.pieces[i].atUs - start, paused ? static_cast<int64_t>(i) * 50000 : 0) << "piece " << i;
      sentFrame.insert(sentFrame.end(), bridge.pieces[i].bytes.begin(), bridge.pieces[i].bytes.end());
    }
    EXPECT_TRUE(frame::verify(sentFrame.data()));
    EXPECT_EQ(hex(bridge.pieces.back().bytes), "55 AA 02 FF 01 03 FA FE");
    // For the 136-byte packet the seven pieces leave at 0 to 300 ms and the test frame at 350 ms.
    // For the 20-byte frame there is no pause, so the test frame leaves at the same clock time.
    EXPECT_EQ(bridge.pieces.back().atUs - start, paused ? static_cast<int64_t>(c.pieceSizes.size()) * 50000 : 0)
        << "the last piece is followed by a pause too";
  }
}

// The length byte holds payload plus 2, so 253 gives 255, the largest value a byte can hold, and
// 254 would already overflow it. The accepted frame is 253 + 8 = 261 bytes, and its 14th piece is
// due after 13 * 50 = 650 ms, well inside the second advanced here.
TEST_F(SendFramesTest, PayloadOver253BytesSendsNothingAndLogs) {
  const Bytes payload(255, 1);
  link->SendFramePack(0x0A, 254, 3, 0, payload.data());
  link->SendFramePack(0x0A, 255, 3, 0, payload.data());
  EXPECT_TRUE(bridge.pieces.empty());
  EXPECT_EQ(countLog("too long"), 2);
  link->SendFramePack(0x0A, 253, 3, 0, payload.data());
  clock.advanceMs(1000);  // 14 pieces
  EXPECT_EQ(bridge.sentBytes().size(), 261u) << "253 bytes is the largest payload and still goes out";
}

// Every command variant: device code, command, address and payload, for the families it serves.
struct CommandCase {
  const char* name;
  const char* device;
  // A std::function rather than a plain function pointer, because the SendWriteArray row captures
  // the local array.
  std::function<void(Bluetooth&)> send;
  Bytes header;   // T C A
  Bytes payload;
};

TEST_F(SendFramesTest, EveryCommandVariantHasItsDeviceCodeCommandAndPayload) {
  const unsigned char three[] = {1, 2, 3};
  // Reads carry a one-byte count and register writes a little-endian 16-bit value: -2 becomes FE
  // FF, and 25000 = 0x61A8 becomes A8 61. Headers and payloads are listed unmasked; the loop
  // removes the mask of the row's device before comparing.
  const CommandCase cases[] = {
      {"SendReadCmdWithAddr", "K8", [](Bluetooth& b) { b.SendReadCmdWithAddr(176, 28); }, {0x06, 0x01, 176}, {28}},
      {"SendWriteCmd", "K8", [](Bluetooth& b) { b.SendWriteCmd(115, -2); }, {0x06, 0x03, 115}, {0xFE, 0xFF}},
      {"SendReadCmdWithAddr2 f1", "Ninebot", [](Bluetooth& b) { b.SendReadCmdWithAddr2(20, 38); }, {0x0A, 0x01, 20}, {38}},
      {"SendReadCmdWithAddr2 f2", "E9", [](Bluetooth& b) { b.SendReadCmdWithAddr2(20, 38); }, {0x0A, 0x01, 20}, {38}},
      {"SendReadCmdWithAddr2 f3", "H2", [](Bluetooth& b) { b.SendReadCmdWithAddr2(26, 32); }, {0x20, 0x61, 26}, {32}},
      {"SendWriteCmd2", "Ninebot", [](Bluetooth& b) { b.SendWriteCmd2(115, 0x1234); }, {0x0A, 0x03, 115}, {0x34, 0x12}},
      {"SendWriteArray", "E9", [&](Bluetooth& b) { b.SendWriteArray(198, 3, three); }, {0x0A, 0x03, 198}, {1, 2, 3}},
      {"SendWriteCmd_HB", "H2", [](Bluetooth& b) { b.SendWriteCmd_HB(240, 25000); }, {0x20, 0x03, 240}, {0xA8, 0x61}},
      {"SendReadCmdWithAddr3", "Ninebot", [](Bluetooth& b) { b.SendReadCmdWithAddr3(49, 10); }, {0x0C, 0x01, 49}, {10}},
      {"SendReadCmdWithAddr_HB", "H2", [](Bluetooth& b) { b.SendReadCmdWithAddr_HB(49, 10); }, {0x22, 0x01, 49}, {10}},
      {"SendReadCmdWithAddr_BLE f1", "Ninebot", [](Bluetooth& b) { b.SendReadCmdWithAddr_BLE(20, 4); }, {0x0B, 0x01, 20}, {4}},
      {"SendReadCmdWithAddr_BLE f3", "H2", [](Bluetooth& b) { b.SendReadCmdWithAddr_BLE(20, 4); }, {0x21, 0x01, 20}, {4}},
      {"SendWriteCmd_BLE f3", "H2", [](Bluetooth& b) { b.SendWriteCmd_BLE(27, 1); }, {0x21, 0x03, 27}, {1, 0}},
      {"SendReadCmdWithAddrForGoKart", "Ninebot", [](Bluetooth& b) { b.SendReadCmdWithAddrForGoKart(5, 4); }, {0x07, 0x01, 5}, {4}},
      {"SendWriteToGoKart", "Ninebot", [](Bluetooth& b) { b.SendWriteToGoKart(6, 3); }, {0x07, 0x03, 6}, {3, 0}},
      {"SendReadCmdWithAddrXieKong", "Ninebot", [](Bluetooth& b) { b.SendReadCmdWithAddrXieKong(165, 2); }, {0x08, 0x01, 165}, {2}},
      {"SendWriteCmdToXieKong", "E9", [](Bluetooth& b) { b.SendWriteCmdToXieKong(165, 2); }, {0x08, 0x03, 165}, {2, 0}},
      {"SendReadBlackBoxWithAddr", "Ninebot", [](Bluetooth& b) { b.SendReadBlackBoxWithAddr(0x07FC); }, {0x0A, 0x05, 0xFC}, {0x0B, 0x08}},
      {"address above 255 keeps its low byte", "Ninebot", [](Bluetooth& b) { b.SendWriteCmd2(0x1E0, 1); }, {0x0A, 0x03, 0xE0}, {1, 0}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    hooks.useDevice(c.device);
    bridge.pieces.clear();
    c.send(*link);
    const Bytes sent = masked(bridge.sentBytes(), mask());
    // The slices below step 6 bytes in from the front and 2 back from the end, so a shorter
    // result, such as nothing sent at all, has to stop the test first.
    ASSERT_GE(sent.size(), 8u);
    EXPECT_TRUE(frame::verify(sent.data()));
    EXPECT_EQ(hex(Bytes(sent.begin() + 3, sent.begin() + 6)), hex(c.header));
    EXPECT_EQ(hex(Bytes(sent.begin() + 6, sent.end() - 2)), hex(c.payload));
  }
}

// The pieces are not cleared between devices, so a single byte sent by one of these calls fails
// the checks after it. Ninebot is tried with the write alone, since its module read is a valid
// command in the table above.
TEST_F(SendFramesTest, ModuleCommandsSendNothingForFamiliesWithoutThem) {
  const char* devices[] = {"K8", "E9"};
  for (const char* d : devices) {
    SCOPED_TRACE(d);
    hooks.useDevice(d);
    link->SendReadCmdWithAddr_BLE(20, 4);
    link->SendWriteCmd_BLE(27, 1);
    EXPECT_TRUE(bridge.pieces.empty());
  }
  hooks.useDevice("Ninebot");
  link->SendWriteCmd_BLE(27, 1);
  EXPECT_TRUE(bridge.pieces.empty()) << "the module is written only on family 3";
}

// The recording hooks start with each flag at 1, so a 0 proves that the send cleared it, and the 1
// at 49 proves that the battery read left it alone. Flags are indexed by the plain register
// address, which is why the go-kart read of 5 clears flag 5 without an area offset.
TEST_F(SendFramesTest, ReadsThatExpectAnAnswerClearTheReadFlagUntilTheReplyArrives) {
  hooks.useDevice("Ninebot");
  link->SendReadCmdWithAddr2(116, 2);
  link->SendReadCmdWithAddrForGoKart(5, 2);
  link->SendReadCmdWithAddr3(49, 2);  // battery reads are not tracked
  EXPECT_EQ(hooks.readAnswered[116].load(), 0);
  EXPECT_EQ(hooks.readAnswered[5].load(), 0);
  EXPECT_EQ(hooks.readAnswered[49].load(), 1);
  deliver(makeFrame(0x0D, 0x01, 116, regs({25000})));
  EXPECT_EQ(hooks.readAnswered[116].load(), 1);
}

// With no hooks to ask for a family or model flags, the link falls back to T 0x0A and kMaskC, the
// same frame an ordinary Ninebot gets in the first test.
TEST_F(SendFramesTest, WithoutHooksTheLinkSpeaksToAnOrdinaryFamily1Vehicle) {
  Bluetooth::setHooks(nullptr);
  link->SendReadCmdWithAddr2(26, 32);
  EXPECT_EQ(hex(masked(bridge.sentBytes(), linkmask::kMaskC)), "55 AA 03 0A 01 1A 20 B7 FF");
}

}  // namespace
}  // namespace linktest
