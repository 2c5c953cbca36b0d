// The settings controls: values written for slider percents, listener and touch gates, the
// switch bits of 211, the speed-limit button, calibration, the riding-mode angle gate, the
// family-3 rows and buttons, and the battery capacity choice.
#include <functional>

#include "engine/platform/UserDefault.h"
#include "settings/SettingsFixture.h"
#include "ui/TriggerLogic.h"

namespace {
using namespace settingstest;
using Phase = engine::ui::TouchEventType;
using Listener = void (UserInterface::*)(engine::Ref*, int);
using Page = SettingsPageNodes UserInterface::*;

// Works the settings controls as the layout would: click() and touch() look a handler up by name
// in TriggerLogic and call it, while slider listeners are called on the interface directly. The
// tests set registers in the local map, act, and then compare the map, the frames sent and the
// nodes shown. Some writes and read-backs are spaced in time, so a test has to step the clock
// before it looks for them, and again before it clears the sent frames.
class Controls : public SettingsTest {
 protected:
  // The base comes first because the button is added to its scene. retain() keeps the logic object
  // for the length of the test and is paired with the release() in TearDown.
  void SetUp() override {
    SettingsTest::SetUp();
    logic_ = TriggerLogic::create();
    logic_->retain();
    button_ = engine::ui::Button::create();
    scene_->addChild(button_);
  }
  void TearDown() override {
    logic_->release();
    SettingsTest::TearDown();
  }
  // An unknown name fails the test, but ASSERT leaves only this helper: the caller carries on with
  // its next line.
  void touch(const char* name, engine::Ref* sender, Phase phase) {
    auto handler = logic_->onLocateTouchCallback(name);
    ASSERT_TRUE(handler) << name;
    handler(sender, phase);
  }
  // Without a sender the shared button is used, so a handler that changes its sender's pictures
  // changes button_.
  void click(const char* name, engine::Ref* sender = nullptr) {
    auto handler = logic_->onLocateClickCallback(name);
    ASSERT_TRUE(handler) << name;
    handler(sender ? sender : button_);
  }
  TriggerLogic* logic_ = nullptr;
  engine::ui::Button* button_ = nullptr;
};

// One slider position and the register value it must give. The listener and the touch handler
// belong to the same slider: the first follows the knob, the second sends.
struct SliderCase {
  const char* device;
  Page page;
  const char* row;  // nullptr: the remote-control page's maximum-speed slider
  Listener listener;
  const char* touchName;
  int percent;
  int address;
  int value;
};

TEST_F(Controls, SlidersShowWhileDraggingAndWriteOnceOnRelease) {
  using U = UserInterface;
  // Mostly the ends of each range, where a wrong offset shows. Normal speed is (percent + 10) *
  // 1000, so 7 gives 17000; training speed is (percent + 4) * 1000, so 6 gives 10000. The scales
  // are percent + 1, and the balances are percent - 200 and percent - 500, which makes them
  // signed.
  const SliderCase cases[] = {
      {kFamily0, &U::_setting, "NorSpeedLimit", &U::sliderEventNormalSpeed, "onTouchNorSpeed", 7, 115, 17000},
      {kFamily0, &U::_setting, "NorSpeedLimit", &U::sliderEventNormalSpeed, "onTouchNorSpeed", 0, 115, 10000},
      {kFamily0, &U::_setting, "NorSpeedLimit", &U::sliderEventNormalSpeed, "onTouchNorSpeed", 10, 115, 20000},
      {kFamily0, &U::_setting, "TrainSpeedLimit", &U::sliderEventTrainSpeed, "onTouchTrainSpeed", 0, 116, 4000},
      {kFamily0, &U::_setting, "TrainSpeedLimit", &U::sliderEventTrainSpeed, "onTouchTrainSpeed", 6, 116, 10000},
      {kFamily0, &U::_setting, "turnScale", &U::sliderEventTurnScale, "onTouchTurnScale", 99, 161, 100},
      {kFamily1, &U::_setting2, "NorSpeedLimit", &U::sliderEventTrainSpeed2, "onTouchTrainSpeed2", 6, 116, 10000},
      {kFamily1, &U::_setting2, "turnScale", &U::sliderEventTurnScale2, "onTouchTurnScale2", 0, 161, 1},
      {kFamily1, &U::_setting2, "ridingScale", &U::sliderEventRidingScale, "onTouchRidingScale", 99, 162, 100},
      {kFamily2, &U::_setting3, "powerBalance", &U::sliderEventPowerBalance, "onTouchPowerBalance", 0, 163, -200},
      {kFamily2, &U::_setting3, "powerBalance", &U::sliderEventPowerBalance, "onTouchPowerBalance", 400, 163, 200},
      {kFamily2, &U::_setting3, "ridingBalance", &U::sliderEventRidingBalance, "onTouchRidingBalance", 0, 252, -500},
      {kFamily2, &U::_setting3, "ridingBalance", &U::sliderEventRidingBalance, "onTouchRidingBalance", 1000, 252, 500},
      {kFamily1, &U::_setting2, nullptr, &U::sliderEventMaxSpeed, "onTouchMaxSpeed", 8, 125, 10000},
  };
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(std::string(c.touchName) + " at " + std::to_string(c.percent));
    family(c.device);
    // 1234 is none of the expected values, so a listener that does nothing cannot pass and one
    // that acts too early is noticed.
    link_->setMapData(c.address, 1234);
    engine::ui::Slider* s = c.row ? bar(ui_->*c.page, c.row) : ui_->_remote.setBar;
    ASSERT_NE(s, nullptr);
    s->setPercent(c.percent);
    // The maximum differs per slider and is not always 100: riding balance goes up to 1000.
    // Checked first, so that a wrong range is not mistaken for a wrong formula.
    ASSERT_EQ(s->getPercent(), c.percent) << "slider range";
    // The last argument is the event type; only 0, a percent change, may touch the register.
    std::invoke(c.listener, ui_, s, 1);  // not a percent change
    EXPECT_EQ(link_->getMapData(c.address), 1234);
    std::invoke(c.listener, ui_, s, 0);
    EXPECT_EQ(link_->getMapData(c.address), c.value);
    // The listener refreshes the row from the register, so turning the value back into a percent
    // must undo the first conversion exactly, or the knob would jump under the finger.
    EXPECT_EQ(s->getPercent(), c.percent) << "the refresh puts the knob where it is";
    touch(c.touchName, s, Phase::MOVED);
    EXPECT_TRUE(writesTo(static_cast<uint8_t>(c.address)).empty()) << "the listener and dragging never write";
    // Only the release sends, so one drag costs one write however far the knob travels.
    touch(c.touchName, s, Phase::ENDED);
    EXPECT_EQ(writesTo(static_cast<uint8_t>(c.address)), std::vector<int>{c.value});
  }
  // The label follows the drag.
  family(kFamily0);
  engine::ui::Slider* s = bar(ui_->_setting, "NorSpeedLimit");
  s->setPercent(7);
  ui_->sliderEventNormalSpeed(s, 0);
  EXPECT_EQ(text(ui_->_setting, "NorSpeedLimit"), "17 km/h");
}

