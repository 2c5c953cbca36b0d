// Main page: poll rotations and timer rules, the three refreshers (speed, battery, arcs, needle,
// firmware flags, buttons, units, remaining distance) and the status icon.
#include "dashboard_names.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "ui/ProcessWide.h"

namespace {
using dashtest::Read;

// Checks the main page through the controller's own functions: pollers are called with a chosen
// timer value and judged by the reads they send, refreshers are fed through the register map and
// judged by the nodes they change. Families 0, 1 and 2 share the first dashboard and family 3 has
// the second, so SetAppType decides which nodes a test must look at. Most refreshers run with a
// frame time of 0, which keeps timers still; the tests that depend on time pass real frame steps
// instead. Registers, units and flags carry over from one refresh to the next within a test.
class MainPage : public dashtest::DashFixture {};

// ---- pollers ----------------------------------------------------------------------------------

TEST_F(MainPage, FamilyZeroWaitsForBelowZeroTheOthersForZero) {
  startAs(names::kFamily0);
  ui_->_pollTimer = 0;
  ui_->getMainPageNewDate(0);
  EXPECT_TRUE(reads().empty()) << "family 0 polls only below zero";
  // The smallest step below zero is enough. The block read is 28 bytes, registers 176 to 189, and
  // so includes the charge in 180 and the speed in 181.
  ui_->_pollTimer = -0.001f;
  ui_->getMainPageNewDate(0);
  EXPECT_EQ(reads(), (std::vector<Read>{{0x06, 176, 28}}));
  EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.1f);

  for (const char* name : {names::kFamily1, names::kFamily3}) {
    ui_->SetAppType(name);
    clearSent();
    ui_->_pollTimer = 0.001f;
    // Both pollers are called for both families, since neither may send while time is left on the
    // timer.
    ui_->getMainPageNewDate2(0);
    ui_->getMainPageNewDate4(0);
    EXPECT_TRUE(reads().empty()) << name;
    ui_->_pollTimer = 0;
    // At zero just the family's own poller runs, so exactly one read is expected.
    if (ui_->appType() == 3) ui_->getMainPageNewDate4(0); else ui_->getMainPageNewDate2(0);
    EXPECT_EQ(reads().size(), 1u) << name << ": at zero the poll goes out";
    EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.1f);
  }
}

TEST_F(MainPage, FamilyOneTwoSpendsTwoPollsOfThreeOnTheLiveBlock) {
  startAs(names::kFamily1);
  // The full rotation is 12 polls, four groups of three; the last three polls show that it starts
  // over with register 160.
  for (int i = 0; i < 15; ++i) {
    ui_->_pollTimer = 0;
    ui_->getMainPageNewDate2(0);
  }
  // 38 bytes are registers 20 to 38. The block ends with the speed in 38 and also holds the
  // firmware word, lock and limit bits, error codes and charge that the refresher uses.
  const Read live{0x0A, 20, 38};
  // The step is incremented before use, so the first rotation starts with register 160.
  EXPECT_EQ(reads(), (std::vector<Read>{live, live, {0x0A, 160, 58},
                                        live, live, {0x0A, 212, 26},
                                        live, live, {0x0C, 48, 24},
                                        live, live, {0x0A, 5, 2},
                                        live, live, {0x0A, 160, 58}}));
}

TEST_F(MainPage, FamilyThreeRotationVisitsTheModuleOnlyOnTheThirdGeneration) {
  startAs(names::kFamily3);
  // Rewinds the timer before each call, as a poll sets it back to 0.1. The step counter is left
  // alone, so the second batch goes on where the first stopped.
  auto poll = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ui_->_pollTimer = 0;
      ui_->getMainPageNewDate4(0);
    }
  };
  // Four steps, with the live block in every second one; the fifth poll is already the wrap.
  poll(5);
  EXPECT_EQ(reads(), (std::vector<Read>{{0x20, 26, 26}, {0x20, 123, 10}, {0x20, 26, 26}, {0x20, 240, 8}, {0x20, 26, 26}}));
  clearSent();
  // As a 16-bit word this is 0x8100. The rotation gains a fifth step, the read from device 0x21
  // after register 240, before it returns to the live block.
  reg(26, -0x7F00);  // third generation
  poll(5);
  EXPECT_EQ(reads(), (std::vector<Read>{{0x20, 123, 10}, {0x20, 26, 26}, {0x20, 240, 8}, {0x21, 20, 16}, {0x20, 26, 26}}));
}

