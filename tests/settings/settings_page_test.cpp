// The settings pages: what the refreshes draw from register values, what entering each family's
// page reads and when, how the rows adapt to the model, and the unit switch.
#include <map>
#include <utility>

#include "engine/ui/PageView.h"
#include "engine/ui/Widget.h"
#include "sim/VirtualVehicle.h"
#include "link/RegisterAreas.h"
#include "settings/SettingsCommon.h"
#include "settings/SettingsFixture.h"

namespace {
using namespace settingstest;
using Page = SettingsPageNodes UserInterface::*;

// The cases set registers in the link's local map, run a refresh or open a page, and then look at
// the drawn rows and at the frames sent. The map is the common ground: refreshes draw from it and
// taps write into it, so a register has to be set before the call that reads it. The three helpers
// add timing of reads and touches on rows to what the base fixture offers.
class SettingsPage : public SettingsTest {
 protected:
  // Steps frame by frame for `seconds` and returns, per (address, byte count) of the reads sent
  // in that time, the clock time in seconds after the start at which it was first sent.
  std::map<std::pair<int, int>, double> firstReads(double seconds) {
    // Commands 1 and 0x61 count as reads; other frames are skipped. emplace keeps the entry
    // already there, so a repeated read does not move its first time.
    std::map<std::pair<int, int>, double> first;
    const int64_t t0 = engine::clock().nowMs();
    size_t seen = 0;
    auto note = [&] {
      for (; seen < sent().size(); ++seen) {
        const uitest::SentFrame& f = sent()[seen];
        if (f.command != 1 && f.command != 0x61) continue;
        first.emplace(std::make_pair(int(f.address), f.count()), double(engine::clock().nowMs() - t0) / 1000.0);
      }
    };
    // Runs before any frame is stepped, so reads already in the sent list, such as those an entry
    // call issued itself, are recorded at 0.0.
    note();
    // Adding 0.5 rounds to the nearest whole frame, since a product just below an integer would
    // otherwise lose one: 0.5 s gives 30 steps, 1.2 s gives 72.
    for (int i = 0; i < static_cast<int>(seconds * 60 + 0.5); ++i) {
      frames(1);
      note();
    }
    return first;
  }
  // A touch on the switch of a row, through the callback the scene bound to it.
  void touchRowButton(const SettingsPageNodes& page, const char* rowName) {
    // Rows are addressed by path, so "backWarning" becomes "backWarning/Button". The ASSERTs below
    // leave only this helper when they fail; the calling test goes on, but a missing callback is
    // never invoked.
    auto* button = dynamic_cast<engine::ui::Widget*>(row(page, (std::string(rowName) + "/Button").c_str()));
    ASSERT_NE(button, nullptr) << rowName;
    ASSERT_TRUE(button->getTouchEventListener()) << rowName << ": no touch callback bound";
    button->getTouchEventListener()(button, engine::ui::TouchEventType::BEGAN);
  }
  // The window opens 1 ms early because the clock counts whole milliseconds: one frame of 16.67 ms
  // may read as 16. It closes two frames late, as a due read can only leave on a frame step.
  static void expectAt(const std::map<std::pair<int, int>, double>& first, int address, int count, double at) {
    auto it = first.find({address, count});
    ASSERT_NE(it, first.end()) << "R(" << address << ", " << count << ") never sent";
    EXPECT_GE(it->second, at - 0.001) << "R(" << address << ", " << count << ")";
    EXPECT_LE(it->second, at + 2 * uitest::kFrame + 0.001) << "R(" << address << ", " << count << ")";
  }
};

// Picks the refresh function for a case. The functions take different arguments, so the test
// switches on this value instead of storing a function pointer.
enum class Refresh { Zero, Two, Four };

struct SliderCase {
  const char* what;
  const char* device;
  bool metric;
  int model;  // >= 0: a third-generation scooter with this model code
  int address;
  int value;
  Refresh refresh;
  // A pointer to member, because the table names a page of the interface and is resolved against
  // ui_ only when the case runs.
  Page page;
  const char* row;
  const char* text;
  // The slider's raw position, not a share of 100: balance rows run up to 400. Speed rows count
  // km/h above the row's lowest value, so 7000 in 116 is 7 km/h at position 3, and 20000 in 115 is
  // position 10 even when the text is in mph.
  int percent;
};

// Text and knob come from the same register but are scaled separately. 9999 in 116 must give "9
// km/h" and position 5, where rounding would give 10 and 6. A balance of -35 shows as "-3", while
// its knob stands at -35 + 200 = 165.
TEST_F(SettingsPage, SliderRowsShowTheRegisterInTheirUnits) {
  const SliderCase cases[] = {
      {"mph of 20 km/h", kFamily0, false, -1, 115, 20000, Refresh::Zero, &UserInterface::_setting, "NorSpeedLimit", "12 mph", 10},
      {"train limit", kFamily0, true, -1, 116, 7000, Refresh::Zero, &UserInterface::_setting, "TrainSpeedLimit", "7 km/h", 3},
      {"manual turn, family 0", kFamily0, true, -1, 161, 30, Refresh::Zero, &UserInterface::_setting, "turnScale", "30", 29},
      {"family-1 limit", kFamily1, true, -1, 116, 8000, Refresh::Two, &UserInterface::_setting2, "NorSpeedLimit", "8 km/h", 4},
      {"family-1 limit truncates", kFamily1, true, -1, 116, 9999, Refresh::Two, &UserInterface::_setting2, "NorSpeedLimit", "9 km/h", 5},
      {"manual turn", kFamily1, true, -1, 161, 47, Refresh::Two, &UserInterface::_setting2, "turnScale", "47", 46},
      // 100 % is past the slider's top of 99: the knob stops at the end.
      {"automatic turn", kFamily1, true, -1, 161, 101, Refresh::Two, &UserInterface::_setting2, "turnScale", "100", 99},
      {"automatic riding", kFamily2, true, -1, 162, 101, Refresh::Two, &UserInterface::_setting3, "ridingScale", "100", 99},
      {"negative balance", kFamily2, true, -1, 163, -35, Refresh::Two, &UserInterface::_setting3, "powerBalance", "-3", 165},
      {"full balance", kFamily2, true, -1, 163, 200, Refresh::Two, &UserInterface::_setting3, "powerBalance", "20", 400},
      {"riding balance", kFamily2, true, -1, 252, -500, Refresh::Two, &UserInterface::_setting3, "ridingBalance", "-500", 0},
      {"plain km/h limit", kFamily3, true, -1, 241, 15, Refresh::Four, &UserInterface::_setting4, "LimitSpeed2", "15 km/h", 5},
      {"cruise limit in mph", kFamily3, false, -1, 243, 16000, Refresh::Four, &UserInterface::_setting4, "LimitSpeed3", "9 mph", 11},
      {"wheel figure, model 14", kFamily3, true, 14, 240, 600, Refresh::Four, &UserInterface::_setting4, "LimitSpeed1", "19 km/h", 9},
      {"wheel figure, model 49", kFamily3, true, 49, 241, 526, Refresh::Four, &UserInterface::_setting4, "LimitSpeed2", "20 km/h", 10},
      {"wheel figure, model 4", kFamily3, true, 4, 240, 573, Refresh::Four, &UserInterface::_setting4, "LimitSpeed1", "20 km/h", 10},
      {"wheel figure, other model", kFamily3, false, 50, 240, 504, Refresh::Four, &UserInterface::_setting4, "LimitSpeed1", "12 mph", 10},
  };
  for (const SliderCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.model >= 0) scooterIII(c.model);
    else family(c.device);
    ui_->_isMetric = c.metric;
    // The map holds signed 16-bit values, which is how -35 and -500 reach the balance rows.
    link_->setMapData(c.address, static_cast<short>(c.value));
    switch (c.refresh) {
      case Refresh::Zero: ui_->RefreshSetting(c.address); break;
      case Refresh::Two: ui_->RefreshSetting2(c.address, 4); break;
      case Refresh::Four: ui_->RefreshSetting4(c.address); break;
    }
    EXPECT_EQ(text(ui_->*c.page, c.row), c.text);
    EXPECT_EQ(percent(ui_->*c.page, c.row), c.percent);
  }
}

