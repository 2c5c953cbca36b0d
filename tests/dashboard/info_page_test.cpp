// Detailed information pages: entering and leaving, the poll step orders, and every row of the
// four refreshers in metric and imperial units, fed through the register map.
#include <functional>

#include "dashboard_names.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"

namespace {
using dashtest::Read;

// Drives the detailed info pages of the four device families without a real vehicle. A test starts
// the scene for a device name, writes raw registers into the link's map, calls a refresher
// directly and compares the row texts it leaves on the page. Poller tests instead compare the read
// requests that were sent, in order. Register values and the unit flag stay set between refreshes
// inside one test, so later expectations often rest on values written earlier, and SetAppType must
// come before the calls that depend on the family.
class InfoPage : public dashtest::DashFixture {
 protected:
  // Row name -> expected text, checked together so one run shows every wrong row.
  using Rows = std::vector<std::pair<const char*, const char*>>;
  void expectRows(const InfoPageNodes& page, const Rows& rows, const char* what) {
    for (const auto& [name, want] : rows) EXPECT_EQ(row(page, name), want) << what << ": row " << name;
  }
  // Runs one poll step per round. The timer has to be pushed below zero before each call because a
  // poll rewinds it to a positive pause, and with a frame time of 0 it would never run down by
  // itself.
  void pollTimes(int n, void (UserInterface::*poller)(float)) {
    for (int i = 0; i < n; ++i) {
      ui_->_pollTimer = -0.001f;
      std::invoke(poller, ui_, 0.0f);
    }
  }
};

// ---- entering and leaving ---------------------------------------------------------------------

TEST_F(InfoPage, EachFamilyOpensItsOwnPage) {
  struct Case {
    const char* device;
    int page;
  } cases[] = {{names::kFamily0, 1}, {names::kFamily1, 3}, {names::kFamily2, 8}, {names::kFamily3, 1}};
  startAs(names::kFamily0);
  for (const Case& c : cases) {
    ui_->SetAppType(c.device);
    // The pulse, timer and black box fields get values that differ from what entering must leave,
    // so a reset that does not happen is noticed on each pass of the loop.
    ui_->_pulseValue = 200;
    ui_->_pulseUp = false;
    ui_->_pollTimer = -1;
    ui_->_isBlackBoxShown = true;
    ui_->EnterDetailedInfo();
    EXPECT_EQ(page(), c.page) << c.device;
    EXPECT_EQ(ui_->_pulseValue, 0);
    EXPECT_TRUE(ui_->_pulseUp);
    EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.1f);
    // The flag is checked for the non-zero families; for family 0 the test makes no demand on it.
    if (ui_->appType() != 0) {
      EXPECT_FALSE(ui_->_isBlackBoxShown) << c.device;
    }
    // One scene serves all the cases, so the page is left again and half a second of frames runs
    // before the next family is set.
    ui_->BackToMainPage();
    frames(30);
  }
}

TEST_F(InfoPage, FamilyOneHidesTheUnusedVersionRowsAndFoldsTheBlackBox) {
  startAs(names::kFamily1);
  ASSERT_NE(ui_->_info2.blackBoxInfo, nullptr);
  // Opened by hand first, so the checks below prove that entering the page folds it again.
  ui_->_info2.blackBoxInfo->setVisible(true);
  ui_->_info2.blackBoxInfo->setScale(1);
  ui_->EnterDetailedInfo();
  for (const char* name : {"V1", "V3", "V4", "V5"}) {
    engine::Node* n = ui_->_info2.list->getChildByName(name);
    ASSERT_NE(n, nullptr) << name;
    EXPECT_FALSE(n->isVisible()) << name;
  }
  EXPECT_TRUE(ui_->_info2.list->getChildByName("V2")->isVisible());
  EXPECT_FALSE(ui_->_info2.blackBoxInfo->isVisible());
  EXPECT_FLOAT_EQ(ui_->_info2.blackBoxInfo->getScale(), 0.0001f);
}