TEST_F(Controls, ChineseSceneFreezesTheFamilyOneLimitWhileTheLimitIsOff) {
  family(kFamily1);
  ui_->_isChinese = true;
  engine::ui::Slider* s = bar(ui_->_setting2, "NorSpeedLimit");
  // 8000 belongs to knob position 4, since 4 + 4 = 8 km/h; position 5 would be 9000.
  link_->setMapData(116, 8000);
  link_->setMapData(29, 0);  // limit off
  s->setPercent(5);
  ui_->sliderEventTrainSpeed2(s, 0);
  EXPECT_EQ(s->getPercent(), 4) << "back to the vehicle's value";
  // The release is gated too: the knob has been put back, and nothing may be sent.
  touch("onTouchTrainSpeed2", s, Phase::ENDED);
  EXPECT_EQ(link_->getMapData(116), 8000);
  EXPECT_TRUE(writesTo(116).empty());

  link_->setMapData(29, 1);  // limit on: the touch does the work, the listener nothing
  s->setPercent(5);
  // With the limit on, the listener must leave the register alone; the MOVED touch below is what
  // sets 9000.
  ui_->sliderEventTrainSpeed2(s, 0);
  EXPECT_EQ(link_->getMapData(116), 8000);
  touch("onTouchTrainSpeed2", s, Phase::MOVED);
  EXPECT_EQ(link_->getMapData(116), 9000);
  touch("onTouchTrainSpeed2", s, Phase::ENDED);
  EXPECT_EQ(writesTo(116), std::vector<int>{9000});

  family(kFamily2);  // no gate on family 2, but still only through the touch
  link_->setMapData(29, 0);
  s = bar(ui_->_setting3, "NorSpeedLimit");
  s->setPercent(2);
  ui_->sliderEventTrainSpeed2(s, 0);
  // 9000 is left from the family 1 part, because family() does not clear the registers. Position 2
  // would be 6000, which appears only after the touch.
  EXPECT_EQ(link_->getMapData(116), 9000);
  touch("onTouchTrainSpeed2", s, Phase::ENDED);
  EXPECT_EQ(writesTo(116), std::vector<int>{6000});
}

