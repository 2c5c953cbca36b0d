// Mends of the rider's polish pass on the dashboard pages: no control that can only do nothing,
// the family-3 quick controls centred when only two of them exist, a battery arc that warns, and
// the main and information pages showing the same range.
#include "dashboard/DashFixture.h"
#include "dashboard/dashboard_names.h"
#include "engine/ProgressTimer.h"
#include "engine/ui/Button.h"

namespace {
using namespace dashtest;

class PagesAgree : public DashFixture {};

TEST_F(PagesAgree, RemoteControlIsOfferedOnlyWhereItExists) {
  startIdle(names::kFamily0);
  engine::Node* nav = ui_->_rootPageView->getChildByName("MainPage")->getChildByName("nav");
  ASSERT_NE(nav, nullptr);
  EXPECT_FALSE(nav->getChildByName("toRemote")->isVisible()) << "family 0 has no remote control";
  const float settingsX = nav->getChildByName("toSetting")->getPositionX();
  const float guideX = nav->getChildByName("toGuide")->getPositionX();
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
  const float left = d.quickB002->convertToWorldSpace({0, 0}).x;
  const float right = d.quickB001->convertToWorldSpace({0, 0}).x + d.quickB001->getContentSize().width;
  EXPECT_NEAR(left + right, 640, 1) << "the pair is centred";
  reg(26, static_cast<int16_t>(0x8123));  // third generation: four controls across the row
  ui_->RefreshMainPage4(0);
  EXPECT_NEAR(d.quickB002->getParent()->getPositionX(), 0, 0.01);
}

TEST_F(PagesAgree, BatteryArcWarnsWhenLow) {
  startIdle(names::kFamily1);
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
      EXPECT_NE(row(page, "remainDistance"), "--");
    }
    testsupport::AppSandbox::shutDownApp();
  }
}
}  // namespace
