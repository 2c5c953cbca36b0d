// Register map accessors, the refresh dispatch, creation and the host operations with their
// clearing rules.
#include "LinkTestDoubles.h"

namespace linktest {
namespace {

using RegisterMapTest = LinkTest;

// The first index names the low word and the second the high word. With -1 = 0xFFFF below 1 the
// result is 0x0001FFFF; a sign-extended low word would spill into the upper half. The go-kart pair
// checks the same with 0x8000 below 0xFFFE.
TEST_F(RegisterMapTest, ThirtyTwoBitValuesTakeTheLowWordUnsigned) {
  link->setMapData(50, -1);
  link->setMapData(51, 1);
  EXPECT_EQ(link->getMapData(50, 51), 0x0001FFFFu);
  EXPECT_EQ(link->getMapData(50), -1) << "single entries are sign-extended";
  link->setMapDataGoKart(3, static_cast<short>(0x8000));
  link->setMapDataGoKart(4, -2);
  EXPECT_EQ(link->getMapDataGoKart(3, 4), 0xFFFE8000u);
}

// Each pair goes through the plain accessor on one side and the area accessor on the other, which
// pins the area starts at 512 (532 - 20), 1024 and 2048.
TEST_F(RegisterMapTest, AreaAccessorsAddTheirAreaStart) {
  link->setMapData(532, 20);
  EXPECT_EQ(link->getMapDataBLE(20), 20);
  link->setMapData(1025, 77);
  EXPECT_EQ(link->getMapDataGoKart(1), 77);
  link->setMapDataGoKart(6, 66);
  EXPECT_EQ(link->getMapData(1030), 66);
  link->setMapDataXieKong(165, 2);
  EXPECT_EQ(link->getMapData(2048 + 165), 2);
  // The byte accessor counts in bytes from the start of its area, two per entry with the low byte
  // first, so the entry 0x1234 reads as 0x34 and then 0x12.
  link->setMapData(linkmap::kByteArea, 0x1234);
  EXPECT_EQ(link->getMapByte(0), 0x34);
  EXPECT_EQ(link->getMapByte(1), 0x12);
}

TEST_F(RegisterMapTest, EntriesOutsideTheMapReadZeroAndAreNotWritten) {
  const auto before = snapshotMap();
  link->setMapData(linkmap::kMapSize, 5);
  link->setMapData(-1, 5);
  link->setMapDataXieKong(4000, 5);
  EXPECT_TRUE(snapshotMap() == before);
  EXPECT_EQ(link->getMapData(linkmap::kMapSize), 0);
  EXPECT_EQ(link->getMapByte(1024), 0);
  // Three rejected writes and two rejected reads, one log line each. The snapshots add none
  // because they stay within the map.
  EXPECT_EQ(countLog("out of range"), 5);
}

// ---- refresh dispatch ---------------------------------------------------------------------------

using RefreshDispatchTest = LinkTest;

struct DispatchRow {
  const char* device;
  uint8_t t;
  uint8_t a;
  std::vector<std::string> calls;
};

// Each reply is one register whose address decides which flag is raised. The family and T select
// the refresh call, and its arguments need not match the address: a reply at 244 on H2 refreshes
// 242. Order matters, since the recorded calls are compared as a list.
TEST_F(RefreshDispatchTest, EachFlagMakesTheCallsOfItsRowInOrder) {
  const DispatchRow rows[] = {
      {"Ninebot", 0x0D, 116, {"RefreshSetting2(116,4)"}},
      {"Ninebot", 0x0D, 161, {"RefreshSetting2(161,4)", "RefreshSetting2(162,4)", "RefreshSetting2(163,4)"}},
      {"E9", 0x0D, 252, {"RefreshSetting2(252,4)"}},
      {"Ninebot", 0x0D, 125, {"RefreshSetting2(125,4)"}},
      {"Ninebot", 0x0D, 198,
       {"RefreshSetting2(198,4)", "RefreshSetting2(211,4)", "RefreshSettingKDC(224)", "RefreshSettingKDC(211)",
        "RefreshSettingKDC(198)"}},
      {"Ninebot", 0x0D, 211, {"RefreshSetting2(211,4)", "RefreshSettingKDC(211)", "RefreshSettingKDC(224)"}},
      {"K8", 0x06, 115, {"RefreshSetting(115)", "RefreshSetting(116)"}},
      {"K8", 0x06, 136, {"RefreshSetting(136)"}},
      {"K8", 0x06, 161, {"RefreshSetting(161)", "RefreshSetting(163)", "RefreshSetting(164)", "RefreshSetting(165)"}},
      {"H2", 0x23, 124, {"RefreshSetting4(123)", "RefreshSetting4(124)", "RefreshSetting4(125)", "RefreshSetting4(126)"}},
      {"H2", 0x23, 240, {"RefreshSetting4(240)", "RefreshSetting4(241)", "RefreshSetting4(243)"}},
      {"H2", 0x23, 241, {"RefreshSetting4(241)"}},
      {"H2", 0x23, 244, {"RefreshSetting4(242)"}},
      {"E9", 0x06, 5, {"RefreshSettingKDC(5)", "RefreshSettingKDC(6)"}},
  };
  for (const DispatchRow& row : rows) {
    SCOPED_TRACE(std::string(row.device) + " A=" + std::to_string(row.a));
    hooks.useDevice(row.device);
    hooks.calls.clear();
    deliver(makeFrame(row.t, 0x01, row.a, regs({1})));
    // Receiving only raises a flag; the UI calls are made in update(). This keeps them on the
    // frame thread even when frames arrive on another one.
    EXPECT_TRUE(hooks.calls.empty()) << "the receive path never calls the UI";
    link->update(1.0f / 60);
    EXPECT_EQ(hooks.calls, row.calls);
    hooks.calls.clear();
    link->update(1.0f / 60);
    EXPECT_TRUE(hooks.calls.empty()) << "a flag is consumed by its dispatch";
  }
}

// Each reply carries 16 bytes, registers 26 to 33, and is dispatched before the next arrives.
// Calls are cleared every round, so the counter adds up each round's calls once and must end at
// one over all eight.
TEST_F(RefreshDispatchTest, EighthFirmwareWordReplyCallsOnTouchToUpdate) {
  hooks.useDevice("H2");
  int pokes = 0;
  for (int i = 0; i < 8; ++i) {
    deliver(makeFrame(0x23, 0x01, 26, Bytes(16, 0)));
    link->update(0.016f);
    for (const std::string& c : hooks.calls) pokes += c == "onTouchToUpdate()";
    hooks.calls.clear();
  }
  EXPECT_EQ(pokes, 1);
}

// The four frames arrive in a single ReadMsg call, with 252 first. The calls still start with 116,
// so the order follows the flags and not the arrival, and the repeated replies leave no second set
// behind.
TEST_F(RefreshDispatchTest, FlagsSetTwiceBeforeAFrameGiveOneSetOfCallsLowestFlagFirst) {
  hooks.useDevice("Ninebot");
  deliver(concat({makeFrame(0x0D, 0x01, 252, regs({1})), makeFrame(0x0D, 0x01, 116, regs({1})),
                  makeFrame(0x0D, 0x01, 252, regs({2})), makeFrame(0x0D, 0x01, 116, regs({2}))}));
  link->update(0.016f);
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"RefreshSetting2(116,4)", "RefreshSetting2(252,4)"}));
}