TEST_F(SettingsPage, AutomaticSensitivityLocksTheSliderAndGreysTheRow) {
  family(kFamily1);
  SettingsPageNodes& page = ui_->_setting2;
  // Each sensitivity register drives its own pair of rows. 101 means automatic; 47 afterwards is a
  // manual value and must undo all three effects: the switch, the slider lock and the grey colour.
  for (const int address : {161, 162}) {
    const char* slider = address == 161 ? "turnScale" : "ridingScale";
    const char* button = address == 161 ? "autoTurnScale" : "ridingAutoScale";
    SCOPED_TRACE(slider);
    link_->setMapData(address, 101);
    ui_->RefreshSetting2(address, 4);
    EXPECT_EQ(shown(page, button), "on");
    EXPECT_FALSE(bar(page, slider)->isEnabled());
    EXPECT_EQ(row(page, slider)->getColor(), kGrey);
    link_->setMapData(address, 47);
    ui_->RefreshSetting2(address, 4);
    EXPECT_EQ(shown(page, button), "off");
    EXPECT_TRUE(bar(page, slider)->isEnabled());
    EXPECT_EQ(row(page, slider)->getColor(), kWhite);
  }
  // Other areas than the main controller's are not this page's.
  link_->setMapData(161, 101);
  // 161 now holds 101 again, so if this call were taken for the main controller's (area 4) the
  // switch would turn on. It has to stay off, as the 47 left it.
  ui_->RefreshSetting2(161, 8);
  EXPECT_EQ(shown(page, "autoTurnScale"), "off");

  family(kFamily0);
  link_->setMapData(161, 101);
  ui_->RefreshSetting(161);
  EXPECT_EQ(shown(ui_->_setting, "autoTurnScale"), "on");
  EXPECT_FALSE(bar(ui_->_setting, "turnScale")->isEnabled());
}