// ---- refreshers -------------------------------------------------------------------------------

struct SpeedCase {
  const char* device;
  // The sign gives the direction of travel at most; text and arc both use the magnitude.
  int speedReg;  // metres per hour
  bool metric;
  const char* text;
  float arc;  // percent
};

TEST_F(MainPage, SpeedTextAndArcForEveryFamily) {
  // The sweep is 280 of 360 degrees, 77.78% of the circle, and full scale is 25 km/h, or 35 for
  // family 3. So 20 km/h fills 20 / 25 x 77.78 = 62.2%. The arc is always worked out in km/h, so
  // the imperial cases change the text but not the arc.
  const SpeedCase cases[] = {
      {names::kFamily0, 12345, true, "12.3", 12.345f / 25 * 77.77778f},
      {names::kFamily0, -12345, true, "12.3", 12.345f / 25 * 77.77778f},
      {names::kFamily0, 12345, false, "7.7", 12.345f / 25 * 77.77778f},
      {names::kFamily1, -20000, true, "20.0", 20.0f / 25 * 77.77778f},
      {names::kFamily1, 20000, false, "12.4", 20.0f / 25 * 77.77778f},
      {names::kFamily2, 30000, true, "30.0", 30.0f / 25 * 77.77778f},  // past the sweep: not clamped
      {names::kFamily3, 30000, true, "30.0", 30.0f / 35 * 77.77778f},
      {names::kFamily3, -30000, false, "18.6", 30.0f / 35 * 77.77778f},
  };
  startAs(names::kFamily0);
  for (const SpeedCase& c : cases) {
    ui_->SetAppType(c.device);
    ui_->_isMetric = c.metric;
    const int type = ui_->appType();
    // Chosen again for each case, because family 3 draws on the second dashboard.
    const DashboardNodes& d = ui_->_dash[type == 3 ? 1 : 0];
    // Family 0 has its speed in register 181 and its own refresher; the others use register 38,
    // with families 1 and 2 sharing one refresher.
    if (type == 0) {
      reg(181, c.speedReg);
      ui_->RefreshMainPage(0);
    } else {
      reg(38, c.speedReg);
      if (type == 3) ui_->RefreshMainPage4(0); else ui_->RefreshMainPage2(0);
    }
    EXPECT_EQ(text(d.speedNumber), c.text) << c.device << " " << c.speedReg << (c.metric ? " metric" : " imperial");
    ASSERT_NE(d.speedArc, nullptr);
    EXPECT_NEAR(d.speedArc->getPercentage(), c.arc, 0.01f) << c.device << " " << c.speedReg;
  }
}

TEST_F(MainPage, BatteryTextAndArc) {
  startAs(names::kFamily0);
  // Family 0 reads the charge from 180, family 3 from 34. A full battery covers 21.94% of the
  // circle, 79 degrees, so 64% comes to 14.04%.
  reg(180, 64);
  ui_->RefreshMainPage(0);
  EXPECT_EQ(text(ui_->_dash[0].batteryNum), "64%");
  EXPECT_NEAR(ui_->_dash[0].batteryArc->getPercentage(), 64 * 0.21944444f, 1e-4f);
  ui_->SetAppType(names::kFamily3);
  reg(34, 100);
  ui_->RefreshMainPage4(0);
  EXPECT_EQ(text(ui_->_dash[1].batteryNum), "100%");
  EXPECT_NEAR(ui_->_dash[1].batteryArc->getPercentage(), 21.944444f, 1e-4f);
}

struct FirmwareCase {
  int r26;
  bool wide, alt, remote, needle;
};