// The hooks are removed only after the reply, since deliver() takes its mask from them. Putting
// them back and updating once more shows that the flag was dropped and not held for later.
TEST_F(RefreshDispatchTest, WithoutHooksFlagsAreConsumedAndNothingIsCalled) {
  hooks.useDevice("Ninebot");
  deliver(makeFrame(0x0D, 0x01, 116, regs({1})));
  Bluetooth::setHooks(nullptr);
  link->update(0.016f);
  EXPECT_FALSE(link->refreshFlag(1));
  Bluetooth::setHooks(&hooks);
  link->update(0.016f);
  EXPECT_TRUE(hooks.calls.empty());
}

// ---- creation and host operations -----------------------------------------------------------------

using LinkLifecycleTest = LinkTest;

TEST_F(LinkLifecycleTest, FailedInitReturnsNullAndTheNextCallTriesAgain) {
  // SetUp has already created a link, so it must go before creation can be tested. The fixture's
  // pointer is invalid from here until it is assigned again below.
  Bluetooth::destroyInstanceForTests();
  bridge.initResult = false;
  // SetUp's own creation has logged too; clearing keeps the counts below to this test.
  clearLog();
  EXPECT_EQ(Bluetooth::getInstance(), nullptr);
  EXPECT_EQ(countLog("Bluetooth init fail !"), 1);
  EXPECT_EQ(Bluetooth::existingInstance(), nullptr);
  bridge.initResult = true;
  link = Bluetooth::getInstance();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(countLog("Bluetooth init success !"), 1);
  EXPECT_EQ(Bluetooth::getInstance(), link) << "one link per process";
  EXPECT_TRUE(link->isUpdateScheduled()) << "the refresh dispatch is the link's frame step";
  // One failed and one successful attempt. The later getInstance() call returned the existing link
  // without asking the host again.
  EXPECT_EQ(std::count(events.begin(), events.end(), "host initBluetooth"), 2);
}

