// Scan and connect against virtual vehicles in range, in simulated time.
#include "engine/Sprite.h"
#include "engine/ui/Text.h"
#include "engine/ui/Widget.h"
#include "ui/UiFixture.h"

namespace {
// Vehicles are added to the simulated host, the UI finds them while frames run, and the tests
// watch which list index is passed to the bridge and which connect state is shown. Taps use the
// callback bound by the scene, so the binding between the scene file and the handler is covered
// too.
class ScanConnect : public uitest::UiFixture {
 protected:
  // A tap on a scan-list row, through the callback the scene bound to it.
  void tapRow(int i) {
    // Family 3 has its own scan page, so the list is chosen at the time of the tap and not stored
    // beforehand.
    auto* row = dynamic_cast<engine::ui::Widget*>(
        ui_->_scan[ui_->appType() == 3 ? 1 : 0].bleList->getChildByName("BleDevice_" + std::to_string(i)));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->getClickEventListener()) << "the scene binds onClickSwitchBLE to the row";
    // The row passes itself as the sender because the handler takes the index from its name, such
    // as "BleDevice_1".
    row->getClickEventListener()(row);
  }
  std::string rowText(int i) {
    auto* label = dynamic_cast<engine::ui::TextBMFont*>(
        ui_->_scan[0].bleList->getChildByPath("BleDevice_" + std::to_string(i) + "/BLENAME"));
    // A missing label gives a text that no vehicle uses, so the comparison fails visibly without a
    // null access.
    return label ? label->getString() : "<none>";
  }
};

TEST_F(ScanConnect, TheOnlyVehicleIsConnectedThreeSecondsAfterItAppears) {
  host_->addVehicle("MiniVorda-77");
  start();
  seconds(1.0);
  EXPECT_EQ(ui_->_connectState, 1);
  EXPECT_EQ(rowText(0), "MiniVorda-77");
  // The clock now stands at 2.9 s and the next step ends at 3.1 s, which brackets the three-second
  // wait from both sides.
  seconds(1.9);
  EXPECT_TRUE(bridge_->connects.empty());
  // Cleared before the connection starts, so the read counts below cover connecting and hand-over
  // and nothing from the scan.
  clearSent();
  seconds(0.2);
  ASSERT_EQ(bridge_->connects, std::vector<int>{0});
  EXPECT_FALSE(ui_->isScanMode());
  EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("lastConnDevice", ""), "MiniVorda-77");
  EXPECT_EQ(ui_->_scan[0].name->getString(), "MiniVorda-77");

  // Connecting: the main-page poller keeps the vehicle talking, and its first valid reply ends
  // the connect page (state 5) within a few frames.
  int framesToConnect = 0;
  // The limit of 60 frames keeps the test from hanging when no valid reply arrives. The loop stops
  // right after the frame that reaches state 5, which is what makes the count of exactly one read
  // of 237 possible.
  while (ui_->_connectState != 5 && framesToConnect < 60) {
    frames(1);
    ++framesToConnect;
  }
  ASSERT_EQ(ui_->_connectState, 5) << "still " << ui_->_connectState << " after a second";
  EXPECT_GT(readsOf(20), 0) << "the family-1 main-page poller ran while connecting";
  EXPECT_EQ(readsOf(237), 1) << "the first read of 237 comes with the hand-over";
  seconds(0.3);
  // One read came with the hand-over and two more follow at about 0.1 and 0.2 s.
  EXPECT_EQ(readsOf(237), 3) << "three reads of 237, 0.1 s apart";
}

TEST_F(ScanConnect, TwoVehiclesWaitForATap) {
  host_->addVehicle("MiniVorda-1");
  host_->addVehicle("E9-Two");
  start();
  // Ten seconds pass both limits used elsewhere: three for the automatic connection of a sole
  // vehicle and five for a failed search.
  seconds(10);
  EXPECT_TRUE(bridge_->connects.empty());
  EXPECT_EQ(ui_->_connectState, 1);
  EXPECT_TRUE(ui_->isScanMode());
  EXPECT_EQ(rowText(1), "E9-Two");
  tapRow(1);
  // No frame runs after the tap, so the connection, the family and the page state must all change
  // inside the callback.
  ASSERT_EQ(bridge_->connects, std::vector<int>{1});
  EXPECT_EQ(ui_->appType(), 2);
  EXPECT_EQ(ui_->_connectState, 3);
  EXPECT_EQ(ui_->_lastConnDevice, "E9-Two");
}