TEST_F(Controls, LimitSpeedListenersKeepTheInactiveKnobOnItsValue) {
  family(kFamily3);
  const SettingsPageNodes& p = ui_->_setting4;
  // Register 126 picks the limit that can be moved: with 1 the second is active and the first is
  // held, with 0 it is the other way round.
  link_->setMapData(126, 1);
  link_->setMapData(240, 15);
  engine::ui::Slider* s1 = bar(p, "LimitSpeed1");
  s1->setPercent(9);
  ui_->sliderEventLimitSpeed4_1(s1, 0);
  // 15 km/h is position 5, as this scale starts at 10 km/h; the 9 from the drag is thrown away.
  EXPECT_EQ(s1->getPercent(), 5);
  EXPECT_EQ(link_->getMapData(240), 15);
  engine::ui::Slider* s2 = bar(p, "LimitSpeed2");
  s2->setPercent(3);
  ui_->sliderEventLimitSpeed4_2(s2, 0);
  // Before the third generation the register holds plain km/h: position 3 is 13.
  EXPECT_EQ(link_->getMapData(241), 13);
  EXPECT_EQ(text(p, "LimitSpeed2"), "13 km/h");
  engine::ui::Slider* s3 = bar(p, "LimitSpeed3");
  s3->setPercent(6);
  ui_->sliderEventLimitSpeed4_3(s3, 0);
  EXPECT_EQ(s3->getPercent(), 0) << "no third limit before the third generation";
  EXPECT_TRUE(sent().empty());

  // From here on limits 1 and 2 are stored in steps of 0.032193 km/h. 600 steps are 19.3, shown as
  // 19, which is position 9.
  scooterIII(14);
  link_->setMapData(126, 0);
  link_->setMapData(241, 600);  // 19 km/h
  s2->setPercent(2);
  ui_->sliderEventLimitSpeed4_2(s2, 0);
  EXPECT_EQ(s2->getPercent(), 9);
  s1->setPercent(5);
  ui_->sliderEventLimitSpeed4_1(s1, 0);
  // The quotient is 465.9 and is cut off, not rounded.
  EXPECT_EQ(link_->getMapData(240), 465);  // (int)(15 / 0.032193)
  s3->setPercent(6);
  ui_->sliderEventLimitSpeed4_3(s3, 0);
  EXPECT_EQ(link_->getMapData(243), 11000);
}

