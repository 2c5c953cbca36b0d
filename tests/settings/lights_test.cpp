// Lights: opening the pages, the mode markers and the next-mode step for both register layouts,
// the colour wheel (radius, angle, rotation, throttled and final writes) and the switches.
#include "engine/Event.h"
#include "settings/SettingsFixture.h"
#include "ui/TriggerLogic.h"

namespace {
using namespace settingstest;

class Lights : public SettingsTest {
 protected:
  // The base fixture goes up first and comes down last, so the logic object is created and
  // released while the interface it acts on exists.
  void SetUp() override {
    SettingsTest::SetUp();
    logic_ = TriggerLogic::create();
    logic_->retain();
  }
  void TearDown() override {
    logic_->release();
    SettingsTest::TearDown();
  }
  // A failed ASSERT leaves just this helper and not the test, but it does keep an empty handler
  // from being called.
  void click(const char* name) {
    auto handler = logic_->onLocateClickCallback(name);
    ASSERT_TRUE(handler) << name;
    handler(logic_);
  }
  // Marker numbers (1..10) that are visible.
  static std::vector<int> markers(const LightPageNodes& page) {
    std::vector<int> v;
    // A marker that the scene doesn't have is passed over, so it counts as hidden.
    for (int i = 0; i < 10; ++i)
      if (page.modes[i] && page.modes[i]->isVisible()) v.push_back(i + 1);
    return v;
  }
  // A touch at angle `degrees` and `radius` units from the wheel centre (320, 620).
  static engine::Touch at(double degrees, double radius) {
    // Converts to radians with 180 / pi = 57.29578.
    const double r = degrees / 57.29578;
    engine::Touch t;
    t.setTouchInfo(engine::Vec2(static_cast<float>(320 + radius * std::cos(r)), static_cast<float>(620 + radius * std::sin(r))), true);
    return t;
  }
  // Exact coordinates avoid the rounding of the sine and cosine, so the angle can be compared
  // closely. (320, 420) lies 200 units straight below the centre, which is -90 degrees.
  static engine::Touch point(float x, float y) {
    engine::Touch t;
    t.setTouchInfo(engine::Vec2(x, y), true);
    return t;
  }
  // The touch is taken by value, so that the result of at() or point() has an address to pass on;
  // it lives until the handler returns.
  void began(engine::Touch t) { ui_->onTouchBegan(&t, nullptr); }
  void moved(engine::Touch t) { ui_->onTouchMoved(&t, nullptr); }
  void ended(engine::Touch t) { ui_->onTouchEnded(&t, nullptr); }
  TriggerLogic* logic_ = nullptr;
};

TEST_F(Lights, MarkersFollowRegister198AndTheNextModeWraps) {
  family(kFamily1);
  // The register counts modes from 0 and the markers from 1, so value 4 lights marker 5.
  link_->setMapData(198, 4);
  ui_->ToSetLightPage();
  EXPECT_EQ(ui_->currentPage(), 6);
  EXPECT_FALSE(ui_->_lightPollOn) << "the mode list is open";
  EXPECT_EQ(readsOf(198, 28), 1);
  EXPECT_EQ(markers(ui_->_light), std::vector<int>{5});
  EXPECT_FALSE(ui_->_light.hubLightImage->isVisible());
  click("onClickSwitchLightMode");
  EXPECT_EQ(writesTo(198), std::vector<int>{5});
  EXPECT_EQ(markers(ui_->_light), std::vector<int>{6});

  // Register and refresh together play the part of a reply. Value 9 is the last of ten modes, so
  // the next step has to write 0.
  link_->setMapData(198, 9);
  ui_->RefreshSetting2(198, 4);  // the vehicle's reply
  EXPECT_EQ(markers(ui_->_light), std::vector<int>{10});
  clearSent();
  click("onClickSwitchLightMode");
  EXPECT_EQ(writesTo(198), std::vector<int>{0});
  EXPECT_EQ(markers(ui_->_light), std::vector<int>{1});

  link_->setMapData(198, 12);
  ui_->RefreshSettingKDC(198);
  EXPECT_TRUE(markers(ui_->_light).empty()) << "no marker outside 0..9";

  click("onClickHideSwitchLightModePage");
  // Closing the mode list lets the polling of the lights go on, and the list slides 360 units down
  // within the 0.25 s.
  EXPECT_TRUE(ui_->_lightPollOn);
  seconds(0.25);
  EXPECT_EQ(ui_->_light.list->getPosition(), engine::Vec2(0, -360));
  click("onClickSetLightMode");
  seconds(0.25);
  EXPECT_EQ(ui_->_light.list->getPosition(), engine::Vec2(0, 0));
}

TEST_F(Lights, FamilyThreeKeepsTheHueByteWhenTheModeChanges) {
  family(kFamily3);
  link_->setMapData(29, 34);
  // Here the mode is the high byte and the hue the low one: 0x0912 is mode 9 with hue 0x12. The
  // next mode wraps to 0 and gives 0x0012, then 0x0112. The second step starts from the value just
  // written, without waiting for a read-back.
  link_->setMapData(244, 0x0912);
  link_->setMapData(242, 1);
  click("onClickSetLight4");  // model 34 has a light page
  EXPECT_EQ(ui_->currentPage(), 3);
  EXPECT_EQ(readsOf(242, 6), 1);
  EXPECT_EQ(markers(ui_->_light4), std::vector<int>{10});
  EXPECT_EQ(shown(ui_->_light4.buttons.get("headLightsSwitch")), "on");
  click("onClickSwitchLightMode");
  EXPECT_EQ(writesTo(0x20, 244), std::vector<int>{0x0012});
  EXPECT_EQ(markers(ui_->_light4), std::vector<int>{1});
  click("onClickSwitchLightMode");
  EXPECT_EQ(writesTo(0x20, 244), (std::vector<int>{0x0012, 0x0112}));
}

TEST_F(Lights, ColourWheelWritesTheHueOfTheTouchedAngle) {
  family(kFamily1);
  ui_->ToSetLightPage();
  click("SetColor2");
  EXPECT_EQ(ui_->_selectedLight, 2);
  clearSent();
  began(point(320, 420));
  EXPECT_FLOAT_EQ(ui_->_colorAngle, -90);
  EXPECT_NEAR(ui_->_light.colorCircle->getRotation(), 51, 0.01);  // -a - 39
  moved(point(320, 420));
  // A negative angle is first brought into 0 to 360, so -90 becomes 270. The value is above 0x7FFF
  // and registers are signed, so it is expected as a negative number.
  const int hue270 = static_cast<int16_t>(0xB4F0);  // 270 × 2/3 = 180 in the high byte
  EXPECT_EQ(writesTo(204), std::vector<int>{hue270});
  moved(at(-80, 200));  // within 0.1 s of the last write
  EXPECT_EQ(writesTo(204).size(), 1u);
  // Passes the 0.1 s pause between two writes, so the next move is sent. Its hue 33.7 is cut to 33
  // = 0x21, not rounded to 34.
  seconds(0.12);
  moved(at(50.5, 250));
  EXPECT_EQ(writesTo(204).back(), 0x21F0);  // 50.5 × 2/3 = 33.7
  // Same place and almost no time since the last write, yet it is sent: the final colour must not
  // be lost to the throttle.
  ended(at(50.5, 250));
  EXPECT_EQ(writesTo(204), (std::vector<int>{hue270, 0x21F0, 0x21F0})) << "the release always writes";
  EXPECT_TRUE(logged("**** light204    val=21f0"));

  // 400 units away: no angle, no rotation, no write.
  clearSent();
  const float rotation = ui_->_light.colorCircle->getRotation();
  began(at(10, 400));
  moved(at(20, 400));
  ended(at(20, 400));
  EXPECT_NEAR(ui_->_colorAngle, 50.5, 0.001);
  EXPECT_FLOAT_EQ(ui_->_light.colorCircle->getRotation(), rotation);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Lights, FamilyThreeWheelWritesOnReleaseOnly) {
  family(kFamily3);
  link_->setMapData(29, 44);
  link_->setMapData(244, 0x0312);
  ui_->ToSetLightPage4();
  clearSent();
  began(at(179, 100));
  moved(point(320, 520));
  // Waiting longer than the 0.1 s throttle shows that family 3 holds its writes back for another
  // reason than time.
  seconds(0.2);
  moved(point(320, 520));
  EXPECT_TRUE(writesTo(0x20, 244).empty());
  EXPECT_FLOAT_EQ(ui_->_colorAngle4, -90);
  ended(point(320, 520));
  // Hue 180 is 0xB4 and sits in the low byte here, while mode 3 stays in the high byte, the
  // reverse of where register 204 keeps its hue.
  EXPECT_EQ(writesTo(0x20, 244), std::vector<int>{0x03B4});
  EXPECT_EQ(link_->getMapData(244), 0x0312) << "the local map waits for the read-back";
}

// Head light is bit 0, brake light bit 1 and car light bit 7. Some rows start with other bits set,
// such as 0x10 to 0x11, to prove that these survive. The hub light row has equal values before and
// after, which means that the touch must do nothing.
TEST_F(Lights, SwitchesFlipTheirBitAndShowIt) {
  struct Case {
    const char* device;
    const char* name;
    int address, before, after;
    const menuButton* (*row)(UserInterface&);
  };
  auto none = [](UserInterface&) -> const menuButton* { return nullptr; };
  const Case cases[] = {
      {kFamily0, "onTouchHeadlightsSwitch", 211, 0x10, 0x11, none},
      {kFamily1, "onTouchHeadlightsSwitch", 211, 0x01, 0x00, [](UserInterface& u) -> const menuButton* { return u._light.buttons.get("headLightsSwitch"); }},
      {kFamily2, "onTouchHeadlightsSwitch", 211, 0x00, 0x01, [](UserInterface& u) -> const menuButton* { return u._setting3.buttons.get("headLightsSwitch"); }},
      {kFamily3, "onTouchHeadlightsSwitch", 242, 0x06, 0x07, [](UserInterface& u) -> const menuButton* { return u._light4.buttons.get("headLightsSwitch"); }},
      {kFamily1, "onTouchBrakeLightSwitch", 211, 0x00, 0x02, [](UserInterface& u) -> const menuButton* { return u._light.buttons.get("brakeLightSwitch"); }},
      {kFamily2, "onTouchBrakeLightSwitch", 211, 0x02, 0x00, [](UserInterface& u) -> const menuButton* { return u._setting3.buttons.get("brakeLightSwitch"); }},
      {kFamily2, "onTouchCarLightSwitch", 211, 0x01, 0x81, [](UserInterface& u) -> const menuButton* { return u._setting3.buttons.get("carLightSwitch"); }},
      {kFamily1, "onTouchHubLightSwitch", 211, 0x00, 0x00, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.name);
    family(c.device);
    // Clear every light row so that only the expected one can be drawn.
    for (auto* set : {&ui_->_light.buttons, &ui_->_light4.buttons, &ui_->_setting3.buttons})
      for (auto& [name, r] : set->rows)
        if (r->button()) r->button()->loadTextures("", "", "");
    link_->setMapData(c.address, static_cast<short>(c.before));
    auto handler = logic_->onLocateTouchCallback(c.name);
    ASSERT_TRUE(handler);
    handler(logic_, engine::ui::TouchEventType::BEGAN);
    EXPECT_EQ(link_->getMapData(c.address), c.after);
    if (c.before == c.after) {
      EXPECT_TRUE(sent().empty());
      continue;
    }
    EXPECT_EQ(writesTo(c.address), std::vector<int>{c.after});
    EXPECT_EQ(readsOf(c.address), 0) << "no read-back";
    // Counts over all three sets of rows, so a switch drawn on the page of another family is
    // noticed as well.
    int drawn = 0;
    for (auto* set : {&ui_->_light.buttons, &ui_->_light4.buttons, &ui_->_setting3.buttons})
      for (auto& [name, r] : set->rows)
        if (shown(r) == "on" || shown(r) == "off") ++drawn;
    if (const menuButton* r = c.row(*ui_)) {
      // The XOR leaves the bit that flipped: 0x01 ^ 0x81 = 0x80, which is then looked up in the
      // new value.
      const int bit = c.before ^ c.after;
      EXPECT_EQ(shown(r), (c.after & bit) ? "on" : "off");
      EXPECT_EQ(drawn, 1);
    } else {
      EXPECT_EQ(drawn, 0) << "family 0 has no light row";
    }
  }
}

TEST_F(Lights, FamilyThreeLightButtonOpensThePageOnlyForModels34And44) {
  family(kFamily3);
  for (const int model : {34, 44, 35}) {
    link_->setMapData(29, static_cast<short>(model));
    EXPECT_EQ(ui_->HaveSetLightHB(), model != 35) << model;
  }
}
}  // namespace