TEST_F(ScanConnect, NoVehicleGivesSearchFailedAfterFiveSeconds) {
  start();
  seconds(4.95);
  EXPECT_EQ(ui_->_connectState, 1);
  // The two steps end at 4.95 and 5.05 s, just before and just after the limit.
  seconds(0.1);
  EXPECT_EQ(ui_->_connectState, 2);
  EXPECT_FALSE(ui_->isScanMode());
  EXPECT_EQ(bridge_->scanStops, 1);
}

TEST_F(ScanConnect, ATappedRowBeyondTheListFailsAfterFiveSeconds) {
  host_->addVehicle("MiniVorda-1");
  host_->addVehicle("MiniVorda-2");
  start();
  seconds(1);
  // The row widget outlives the vehicle: tapRow() still finds it and its callback, although index
  // 1 is now past the end of the device list.
  host_->removeVehicle("MiniVorda-2");
  frames(1);  // the list shrinks
  tapRow(1);
  EXPECT_TRUE(bridge_->connects.empty());
  EXPECT_EQ(ui_->_lastConnDevice, "defaultNoDevice");
  EXPECT_EQ(ui_->_connectState, 3);
  // The five seconds count from the tap, not from the start of the scan, so the page fails between
  // 4.95 and 5.05 s from here.
  seconds(4.95);
  EXPECT_EQ(ui_->_connectState, 3);
  seconds(0.1);
  EXPECT_EQ(ui_->_connectState, 4);
}

TEST_F(ScanConnect, AQNScooterLeavesTheConnectPageAsSoonAsTheLinkIsUp) {
  host_->addVehicle("QNScooter-9");
  start();
  seconds(3.05);
  ASSERT_EQ(bridge_->connects, std::vector<int>{0});
  clearSent();
  // Two frames are enough because this model does not have to send a valid reply first, and the
  // reads of 237 are left out as well.
  frames(2);
  EXPECT_EQ(ui_->_connectState, 5);
  EXPECT_EQ(readsOf(237), 0);
  // The model belongs to family 3, so it is the second connect page that moves off screen, two
  // page widths of 640 to the left.
  EXPECT_EQ(ui_->_scan[1].connectPage->getPositionX(), -1280);
}

TEST_F(ScanConnect, RenamedFamily3NamesShowTheScooterName) {
  // Both entries must be stored before start(). The new name is shown because of the mark; nothing
  // in this test reads the model code from the vehicle.
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", "H2VordaX9");
  engine::UserDefault::getInstance()->setBoolForKey("QRW:H2VordaX9", true);
  host_->addVehicle("H2VordaX9");
  start();
  seconds(1);
  auto* label = dynamic_cast<engine::ui::TextBMFont*>(ui_->_scan[1].bleList->getChildByPath("BleDevice_0/BLENAME"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getString(), "Electric scooter X9");
  seconds(2.1);
  EXPECT_EQ(ui_->_scan[1].name->getString(), "Electric scooter X9");
  // The raw name has to stay in storage, because the family and the key of the mark are both
  // derived from it.
  EXPECT_EQ(engine::UserDefault::getInstance()->getStringForKey("lastConnDevice", ""), "H2VordaX9");
}

TEST_F(ScanConnect, ConnectPageShowsOneStateAtATime) {
  start();
  const ScanConnectNodes& s = ui_->_scan[0];
  // State 5 comes last and has no node of its own, so it must hide all four. The order also moves
  // backwards, from 4 to 1, to show that each entry hides the previous state.
  for (int state : {2, 3, 4, 1, 5}) {
    ui_->EnterConnectPage(state);
    // States count from 1 and the array from 0, so state 3 lights stateNodes[2].
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(s.stateNodes[k - 1]->isVisible(), k == state) << state << "/" << k;
    EXPECT_EQ(s.circle->isVisible(), state == 1 || state == 3) << state;
  }
  // Re-entering the same state keeps the timer.
  ui_->EnterConnectPage(3);
  // A value set by hand stands for time already passed. 2.5 is exact in binary, so comparing
  // floats for equality works here.
  ui_->_connectTimer = 2.5f;
  ui_->EnterConnectPage(3);
  EXPECT_EQ(ui_->_connectTimer, 2.5f);
}
}  // namespace