TEST_F(MainPage, FirmwareFlagsFromRegister26) {
  // The class is the second lowest hex digit, 3 in 0x0132, and the hardware is the high byte.
  // Class 12 goes wide with hardware 1 and alternative with hardware 0xC. The three words ending
  // in 5 are the remote ones. The cast keeps words with bit 15 negative, as the map stores them.
  const FirmwareCase cases[] = {
      {static_cast<int16_t>(0x8200), true, true, false, true},   // negative, sub-class 2
      {static_cast<int16_t>(0x8105), true, false, true, true},   // negative, remote firmware
      {0x0132, false, false, false, true},                       // class 3
      {0x0115, false, false, true, false},                       // class 1: no needle
      {0x0190, false, false, false, false},                      // class 9: no needle
      {0x01C5, true, false, true, true},                         // class 12, hardware 1
      {0x0CC0, false, true, false, true},                        // class 12, hardware 0xC
  };
  startAs(names::kFamily1);
  // One scene takes all the words in turn, so a flag that a refresh sets but does not clear again
  // would fail in a later row, such as the alternative flag after the first.
  for (const FirmwareCase& c : cases) {
    reg(26, c.r26);
    ui_->RefreshMainPage2(0);
    EXPECT_EQ(ui_->_speedLimitWide, c.wide) << std::hex << c.r26;
    EXPECT_EQ(ui_->_speedLimitAlt, c.alt) << std::hex << c.r26;
    EXPECT_EQ(ui_->_remoteFirmware, c.remote) << std::hex << c.r26;
    EXPECT_EQ(ui_->_dash[0].limitSpeed->isVisible(), c.needle) << std::hex << c.r26;
  }
}

TEST_F(MainPage, FamilyOneTwoNeedleIsNotClampedFamilyThreeIs) {
  startAs(names::kFamily1);
  reg(26, 0x0132);
  // Tenths of a km/h. 40 / 25 x 280 gives 448 degrees, more than a full turn, and the needle must
  // really be set to that.
  reg(188, 400);  // 40.0 km/h
  ui_->RefreshMainPage2(0);
  EXPECT_NEAR(ui_->_dash[0].limitSpeed->getRotation(), 40.0f / 25 * 0.7777778f * 360, 0.01f);
  EXPECT_FLOAT_EQ(ui_->_dash[0].limitSpeedNum->getRotation(), -ui_->_dash[0].limitSpeed->getRotation())
      << "the figure on the needle stays upright";
  EXPECT_EQ(text(ui_->_dash[0].limitSpeedNum), "40.0");
  // 0x7E00 fills the bits above the low nine, so 250 remains: 25.0 km/h, or 15.5 mph.
  reg(188, 0x7E00 | 250);  // only the low nine bits count: 25.0 km/h
  ui_->_isMetric = false;
  ui_->RefreshMainPage2(0);
  EXPECT_EQ(text(ui_->_dash[0].limitSpeedNum), "15.5");

  ui_->SetAppType(names::kFamily3);
  ui_->_isMetric = true;
  reg(26, -0x7F00);  // third generation
  reg(29, 22);       // other model: factor 0.0396914
  // Register 126 picks the limit in use: 0 takes it from 240, 1 from 241.
  reg(126, 0);
  // 1500 x 0.0396914 = 59.5 km/h, which would be 476 degrees on the 35 km/h scale. The needle
  // stops at 280, while the figure still shows the real limit.
  reg(240, 1500);    // 59.5 km/h: past the sweep
  ui_->RefreshMainPage4(0);
  EXPECT_FLOAT_EQ(ui_->_dash[1].limitSpeed->getRotation(), 280.0f);
  EXPECT_FLOAT_EQ(ui_->_dash[1].limitSpeedNum->getRotation(), -280.0f) << "the figure stays upright";
  EXPECT_TRUE(ui_->_dash[1].limitSpeed->isVisible());
  EXPECT_EQ(text(ui_->_dash[1].limitSpeedNum), "59.5");
  reg(126, 1);
  // 19.8 km/h lies inside the sweep, at about 159 degrees, so here the needle must follow the
  // value.
  reg(241, 500);  // 19.8 km/h, in the comfort mode's register
  ui_->RefreshMainPage4(0);
  EXPECT_NEAR(ui_->_dash[1].limitSpeed->getRotation(), 500 * 0.0396914f / 35 * 0.7777778f * 360, 0.01f);
  reg(26, 0x0150);  // not the third generation: the needle goes
  ui_->RefreshMainPage4(0);
  EXPECT_FALSE(ui_->_dash[1].limitSpeed->isVisible());
}

