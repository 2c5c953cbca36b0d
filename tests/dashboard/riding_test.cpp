// End to end in simulated time against a riding virtual vehicle of each family: the main page
// shows its speed and battery, the information page its rows, and a fault raised on the vehicle
// its prompt.
#include "dashboard_names.h"
#include "dashboard/DashboardText.h"
#include "engine/Director.h"
#include "engine/ui/ImageView.h"

namespace {

struct Family {
  const char* device;
  int faultCode;  // a code with a prompt (family 0 has none: its status icon warns)
  int promptId;
};

class Riding : public dashtest::DashFixture, public ::testing::WithParamInterface<Family> {};

TEST_P(Riding, DashboardFollowsTheVehicle) {
  const Family& fam = GetParam();
  sim::VirtualVehicle& v = connectTo(fam.device);
  ASSERT_EQ(ui_->_connectState, 5);
  const int type = ui_->appType();
  const sim::RegisterRoles& roles = v.profile().roles;
  const DashboardNodes& d = ui_->_dash[type == 3 ? 1 : 0];

  // The family-3 vehicle keeps its lock bit in the model-code register; pick a model code that
  // leaves it clear so that it rides.
  if (type == 3) v.setMainReg(29, 17);
  v.setRiderSpeed(15000);
  seconds(6);
  ASSERT_EQ(v.speed(), 15000);
  EXPECT_EQ(text(d.speedNumber), "15.0");
  EXPECT_EQ(text(d.batteryNum), dash::format("%d%%", v.mainReg(roles.battery)));
  EXPECT_TRUE(d.carStatus->isVisible()) << "data flows: the live icon";

  // Park, then read the detailed page.
  v.setRiderSpeed(0);
  seconds(3);
  ui_->EnterDetailedInfo();
  seconds(3);
  const auto u32 = [&](int low) {
    return static_cast<unsigned>(static_cast<uint16_t>(v.mainReg(low))) |
           static_cast<unsigned>(static_cast<uint16_t>(v.mainReg(low + 1))) << 16;
  };
  ASSERT_GT(u32(roles.totalLow), 0u) << "the ride counted";
  const std::string total = uitext::distance(u32(roles.totalLow) / 1000.0, true);
  switch (type) {
    case 0:
      EXPECT_EQ(row(ui_->_info, "totalDistance"), total);
      break;
    case 1:
    case 2: {
      const InfoPageNodes& p = type == 1 ? ui_->_info2 : ui_->_info3;
      EXPECT_EQ(row(p, "totalDistance"), total);
      EXPECT_EQ(row(p, "bodyTemperature"), uitext::temperature(v.mainReg(roles.temperature) / 10.0, true));
      EXPECT_EQ(row(p, "theHighestSpeed"), "15.0 km/h");
      break;
    }
    default:
      EXPECT_EQ(row(ui_->_info4, "totalDistance"), total);
      EXPECT_EQ(row(ui_->_info4, "curSpeed"), "0.0 km/h");
      break;
  }

  // A fault on the vehicle.
  ui_->BackToMainPage();
  v.raiseFault(fam.faultCode);
  seconds(0.6);  // polled and shown, not yet blinking
  if (type == 0) {
    EXPECT_EQ(d.carStatus->getTextureName(), "trigger/ION_Warn.png");
  } else {
    engine::ui::ImageView* prompt = type == 3 ? ui_->_markedWords4[fam.promptId] : ui_->_markedWords[fam.promptId];
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    v.raiseWarning(3);
    seconds(1);
    EXPECT_EQ(host_->vibrations().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, Riding,
                         ::testing::Values(Family{names::kFamily0, 5, -1}, Family{names::kFamily1, 2, 0},
                                           Family{names::kFamily2, 24, 12}, Family{names::kFamily3, 18, 6}),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           return "Family" + std::to_string(info.index);
                         });

// Driving a family-1 vehicle from the phone: forward on the joystick makes it roll, leaving the
// page stops it.
class RemoteDriving : public dashtest::DashFixture {};

TEST_F(RemoteDriving, ForwardMovesTheVehicleAndLeavingStopsIt) {
  sim::VirtualVehicle& v = connectTo(names::kFamily1);
  v.setMainReg(31, 4);  // the vehicle's work mode in remote control
  ui_->ToRemoteContralPage();
  seconds(0.6);
  ASSERT_EQ(page(), 5);
  EXPECT_TRUE(v.remoteMode());
  engine::Director::getInstance()->dispatchTouchBegan({320, 500 + 235});
  seconds(2);
  EXPECT_GT(v.speed(), 0) << "forward on the joystick";
  engine::Director::getInstance()->dispatchTouchEnded({320, 500 + 235});
  ui_->BackToMainPage();
  seconds(0.5);
  EXPECT_FALSE(v.remoteMode());
  EXPECT_EQ(v.mainReg(123), 0);
}

}  // namespace
