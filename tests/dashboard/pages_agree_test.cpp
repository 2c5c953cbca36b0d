// Mends of the rider's polish pass on the dashboard pages: no control that can only do nothing,
// the family-3 quick controls centred when only two of them exist, a battery arc that warns, and
// the main and information pages showing the same range.
#include "dashboard/DashFixture.h"
#include "dashboard/dashboard_names.h"
#include "engine/Event.h"
#include "engine/ProgressTimer.h"
#include "engine/ui/Button.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"

namespace {
using namespace dashtest;

// The tests run the dashboard pages on the shared fixture and check what the nodes end up showing.
// Most start a vehicle family idle, set registers with reg(), call a page's Refresh method
// directly and read the visibility, position, colour or text that results. The steering test
// instead connects to a simulated vehicle and feeds touches to the joystick handlers. A refresh
// reads the registers and the app type at the moment of the call, so both must be set first.
class PagesAgree : public DashFixture {};

TEST_F(PagesAgree, RemoteControlIsOfferedOnlyWhereItExists) {
  startIdle(names::kFamily0);
  engine::Node* nav = ui_->_rootPageView->getChildByName("MainPage")->getChildByName("nav");
  ASSERT_NE(nav, nullptr);
  EXPECT_FALSE(nav->getChildByName("toRemote")->isVisible()) << "family 0 has no remote control";
  const float settingsX = nav->getChildByName("toSetting")->getPositionX();
  const float guideX = nav->getChildByName("toGuide")->getPositionX();
  // The design is 640 wide, so a sum of 640 means the two buttons mirror each other about x = 320:
  // 160 and 480 pass, 160 and 400 do not.
  EXPECT_FLOAT_EQ(settingsX + guideX, 640) << "the three buttons share the bar evenly";
  for (const char* name : {names::kFamily1, names::kFamily2}) {
    ui_->SetAppType(name);
    EXPECT_TRUE(nav->getChildByName("toRemote")->isVisible()) << name;
  }
}

TEST_F(PagesAgree, TwoQuickControlsSitInTheMiddle) {
  startIdle(names::kFamily3);
  DashboardNodes& d = ui_->_dash[1];
  ASSERT_NE(d.quickB002, nullptr);
  ui_->RefreshMainPage4(0);  // not third generation: no lock, no light
  // Both edges are taken in world space because centring shifts the parent, which the buttons' own
  // positions would not show.
  const float left = d.quickB002->convertToWorldSpace({0, 0}).x;
  const float right = d.quickB001->convertToWorldSpace({0, 0}).x + d.quickB001->getContentSize().width;
  EXPECT_NEAR(left + right, 640, 1) << "the pair is centred";
  // 0x8123 is 33059, past the int16_t maximum; the cast keeps the sixteen bits and passes them as
  // -32477.
  reg(26, static_cast<int16_t>(0x8123));  // third generation: four controls across the row
  ui_->RefreshMainPage4(0);
  // The same nodes are refreshed again, so the shift made for two controls has to be undone, not
  // merely left out.
  EXPECT_NEAR(d.quickB002->getParent()->getPositionX(), 0, 0.01);
}

TEST_F(PagesAgree, BatteryArcWarnsWhenLow) {
  startIdle(names::kFamily1);
  // These values fix the colour on either side of two thresholds without fixing the thresholds:
  // one lies between 19 and 80, the other between 5 and 19.
  const struct {
    int percent;
    engine::Color3B colour;
  } cases[] = {{80, {76, 214, 138}}, {19, {255, 190, 90}}, {5, {255, 95, 95}}};
  for (const auto& c : cases) {
    reg(34, c.percent);
    ui_->RefreshMainPage2(0);
    EXPECT_EQ(ui_->_dash[0].batteryArc->getColor(), c.colour) << c.percent << "%";
  }
}

TEST_F(PagesAgree, MainAndInformationPagesShowTheSameRange) {
  const struct {
    const char* name;
    bool module;
  } cases[] = {{names::kFamily1, false}, {names::kFamily1, true}, {names::kFamily2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.module ? " with module" : ""));
    startIdle(c.name);
    reg(34, 63);
    reg(37, 1600);
    battery(49, c.module ? 1 : 0);
    for (bool metric : {true, false}) {
      ui_->_isMetric = metric;
      ui_->RefreshMainPage2(0);
      if (ui_->appType() == 1) ui_->RefreshInfo2(0);
      else ui_->RefreshInfo3(0);
      const InfoPageNodes& page = ui_->appType() == 1 ? ui_->_info2 : ui_->_info3;
      EXPECT_EQ(text(ui_->_dash[0].remainDistance), row(page, "remainDistance"));
      // Two pages that both show the placeholder would agree too, so a real range is required.
      EXPECT_NE(row(page, "remainDistance"), "--");
    }
    // The loop starts the app again for the next case, so this one must be shut down first; ui_ is
    // not used after this.
    testsupport::AppSandbox::shutDownApp();
  }
}
TEST_F(PagesAgree, ASetCodeStandsOutFromTheReadings) {
  startIdle(names::kFamily1);
  const struct {
    int fault, warning;
  } cases[] = {{0, 0}, {3, 0}, {0, 5}};
  for (const auto& c : cases) {
    reg(27, c.fault);
    reg(28, c.warning);
    ui_->RefreshInfo2(0);
    // The row names do not match their content here: "cycleTime" carries the fault code and
    // "chargeCount" the warning code.
    const engine::ui::Text* fault = ui_->_info2.rows.get("cycleTime")->text();
    const engine::ui::Text* warning = ui_->_info2.rows.get("chargeCount")->text();
    const engine::ui::Text* healthy = ui_->_info2.rows.get("power")->text();
    const engine::Color4B green = healthy->getTextColor();
    // Comparing two booleans checks both directions: code 0 must have the healthy colour and any
    // other code must not.
    EXPECT_EQ(fault->getTextColor() == green, c.fault == 0) << "fault " << c.fault;
    EXPECT_EQ(warning->getTextColor() == green, c.warning == 0) << "warning " << c.warning;
    if (c.fault != 0) {
      EXPECT_EQ(fault->getTextColor(), engine::Color4B(255, 95, 95, 255));
    }
  }
}