TEST_F(InfoPage, LeavingTheBlackBoxUnlocksALockedVehicle) {
  startAs(names::kFamily1);
  ui_->_isBlackBoxShown = true;
  // The row count and the list are filled separately because leaving has to empty both.
  ui_->_blackBoxRowCount = 7;
  ui_->AddMenuItem(11555, 1, 0x371);
  ASSERT_EQ(ui_->_info2.blackBoxList->getItems().size(), 1u);
  // Bit 1 is the lock and bit 0 the speed limit. Leaving must clear bit 1 and keep bit 0: 0x3
  // becomes 0x1 in the map, and the value 1 is written to register 113.
  reg(29, 0x3);
  ui_->BackToInfoPage();
  EXPECT_EQ(link_->getMapData(29), 0x1) << "lock bit cleared locally";
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  EXPECT_FALSE(ui_->_isBlackBoxShown);
  EXPECT_EQ(ui_->_blackBoxRowCount, 0);
  EXPECT_TRUE(ui_->_info2.blackBoxList->getItems().empty());
  // The fold runs as an animation, so the scale is read after half a second of frames.
  frames(30);
  EXPECT_NEAR(ui_->_info2.blackBoxInfo->getScale(), 0.0001f, 1e-6f);

  // Drops the unlock write of the first half, which would otherwise be counted against the
  // unlocked case.
  clearSent();
  reg(29, 0x1);
  ui_->BackToInfoPage();
  EXPECT_TRUE(writesTo(113).empty()) << "an unlocked vehicle is left alone";
}

// ---- pollers ----------------------------------------------------------------------------------

TEST_F(InfoPage, PollStepOrders) {
  startAs(names::kFamily0);
  ui_->_pollTimer = 0;
  ui_->getDetailedInfoNewDate(0);
  EXPECT_TRUE(reads().empty()) << "acts only below zero";
  // Six steps and a seventh to show the wrap to the first. Counts are in bytes, two per register,
  // so 30 bytes from 27 reach register 41. Together the blocks hold the registers that the family
  // 0 rows are built from, such as 50 to 53 for the two run times.
  pollTimes(7, &UserInterface::getDetailedInfoNewDate);
  EXPECT_EQ(reads(), (std::vector<Read>{{6, 27, 30}, {6, 50, 8}, {6, 71, 10}, {6, 80, 10}, {6, 97, 4}, {6, 183, 4},
                                        {6, 27, 30}}));

  ui_->SetAppType(names::kFamily1);
  clearSent();
  // Eight steps, the ninth being the wrap. The blocks at 26 and 42 come round twice per cycle, the
  // others once. 34 bytes from 26 end at register 42, so both halves of the distance pair 41/42
  // arrive in one answer.
  pollTimes(9, &UserInterface::getDetailedInfoNewDate2);
  EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.1f);
  EXPECT_EQ(reads(), (std::vector<Read>{{0x0A, 26, 34}, {0x0A, 42, 34}, {0x0C, 48, 24}, {0x0A, 26, 34}, {0x0A, 42, 34},
                                        {0x0A, 186, 14}, {0x0A, 253, 6}, {0x0B, 20, 16}, {0x0A, 26, 34}}));

  ui_->SetAppType(names::kFamily3);
  clearSent();
  // Six steps plus the wrap. The first block ends at register 50 and the third starts there, so
  // the run time pair 50/51 is read whole by the third.
  pollTimes(7, &UserInterface::getDetailedInfoNewDate4);
  EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.12f);
  EXPECT_EQ(reads(), (std::vector<Read>{{0x20, 26, 50}, {0x20, 104, 2}, {0x20, 50, 46}, {0x22, 48, 24}, {0x20, 187, 6},
                                        {0x21, 20, 16}, {0x20, 26, 50}}));
}

// ---- family 0 ---------------------------------------------------------------------------------