// Each switch flips one bit of 211 and has to keep the others, which is why some cases start with
// unrelated bits set, such as 0x0097 to 0x0087.
TEST_F(Controls, SwitchBitsOf211FlipWriteShowAndReadBack) {
  struct Case {
    const char* device;
    const char* name;
    int before, after;
    const char* row;
    const char* shows;  // nullptr: no row for this family
  };
  // The lock warning is bit 3 and works in reverse: a set bit shows "off". Lock shutdown (bit 2)
  // and the reversing alarm (bit 4) show "on" when set.
  const Case cases[] = {
      {kFamily1, "onTouchLockWarn", 0x0008, 0x0000, "lockWarn", "on"},
      {kFamily1, "onTouchLockWarn", 0x0001, 0x0009, "lockWarn", "off"},
      {kFamily2, "onTouchLockShutDown", 0x0080, 0x0084, "lockShutDown", "on"},
      {kFamily2, "onTouchLockShutDown", 0x0004, 0x0000, "lockShutDown", "off"},
      {kFamily1, "onTouchBackTooFastAlarm", 0x0000, 0x0010, "backTooFastAlarm", "on"},
      {kFamily2, "onTouchBackTooFastAlarm", 0x0097, 0x0087, "backTooFastAlarm", "off"},
      {kFamily3, "onTouchLockWarn", 0x0000, 0x0008, "lockWarn", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.name + " from " + std::to_string(c.before));
    family(c.device);
    // Blank pictures on both pages, so that "on" or "off" can only come from this case and "none"
    // proves that a row was not drawn.
    ui_->_setting2.buttons.get(c.row)->button()->loadTextures("", "", "");
    ui_->_setting3.buttons.get(c.row)->button()->loadTextures("", "", "");
    link_->setMapData(211, static_cast<short>(c.before));
    touch(c.name, button_, Phase::ENDED);
    EXPECT_TRUE(sent().empty()) << "acts on began only";
    touch(c.name, button_, Phase::BEGAN);
    EXPECT_EQ(link_->getMapData(211), c.after);
    EXPECT_EQ(writesTo(211), std::vector<int>{c.after});
    EXPECT_EQ(readsOf(211, 2), 1);
    const SettingsPageNodes& page = c.device == kFamily1 ? ui_->_setting2 : ui_->_setting3;
    if (c.shows) {
      EXPECT_EQ(shown(page, c.row), c.shows);
      // The vehicle's value, read back, shows the same state.
      ui_->RefreshSetting2(211, 4);
      EXPECT_EQ(shown(page, c.row), c.shows) << "touch and refresh agree";
    } else {
      EXPECT_EQ(shown(ui_->_setting2, c.row), "none");
      EXPECT_EQ(shown(ui_->_setting3, c.row), "none");
    }
  }
}

TEST_F(Controls, SpeedLimitButton) {
  family(kFamily1);
  // Bit 0 is the limit. The 0x0100 beside it must survive the click.
  link_->setMapData(29, 0x0101);
  ui_->onClickLimit(button_);
  EXPECT_EQ(writesTo(114), std::vector<int>{0});
  EXPECT_EQ(link_->getMapData(29), 0x0100);
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Limit_OFF.png");
  EXPECT_EQ(button_->getPressedTextureName(), "trigger/Limit_OFF.png");
  EXPECT_EQ(button_->getDisabledTextureName(), "");
  EXPECT_GT(ui_->_buttonPause, 0) << "the main page pauses its button redraw";
  click("onClickLimit");
  // The sent frames were not cleared, so both clicks are in the list in order.
  EXPECT_EQ(writesTo(114), (std::vector<int>{0, 1}));
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Limit_ON.png");

  family(kFamily0);
  // Family 0 keeps the limit flag in bit 0 of 178 instead of 29.
  link_->setMapData(178, 0);
  ui_->onClickLimit(button_);
  EXPECT_EQ(link_->getMapData(178), 1);
  EXPECT_EQ(writesTo(0x06, 114), std::vector<int>{1});
  EXPECT_EQ(readsOf(176, 28), 1);
}