// 151 is 0x97, which has bits 0, 1, 2, 4 and 7 set, and that is enough for all six switches. Bit 3
// alone lights none. 0x0110 has bit 4, which lights both the lock warning and the too-fast alarm,
// and bit 8, which must light nothing.
TEST_F(SettingsPage, SwitchBitsOf211) {
  struct Case {
    int value;
    const char* head;
    const char* brake;
    const char* car;
    const char* shutDown;
    const char* warn;
    const char* tooFast;
  };
  const Case cases[] = {
      {151, "on", "on", "on", "on", "on", "on"},
      {0x0008, "off", "off", "off", "off", "off", "off"},
      {0x0110, "off", "off", "off", "off", "on", "on"},  // only the low byte counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    family(kFamily2);
    link_->setMapData(211, static_cast<short>(c.value));
    ui_->RefreshSetting2(211, 4);
    const SettingsPageNodes& p3 = ui_->_setting3;
    EXPECT_EQ(shown(p3, "headLightsSwitch"), c.head);
    EXPECT_EQ(shown(p3, "brakeLightSwitch"), c.brake);
    EXPECT_EQ(shown(p3, "carLightSwitch"), c.car);
    EXPECT_EQ(shown(p3, "lockShutDown"), c.shutDown);
    EXPECT_EQ(shown(p3, "lockWarn"), c.warn);
    EXPECT_EQ(shown(p3, "backTooFastAlarm"), c.tooFast);

    // 211 is not written again here, so the value set for family 2 has to survive the change of
    // family.
    family(kFamily1);
    ui_->RefreshSetting2(211, 4);
    const SettingsPageNodes& p2 = ui_->_setting2;
    // On family 1 the head and brake light switches sit in the light page's button set, not on the
    // settings page.
    EXPECT_EQ(shown(ui_->_light.buttons.get("headLightsSwitch")), c.head);
    EXPECT_EQ(shown(ui_->_light.buttons.get("brakeLightSwitch")), c.brake);
    EXPECT_EQ(shown(p2, "lockShutDown"), c.shutDown);
    EXPECT_EQ(shown(p2, "lockWarn"), c.warn);
    EXPECT_EQ(shown(p2, "backTooFastAlarm"), c.tooFast);
  }
}

TEST_F(SettingsPage, FamilyZeroSwitchRows) {
  family(kFamily0);
  const SettingsPageNodes& p = ui_->_setting;
  link_->setMapData(163, 1);
  link_->setMapData(164, 0);
  // This row is inverted against its neighbours: -1 shows on and 3 shows off.
  link_->setMapData(165, -1);
  for (int a : {163, 164, 165}) ui_->RefreshSetting(a);
  EXPECT_EQ(shown(p, "getOffWait"), "on");
  EXPECT_EQ(shown(p, "useBigBettery"), "off");
  EXPECT_EQ(shown(p, "singleLow"), "on") << "at or below zero";
  link_->setMapData(165, 3);
  ui_->RefreshSetting(165);
  EXPECT_EQ(shown(p, "singleLow"), "off");

  // The backwards warning is register 136: its reply redraws the switch, and only that switch.
  std::map<std::string, std::string> before;
  // Taken after the refreshes above, so the comparison at the end sees only what refreshing 136
  // changed.
  for (const auto& [name, rowObj] : p.buttons.rows) before[name] = shown(rowObj);
  for (int v : {1, 0, 1}) {
    link_->setMapData(136, static_cast<short>(v));
    ui_->RefreshSetting(136);
    EXPECT_EQ(shown(p, "backWarning"), v ? "on" : "off") << "136 = " << v;
  }
  for (const auto& [name, rowObj] : p.buttons.rows) {
    if (name != "backWarning") {
      EXPECT_EQ(shown(rowObj), before[name]) << name;
    }
  }
}

