// Callback binding: name look-ups, slider handlers, toggles, lock buttons, device pick and the
// calibration confirmation.
#include "engine/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "ui/TriggerLogic.h"
#include "ui/UiFixture.h"

namespace {
using Phase = engine::ui::TouchEventType;

// Handlers are looked up by name in a TriggerLogic object and called directly with a slider or
// button owned by the test, without real touches. Their effects are read in two places: the local
// register map, which changes at once, and the list of frames sent to the vehicle.
class Trigger : public uitest::UiFixture {
 protected:
  // The UI must be running before the handlers are used, since they work on its family, registers
  // and link.
  void SetUp() override {
    UiFixture::SetUp();
    start();
    frames(2);
    logic_ = TriggerLogic::create();
    // The reference taken here keeps the object alive while the tests run frames; TearDown() gives
    // it back. The slider is handled the same way, whereas the button is held by the scene and
    // needs no release.
    logic_->retain();
    slider_ = engine::ui::Slider::create();
    slider_->retain();
    button_ = engine::ui::Button::create();
    scene_->addChild(button_);  // in the running scene, so that its actions run
    // Start-up and the first frames send reads of their own, which would upset the exact
    // comparisons of sent frames.
    clearSent();
  }
  void TearDown() override {
    // The test's own references go before the base class takes down what they were created in.
    logic_->release();
    slider_->release();
    UiFixture::TearDown();
  }
  // The name is looked up on each call, so one drag may use several handler objects; whatever has
  // to last between phases cannot live in the handler alone.
  void touch(const char* name, Phase phase, int percent = 0) {
    auto handler = logic_->onLocateTouchCallback(name);
    ASSERT_TRUE(handler) << name;
    // The percent must be in place before the call, because the handler reads it from the slider
    // it is given.
    slider_->setPercent(percent);
    handler(slider_, phase);
  }
  void click(const char* name, engine::Ref* sender) {
    auto handler = logic_->onLocateClickCallback(name);
    ASSERT_TRUE(handler) << name;
    handler(sender);
  }
  TriggerLogic* logic_ = nullptr;
  engine::ui::Slider* slider_ = nullptr;
  engine::ui::Button* button_ = nullptr;
};

TEST_F(Trigger, NameTablesKeepTheirLists) {
  EXPECT_TRUE(logic_->onLocateTouchCallback("onTouchNorSpeed"));
  EXPECT_TRUE(logic_->onLocateTouchCallback("onTouchSaveName"));
  // The prefix does not decide the table: this name starts with "onTouch" but is bound as a click,
  // so a look-up in the wrong table has to return an empty function.
  EXPECT_FALSE(logic_->onLocateTouchCallback("onTouchHideUpdate")) << "a click name";
  EXPECT_TRUE(logic_->onLocateClickCallback("onTouchHideUpdate"));
  EXPECT_TRUE(logic_->onLocateClickCallback("SetColor2"));
  EXPECT_TRUE(logic_->onLocateClickCallback("onClickNotSetBatterKind4"));
  EXPECT_FALSE(logic_->onLocateClickCallback("onclicklock")) << "case-sensitive";
  EXPECT_FALSE(logic_->onLocateClickCallback("onTouchNorSpeed"));
  // An empty name must give an empty function, not the first entry.
  EXPECT_FALSE(logic_->onLocateTouchCallback(""));
  EXPECT_TRUE(logic_->onLocateEventCallback("onEvent"));
  EXPECT_FALSE(logic_->onLocateEventCallback("onClickLock"));
}

TEST_F(Trigger, DraggingShowsTheValueAndLiftingWritesOnce) {
  touch("onTouchTurnScale2", Phase::BEGAN, 0);
  for (int p = 0; p <= 99; p += 9) touch("onTouchTurnScale2", Phase::MOVED, p);
  // The way back runs 99, 92, 85 and so on down to 43, since the next step, 36, is below 40.
  for (int p = 99; p >= 40; p -= 7) touch("onTouchTurnScale2", Phase::MOVED, p);
  // A drag sends many moves, and writing each one would flood the link, so the new value stays
  // local until the finger lifts.
  EXPECT_TRUE(writesTo(161).empty());
  EXPECT_EQ(link_->getMapData(161), 44);  // the last percent, 43, plus one
  touch("onTouchTurnScale2", Phase::ENDED, 43);
  EXPECT_EQ(writesTo(161), std::vector<int>{44});
}

TEST_F(Trigger, ACancelledTouchWritesNothing) {
  touch("onTouchPowerBalance", Phase::BEGAN, 10);
  touch("onTouchPowerBalance", Phase::CANCELED, 30);
  // The local register still follows the slider when the touch is cancelled; what is held back is
  // the write to the vehicle.
  EXPECT_EQ(link_->getMapData(163), -170);
  EXPECT_TRUE(writesTo(163).empty());
}

TEST_F(Trigger, SliderValues) {
  struct Case {
    const char* name;
    int percent;
    uint8_t reg;
    int value;
  };
  // Each slider maps its percent in its own way: 5 becomes 6, 0 becomes -500, and 824 becomes 924,
  // an offset of 100. The map and the last write must agree.
  const Case cases[] = {
      {"onTouchRidingScale", 5, 162, 6},  {"onTouchRidingBalance", 0, 252, -500},
      {"onTouchMaxSpeed", 8, 125, 10000}, {"onTouchSetSound", 824, 164, 924},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sound case sets 824, which a slider with a smaller maximum could not hold.
    slider_->setMaxPercent(1000);
    touch(c.name, Phase::ENDED, c.percent);
    EXPECT_EQ(link_->getMapData(c.reg), c.value);
    ASSERT_FALSE(writesTo(c.reg).empty());
    EXPECT_EQ(writesTo(c.reg).back(), c.value);
  }
}

TEST_F(Trigger, AutoTurnTogglesOnlyAutomaticToManual) {
  link_->setMapData(161, 47);
  std::vector<int> expected;
  // The starting value 47 is neither 100 nor 101. The first press gives 101, and from then on the
  // two alternate.
  for (int want : {101, 100, 101}) {
    touch("onTouchAutoTurnScale2", Phase::BEGAN);
    touch("onTouchAutoTurnScale2", Phase::ENDED);  // ignored: acts on began only
    expected.push_back(want);
    EXPECT_EQ(link_->getMapData(161), want);
  }
  // The list grew by one value per press, so a second write on ENDED would make the lengths
  // differ.
  EXPECT_EQ(writesTo(161), expected);
}

TEST_F(Trigger, LimitSpeedSlidersFollowTheDriveType) {
  ui_->SetAppType("H2Vorda");
  // Register 126 decides which slider is live: with 1 the first does nothing and the second
  // writes, with 0 it is the other way round.
  link_->setMapData(126, 1);
  touch("onTouchLimitSpeed1", Phase::ENDED, 5);
  EXPECT_EQ(link_->getMapData(240), 0);
  touch("onTouchLimitSpeed2", Phase::ENDED, 5);
  // The slider starts at 10 km/h, so percent 5 stands for 15.
  EXPECT_EQ(link_->getMapData(241), 15) << "not a third-generation scooter: the km/h figure itself";
  link_->setMapData(126, 0);
  touch("onTouchLimitSpeed2", Phase::ENDED, 9);
  EXPECT_EQ(link_->getMapData(241), 15);
  // The second touch would have written 19; a single entry shows that it was ignored and not just
  // overwritten.
  EXPECT_EQ(writesTo(241), std::vector<int>{15});
  EXPECT_TRUE(writesTo(240).empty());
  touch("onTouchLimitSpeed3", Phase::ENDED, 3);
  EXPECT_EQ(link_->getMapData(243), 0) << "third limit only on the third generation";
}

TEST_F(Trigger, LimitSpeedOfTheThirdGenerationUsesTheWheelFactor) {
  ui_->SetAppType("H2Vorda");
  link_->setMapData(26, static_cast<short>(0x8000));
  // The model code is the low byte: 0x31 is 49, and the 0x02 above it must be masked off.
  link_->setMapData(29, 0x0231);  // model code 49
  link_->setMapData(126, 0);
  touch("onTouchLimitSpeed1", Phase::ENDED, 10);
  // Percent 10 stands for 20 km/h. The quotient is about 526.8 and the fraction is cut off, not
  // rounded, so 527 would be wrong.
  EXPECT_EQ(link_->getMapData(240), 526);  // (int)(20 / 0.0379665)
  EXPECT_EQ(writesTo(240), std::vector<int>{526});
  touch("onTouchLimitSpeed3", Phase::ENDED, 3);
  EXPECT_EQ(link_->getMapData(243), 8000);
  // The same 20 km/h gives a different figure per model code, while some codes share one: 33
  // matches 49 from above, and 32 matches 4.
  const std::pair<int, int> factors[] = {{14, 621}, {33, 526}, {32, 573}, {4, 573}, {50, 503}};
  for (const auto& [code, value] : factors) {
    // Register 26 keeps its value, so the device stays third generation while the model code
    // changes.
    link_->setMapData(29, static_cast<short>(code));
    EXPECT_EQ(limitSpeedValue(20), value) << code;
  }
}

TEST_F(Trigger, LockTogglesPerFamily) {
  // Family 1: bit 1 of 29; 112 locks, 113 unlocks.
  link_->setMapData(29, 0x0100);
  click("onClickLock", button_);
  // The lock bit is set with the rest left as it was: 0x0100 becomes 0x0102. Losing the upper byte
  // would damage the other information kept in this register.
  EXPECT_EQ(link_->getMapData(29), 0x0102);
  // Locking and unlocking are separate command registers, each written with 1; the state bit
  // itself is not sent.
  EXPECT_EQ(writesTo(112), std::vector<int>{1});
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Lock_ON.png");
  EXPECT_EQ(button_->getPressedTextureName(), "trigger/Lock_ON.png");
  click("onClickLock", button_);
  EXPECT_EQ(link_->getMapData(29), 0x0100);
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Lock_OFF.png");

  // Family 0: bit 1 of 178; 113 locks, 112 unlocks; the status block is read back.
  ui_->SetAppType("K8");
  // The earlier family wrote to 112 and 113 as well, with the opposite meaning, so its frames must
  // not be counted here.
  clearSent();
  click("onClickLock", button_);
  EXPECT_EQ(link_->getMapData(178) & 2, 2);
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  EXPECT_EQ(countSent(1, 176), 1);

  // Family 3: register 127.
  ui_->SetAppType("H2");
  clearSent();
  click("onClickLock4", button_);
  EXPECT_EQ(link_->getMapData(127), 1);
  EXPECT_EQ(writesTo(127), std::vector<int>{1});
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Lock4_ON.png");
  click("onClickLock4", button_);
  // The record was not cleared between the two clicks, so it shows both values in order: a single
  // register takes 1 to lock and 0 to unlock.
  EXPECT_EQ(writesTo(127), (std::vector<int>{1, 0}));
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/Lock4_OFF.png");

  // The family-3 light button toggles bit 0 of 242 when the light has no page of its own.
  link_->setMapData(242, 6);
  click("onClickSetLight4", button_);
  // 6 is binary 110 and becomes 111, so the other two bits survive the toggle.
  EXPECT_EQ(writesTo(242), std::vector<int>{7});
  EXPECT_EQ(button_->getNormalTextureName(), "trigger/lightButton4_On.png");
}

TEST_F(Trigger, DevicePickNeedsADigitAtIndexTen) {
  host_->addVehicle("MiniVorda-A");
  frames(1);
  ASSERT_TRUE(ui_->isScanMode());
  // "BleDevice_" fills indexes 0 to 9, so index ten is the first character of the number. An "x"
  // there gives no device, yet the scan still ends and the page goes to connecting.
  button_->setName("BleDevice_x");
  click("onClickSwitchBLE", button_);
  EXPECT_TRUE(bridge_->connects.empty());
  EXPECT_FALSE(ui_->isScanMode());
  EXPECT_EQ(ui_->_connectState, 3);
  EXPECT_EQ(ui_->_lastConnDevice, "defaultNoDevice");

  // The failed pick ended the scan, so a new one has to start, and one frame has to pass, before
  // the vehicle can be picked.
  ui_->EnterScanBLEMode();
  frames(1);
  button_->setName("BleDevice_0");
  click("onClickSwitchBLE", button_);
  EXPECT_EQ(bridge_->connects, std::vector<int>{0});
  EXPECT_EQ(ui_->_lastConnDevice, "MiniVorda-A");
}

TEST_F(Trigger, CalibrationUnlocksThreeSecondsLater) {
  // Starting from the locked state makes the later unlock visible in the register as well as in
  // the frames.
  link_->setMapData(29, 2);  // locked
  click("onClickCalibrationYES2", button_);
  EXPECT_EQ(writesTo(117), std::vector<int>{1});
  // The delay runs as an action on the button, so it advances with the frames. The checks at 2.9
  // and 3.1 s enclose the three seconds.
  seconds(2.9);
  EXPECT_TRUE(writesTo(113).empty());
  seconds(0.2);
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  // The local lock bit is cleared together with the write to 113, so the display need not wait for
  // the next read.
  EXPECT_EQ(link_->getMapData(29) & 2, 0);
}

TEST_F(Trigger, GetCorrectReadsThirtyTwoBytesFromTarget4) {
  click("onClickgetCorrect", button_);
  // Exactly one frame may leave, and the check must stop the test before index 0 is used on an
  // empty list.
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].device, 4);
  EXPECT_EQ(sent()[0].command, 1);
  EXPECT_EQ(sent()[0].address, 30);
  // A read carries a single payload byte, the number of bytes wanted.
  EXPECT_EQ(sent()[0].payload, std::vector<uint8_t>{32});
}

TEST_F(Trigger, SwitchTriggerTogglesAndReadsBack) {
  link_->setMapData(136, 5);
  touch("onTouchBlackWarning", Phase::MOVED);
  EXPECT_EQ(link_->getMapData(136), 5) << "acts on began only";
  touch("onTouchBlackWarning", Phase::BEGAN);
  // The old value 5 counts as on, so the first press gives 0 and not 4 or 1; after that the
  // register moves between 0 and 1.
  EXPECT_EQ(link_->getMapData(136), 0);
  touch("onTouchBlackWarning", Phase::BEGAN);
  EXPECT_EQ(link_->getMapData(136), 1);
  EXPECT_EQ(writesTo(136), (std::vector<int>{0, 1}));
  // Command 1 is a read, so each of the two presses sends one write followed up by one read of the
  // same register.
  EXPECT_EQ(countSent(1, 136), 2);
}
}  // namespace