TEST_F(InfoPage, FamilyZeroRows) {
  startAs(names::kFamily0);
  // Metres in a low and high word pair: 123456 shows as 123.5 km, and as 76.7 mi in the imperial
  // pass below.
  u32(183, 123456);
  // Seconds, with the rest below a minute dropped: 3725 gives 1 h 02 min. Hours do not roll over
  // into days, so 90061 gives 25 h 01 min.
  u32(52, 3725);
  u32(50, 90061);
  // Hundredths of a degree, rounded to one decimal: -1234 shows -12.3 and 5 shows 0.1.
  reg(97, -1234);
  reg(98, 5);
  reg(27, 7);
  reg(28, 0);
  // The row shows the low four bits, highest first: 0xA5 ends in 5, hence 0101. The upper digit
  // must not appear.
  reg(32, 0xA5);
  reg(33, 123);
  // Wheel speeds keep their sign on this page, -250 being -2.5 km/h, but a value too small to show
  // must read 0.0 without a minus.
  reg(39, -1);
  reg(40, -250);
  reg(35, 55);
  reg(36, -1);
  reg(72, 4210);
  reg(73, 4199);
  reg(71, 8400);
  reg(74, 1205);
  reg(75, 498);
  reg(80, -150);
  // Hundredths of an ampere, rounded: 999 shows 10.0 A. The last two registers run the other way
  // round from this pair: 83 feeds m2PCurrent and 84 feeds m1PCurrent.
  reg(81, 20);
  reg(82, 999);
  reg(83, 300);
  reg(84, 400);
  // The mode icon follows the value modulo 3: 5 leaves 2, the running icon, while a remainder of 0
  // gives the waiting one.
  reg(31, 5);
  ui_->RefreshInfo(0);
  expectRows(ui_->_info,
             {{"totalDistance", "123.5 km"}, {"totalRunTime", "1 h 02 min"}, {"totalRunTime2", "25 h 01 min"},
              {"angleX", "-12.3°"}, {"angleY", "0.1°"}, {"errCode", "7"}, {"warnCode", "0"},
              {"switchCode", "0101"}, {"handleAngle", "12.3°"}, {"leftSpeed", "0.0 km/h"}, {"rightSpeed", "-2.5 km/h"},
              {"battery1Level", "55%"}, {"bettery2Level", "-1%"}, {"bettery1Voltage", "42.10 V"},
              {"bettery2Voltage", "41.99 V"}, {"driverVoltage", "84.00 V"}, {"v12Voltage", "12.05 V"},
              {"v5Voltage", "4.98 V"}, {"SysCurrent", "-1.5 A"}, {"m1TCurrent", "0.2 A"}, {"m2TCurrent", "10.0 A"},
              {"m2PCurrent", "3.0 A"}, {"m1PCurrent", "4.0 A"}},
             "metric");
  EXPECT_TRUE(ui_->_info.mdRun->isVisible());
  EXPECT_FALSE(ui_->_info.mdWait->isVisible());

  ui_->_isMetric = false;
  reg(31, -1);  // taken unsigned: 65535 mod 3 = 0
  ui_->RefreshInfo(0);
  EXPECT_EQ(row(ui_->_info, "totalDistance"), "76.7 mi");
  EXPECT_TRUE(ui_->_info.mdWait->isVisible());
  EXPECT_FALSE(ui_->_info.mdRun->isVisible());
}

// ---- family 1 ---------------------------------------------------------------------------------