TEST_F(PagesAgree, AHiddenInformationRowLeavesNoBlankBand) {
  startIdle(names::kFamily1);
  ui_->EnterDetailedInfo();
  engine::ui::ListView* list = ui_->_info2.list;
  ASSERT_NE(list, nullptr);
  engine::Node* version = list->getChildByName("version");
  engine::Node* v1 = list->getChildByName("V1");
  engine::Node* capacity = list->getChildByName("BatteryCapacity");
  engine::Node* v2 = list->getChildByName("V2");
  ASSERT_TRUE(version && v1 && capacity && v2);
  EXPECT_FALSE(version->isVisible());
  EXPECT_FALSE(v1->isVisible());
  // V2 follows the battery capacity row directly: the hidden V1 between them has no height.
  const float capacityBottom = capacity->getPositionY() - capacity->getAnchorPoint().y * capacity->getContentSize().height;
  // The top edge depends on the anchor: a row 80 high at y = 300 with anchor 0.5 reaches up to
  // 340.
  const float v2Top = v2->getPositionY() + (1 - v2->getAnchorPoint().y) * v2->getContentSize().height;
  // The hidden row still keeps its place in the list, so a margin on each side of it is allowed,
  // plus half a point for rounding.
  EXPECT_LE(capacityBottom - v2Top, 2 * list->getItemsMargin() + 0.5f);
  EXPECT_GE(capacityBottom - v2Top, 0);
}

TEST_F(PagesAgree, OnlyTheDirectionArcTurnsWhileSteering) {
  connectTo("Vorda-7");
  seconds(6);
  ui_->ToRemoteContralPage();
  seconds(1);
  ASSERT_EQ(ui_->currentPage(), 5);
  engine::Node* page = ui_->_remote.page;
  ASSERT_NE(page, nullptr);
  engine::Node* pad = page->getChildByName("pad");
  ASSERT_NE(pad, nullptr) << "the pad with the forward mark and the ticks";
  engine::Touch touch;
  touch.setTouchInfo(engine::Vec2(320 + 150, 500 + 50), true);
  ui_->JoystickTouchBegan(&touch);
  // The knob ends right of and below the centre (320, 500), about 224 away; a knob straight up
  // would leave the arc at rotation 0 and prove nothing.
  touch.setTouchInfo(engine::Vec2(320 + 200, 500 - 100), false);
  ui_->JoystickTouchMoved(&touch);
  EXPECT_NE(ui_->_remote.circle->getRotation(), 0) << "the arc points at the knob";
  EXPECT_EQ(pad->getRotation(), 0) << "the forward mark stays where forward is";
  EXPECT_TRUE(pad->isVisible());
  ui_->JoystickTouchEnded(&touch);
}
}  // namespace