TEST_F(SettingsPage, FamilyZeroBackwardsWarningSwitchFollowsItsTap) {
  family(kFamily0);
  link_->setMapData(136, 0);
  // Page 2 is the page EnterSetPage opens for this family; here it is reached directly.
  ui_->ToPage(2);
  // The tap inverts the map value at once, 0 to 1, and the switch is drawn from it without waiting
  // for the vehicle. The second tap therefore starts from 1 and shows off.
  touchRowButton(ui_->_setting, "backWarning");
  EXPECT_EQ(link_->getMapData(136), 1);
  EXPECT_EQ(shown(ui_->_setting, "backWarning"), "on") << "the tap shows at once, before the read-back";
  EXPECT_EQ(writesTo(136), std::vector<int>{1});
  touchRowButton(ui_->_setting, "backWarning");
  EXPECT_EQ(shown(ui_->_setting, "backWarning"), "off");
}

// The switch reads the opposite way to the register: 0 shows on with the setMode2 node, 1 shows
// off with setMode1. Just one of the two nodes is visible at a time.
TEST_F(SettingsPage, RidingModeRowFollows224) {
  family(kFamily1);
  SettingsPageNodes& p = ui_->_setting2;
  link_->setMapData(224, 0);
  ui_->RefreshSettingKDC(224);
  EXPECT_EQ(shown(p, "SetMode"), "on");
  EXPECT_TRUE(p.setMode2->isVisible());
  EXPECT_FALSE(p.setMode1->isVisible());
  link_->setMapData(224, 1);
  ui_->RefreshSettingKDC(224);
  EXPECT_EQ(shown(p, "SetMode"), "off");
  EXPECT_FALSE(p.setMode2->isVisible());
  EXPECT_TRUE(p.setMode1->isVisible());
}

TEST_F(SettingsPage, FamilyThreeChoiceRows) {
  family(kFamily3);
  SettingsPageNodes& p = ui_->_setting4;
  link_->setMapData(123, 2);
  ui_->RefreshSetting4(123);
  EXPECT_EQ(ui_->_nlhsqdLevel, 2);
  // The four nodes act as a radio group, so showing the new level must also hide the old one.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.nlhsqdKind[i]->isVisible(), i == 2) << i;
  EXPECT_TRUE(logged("RefreshSetting4 SET4_ID2 data = 2"));

  link_->setMapData(126, 1);
  ui_->RefreshSetting4(126);
  EXPECT_EQ(ui_->_driveType, 1);
  EXPECT_FALSE(p.driveTypeKind[0]->isVisible());
  EXPECT_TRUE(p.driveTypeKind[1]->isVisible());
  // The drive type decides which limit is in use: type 1 whitens the second limit's row and greys
  // the first.
  EXPECT_EQ(row(p, "LimitSpeed2")->getColor(), kWhite);
  EXPECT_EQ(row(p, "LimitSpeed1")->getColor(), kGrey);

  link_->setMapData(124, 1);
  ui_->RefreshSetting4(124);
  EXPECT_EQ(shown(p, "button_DSXH"), "on");

  link_->setMapData(29, 52);
  link_->setMapData(125, 2);
  // The textures are emptied first so that any redraw would show. "none" after the refresh proves
  // that this row was left alone.
  ui_->_setting4.buttons.get("button_LQD")->button()->loadTextures("", "", "");
  ui_->RefreshSetting4(125);
  EXPECT_EQ(shown(p, "button_FWD"), "on");
  EXPECT_EQ(shown(p, "button_LQD"), "none") << "model 52 shows the drive switch in 125";
  // Model 27 takes the same row from bit 15 of 244 instead of from 125. As a short, 0x8000 is
  // negative, so the switch is the sign bit.
  link_->setMapData(29, 27);
  link_->setMapData(244, static_cast<short>(0x8000));
  ui_->RefreshSetting4(244);
  EXPECT_EQ(shown(p, "button_FWD"), "on");
  link_->setMapData(244, 0);
  ui_->RefreshSetting4(244);
  EXPECT_EQ(shown(p, "button_FWD"), "off");

  // The third generation has one fixed recovery level and a cruise-dependent third limit.
  scooterIII(20);
  // Register 123 says 0, yet level 3 must come out: on this generation the register does not
  // choose the level.
  link_->setMapData(123, 0);
  ui_->RefreshSetting4(123);
  EXPECT_EQ(ui_->_nlhsqdLevel, 3);
  EXPECT_TRUE(p.nlhsqdKind[3]->isVisible());
  link_->setMapData(124, 0);
  ui_->RefreshSetting4(124);
  EXPECT_EQ(row(p, "LimitSpeed3")->getColor(), kGrey);
  // The same register that fed button_FWD for model 52 feeds button_LQD here.
  link_->setMapData(125, 1);
  ui_->RefreshSetting4(125);
  EXPECT_EQ(shown(p, "button_LQD"), "on");
}