TEST_F(LinkLifecycleTest, HostWithoutTheRadioCallCountsAsUsable) {
  Bluetooth::destroyInstanceForTests();
  setHostBridge(nullptr);
  clearLog();
  link = Bluetooth::getInstance();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(countLog("not find initBluetooth"), 1);
  EXPECT_FALSE(link->IsConnect());
  EXPECT_TRUE(link->getScanBleList().empty());
  link->SendReadCmdWithAddr2(20, 38);  // nothing to send to: logged, no crash
  EXPECT_GT(countLog("_jobj == null"), 0);
}

// Starting a scan wipes the register entries below the byte area and the acknowledgement table.
// The setup fills each kind of state first, so that both the cleared and the kept parts hold
// something other than zero.
TEST_F(LinkLifecycleTest, ScanStartClearsEveryBoardAreaButKeepsBytesIdentityAndFlags) {
  hooks.useDevice("J4");
  Bytes identity(26, 0);
  // Byte 12 of a reply starting at 212 is the low byte of register 218, the first identity byte.
  // The map entry is wiped by the scan while vehicleIdByte(0) keeps its value, so the link stores
  // the identity apart from the map.
  identity[12] = 0x5A;
  deliver(makeFrame(0x0D, 0x01, 212, identity));
  deliver(makeFrame(0x0D, 0x01, 116, regs({30})));  // flag 1
  // The acknowledgement carries no packet number of its own here, so the link marks the entry for
  // the packet it is currently on, number 4.
  link->_packetNumber.store(4);
  deliver(makeFrame(0x0D, 0x07, 0, {}));             // J4 acknowledgement
  ASSERT_EQ(link->_ackTable[4].load(), 1);
  // Marks are spread at steps of 97, and the check after the scan reads every entry, which also
  // covers those written by the replies above.
  for (int e = 0; e < linkmap::kByteArea; e += 97) link->setMapData(e, 1);
  link->setMapData(linkmap::kByteArea + 5, 9);

  link->BeginScanBLE();
  EXPECT_EQ(events, (EventLog{"host BeginScanBLE"}));
  int left = 0;
  for (int e = 0; e < linkmap::kByteArea; ++e) left += link->getMapData(e) != 0;
  EXPECT_EQ(left, 0);
  EXPECT_EQ(link->_ackTable[4].load(), 0);
  EXPECT_EQ(link->getMapData(linkmap::kByteArea + 5), 9);
  EXPECT_EQ(link->vehicleIdByte(0), 0x5A);
  EXPECT_TRUE(link->refreshFlag(1));
}