TEST_F(MainPage, TappedButtonsFreezeForTheirPause) {
  startAs(names::kFamily1);
  // Bit 1 is the lock and bit 0 the limit; the second value swaps them, so both buttons have to
  // change once the pause ends.
  reg(29, 0x2);  // locked, no limit
  ui_->RefreshMainPage2(0);
  EXPECT_EQ(ui_->_dash[0].lockButton->getNormalTextureName(), "trigger/Lock_ON.png");
  EXPECT_EQ(ui_->_dash[0].limitButton->getNormalTextureName(), "trigger/Limit_OFF.png");
  ui_->PauseUpdateButton();
  reg(29, 0x1);
  // 71 frames of 1/60 s stay just short of the 1.2 s pause. The three frames after that bring the
  // total to 1.23 s and let the new register value through.
  for (int i = 0; i < 71; ++i) ui_->RefreshMainPage2(uitest::kFrame);  // 1.18 s
  EXPECT_EQ(ui_->_dash[0].lockButton->getNormalTextureName(), "trigger/Lock_ON.png") << "frozen for 1.2 s";
  for (int i = 0; i < 3; ++i) ui_->RefreshMainPage2(uitest::kFrame);
  EXPECT_EQ(ui_->_dash[0].lockButton->getNormalTextureName(), "trigger/Lock_OFF.png");
  EXPECT_EQ(ui_->_dash[0].limitButton->getNormalTextureName(), "trigger/Limit_ON.png");
  EXPECT_EQ(ui_->_dash[0].limitButton->getPressedTextureName(), "trigger/Limit_ON.png");

  ui_->SetAppType(names::kFamily0);
  // The pause length depends on the family at the time of the call: family 0 gets half of the 1.2
  // s.
  ui_->PauseUpdateButton();
  EXPECT_FLOAT_EQ(ui_->_buttonPause, 0.6f);
}

TEST_F(MainPage, WarningIconFollowsTheFamilyImages) {
  startAs(names::kFamily1);
  // Loads the images that belong to the current family. It is called again after each SetAppType,
  // before the icons are compared.
  ui_->RefreshLogo();
  EXPECT_EQ(ui_->_dash[0].carStatus->getTextureName(), "trigger/ION_Nor2.png");
  EXPECT_EQ(ui_->_dash[0].carStatus0->getTextureName(), "trigger/ION_002.png");
  // A non-zero value in register 28 is enough for the warning image, and clearing it brings the
  // normal one back.
  reg(28, 3);
  ui_->RefreshMainPage2(0);
  EXPECT_EQ(ui_->_dash[0].carStatus->getTextureName(), "trigger/ION_Warn2.png");
  reg(28, 0);
  ui_->RefreshMainPage2(0);
  EXPECT_EQ(ui_->_dash[0].carStatus->getTextureName(), "trigger/ION_Nor2.png");

  // A second image set on the same dashboard and with the same refresher as before.
  ui_->SetAppType("Y2Vorda-5");
  ui_->RefreshLogo();
  EXPECT_EQ(ui_->_dash[0].carStatus0->getTextureName(), "trigger/ION_00.png");
  // An error code in 27 raises the warning as well. It stays in the map, so family 3 further down
  // shows its warning image without any new register value.
  reg(27, 9);
  ui_->RefreshMainPage2(0);
  EXPECT_EQ(ui_->_dash[0].carStatus->getTextureName(), "trigger/ION_Warn.png");

  ui_->SetAppType(names::kFamily3);
  ui_->RefreshLogo();
  EXPECT_EQ(ui_->_dash[1].carStatus0->getTextureName(), "trigger/ION_003.png");
  ui_->RefreshMainPage4(0);
  EXPECT_EQ(ui_->_dash[1].carStatus->getTextureName(), "trigger/ION_Warn3.png");
}