TEST_F(SettingsPage, FamilyZeroEntryReadsAtOnceAndAgainInSequence) {
  family(kFamily0);
  ui_->EnterSetPage();
  EXPECT_EQ(readsOf(115, 4), 1);
  EXPECT_EQ(readsOf(161, 10), 1);
  EXPECT_EQ(readsOf(178, 2), 1);
  // The entry call sent its reads before any frame ran, hence the exact 0.0 below. The half second
  // then lets the sequence send each block a second time.
  const auto first = firstReads(0.5);
  EXPECT_EQ(first.at({115, 4}), 0.0);
  EXPECT_EQ(readsOf(115, 4), 2);
  EXPECT_EQ(readsOf(161, 10), 2);
  EXPECT_GE(readsOf(178, 2), 2) << "plus the page's own status poll";
  EXPECT_EQ(ui_->currentPage(), 2);
}

TEST_F(SettingsPage, FamilyOneEntryReadsSpacedAndColoursRows) {
  family(kFamily1);
  // Bit 0 is the limit flag. 0x0100 further down keeps bit 8 and clears only bit 0, so the greyed
  // row can be put down to that bit alone.
  link_->setMapData(29, 0x0101);  // limit on
  link_->setMapData(161, 101);
  link_->setMapData(162, 50);
  ui_->EnterSetPage();
  EXPECT_EQ(ui_->currentPage(), 4);
  const SettingsPageNodes& p = ui_->_setting2;
  EXPECT_EQ(row(p, "NorSpeedLimit")->getColor(), kWhite);
  EXPECT_EQ(row(p, "turnScale")->getColor(), kGrey);
  EXPECT_EQ(row(p, "ridingScale")->getColor(), kWhite);
  EXPECT_EQ(row(p, "ridingAutoScale")->getColor(), kWhite);
  EXPECT_TRUE(row(p, "BatteryCapacityKind")->isVisible());
  // The scene may lack this row; where it exists it has to be hidden.
  if (engine::Node* sound = row(p, "SetSound")) {
    EXPECT_FALSE(sound->isVisible());
  }
  EXPECT_EQ(bar(p, "NorSpeedLimit")->getMaxPercent(), 6);
  EXPECT_FLOAT_EQ(ui_->_pollTimer, 0.3f);
  EXPECT_FLOAT_EQ(ui_->_pollTimer2, 0.3f);
  const auto first = firstReads(0.5);
  // The sequence starts in the first frame; its delays count from there.
  expectAt(first, 29, 2, 1 / 60.0);
  // A delay of 0.1 s counted from the first frame ends near 0.117 s, which the two-frame allowance
  // of expectAt takes in.
  expectAt(first, 116, 2, 0.1);
  expectAt(first, 161, 6, 0.2);
  expectAt(first, 211, 30, 0.3);

  // Limit off greys the limit row; a battery that reports its range takes the capacity row away.
  link_->setMapData(29, 0x0100);
  // Both conditions are looked at on entry, so the page has to be entered again for them to show.
  ui_->_batteryReportsRange = true;
  ui_->EnterSetPage();
  EXPECT_EQ(row(p, "NorSpeedLimit")->getColor(), kGrey);
  EXPECT_FALSE(row(p, "BatteryCapacityKind")->isVisible());
  EXPECT_EQ(row(p, "BatteryCapacityKind")->getColor(), kGrey);
}