// Pages are shown at the origin and parked at y = -2000, so the positions tell which one is open.
TEST_F(Controls, CalibrationNeedsTheLockAndUnlocksThreeSecondsLater) {
  family(kFamily1);
  SettingsPageNodes& p = ui_->_setting2;
  // Unlocked: the request leads to the note about locking, not to the calibration page.
  link_->setMapData(29, 0);
  click("onClickCalibration2");
  EXPECT_EQ(p.noteLockPage->getPosition(), engine::Vec2(0, 0));
  click("onClickNoteLock2");
  EXPECT_EQ(p.noteLockPage->getPosition(), engine::Vec2(0, -2000));
  EXPECT_EQ(p.calibrationPage->getPosition(), engine::Vec2(0, 0));
  // The lock bit is set locally as soon as the note is confirmed; the calibration page does not
  // wait for the vehicle.
  EXPECT_EQ(link_->getMapData(29) & 2, 2);
  EXPECT_EQ(writesTo(112), std::vector<int>{1});
  click("onClickCalibrationYES2");
  EXPECT_EQ(writesTo(117), std::vector<int>{1});
  EXPECT_EQ(p.calibrationPage->getPosition(), engine::Vec2(0, -2000));
  // Just under and just over the three seconds, so a shorter or longer delay fails.
  seconds(2.9);
  EXPECT_TRUE(writesTo(113).empty());
  seconds(0.2);
  EXPECT_EQ(writesTo(113), std::vector<int>{1});

  // Family 2 uses its own pages; family 0 its own registers and commands.
  family(kFamily2);
  // Already locked, so the note is skipped and the calibration page opens directly.
  link_->setMapData(29, 2);
  click("onClickCalibration2");
  EXPECT_EQ(ui_->_setting3.calibrationPage->getPosition(), engine::Vec2(0, 0));
  click("onClickCalibrationNO2");
  EXPECT_EQ(ui_->_setting3.calibrationPage->getPosition(), engine::Vec2(0, -2000));
  family(kFamily0);
  link_->setMapData(178, 0);
  click("onClickCalibration");
  EXPECT_EQ(ui_->_setting.noteLockPage->getPosition(), engine::Vec2(0, 0));
  click("onClickNoteLock");
  // Mind the order: on family 0, 113 locks and 112 unlocks, the reverse of families 1 and 2.
  // Calibration itself is 118 here and 117 there.
  EXPECT_EQ(writesTo(0x06, 113), std::vector<int>{1});
  EXPECT_EQ(readsOf(178, 2), 1);
  click("onClickCalibrationYES");
  EXPECT_EQ(writesTo(0x06, 118), std::vector<int>{1});
  seconds(3.1);
  EXPECT_EQ(writesTo(0x06, 112), std::vector<int>{1});
  EXPECT_EQ(link_->getMapData(178) & 2, 0);

  // Families without these pages: nothing moves.
  family(kFamily3);
  // The position is remembered rather than assumed, as the check is only that family 3 leaves the
  // page where it was.
  const engine::Vec2 before = ui_->_setting2.calibrationPage->getPosition();
  ui_->setCalibrationPage2(true);
  ui_->setNodeLockPage2(true);
  EXPECT_EQ(ui_->_setting2.calibrationPage->getPosition(), before);
}

