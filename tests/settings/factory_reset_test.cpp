// Factory reset: the immediate writes, the local values, the spaced sequence that ends on the
// settings page, the guard against a second press, and the family-3 model rules.
#include "engine/platform/UserDefault.h"
#include "settings/SettingsFixture.h"

namespace {
using namespace settingstest;

class FactoryReset : public SettingsTest {};

TEST_F(FactoryReset, WritesAtOnceThenTheSequenceAndReentersTheSettingsPage) {
  family(kFamily1);
  ui_->_isMetric = false;
  link_->setMapData(29, 0x0003);  // limit on, locked
  ui_->Reset();
  EXPECT_TRUE(ui_->_isResetting);
  EXPECT_EQ(writesTo(114), std::vector<int>{0}) << "sent at once";
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  EXPECT_EQ(link_->getMapData(29) & 3, 0);
  const int locals[][2] = {{116, 10000}, {161, 47}, {162, 101}, {163, 0}, {125, 6000}, {211, 151}};
  for (const auto& [address, value] : locals) EXPECT_EQ(link_->getMapData(address), value) << address;
  EXPECT_TRUE(ui_->_isMetric);
  EXPECT_TRUE(engine::UserDefault::getInstance()->getBoolForKey("MetricValue", false));
  EXPECT_TRUE(ui_->_setting2.dwMetric->isVisible());
  EXPECT_FALSE(ui_->_setting2.dwInch->isVisible());
  EXPECT_EQ(ui_->_dash[0].speedUnitText->getString(), "km/h");
  EXPECT_EQ(shown(ui_->_setting2, "MetricOrInch"), "on");

  clearSent();
  ui_->Reset();  // pressed again while running
  EXPECT_TRUE(sent().empty());
  seconds(0.75);
  EXPECT_NE(ui_->currentPage(), 4);
  seconds(0.1);
  EXPECT_FALSE(ui_->_isResetting);
  EXPECT_EQ(ui_->currentPage(), 4) << "the settings page re-reads the values";
  // In order, 0.1 s apart, once each: the second press started nothing.
  std::vector<std::pair<int, int>> writes;
  for (const uitest::SentFrame& f : sent())
    if (f.command == 3) writes.emplace_back(f.address, f.value());
  const std::vector<std::pair<int, int>> want = {{116, 10000}, {161, 47}, {162, 101}, {163, 0},
                                                 {125, 6000},  {113, 1},  {114, 0},   {211, 151}};
  EXPECT_EQ(writes, want);
  EXPECT_GE(readsOf(29, 2), 1) << "EnterSetPage reads back";

  // A later confirmation runs again.
  clearSent();
  ui_->Reset();
  seconds(0.9);
  EXPECT_EQ(writesTo(211), (std::vector<int>{151}));
}

TEST_F(FactoryReset, RidingSensitivityDependsOnTheFirmware) {
  for (const bool alt : {true, false}) {
    SCOPED_TRACE(alt);
    family(kFamily2);
    ui_->_speedLimitAlt = alt;
    link_->setMapData(29, 0);
    ui_->Reset();
    EXPECT_TRUE(writesTo(114).empty()) << "nothing at once when the limit is off and unlocked";
    EXPECT_TRUE(writesTo(113).empty());
    EXPECT_EQ(link_->getMapData(162), alt ? 80 : 101);
    seconds(0.9);
    EXPECT_EQ(writesTo(162), std::vector<int>{alt ? 80 : 101});
    EXPECT_EQ(ui_->currentPage(), 7);
  }
}

TEST_F(FactoryReset, ConfirmationPageAndTheFamilyThreeRules) {
  // The confirmation page is there in English as in Chinese: it comes to the origin and goes back.
  family(kFamily1);
  ASSERT_NE(ui_->_setting2.resetSetPage, nullptr);
  EXPECT_NE(ui_->_setting2.resetSetPage->getPosition(), engine::Vec2(0, 0)) << "parked at start";
  ui_->ToReset(true);
  EXPECT_EQ(ui_->_setting2.resetSetPage->getPosition(), engine::Vec2(0, 0));
  ui_->ToReset(false);
  EXPECT_NE(ui_->_setting2.resetSetPage->getPosition(), engine::Vec2(0, 0));

  struct Case {
    int model;
    int reg26;
    bool writes, reenters;
  };
  const Case cases[] = {{20, 0x0050, false, true}, {30, 0x0070, true, true}, {30, 0x0050, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + " reg26 " + std::to_string(c.reg26));
    family(kFamily3);
    ui_->BackToMainPage();
    seconds(0.6);  // the reads of an earlier re-entry
    clearSent();
    link_->setMapData(29, static_cast<short>(c.model));
    link_->setMapData(26, static_cast<short>(c.reg26));
    ui_->ToReset_HB();
    seconds(0.1);
    EXPECT_EQ(writesTo(0x20, 127), c.writes ? std::vector<int>{1} : std::vector<int>{});
    EXPECT_EQ(ui_->currentPage() == 2, c.model == 20) << "model 20 re-enters at once, the others after the write";
    seconds(0.1);
    EXPECT_EQ(ui_->currentPage() == 2, c.reenters);
    if (!c.reenters) {
      EXPECT_TRUE(sent().empty());
    }
  }
}
}  // namespace