// The slider starts at 4 km/h (8000 is position 4 above), so a maximum of 6 means 10 km/h and 15
// means 19. Wide raises the top to 15, alt with wide lowers it to 13, and family 1 with the kart
// kit as well gets 12. The kart kit alone leaves family 2 at 6.
TEST_F(SettingsPage, SpeedLimitMaximaFollowTheFirmware) {
  struct Case {
    const char* device;
    bool kart, alt, wide;
    int max;
  };
  const Case cases[] = {
      {kFamily1, false, false, false, 6}, {kFamily1, false, false, true, 15}, {kFamily1, false, true, true, 13},
      {kFamily1, true, true, true, 12},   {kFamily2, false, false, false, 6}, {kFamily2, false, false, true, 15},
      {kFamily2, false, true, true, 13},  {kFamily2, true, false, false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + (c.kart ? " kart" : "") + (c.alt ? " alt" : "") + (c.wide ? " wide" : ""));
    family(c.device);
    ui_->_isKartKit = c.kart;
    ui_->_speedLimitAlt = c.alt;
    ui_->_speedLimitWide = c.wide;
    ui_->EnterSetPage();
    // This compares pointers, not text. It holds because the table stores the very constant named
    // here.
    const SettingsPageNodes& p = c.device == kFamily1 ? ui_->_setting2 : ui_->_setting3;
    EXPECT_EQ(bar(p, "NorSpeedLimit")->getMaxPercent(), c.max);
  }
}

TEST_F(SettingsPage, FamilyTwoEntryReadsSpaced) {
  family(kFamily2);
  ui_->EnterSetPage();
  EXPECT_EQ(ui_->currentPage(), 7);
  // The last read is due at 0.95 s, so the half second used for family 1 would end too early.
  const auto first = firstReads(1.2);
  expectAt(first, 29, 2, 1 / 60.0);
  expectAt(first, 116, 2, 0.1);
  expectAt(first, 161, 6, 0.3);
  expectAt(first, 211, 2, 0.6);
  expectAt(first, 252, 2, 0.95);
}

TEST_F(SettingsPage, FamilyThreeEntryReadsThreeRoundsOfTheLimitBlock) {
  for (const bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer firmware" : "older firmware");
    family(kFamily3);
    // 0x04FF counts as older and 0x0600 as newer. A register takes two bytes, so the older read of
    // 8 bytes covers 240 to 243 and the newer one of 6 stops at 242.
    link_->setMapData(26, static_cast<short>(newer ? 0x0600 : 0x04FF));
    ui_->EnterSetPage();
    EXPECT_EQ(ui_->currentPage(), 2);
    EXPECT_FLOAT_EQ(ui_->_pollTimer, 1.0f);
    // Long enough for the three rounds, yet short of the 1 s poll timer, whose own reads would
    // upset the exact counts.
    seconds(0.55);
    EXPECT_EQ(readsOf(123, 10), 3);
    EXPECT_EQ(readsOf(240, newer ? 6 : 8), 3);
    EXPECT_EQ(readsOf(240, newer ? 8 : 6), 0);
    seconds(1.0);  // let the page's own poll run out before the next round
  }
}