TEST_F(Controls, RidingModeNeedsTheBodyUprightToLeaveModeOne) {
  struct Case {
    int mode, angle;
    bool switches;
    int to;
  };
  // The angle is a signed 16-bit value: 57000 is stored as -8536 and 55536 as -10000. Leaving mode
  // 1 works at 8000 and 10000 on either side, but not at 10001 or 500. Entering mode 1 ignores the
  // angle, and so does the unknown mode 7, which falls back to 0.
  const Case cases[] = {
      {1, 9000, true, 0}, {1, 57000, true, 0}, {1, 8000, true, 0},  {1, 10000, true, 0},
      {1, 55536, true, 0}, {1, 500, false, 1}, {1, 10001, false, 1}, {0, 500, true, 1},
      {7, 500, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " angle " + std::to_string(c.angle));
    family(kFamily1);
    // A prompt left over from an earlier case would satisfy the check below, so it is hidden and
    // its flag cleared.
    if (ui_->_markedWords[29]) ui_->_markedWords[29]->setVisible(false);
    ui_->_promptShown = false;
    link_->setMapData(224, static_cast<short>(c.mode));
    link_->setMapData(98, static_cast<short>(c.angle));
    touch("onTouchSetModeKDC", button_, Phase::BEGAN);
    if (c.switches) {
      EXPECT_EQ(link_->getMapData(224), c.to);
      EXPECT_EQ(writesTo(224), std::vector<int>{c.to});
      EXPECT_EQ(shown(ui_->_setting2, "SetMode"), c.to == 0 ? "on" : "off");
      EXPECT_EQ(ui_->_setting2.setMode1->isVisible(), c.to == 1);
      // The read-back follows the write with a delay and is not there in the same frame.
      seconds(0.25);
      EXPECT_EQ(readsOf(224, 2), 1);
    } else {
      EXPECT_EQ(link_->getMapData(224), c.mode);
      EXPECT_TRUE(sent().empty());
      ASSERT_NE(ui_->_markedWords[29], nullptr);
      EXPECT_TRUE(ui_->_markedWords[29]->isVisible()) << "prompt 29";
    }
    // The log holds the angle as unsigned, so 57000 is looked for as 57000, not as -8536.
    if (c.mode == 1) {
      EXPECT_TRUE(logged("angle=" + std::to_string(c.angle)));
    }
  }
}

TEST_F(Controls, EnergyRecoveryStepsAndWrapsAfterTwo) {
  family(kFamily3);
  // 2 is the last step, so the first click already tests the wrap to 0.
  link_->setMapData(123, 2);
  ui_->RefreshSetting4(123);
  click("onClickNLHSQD");
  EXPECT_EQ(link_->getMapData(123), 0);
  EXPECT_TRUE(ui_->_setting4.nlhsqdKind[0]->isVisible());
  // One frame is enough for the write but too early for the read-back, which has to come after it
  // to return the new value.
  frames(1);
  EXPECT_EQ(writesTo(0x20, 123), std::vector<int>{0});
  EXPECT_EQ(readsOf(123, 6), 0);
  seconds(0.12);
  EXPECT_EQ(readsOf(123, 6), 1);
  click("onClickNLHSQD");
  EXPECT_EQ(link_->getMapData(123), 1);
  // Lets the running sequence finish; otherwise its late frames would arrive after clearSent() and
  // look like a reaction on the third generation.
  seconds(0.2);  // that step's sequence

  scooterIII(20);
  clearSent();
  click("onClickNLHSQD");
  seconds(0.2);
  EXPECT_EQ(link_->getMapData(123), 1) << "fixed on the third generation";
  EXPECT_TRUE(sent().empty());
}

TEST_F(Controls, DriveTypeBothForms) {
  family(kFamily3);
  click("onClickDriveType");
  EXPECT_EQ(link_->getMapData(126), 1);
  EXPECT_TRUE(ui_->_setting4.driveTypeKind[1]->isVisible());
  seconds(0.15);
  EXPECT_EQ(writesTo(0x20, 126), std::vector<int>{1});
  EXPECT_EQ(readsOf(123, 10), 1);

  // The second form sits on the main page: besides the register it changes its own pictures and
  // the mode text, the first text for 0 and the second for 1.
  click("onClickDriveType2", button_);
  EXPECT_EQ(link_->getMapData(126), 0);
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/B002_YD.png");
  EXPECT_EQ(button_->getPressedTextureName(), "trigger/B001_YD.png");
  EXPECT_TRUE(ui_->_dash[1].textMode1->isVisible());
  EXPECT_FALSE(ui_->_dash[1].textMode2->isVisible());
  click("onClickDriveType2", button_);
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/B002_SS.png");
  EXPECT_EQ(button_->getPressedTextureName(), "trigger/B001_SS.png");
  EXPECT_TRUE(ui_->_dash[1].textMode2->isVisible());
  // The settings row follows the main-page button, so both places show the same drive type.
  EXPECT_TRUE(ui_->_setting4.driveTypeKind[1]->isVisible());
}