TEST_F(MainPage, StatusIconPulsesOnlyWhileFramesArrive) {
  sim::VirtualVehicle& v = host_->addVehicle(names::kFamily1);
  (void)v;
  startAs(names::kFamily1);
  host_->SetDefaultConn(names::kFamily1);  // link up, nothing received yet
  ASSERT_TRUE(link_->IsConnect());
  // The icon needs both the link and received data; with the link up, clearing this flag isolates
  // the second condition.
  ui_->SetHaveReciveMsg(false);
  DashboardNodes& d = ui_->_dash[0];
  const uint8_t before = d.carStatus->getOpacity();
  for (int i = 0; i < 10; ++i) ui_->UpdateAni(0);
  EXPECT_TRUE(d.carStatus0->isVisible());
  EXPECT_FALSE(d.carStatus->isVisible());
  EXPECT_EQ(d.carStatus->getOpacity(), before) << "no pulse without data";

  ui_->SetHaveReciveMsg(true);
  // Starts from a known value and direction, as the sequence below depends on both.
  ui_->_pulseValue = 0;
  ui_->_pulseUp = true;
  std::vector<int> seen;
  // The pulse rises by 2 and falls by 3. 0 + 2 is held at 50, 50 - 3 is held at 50 again, and then
  // it climbs to 52 and 54.
  for (int i = 0; i < 4; ++i) {
    ui_->UpdateAni(0);
    seen.push_back(d.carStatus->getOpacity());
  }
  EXPECT_TRUE(d.carStatus->isVisible());
  EXPECT_FALSE(d.carStatus0->isVisible());
  // 0 + 2 is below 51: held at 50 and the direction flips; the fall flips it back.
  EXPECT_EQ(seen, (std::vector<int>{50, 50, 52, 54}));
  // The direction is still rising from the loop above. 254 + 2 would pass the top, so it is held
  // at 255 and turns round; the next step is 255 - 3 = 252.
  ui_->_pulseValue = 254;
  ui_->UpdateAni(0);
  EXPECT_EQ(d.carStatus->getOpacity(), 255);
  ui_->UpdateAni(0);
  EXPECT_EQ(d.carStatus->getOpacity(), 252);

  // Makes the link report itself as disconnected, so the next animation step has to notice the
  // loss by itself.
  bridge_->connectedOverride = 0;  // link lost: the received flag is dropped
  ui_->UpdateAni(0);
  EXPECT_FALSE(ui_->HaveReciveMsg());
  EXPECT_TRUE(d.carStatus0->isVisible());
}

TEST_F(MainPage, FamilyThreeQuickButtonsAndTakesItsUnitFromTheVehicle) {
  startAs(names::kFamily3);
  DashboardNodes& d = ui_->_dash[1];
  reg(26, -0x7F00);
  // For this model the light button shows the off image with the text that points to the lights
  // page. Model 22, set further down, follows register 242 and shows on.
  reg(29, 34);  // a model whose light is set on the lights page
  reg(124, 1);
  reg(126, 1);
  reg(127, 1);
  reg(31, 1);
  ui_->RefreshMainPage4(0);
  // Node and image names are crossed on these two buttons: quickB002 carries a B001 image and
  // quickB001 a B002 image.
  EXPECT_EQ(d.quickB002->getNormalTextureName(), "trigger/B001_ON.png");
  EXPECT_EQ(d.quickB001->getNormalTextureName(), "trigger/B002_SS.png");
  EXPECT_FALSE(d.textMode1->isVisible());
  EXPECT_TRUE(d.textMode2->isVisible());
  EXPECT_EQ(d.quickLock->getNormalTextureName(), "trigger/Lock4_ON.png");
  EXPECT_TRUE(d.textLock->isVisible());
  EXPECT_FALSE(d.textUnLock->isVisible());
  EXPECT_EQ(d.quickLight->getNormalTextureName(), "trigger/lightButton4_Off.png");
  EXPECT_TRUE(d.textLightSet->isVisible());
  EXPECT_TRUE(d.circleAni->isVisible());
  reg(29, 22);
  reg(242, 1);
  ui_->RefreshMainPage4(0);
  EXPECT_EQ(d.quickLight->getNormalTextureName(), "trigger/lightButton4_On.png");
  EXPECT_TRUE(d.textOn->isVisible());
  EXPECT_FALSE(d.textLightSet->isVisible());

  // The module reports imperial units.
  ui_->_isMetric = true;
  module(21, 0x021B);
  module(27, 0x0001);
  reg(38, 10000);
  // This refresh switches the unit flag, and with it the unit text and the marks on the settings
  // page. The speed is compared after one more refresh: 10 km/h as 6.2 mph.
  ui_->RefreshMainPage4(0);
  EXPECT_FALSE(ui_->_isMetric);
  EXPECT_EQ(text(d.speedUnitText), "mph");
  EXPECT_TRUE(ui_->_setting4.dwInch->isVisible());
  EXPECT_FALSE(ui_->_setting4.dwMetric->isVisible());
  ui_->RefreshMainPage4(0);
  EXPECT_EQ(text(d.speedNumber), "6.2");
  module(21, 0x0010);  // a module that does not know: the flag stays
  // A zero here would mean metric from a module that reports units. Since this one does not, the
  // flag must not go back to metric.
  module(27, 0);
  ui_->RefreshMainPage4(0);
  EXPECT_FALSE(ui_->_isMetric);
}