TEST_F(SettingsPage, FamilyThreeRowsAdaptToTheModel) {
  struct Case {
    const char* what;
    bool third;
    int model;
    // Bits 4 to 7 hold the class: 0x0070 is class 7 and 0x0650 class 5. Bit 15 marks the third
    // generation and is added from the third field when the case runs.
    int reg26;
    int driveType, cruise;
    bool fwd, fwdName, fwdName0;
    bool lqd;
    // Slider tops above each row's lowest value. The first two rows start at 10 km/h, so 20 means
    // 30 km/h; the third starts at 5, so 23 means 28 km/h.
    int max1, max2, max3;
    bool limitImages;
    engine::Color3B c1, c2, c3;
    bool reset;
  };
  const engine::Color3B W = kWhite, G = kGrey;
  const Case cases[] = {
      {"older, class 7, model 27", false, 27, 0x0070, 0, 0, true, true, false, false, 20, 16, 23, false, W, W, G, true},
      {"newer, class 5, model 52", false, 52, 0x0650, 1, 0, true, false, true, false, 20, 16, 23, true, G, W, G, false},
      {"older, class 3", false, 10, 0x0030, 0, 0, false, true, false, false, 18, 15, 23, false, W, W, G, false},
      {"third gen, model 20", true, 20, 0, 0, 1, false, true, false, true, 20, 12, 23, true, W, G, W, true},
      {"third gen, model 14", true, 14, 0, 1, 0, false, true, false, false, 10, 8, 23, true, G, W, G, false},
      {"third gen, model 49", true, 49, 0x0070, 0, 0, true, true, false, false, 10, 5, 23, true, W, G, G, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    family(kFamily3);
    const SettingsPageNodes& p = ui_->_setting4;
    // All three start white, so a grey left by the previous case cannot pass for this one's.
    for (const char* r : {"LimitSpeed1", "LimitSpeed2", "LimitSpeed3"}) row(p, r)->setColor(kWhite);
    link_->setMapData(26, static_cast<short>(c.reg26 | (c.third ? 0x8000 : 0)));
    link_->setMapData(29, static_cast<short>(c.model));
    link_->setMapData(126, static_cast<short>(c.driveType));
    link_->setMapData(124, static_cast<short>(c.cruise));
    ui_->EnterSetPage();
    EXPECT_EQ(row(p, "button_FWD")->isVisible(), c.fwd);
    EXPECT_EQ(row(p, "button_FWD/ItemName")->isVisible(), c.fwdName);
    EXPECT_EQ(row(p, "button_FWD/ItemName_0")->isVisible(), c.fwdName0);
    EXPECT_EQ(row(p, "button_LQD")->isVisible(), c.lqd);
    EXPECT_EQ(row(p, "button_LQD")->getColor(), c.lqd ? kWhite : kGrey);
    EXPECT_EQ(row(p, "button_LQD/ItemName_0")->isVisible(), !c.lqd);
    EXPECT_EQ(bar(p, "LimitSpeed1")->getMaxPercent(), c.max1);
    EXPECT_EQ(bar(p, "LimitSpeed2")->getMaxPercent(), c.max2);
    EXPECT_EQ(bar(p, "LimitSpeed3")->getMaxPercent(), c.max3);
    EXPECT_EQ(row(p, "LimitSpeed1")->isVisible(), c.limitImages);
    EXPECT_EQ(row(p, "LimitSpeed2")->isVisible(), c.limitImages);
    EXPECT_EQ(row(p, "LimitSpeed1")->getColor(), c.c1);
    EXPECT_EQ(row(p, "LimitSpeed2")->getColor(), c.c2);
    EXPECT_EQ(row(p, "LimitSpeed3")->getColor(), c.c3);
    EXPECT_EQ(row(p, "resetSet")->isVisible(), c.reset);
    if (c.third) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(p.nlhsqdKind[i]->isVisible(), i == 3) << i;
    }
    // This row belongs to the family-1 page and must be white after this page is opened too.
    EXPECT_EQ(row(ui_->_setting2, "ridingAutoScale")->getColor(), kWhite);
  }
}

TEST_F(SettingsPage, EnteringClearsARunningReset) {
  family(kFamily1);
  ui_->_isResetting = true;
  ui_->EnterSetPage();
  EXPECT_FALSE(ui_->_isResetting);
}

TEST_F(SettingsPage, UnitSwitchFamilyZero) {
  family(kFamily0);
  // RefreshSettingMetric flips the current unit, so the expectations below hold only when starting
  // from km/h.
  ASSERT_TRUE(ui_->_isMetric);
  link_->setMapData(115, 15000);
  link_->setMapData(116, 8000);
  ui_->RefreshSetting(115);
  ui_->RefreshSetting(116);
  ASSERT_EQ(text(ui_->_setting, "NorSpeedLimit"), "15 km/h");
  ui_->RefreshSettingMetric();
  EXPECT_FALSE(ui_->_isMetric);
  // The default passed is the opposite of the value expected, so a key that was never stored fails
  // the check. The later check does the same with false.
  EXPECT_FALSE(engine::UserDefault::getInstance()->getBoolForKey("MetricValue", true));
  EXPECT_FALSE(ui_->_setting.dwMetric->isVisible());
  EXPECT_TRUE(ui_->_setting.dwInch->isVisible());
  EXPECT_EQ(shown(ui_->_setting, "MetricOrInch"), "off");
  EXPECT_EQ(ui_->_dash[0].speedUnitText->getString(), "mph");
  EXPECT_EQ(text(ui_->_setting, "NorSpeedLimit"), "9 mph") << "the limit rows follow the unit at once";
  // 8 km/h is about 4.97 mph and is cut to 4, not rounded to 5.
  EXPECT_EQ(text(ui_->_setting, "TrainSpeedLimit"), "4 mph");
  // Switching back must work from the registers. Converting the shown "9 mph" would give about 14
  // km/h instead of 15.
  ui_->RefreshSettingMetric();
  EXPECT_EQ(text(ui_->_setting, "NorSpeedLimit"), "15 km/h");
  EXPECT_EQ(text(ui_->_setting, "TrainSpeedLimit"), "8 km/h");
  EXPECT_TRUE(engine::UserDefault::getInstance()->getBoolForKey("MetricValue", false));
  EXPECT_EQ(ui_->_dash[0].speedUnitText->getString(), "km/h");
  EXPECT_EQ(shown(ui_->_setting, "MetricOrInch"), "on");
}