TEST_F(InfoPage, FamilyOneWithoutBatteryModule) {
  startAs(names::kFamily1);
  // Without module data the range comes from the charge: 50% of 2200 is 1100 hundredths of a
  // kilometre, so 11 km. In miles that is 6.8, cut to 6.
  reg(34, 50);
  reg(189, -1234);
  // Register 59 alone does not count as module data, so the module rows stay at "--". It picks the
  // battery state icon: 60 shows the first, and 59, set further down, the second.
  battery(59, 60);
  reg(27, 12);
  reg(28, 3);
  // Row names are no guide to their content here: publisher shows this angle in thousandths of a
  // degree, while batteryID and capacitor show the speeds from registers 40 and 39, without sign.
  reg(33, 1500);
  reg(40, -15500);
  reg(39, 0);
  u32(41, 70000);
  // The trip counts in hundredths of a kilometre, unlike the total distance in 41/42, which counts
  // in metres: 1234 is 12.3 km.
  reg(47, 1234);
  reg(58, 3661);
  // High byte, then the two low hex digits: 0x0132 is 1.3.2. The bracket holds registers 255 and
  // 254 in decimal, 0x1234 as 4660 and 0x00AB as 171.
  reg(26, 0x0132);
  reg(255, 0x1234);
  reg(254, 0x00AB);
  u32(191, 25500);
  reg(187, 253);
  u32(50, 7322);
  // Version words use the same digit split. Registers 103, 104, 106, 107 and 108 feed V1 to V5;
  // 105 is skipped.
  reg(103, 0x0123);
  reg(104, 0x0214);
  reg(106, 0x0301);
  reg(107, 0x0402);
  reg(108, 0x0503);
  reg(31, 4);
  ui_->RefreshInfo2(0);
  expectRows(ui_->_info2,
             {{"remainBattery", "--"}, {"tension", "--"}, {"electricity", "--"}, {"batteryTemperature", "--"},
              {"power", "1234 W"}, {"remainDistance", "11 km"}, {"cycleTime", "12"}, {"chargeCount", "3"},
              {"publisher", "1.5°"}, {"batteryID", "15.5 km/h"}, {"capacitor", "0.0 km/h"},
              {"totalDistance", "70.0 km"}, {"theTravelDistance", "12.3 km"}, {"theTravelTime", "1 h 01 min"},
              {"electronicVersion", "1.3.2 (4660-171)"}, {"theHighestSpeed", "25.5 km/h"},
              {"bodyTemperature", "25.3 °C"}, {"totalTime", "2 h 02 min"}, {"V1", "1.2.3"}, {"V2", "2.1.4"},
              {"V3", "3.0.1"}, {"V4", "4.0.2"}, {"V5", "5.0.3"}},
             "metric");
  EXPECT_FALSE(ui_->_batteryReportsRange);
  EXPECT_TRUE(ui_->_info2.batteryState[0]->isVisible());
  EXPECT_FALSE(ui_->_info2.batteryState[1]->isVisible());
  EXPECT_TRUE(ui_->_info2.workMode[4]->isVisible());
  EXPECT_FALSE(ui_->_info2.workMode[0]->isVisible());

  ui_->_isMetric = false;
  // Once the module gives its own version, V2 shows that instead of register 104: 0x0105 becomes
  // 1.0.5, and the low byte of this word, 0x10, follows as 16.
  module(20, 0x0105);
  module(21, 0x0310);
  battery(59, 59);
  ui_->RefreshInfo2(0);
  expectRows(ui_->_info2,
             {{"remainDistance", "6 mi"}, {"batteryID", "9.6 mph"}, {"totalDistance", "43.5 mi"},
              {"theTravelDistance", "7.7 mi"}, {"theHighestSpeed", "15.8 mph"}, {"bodyTemperature", "77.5 °F"},
              {"V2", "1.0.5 (16)"}},
             "imperial");
  EXPECT_TRUE(ui_->_info2.batteryState[1]->isVisible());
}

TEST_F(InfoPage, FamilyOneSwitchesToModuleDataOnAnyModuleRegister) {
  startAs(names::kFamily1);
  // Used as the range once module data is present, in hundredths of a kilometre and cut, not
  // rounded: 987 gives 9 km.
  reg(37, 987);
  battery(52, 4150);  // one module register is enough
  ui_->RefreshInfo2(0);
  EXPECT_TRUE(ui_->_batteryReportsRange);
  EXPECT_EQ(row(ui_->_info2, "tension"), "41.50 V");
  EXPECT_EQ(row(ui_->_info2, "remainDistance"), "9 km");

  ui_->_batterCapacityKind = 1;
  // For capacity kind 1 the shown capacity is a tenth above the raw figure: 4000 becomes 4400 mAh.
  battery(49, 4000);
  // Power is voltage times current without sign, cut to whole watts: 41.50 V x 2.5 A = 103.75,
  // shown as 103 W. The current row keeps the minus.
  battery(51, -250);
  battery(53, 0x1930);  // high byte 25 below low byte 48: 25 degrees
  ui_->RefreshInfo2(0);
  expectRows(ui_->_info2,
             {{"remainBattery", "4400 mAh"}, {"electricity", "-2.5 A"}, {"power", "103 W"},
              {"batteryTemperature", "25.0 °C"}},
             "module");
  // Two temperatures are packed in one word. A high byte smaller than the low byte is taken as it
  // is; otherwise the low byte less 20 is used. The first case sits on the boundary between the
  // two.
  struct TempCase {
    int packed;
    bool metric;
    const char* text;
  } temps[] = {{0x2A2A, true, "22.0 °C"},   // equal bytes: low byte less 20
               {0x3019, true, "5.0 °C"},    // high byte not below: 25 - 20
               {0x1930, false, "77.0 °F"}};
  for (const TempCase& t : temps) {
    battery(53, t.packed);
    ui_->_isMetric = t.metric;
    ui_->RefreshInfo2(0);
    EXPECT_EQ(row(ui_->_info2, "batteryTemperature"), t.text) << std::hex << t.packed;
  }
}