TEST_F(LinkLifecycleTest, ScanListIsSplitAtStarsCutAt2000BytesAndIndexedByConnect) {
  // The leading, doubled and trailing stars would each yield an empty name; none may appear,
  // because ConnectBLE takes an index into this list.
  bridge.scanList = "*Ninebot S1**H2Vorda 7*";
  EXPECT_EQ(link->getScanBleList(), (std::vector<std::string>{"Ninebot S1", "H2Vorda 7"}));

  std::string longList;
  // The numbers run from 100 to 399 and lose their first digit, so each entry is NAME, two digits
  // and a star. 300 entries make 2100 bytes, enough to pass the limit: 285 * 7 = 1995 leaves 5
  // bytes, which is NAME8.
  for (int i = 0; i < 300; ++i) longList += "NAME" + std::to_string(100 + i).substr(1) + "*";  // 7 bytes each
  bridge.scanList = longList;
  const auto names = link->getScanBleList();
  ASSERT_EQ(names.size(), 286u) << "2000 bytes = 285 whole entries and a cut one";
  EXPECT_EQ(names.back().size(), 5u);
}

TEST_F(LinkLifecycleTest, ConnectClassifiesTheChosenNameBeforeAskingTheHost) {
  bridge.scanList = "Ninebot*E9 one";
  // The names have to be fetched first, since ConnectBLE looks the index up in the list from the
  // last fetch.
  link->getScanBleList();
  deliver(makeFrame(0x0D, 0x01, 116, regs({1})));
  ASSERT_TRUE(link->refreshFlag(1));
  EXPECT_EQ(link->ConnectBLE(1), "E9 one");
  // The order matters because the family and flags set by SetAppType choose the mask and device
  // codes, so they must be in place before the host starts connecting.
  EXPECT_EQ(events, (EventLog{"ui SetAppType E9 one", "host ConnectBLE 1"}));
  EXPECT_FALSE(link->refreshFlag(1)) << "connecting clears the refresh flags";
  EXPECT_EQ(hooks.appType(), 2);

  events.clear();
  deliver(makeFrame(0x0D, 0x01, 116, regs({1})));
  // Index 2 is one past the end. A bad index returns an empty name and reaches neither the UI nor
  // the host, yet the refresh flags are cleared all the same.
  EXPECT_EQ(link->ConnectBLE(2), "") << "the list has two entries";
  EXPECT_EQ(link->ConnectBLE(-1), "");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(link->refreshFlag(1));
}

TEST_F(LinkLifecycleTest, DefaultConnectionAndTheOtherHostCallsPassThrough) {
  link->SetDefaultConn("H2Vorda 3");
  link->FinshScanBLE();
  EXPECT_EQ(events, (EventLog{"ui SetAppType H2Vorda 3", "host SetDefaultConn H2Vorda 3", "host FinshScanBLE"}));
  EXPECT_EQ(hooks.appType(), 3);
  bridge.connected = true;
  EXPECT_TRUE(link->IsConnect());
  const int64_t pattern[4] = {0, 300, 200, 300};
  // The recorded vibration holds the four pattern values followed by the repeat argument, here -1.
  link->vibrateWithPatternJNI(pattern, -1);
  ASSERT_EQ(bridge.vibrations.size(), 1u);
  EXPECT_EQ(bridge.vibrations[0], (std::array<int64_t, 5>{0, 300, 200, 300, -1}));
  const uint8_t raw[] = {1, 2, 3};
  // Raw bytes go to the host as given, with no frame around them and no mask, even though the
  // device is now an H2Vorda whose commands are masked.
  link->sendPark(raw, 3);
  EXPECT_EQ(hex(bridge.sentBytes()), "01 02 03");
}

TEST_F(LinkLifecycleTest, TiltValuesGoToTheHandlerTheUiSet) {
  std::vector<std::pair<int, int>> got;
  rdDeliverAccuracyChanged(1, 2);  // no handler yet: dropped
  setAccuracyHandler([&](int x, int y) { got.emplace_back(x, y); });
  rdDeliverAccuracyChanged(-30, 45);
  // The handler holds a reference to the local vector, so it has to be removed before the test
  // returns. The delivery after it shows that a removed handler gets nothing.
  setAccuracyHandler(nullptr);
  rdDeliverAccuracyChanged(3, 4);
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{-30, 45}}));
}

}  // namespace
}  // namespace linktest