struct RangeCase {
  int b49;  // battery module reports when non-zero
  // r37 is the module's own range in hundredths of a kilometre, r34 the charge in percent, and
  // kind the battery capacity kind used when the range is worked out from the charge.
  int r37, r34, kind;
  bool metric;
  const char* text;
};

TEST_F(MainPage, ChineseSceneShowsTheRemainingDistance) {
  // Set before the scene starts, because the remaining distance text is looked up in the Chinese
  // scene; the two assertions stop the test if that scene was not built.
  engine::setLanguageOverride(engine::LanguageType::CHINESE);
  startAs(names::kFamily1);
  ASSERT_TRUE(ui_->_isChinese);
  ASSERT_NE(ui_->_dash[0].remainDistance, nullptr);
  // The figure is cut to whole units after conversion: 12.34 km is 7.67 mi and shows 7. A negative
  // charge must give 0 and not a negative distance.
  const RangeCase cases[] = {
      {100, 1234, 0, 0, true, "12 km"},
      {100, 1234, 0, 0, false, "7 mi"},
      {0, 0, 80, 0, true, "17 km"},     // 0.8 x 2200 = 1760
      {0, 0, 80, 5, true, "31 km"},     // 1760 x 7.8 / 4.4 = 3120
      {0, 0, 80, 5, false, "19 mi"},
      {0, 0, -5, 0, true, "0 km"},
  };
  for (const RangeCase& c : cases) {
    battery(49, c.b49);
    reg(37, c.r37);
    reg(34, c.r34);
    ui_->_batterCapacityKind = c.kind;
    ui_->_isMetric = c.metric;
    ui_->RefreshMainPage2(0);
    // The flag follows the current register value in both directions: it is set in the first two
    // cases and must fall back once register 49 is zero.
    EXPECT_EQ(ui_->_batteryReportsRange, c.b49 != 0);
    EXPECT_EQ(text(ui_->_dash[0].remainDistance), c.text) << c.b49 << " " << c.r34 << " kind " << c.kind;
  }
}

TEST_F(MainPage, BackToMainPageResetsTimersAndIcon) {
  startAs(names::kFamily1);
  // Timers, warning state and scan mode get stale values first. The two timers restart with
  // different pauses, 0.1 and 0.2 s, so they do not run out together.
  ui_->_pollTimer = -1;
  ui_->_pollTimer2 = -1;
  ui_->_warnShown = 1;
  ui_->_scanMode = true;
  ui_->BackToMainPage();
  EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.1f);
  EXPECT_FLOAT_EQ(ui_->_pollTimer2, 0.2f);
  EXPECT_EQ(ui_->_warnShown, 0);
  EXPECT_FALSE(ui_->_scanMode);
  EXPECT_EQ(page(), 0);
}

}  // namespace