TEST_F(InfoPage, NegativeFirmwareWordChangesTheVersionText) {
  startAs(names::kFamily1);
  // Bit 15 makes the word negative and changes the split to digit, digit, byte: 9, A as 10, 0x5C
  // as 92. The bracket then holds register 253, 0x0307 being 775.
  reg(26, static_cast<int16_t>(0x9A5C));
  reg(253, 0x0307);
  ui_->RefreshInfo2(0);
  EXPECT_EQ(row(ui_->_info2, "electronicVersion"), "9.10.92 (775)");
}

// ---- family 2 ---------------------------------------------------------------------------------

TEST_F(InfoPage, FamilyTwoRows) {
  startAs(names::kFamily2);
  struct Case {
    int r34;
    bool metric;
    const char* range;
  } ranges[] = {{50, true, "16 km"}, {50, false, "10 mi"}, {0, true, "0 km"}, {100, true, "35 km"}};
  // The range is not proportional to the charge: 100% gives 35 km, but 50% gives 16 km rather than
  // 17.5.
  for (const Case& c : ranges) {
    reg(34, c.r34);
    ui_->_isMetric = c.metric;
    ui_->RefreshInfo3(0);
    EXPECT_EQ(row(ui_->_info3, "remainDistance"), c.range) << c.r34;
  }
  struct Version {
    int r26;
    const char* text;
  } versions[] = {{0x0132, "1.3.2"}, {0x0A5F, "10.5.15"}, {-1, "255.15.15"}};
  // A negative word keeps the ordinary split on this page, unlike family 1: -1 is read as 0xFFFF
  // and shows 255.15.15.
  for (const Version& v : versions) {
    reg(26, v.r26);
    ui_->RefreshInfo3(0);
    EXPECT_EQ(row(ui_->_info3, "electronicVersion"), v.text) << v.r26;
  }
  // Power drops its sign while the body temperature keeps it: -77 shows 77 W and -55 shows -5.5
  // °C.
  reg(189, -77);
  reg(187, -55);
  reg(31, 2);
  ui_->_isMetric = true;
  battery(49, 100);  // module rows are not written on this page
  ui_->RefreshInfo3(0);
  EXPECT_EQ(row(ui_->_info3, "power"), "77 W");
  EXPECT_EQ(row(ui_->_info3, "bodyTemperature"), "-5.5 °C");
  EXPECT_NE(row(ui_->_info3, "remainBattery"), "100mAh");
  EXPECT_TRUE(ui_->_info3.workMode[2]->isVisible());
}

// ---- family 3 ---------------------------------------------------------------------------------

