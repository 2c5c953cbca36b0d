// What the rider sees while the app connects: the connect page on the page view of the vehicle's
// family, and on the kick-scooter dashboard only the quick controls the vehicle's generation has.
#include "engine/Sprite.h"
#include "engine/Types.h"
#include "engine/ui/Button.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "sim/VirtualVehicle.h"
#include "ui/UiFixture.h"

namespace {
using engine::Vec2;
enum { kConnecting = 2, kConnectFailed = 3 };  // indices of the state nodes

class ConnectView : public uitest::UiFixture {
 protected:
  // Steps until the app asks the host to connect (the single-vehicle auto-connect).
  void untilConnectAsked() {
    for (int i = 0; i < 600 && bridge_->connects.empty(); ++i) frames(1);
    ASSERT_FALSE(bridge_->connects.empty()) << "no auto-connect";
  }
  void untilConnected() {
    for (int i = 0; i < 120 && ui_->_connectState != 5; ++i) frames(1);
    ASSERT_EQ(ui_->_connectState, 5);
  }
};

// No remembered vehicle (the balance scooters' page view) and one kick scooter in range: connecting moves the
// app to the kick-scooter page view, whose own connect page must carry the state.
TEST_F(ConnectView, AutoConnectToAKickScooterShowsConnectingUntilItFails) {
  host_->addVehicle("H2Vorda77");
  bridge_->connectedOverride = 0;  // the link does not come up
  start();
  ASSERT_NE(ui_->appType(), 3) << "the balance scooters' page view is shown first";
  untilConnectAsked();
  ASSERT_EQ(ui_->appType(), 3);
  ASSERT_TRUE(ui_->_rootPageView4->isVisible());
  const ScanConnectNodes& kick = ui_->_scan[1];
  const ScanConnectNodes& balance = ui_->_scan[0];
  EXPECT_EQ(ui_->_connectState, 3);
  EXPECT_EQ(kick.connectPage->getPosition(), Vec2(0, 0)) << "the rider saw a blank dashboard";
  EXPECT_TRUE(kick.stateNodes[kConnecting]->isVisible());
  EXPECT_TRUE(kick.circle->isVisible()) << "the spinner turns while connecting";
  EXPECT_EQ(balance.connectPage->getPosition(), Vec2(-1280, 0)) << "the hidden page view keeps no state";
  EXPECT_EQ(balance.viewScanBLE->getPosition(), Vec2(-640, 0));

  seconds(4.5);
  EXPECT_TRUE(kick.stateNodes[kConnecting]->isVisible()) << "still connecting";
  seconds(0.7);
  EXPECT_EQ(ui_->_connectState, 4);
  EXPECT_EQ(kick.connectPage->getPosition(), Vec2(0, 0));
  EXPECT_TRUE(kick.stateNodes[kConnectFailed]->isVisible());
  EXPECT_FALSE(kick.stateNodes[kConnecting]->isVisible());
}

TEST_F(ConnectView, AutoConnectToAKickScooterEndsOnItsDashboard) {
  host_->addVehicle("H2Vorda77");
  start();
  untilConnectAsked();
  EXPECT_TRUE(ui_->_scan[1].stateNodes[kConnecting]->isVisible());
  untilConnected();
  for (const ScanConnectNodes& nodes : ui_->_scan) {
    EXPECT_EQ(nodes.connectPage->getPosition(), Vec2(-1280, 0));
    EXPECT_EQ(nodes.viewScanBLE->getPosition(), Vec2(-640, 0));
  }
}

// Older kick scooters have no lock or light quick control; their captions go with the buttons.
class QuickControls : public ConnectView {
 protected:
  void expectShownFor(bool third) {
    sim::VirtualVehicle& v = host_->addVehicle("H2Vorda77");
    v.setScooterIII(third);
    start();
    untilConnectAsked();
    untilConnected();
    seconds(1.5);  // past the button pause; the dashboard has polled the vehicle
    const DashboardNodes& d = ui_->_dash[1];
    EXPECT_EQ(d.quickLock->isVisible(), third);
    EXPECT_EQ(d.quickLight->isVisible(), third);
    EXPECT_EQ(d.textUnLock->isVisible() || d.textLock->isVisible(), third) << "lock caption";
    EXPECT_EQ(d.textOff->isVisible() || d.textOn->isVisible() || d.textLightSet->isVisible(), third) << "light caption";
  }
};
TEST_F(QuickControls, OlderKickScootersShowNeitherButtonsNorCaptions) { expectShownFor(false); }
TEST_F(QuickControls, ThirdGenerationShowsButtonsWithTheirCaptions) { expectShownFor(true); }
}  // namespace