TEST_F(Controls, CruiseRowMainButtonAndConfirmation) {
  family(kFamily3);
  link_->setMapData(124, 0);
  touch("onTouchDSXH", button_, Phase::BEGAN);
  EXPECT_EQ(link_->getMapData(124), 1);
  EXPECT_EQ(shown(ui_->_setting4, "button_DSXH"), "on");
  seconds(0.15);
  EXPECT_EQ(writesTo(0x20, 124), std::vector<int>{1});
  EXPECT_EQ(readsOf(123, 10), 1);

  // The main-page button, English scene: both directions at once.
  touch("onTouchDSXH2", button_, Phase::BEGAN);
  EXPECT_EQ(link_->getMapData(124), 0);
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/B001_OFF.png");
  touch("onTouchDSXH2", button_, Phase::BEGAN);
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/B001_ON.png");

  // Chinese scene: switching on asks first.
  engine::Node* prompt = ui_->_sceneRoot->getChildByName("tipPage3");
  ASSERT_NE(prompt, nullptr);
  ui_->_isChinese = true;
  link_->setMapData(124, 0);
  seconds(0.2);  // the sequences of the presses above
  clearSent();
  touch("onTouchDSXH2", button_, Phase::BEGAN);
  // Long enough for a write to have gone out, had the button not waited for the answer.
  seconds(0.2);
  EXPECT_EQ(prompt->getPosition(), engine::Vec2(0, 0));
  EXPECT_TRUE(sent().empty());
  click("onClickSetDriveTypeCancel");
  EXPECT_EQ(prompt->getPosition(), engine::Vec2(0, -2000));
  EXPECT_EQ(link_->getMapData(124), 0);
  // The cancel has changed nothing, so the same press asks again, and this time it is confirmed.
  touch("onTouchDSXH2", button_, Phase::BEGAN);
  click("onClickSetDriveTypeOK");
  EXPECT_EQ(prompt->getPosition(), engine::Vec2(0, -2000));
  EXPECT_EQ(link_->getMapData(124), 1);
  // The confirmation is sent by another control, so the picture is checked on the main-page button
  // itself and not on button_.
  EXPECT_EQ(ui_->_dash[1].quickB002->getNormalTextureName(), "trigger/B001_ON.png");
  seconds(0.15);
  EXPECT_EQ(writesTo(0x20, 124), std::vector<int>{1});
  EXPECT_EQ(readsOf(123, 8), 1);

  // Third generation busy (bit 0 of 31): no cruise change at all.
  scooterIII(20);
  link_->setMapData(31, 1);
  touch("onTouchDSXH", button_, Phase::BEGAN);
  touch("onTouchDSXH2", button_, Phase::BEGAN);
  seconds(0.2);
  // Still the 1 from the confirmation: both buttons would have switched it off.
  EXPECT_EQ(link_->getMapData(124), 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Controls, FrontWheelDriveAndKickFreeStart) {
  struct Case {
    bool third;
    int model;
    const char* name;
    int address, before, after;
  };
  // Each model keeps front-wheel drive in its own place. 27 and 49 flip the top bit of 244: 0x8005
  // is -32763 as a signed value. 52 flips bit 1 of 125, so 1 becomes 3. Kick-free start is bit 0
  // of 125 and needs both the third generation and a suitable model. Equal before and after values
  // mean that the press is refused.
  const Case cases[] = {
      {false, 27, "onTouchFWD", 244, 5, -32763}, {false, 49, "onTouchFWD", 244, -32763, 5},
      {false, 52, "onTouchFWD", 125, 1, 3},      {false, 52, "onTouchFWD", 125, 3, 1},
      {false, 10, "onTouchFWD", 244, 5, 5},      {true, 20, "onTouchLQD", 125, 2, 3},
      {false, 20, "onTouchLQD", 125, 2, 2},      {true, 14, "onTouchLQD", 125, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " model " + std::to_string(c.model));
    if (c.third) scooterIII(c.model);
    else {
      family(kFamily3);
      // Registers outlast a case, so 26 is cleared before the model is set; model 20 appears with
      // and without the third generation, and the number alone does not tell them apart.
      link_->setMapData(26, 0);
      link_->setMapData(29, static_cast<short>(c.model));
    }
    link_->setMapData(c.address, static_cast<short>(c.before));
    touch(c.name, button_, Phase::BEGAN);
    EXPECT_EQ(link_->getMapData(c.address), c.after);
    if (c.before == c.after) {
      EXPECT_TRUE(sent().empty());
      continue;
    }
    EXPECT_EQ(writesTo(0x20, static_cast<uint8_t>(c.address)), std::vector<int>{c.after});
    EXPECT_EQ(readsOf(static_cast<uint8_t>(c.address)), 0) << "no read-back";
    // Off is 5 in register 244 and 1 in register 125, the values without the flipped bit.
    // Kick-free start is read from bit 0 directly.
    const bool on = std::string(c.name) == "onTouchFWD" ? (c.after != 5 && c.after != 1) : (c.after & 1);
    EXPECT_EQ(shown(ui_->_setting4, std::string(c.name) == "onTouchFWD" ? "button_FWD" : "button_LQD"), on ? "on" : "off");
  }
}

TEST_F(Controls, BatteryCapacityKindsWrapWithTheirNames) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  family(kFamily1);
  // Family 1 has kinds 0 to 3, so two steps from 2 cover both a normal step and the wrap.
  ui_->_batterCapacityKind = 2;
  click("onClickChooseBatterCapacity");  // English scene: no prompt, the next kind at once
  EXPECT_EQ(ui_->_batterCapacityKind, 3);
  EXPECT_EQ(ui_->_setting2.capacityKind->getString(), "5.7 Ah");
  click("onClickSetBatterKind");
  EXPECT_EQ(ui_->_batterCapacityKind, 0);
  // The default of -1 tells a stored 0 from a key that was not written.
  EXPECT_EQ(store->getIntegerForKey("_batterCapacityKind", -1), 0);
  EXPECT_EQ(ui_->_setting2.capacityKind->getString(), "4.0 Ah");
  EXPECT_EQ(ui_->_info2.capacityText->getString(), "4.0 Ah");

  family(kFamily3);
  // 9 is followed by 0 on family 3; the names differ from those of family 1 for the same number.
  ui_->_batterCapacityKind = 9;
  click("onClickSetBatterKind4");
  EXPECT_EQ(ui_->_batterCapacityKind, 0);
  EXPECT_EQ(ui_->_setting4.capacityKind->getString(), "4.4 Ah");
  EXPECT_EQ(ui_->_info4.capacityText->getString(), "4.4 Ah");
  ui_->onClickChooseBatterCapacity();
  EXPECT_EQ(ui_->_setting4.capacityKind->getString(), "5.0 Ah");
  ui_->_batterCapacityKind = -7;  // a damaged store starts over
  ui_->onClickChooseBatterCapacity();
  EXPECT_EQ(ui_->_batterCapacityKind, 0);

  // A battery that reports its range leaves nothing to choose.
  family(kFamily1);
  // Two separate conditions block the choice, so each is set alone. Kind 1 has a valid successor,
  // which means that standing still can only come from the block.
  ui_->_batteryReportsRange = true;
  ui_->_batterCapacityKind = 1;
  click("onClickChooseBatterCapacity");
  ui_->onClickChooseBatterCapacity();
  EXPECT_EQ(ui_->_batterCapacityKind, 1);
  // Nor before the main page has seen the battery module after a connection.
  ui_->_batteryReportsRange = false;
  ui_->_capacityChoiceBlocked = true;
  ui_->onClickChooseBatterCapacity();
  EXPECT_EQ(ui_->_batterCapacityKind, 1);
  ui_->_capacityChoiceBlocked = false;
  // With both conditions gone the same call steps on, which proves that they were what held it.
  ui_->onClickChooseBatterCapacity();
  EXPECT_EQ(ui_->_batterCapacityKind, 2);
}
}  // namespace