TEST_F(SettingsPage, UnitSwitchRedrawsTheLimitsAndTellsTheThirdGenerationDisplay) {
  family(kFamily1);
  link_->setMapData(116, 10000);
  ui_->RefreshSettingMetric2();
  EXPECT_EQ(text(ui_->_setting2, "NorSpeedLimit"), "6 mph");
  // The settings pages of the other families switch as well, though family 1 is the one connected.
  for (const SettingsPageNodes* p : {&ui_->_setting2, &ui_->_setting3, &ui_->_setting4}) {
    EXPECT_TRUE(p->dwInch->isVisible());
    EXPECT_FALSE(p->dwMetric->isVisible());
  }
  EXPECT_EQ(ui_->_dash[1].speedUnitText->getString(), "mph");
  EXPECT_TRUE(sent().empty()) << "only the third generation is told";

  scooterIII(14);
  // The switch above left the unit at mph, so it is put back to make the next call go to mph
  // again.
  ui_->_isMetric = true;
  // The same cell that getMapDataBLE(27) reads at the end. Bit 0 carries the unit: 4 becomes 5 for
  // mph, and the other bits are kept.
  link_->setMapData(linkmap::kBleArea + 27, 4);
  link_->setMapData(243, 10000);
  ui_->RefreshSettingMetric2();
  EXPECT_EQ(text(ui_->_setting4, "LimitSpeed3"), "6 mph");
  EXPECT_EQ(writesTo(0x21, 27), std::vector<int>{5});
  ui_->RefreshSettingMetric2();
  // The local copy is still 4 here, so the bit has to be set from the chosen unit; flipping the
  // copy would send 5 a second time.
  EXPECT_EQ(writesTo(0x21, 27), (std::vector<int>{5, 4}));
  EXPECT_EQ(link_->getMapDataBLE(27), 4) << "the local copy is left to the read-back";
}

// Models 27 and 49 keep their FWD switch in bit 15 of 244, which also holds the light pattern (high
// byte) and hue (low byte).
TEST_F(SettingsPage, FrontWheelDriveOf244IsReadShownAndSwitchedAlone) {
  {
    const int model = 27;
    sim::VirtualVehicle& v = host_->addVehicle(kFamily3);
    v.setMainReg(29, static_cast<int16_t>(model));
    // Bit 15 is clear, so the vehicle is not taken for the third generation.
    v.setMainReg(26, 0);
    v.setMainReg(244, static_cast<int16_t>(0x8312));  // FWD on, pattern 3, hue 0x12
    // Gives the simulated host time to link up; the ASSERT stops the test here if it did not.
    seconds(3.5);
    ASSERT_EQ(host_->linkedVehicle(), &v);
    // The model must be in the map before the page opens, because it decides which register holds
    // the switch. The two frames let the reply arrive, and clearSent then makes the read counts
    // start at the entry.
    link_->SendReadCmdWithAddr2(29, 2);
    frames(2);
    ASSERT_EQ(link_->getMapData(29), model);
    clearSent();

    ui_->EnterSetPage();
    EXPECT_EQ(readsOf(244), 1) << "opening the page asks for 244";
    // The map has no value for 244 yet. A write built on 0 would send 0x8000 and lose the 0x0312
    // of pattern and hue, so the tap must only repeat the read.
    ui_->onTouchFWD();  // before the reply: the other bits of 244 are not known yet
    EXPECT_TRUE(writesTo(0x20, 244).empty()) << "a tap before the reply would wipe the light bits";
    EXPECT_EQ(readsOf(244), 2) << "asked again";
    frames(3);
    EXPECT_EQ(link_->getMapData(244), static_cast<int16_t>(0x8312));
    EXPECT_EQ(shown(ui_->_setting4, "button_FWD"), "on") << "the row shows the vehicle's bit 15";

    // Now the value is known: 0x8312 without bit 15 is 0x0312, written as one whole register.
    ui_->onTouchFWD();
    EXPECT_EQ(writesTo(0x20, 244), std::vector<int>{0x0312}) << "only bit 15 changes";
    EXPECT_EQ(shown(ui_->_setting4, "button_FWD"), "off");
    frames(3);
    EXPECT_EQ(v.mainReg(244), 0x0312) << "the light pattern and hue survive";
  }
}
}  // namespace