TEST_F(InfoPage, FamilyThreeWithoutModule) {
  startAs(names::kFamily3);
  ui_->_batterCapacityKind = 5;
  reg(34, 78);
  // A current this small also must not pass for a battery module, so the capacity row stays at
  // "--" and the log reports a current of 0.
  battery(51, -9);  // dead band
  // With no module, the voltage is taken from this controller register.
  reg(71, 3650);
  reg(189, 250);
  u32(41, 70000);
  reg(47, 1234);
  reg(26, 0x0150);
  u32(191, 25500);
  reg(187, 253);
  reg(104, 0x0214);
  reg(38, -12000);
  u32(50, 3661);
  reg(27, 14);
  reg(28, 2);
  ui_->RefreshInfo4(0);
  expectRows(ui_->_info4,
             {{"remainDistance", "23 km"}, {"tension", "36.50 V"}, {"remainBattery", "--"},
              {"batteryTemperature", "--"}, {"power", "250 W"}, {"electricity", "0.0 A"},
              {"totalDistance", "70.0 km"}, {"theTravelDistance", "12.3 km"}, {"electronicVersion", "1.5.0"},
              {"theHighestSpeed", "25.5 km/h"}, {"bodyTemperature", "25.3 °C"}, {"lyVersion", "2.1.4"},
              {"curSpeed", "12.0 km/h"}, {"runTime", "1 h 01 min"}, {"errorCode", "14"}, {"warnCode", "2"}},
             "metric");
  EXPECT_TRUE(logged("I0 = 0"));
  // The node is optional in the scene, so its state is checked only when it exists.
  if (ui_->_info4.updata) {
    EXPECT_FALSE(ui_->_info4.updata->isVisible());
  }

  ui_->_isMetric = false;
  ui_->RefreshInfo4(0);
  expectRows(ui_->_info4,
             {{"remainDistance", "14 mi"}, {"totalDistance", "43.5 mi"}, {"theTravelDistance", "7.7 mi"},
              {"theHighestSpeed", "15.8 mph"}, {"bodyTemperature", "77.5 °F"}, {"curSpeed", "7.5 mph"}},
             "imperial: the speed record and the body temperature follow the rider's units too");

  // Third generation: power from the controller's own current, which also shows as the current.
  reg(26, static_cast<int16_t>(0x8123));
  // Both build numbers are shown in decimal: 0x00AB is 171 and 0x0016 is 22.
  reg(30, 0x00AB);
  reg(29, 0x0016);
  // Power is 36.50 V x 1.23 A = 44.9, rounded to 45 W, and replaces the 250 from register 189.
  reg(72, -123);
  module(21, 0x0010);
  ui_->RefreshInfo4(0);
  expectRows(ui_->_info4,
             {{"power", "45 W"}, {"electricity", "-1.2 A"}, {"electronicVersion", "1.2.3 (171-22)"},
              {"lyVersion", "2.1.4 (16)"}},
             "third generation");
  if (ui_->_info4.updata) {
    EXPECT_TRUE(ui_->_info4.updata->isVisible());
  }
}

TEST_F(InfoPage, FamilyThreeModuleFlagAndCurrentDeadBand) {
  startAs(names::kFamily3);
  battery(48, 87);
  battery(49, 5000);
  battery(52, 3650);
  struct Case {
    int current;
    const char* text;
  } currents[] = {{9, "0.0 A"}, {-9, "0.0 A"}, {10, "0.1 A"}, {-10, "-0.1 A"}, {-1000, "-10.0 A"}};
  // Currents are hundredths of an ampere, and anything within 9 of zero shows as 0.0. The last
  // case stays in the map: 36.50 V x 10 A gives the 365 W expected below.
  for (const Case& c : currents) {
    battery(51, c.current);
    ui_->RefreshInfo4(0);
    EXPECT_EQ(row(ui_->_info4, "electricity"), c.text) << c.current;
  }
  EXPECT_TRUE(ui_->_hasBatteryModule3);
  // On this page the first battery state node is a text that carries the charge from area register
  // 48, so it is cast and tested for null before use.
  auto* state = dynamic_cast<engine::ui::Text*>(ui_->_info4.batteryState[0]);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->getString(), "87");
  expectRows(ui_->_info4,
             {{"remainBattery", "5000 mAh"}, {"tension", "36.50 V"}, {"power", "365 W"}, {"batteryTemperature", "--"}},
             "module");
  battery(53, 0x1E2D);
  ui_->RefreshInfo4(0);
  EXPECT_EQ(row(ui_->_info4, "batteryTemperature"), "30.0 °C");
  // The flag stays once seen, even when the module falls silent.
  battery(48, 0);
  // Area register 49 keeps its 5000, which is the figure the capacity row must go on showing.
  battery(53, 0);
  ui_->RefreshInfo4(0);
  EXPECT_EQ(row(ui_->_info4, "remainBattery"), "5000 mAh");
  // A new scan forgets it.
  ui_->EnterScanBLEMode();
  ui_->RefreshInfo4(0);
  EXPECT_EQ(row(ui_->_info4, "remainBattery"), "--");
}

}  // namespace
