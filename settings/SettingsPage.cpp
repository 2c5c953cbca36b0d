// The settings page of each family: entering it (rows adapted to the model, timed reads), the
// refreshes that draw register values onto its rows, and the unit switch.
#include <cstdio>

#include "app/GameStrings.h"
#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "settings/SettingsCommon.h"
#include "ui/LinkActions.h"
#include "ui/MenuRows.h"
#include "ui/UnitText.h"
#include "ui/UserInterface.h"

namespace settings {

namespace {
// setRowActive finds the label again by this name, so a row gets at most one hint however often it
// is redrawn.
constexpr const char* kHintName = "rd_inactiveHint";
const engine::Color3B kHintColour{255, 190, 90};
constexpr float kHintSize = 18;
constexpr float kTallRow = 110;  // slider rows are 120 high, switch and action rows 84
}  // namespace

// The hint label is made only when a row first goes inactive with a reason. Later calls reuse it,
// changing its text and visibility, so calling this on every refresh is cheap and adds no second
// label.
void setRowActive(engine::Node* row, bool active, const char* hintKey) {
  if (row == nullptr) return;
  setColour(row, active ? kWhite : kGrey);
  auto* hint = dynamic_cast<engine::ui::Text*>(row->getChildByName(kHintName));
  if (hint == nullptr) {
    // An active row, or one without a reason, needs no label if it never had one.
    if (active || hintKey == nullptr) return;
    hint = engine::ui::Text::create("", "msyh.ttf", kHintSize);
    hint->setName(kHintName);
    hint->setAnchorPoint({0, 0.5f});
    // Between the caption and the slider of a tall row; under the caption of a short one.
    const bool tall = row->getContentSize().height >= kTallRow;
    hint->setPosition({24, tall ? 57.0f : 13.0f});
    hint->setTextColor(engine::Color4B(kHintColour, 255));
    hint->setLocalZOrder(2);
    row->addChild(hint);
  }
  // The text is set on each call with a key because one row can have different reasons:
  // LimitSpeed3 may be off for cruise or for the model.
  if (hintKey) hint->setString(riderText(hintKey));
  hint->setVisible(!active && hintKey != nullptr);
}

// "12 km/h" or "7 mph": the one style of every page (ui/UnitText.h).
std::string speedText(bool metric, int kmh) { return uitext::speedWhole(kmh, metric); }

namespace {
// Km/h per wheel-figure unit, by family-3 model code.
double wheelFactor(int code) {
  // The model picks the factor; codes not listed here, including 0 when there is no link, take the
  // last one.
  if (code == 14) return 0.032193;
  if (code == 33 || code == 49) return 0.0379665;
  if (code == 32 || code == 4) return 0.0348597;
  return 0.0396914;
}
}  // namespace

int limitSpeedKmh(UserInterface* ui, int value) {
  // Adding 0.5 before the cast, which cuts off the fraction, rounds non-negative values to the
  // nearest km/h. On model 14 a value of 621 gives 621 * 0.032193 = 19.99, so 20 is shown.
  if (ui && ui->IsScooterIII()) return static_cast<int>(value * wheelFactor(modelCode()) + 0.5);
  return value;
}

// Address and count are copied into the call, since it may run long after the caller has returned.
Step read(int a, int n) {
  return call([a, n] { if (Bluetooth* b = link()) b->SendReadCmdWithAddr(a, n); });
}
Step read2(int a, int n) {
  return call([a, n] { if (Bluetooth* b = link()) b->SendReadCmdWithAddr2(a, n); });
}
// The value is fixed when the step is built, not when it is sent, so a register changed during an
// earlier delay does not alter what goes out.
Step write(int a, int v) {
  return call([a, v] { if (Bluetooth* b = link()) b->SendWriteCmd(a, static_cast<short>(v)); });
}
Step write2(int a, int v) {
  return call([a, v] { if (Bluetooth* b = link()) b->SendWriteCmd2(a, static_cast<short>(v)); });
}
Step writeHB(int a, int v) {
  return call([a, v] { if (Bluetooth* b = link()) b->SendWriteCmd_HB(a, static_cast<short>(v)); });
}

void runTimed(UserInterface* ui, std::initializer_list<Step> steps) {
  std::vector<engine::FiniteTimeAction*> actions;
  for (const Step& s : steps) {
    // The callable decides the kind of step. A step holding one ignores its delay, and one built
    // from an empty function becomes a zero delay.
    if (s.call) actions.push_back(engine::CallFunc::create(s.call));
    else actions.push_back(engine::DelayTime::create(s.delay));
  }
  runOnLinkNode(engine::Sequence::createWithVector(actions), ui);
}

}  // namespace settings

using namespace settings;

namespace {
constexpr int kMainArea = 4;  // RefreshSetting2 area of the main controller

// Row `name` of a page's list (the row node itself, drawn as an image).
engine::Node* rowOf(const SettingsPageNodes& page, const char* name) {
  // A page without a list gives null, which showIf, setColour and setRowActive accept.
  return child(page.list, name);
}

// The text and the bar position are separate: callers subtract the row's lowest value, as the bar
// counts from 0. A name the page does not have is skipped.
void refreshSlider(const SettingsPageNodes& page, const char* name, const std::string& text, int percent) {
  if (menuSlider* s = page.sliders.get(name)) s->refresh(text.c_str(), percent);
}
// Callers may pass a masked bit as it is, such as 2 or 0x80, and not just 0 or 1.
void refreshButton(const SettingsPageNodes& page, const char* name, int on) {
  if (menuButton* b = page.buttons.get(name)) b->refresh(on);
}
// The maximum is in bar steps, not km/h: add the offset the row's refresh subtracts to get the
// highest speed.
void setSliderMax(const SettingsPageNodes& page, const char* name, int max) {
  if (menuSlider* s = page.sliders.get(name))
    if (engine::ui::Slider* bar = s->slider()) bar->setMaxPercent(max);
}
void setSliderEnabled(const SettingsPageNodes& page, const char* name, bool on) {
  if (menuSlider* s = page.sliders.get(name))
    if (engine::ui::Slider* bar = s->slider()) bar->setEnabled(on);
}

// Sixteen bytes hold any 32-bit int: at most eleven characters and the terminator.
std::string printed(int v) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", v);
  return text;
}

// A sensitivity row with its automatic switch: 101 turns the switch on and locks the slider at 100.
void refreshScale(const SettingsPageNodes& page, const char* autoRow, const char* sliderRow, int address) {
  // Read unsigned and compared with 101 before anything is drawn, because 101 is a marker and not
  // a scale value.
  const int v = ureg(address);
  if (v == kAutomatic) {
    refreshButton(page, autoRow, 1);
    refreshSlider(page, sliderRow, "100", 100);
    setSliderEnabled(page, sliderRow, false);
  } else {
    refreshButton(page, autoRow, 0);
    // The bar starts at 0 for a value of 1, so 60 is printed as "60" with the bar at 59.
    refreshSlider(page, sliderRow, printed(v), v - 1);
    // Undoes the lock of the automatic branch; without it the slider would stay dead after
    // automatic is switched off.
    setSliderEnabled(page, sliderRow, true);
  }
}

const char* unitText(bool metric) { return uitext::speedUnit(metric); }

void showUnitMarks(const SettingsPageNodes& page, bool metric) {
  // Exactly one of the two marks is visible, and the switch is on for metric.
  showIf(page.dwMetric, metric);
  showIf(page.dwInch, !metric);
  refreshButton(page, "MetricOrInch", metric ? 1 : 0);
}

void persistMetric(bool metric) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setBoolForKey("MetricValue", metric);
  // Flushed at once so the choice does not wait for a later save.
  store->flush();
}

// Maximum percent of the "NorSpeedLimit" row of families 1 and 2, by firmware.
int normalLimitMax(const UserInterface& ui, bool kartFirst) {
  // The order decides when several flags are set: kart, then alternative, then wide. The row's bar
  // is km/h minus 4, so 12 allows 16 km/h, 13 allows 17, 15 allows 19 and 6 allows 10.
  if (kartFirst && ui._isKartKit.load()) return 12;
  if (ui._speedLimitAlt) return 13;
  if (ui._speedLimitWide) return 15;
  return 6;
}

constexpr int kLimitTableEnd = 1279;  // reg 26 at most this: the older family-3 firmware
}  // namespace

// ---- entering ----------------------------------------------------------------------------------

void UserInterface::EnterSetPage() {
  // Each family sets its slider limits, opens its page and queues its reads. Rows are then shown
  // or tinted from the registers held at this moment, without waiting for the replies; the Refresh
  // methods redraw values when they are called for an address.
  _isResetting = false;
  Bluetooth* b = link();
  const int type = appType();
  if (type == 0) {
    ToPage(2);
    runTimed(this, {read(115, 4), delay(0.1f), read(161, 10), delay(0.2f), read(178, 2)});
    // With a link, the same three ranges are also requested directly, without the delays of the
    // sequence.
    if (b) {
      b->SendReadCmdWithAddr(115, 4);
      b->SendReadCmdWithAddr(161, 10);
      b->SendReadCmdWithAddr(178, 2);
    }
    // Family 0 leaves before the poll timers and the row tints at the end, which concern the other
    // pages.
    return;
  }
  _pollTimer = 0.3f;
  _pollTimer2 = 0.3f;

  if (type == 2) {
    setSliderMax(_setting3, "NorSpeedLimit", normalLimitMax(*this, false));
    ToPage(7);
    // The delays grow, so the five reads start at 0, 0.1, 0.3, 0.6 and 0.95 seconds.
    runTimed(this, {read2(29, 2), delay(0.1f), read2(116, 2), delay(0.2f), read2(161, 6), delay(0.3f),
                    read2(211, 2), delay(0.35f), read2(252, 2)});
  } else if (type == 1) {
    setSliderMax(_setting2, "NorSpeedLimit", normalLimitMax(*this, true));
    ToPage(4);
    for (const char* hidden : {"PlusSet1", "PlusSet2", "SetSound"}) showIf(rowOf(_setting2, hidden), false);
    // A register takes two bytes, so the last read covers 211 to 225 and brings in 224, which
    // RefreshSettingKDC draws.
    runTimed(this, {read2(29, 2), delay(0.1f), read2(116, 2), delay(0.1f), read2(161, 6), delay(0.1f),
                    read2(211, 30)});
    // Bit 0 of register 29 says whether the normal limit is in force; without it the row is grey
    // and explains itself.
    setRowActive(rowOf(_setting2, "NorSpeedLimit"), (reg(29) & 1) != 0, "hint_limit_off");
    setRowActive(rowOf(_setting2, "turnScale"), ureg(161) != kAutomatic, "hint_automatic");
    setRowActive(rowOf(_setting2, "ridingScale"), ureg(162) != kAutomatic, "hint_automatic");
    engine::Node* capacity = rowOf(_setting2, "BatteryCapacityKind");
    // The capacity choice is offered only when the battery does not report its range itself.
    setRowShown(capacity, !_batteryReportsRange);
    setColour(capacity, _batteryReportsRange ? kGrey : kWhite);
  } else if (type == 3) {
    // Replaces the 0.3 set above for the first timer only; the second keeps it.
    _pollTimer = 1.0f;
    ToPage(2);
    // Model and firmware come from registers 29 and 26, which the sequence below does not request,
    // so they must have been read before the page is entered. Without a link both are 0, which
    // selects the old table.
    const int m = modelCode();
    const int fw = firmwareClass();
    const bool third = IsScooterIII();
    const bool oldTable = ureg(26) <= kLimitTableEnd;

    engine::Node* fwd = rowOf(_setting4, "button_FWD");
    // Model 52 has the row too, but keeps its state in bit 1 of register 125 and shows the other
    // caption.
    setRowShown(fwd, m == 27 || m == 49 || m == 52);
    // These models keep the FWD switch in bit 15 of 244, beside the light bits; the reads below stop
    // at 243, so ask for it here: the row shows the vehicle's state and a switch keeps the rest.
    if (m == 27 || m == 49)
      if (Bluetooth* b = link()) b->SendReadCmdWithAddr2(244, 2);
    showIf(child(fwd, "ItemName"), m != 52);
    showIf(child(fwd, "ItemName_0"), m == 52);

    engine::Node* lqd = rowOf(_setting4, "button_LQD");
    const bool lqdOn = third && m == 20;
    setRowShown(lqd, lqdOn);
    setColour(lqd, lqdOn ? kWhite : kGrey);
    showIf(child(lqd, "ItemName_0"), !lqdOn);

    if (third) {
      // The bars of LimitSpeed1 and LimitSpeed2 start at 10 km/h and that of LimitSpeed3 at 5.
      // Model 14 thus reaches 20 and 18 km/h, model 49 reaches 20 and 15, others 30 and 22, and
      // LimitSpeed3 reaches 28.
      const int max1 = m == 14 ? 10 : m == 49 ? 10 : 20;
      const int max2 = m == 14 ? 8 : m == 49 ? 5 : 12;
      setSliderMax(_setting4, "LimitSpeed1", max1);
      setSliderMax(_setting4, "LimitSpeed2", max2);
      setSliderMax(_setting4, "LimitSpeed3", 23);
    } else {
      // With the same start of 10 km/h, the wide classes reach 30 and 26 km/h, the rest 28 and 25.
      const bool wide = fw == 5 || fw == 7;
      setSliderMax(_setting4, "LimitSpeed1", wide ? 20 : 18);
      setSliderMax(_setting4, "LimitSpeed2", wide ? 16 : 15);
    }

    // Eight bytes cover 240 to 243, six stop at 242; register 243 feeds LimitSpeed3.
    const int limitBytes = (oldTable || third) ? 8 : 6;
    // Both ranges are requested three times in turn, 0.1 seconds apart, so one lost reply still
    // leaves two further tries.
    runTimed(this, {read2(123, 10), delay(0.1f), read2(240, limitBytes), delay(0.1f), read2(123, 10),
                    delay(0.1f), read2(240, limitBytes), delay(0.1f), read2(123, 10), delay(0.1f),
                    read2(240, limitBytes)});

    engine::Node* limit1 = rowOf(_setting4, "LimitSpeed1");
    engine::Node* limit2 = rowOf(_setting4, "LimitSpeed2");
    engine::Node* limit3 = rowOf(_setting4, "LimitSpeed3");
    // Drive type 0 uses LimitSpeed1 and the other uses LimitSpeed2, so one of the two rows is
    // active at a time. RefreshSetting4 applies the same rule when register 126 is redrawn.
    const bool sport = reg(126) == 0;
    // Tested before the old table, so a third-generation scooter gets all three rows whatever
    // register 26 holds.
    if (third) {
      setRowShown(limit1, true);
      setRowShown(limit2, true);
      setRowActive(limit3, reg(124) == 1, "hint_cruise_off");
      setRowActive(limit1, sport, "hint_other_drive");
      setRowActive(limit2, !sport, "hint_other_drive");
    } else if (oldTable) {
      setRowShown(limit1, false);
      setRowShown(limit2, false);
      setRowActive(limit3, false, "hint_not_this_model");
    } else {
      setRowShown(limit1, true);
      setRowShown(limit2, true);
      setRowActive(limit1, sport, "hint_other_drive");
      setRowActive(limit2, !sport, "hint_other_drive");
      setRowActive(limit3, false, "hint_not_this_model");
    }

    engine::Node* reset = rowOf(_setting4, "resetSet");
    setRowShown(reset, fw == 7);
    if (third) {
      // Third-generation scooters show kind 3 regardless of register 123, as RefreshSetting4 does.
      // Their reset row depends on the model and overrides the firmware test just above.
      for (int i = 0; i < 4; ++i) showIf(_setting4.nlhsqdKind[i], i == 3);
      setRowShown(reset, m == 20);
    }
  } else {
    return;
  }
  // Families 1 to 3 all reach this point, and both pages are tinted whichever one is open.
  setColour(rowOf(_setting2, "ridingAutoScale"), kWhite);
  setColour(rowOf(_setting3, "ridingAutoScale"), kWhite);
}

// ---- refreshes ---------------------------------------------------------------------------------

void UserInterface::RefreshSetting(int address) {
  // Redraws the one row fed by this register from the held value; nothing is requested here, and
  // other addresses are ignored.
  const SettingsPageNodes& page = _setting;
  switch (address) {
    case 115:
      // Limits are held in thousandths of a km/h and the division drops the rest: 25000 shows 25
      // km/h with the bar at 15.
      refreshSlider(page, "NorSpeedLimit", speedText(_isMetric, reg(115) / 1000), reg(115) / 1000 - 10);
      break;
    case 116:
      // This row starts at 4 km/h, so 12000 puts the bar at 8.
      refreshSlider(page, "TrainSpeedLimit", speedText(_isMetric, reg(116) / 1000), reg(116) / 1000 - 4);
      break;
    case 161:
      refreshScale(page, "autoTurnScale", "turnScale", 161);
      break;
    case 163:
      refreshButton(page, "getOffWait", reg(163));
      break;
    case 164:
      refreshButton(page, "useBigBettery", reg(164));
      break;
    case 165:
      // The sense is reversed: zero or a negative value means on.
      refreshButton(page, "singleLow", reg(165) <= 0 ? 1 : 0);
      break;
    case 136:
      refreshButton(page, "backWarning", reg(136));
      break;
    default:
      break;
  }
}

void UserInterface::RefreshSetting2(int address, int area) {
  // Other areas can use the same register numbers, so their changes must not be drawn onto these
  // rows.
  if (area != kMainArea) return;
  const int type = appType();
  // Null for families other than 1 and 2; the cases that draw onto a page test it first, while 125
  // works without one.
  const SettingsPageNodes* page = type == 1 ? &_setting2 : type == 2 ? &_setting3 : nullptr;
  switch (address) {
    case 116:
      if (page) refreshSlider(*page, "NorSpeedLimit", speedText(_isMetric, reg(116) / 1000), reg(116) / 1000 - 4);
      break;
    case 125: {
      const int k = reg(125) / 1000;
      // The remote's bar starts at 2 km/h: 20000 gives 20 km/h and bar position 18.
      if (_remote.setBar) _remote.setBar->setPercent(k - 2);
      if (_remote.maxSpeed) _remote.maxSpeed->setString(speedText(_isMetric, k));
      break;
    }
    case 161:
    case 162: {
      if (page == nullptr) break;
      const bool turn = address == 161;
      refreshScale(*page, turn ? "autoTurnScale" : "ridingAutoScale", turn ? "turnScale" : "ridingScale", address);
      // Only family 1 greys its scale rows, matching what EnterSetPage does on entry.
      if (type == 1)
        setRowActive(rowOf(*page, turn ? "turnScale" : "ridingScale"), ureg(address) != kAutomatic, "hint_automatic");
      break;
    }
    case 163:
      // The value is signed and held in tenths; adding 200 moves its zero to the middle of the
      // bar. A value of -150 prints "-15" with the bar at 50.
      if (page) refreshSlider(*page, "powerBalance", printed(reg(163) / 10), reg(163) + 200);
      break;
    case 252:
      // Printed unscaled, with the bar's zero at 500: -120 puts the bar at 380.
      if (page) refreshSlider(*page, "ridingBalance", printed(reg(252)), reg(252) + 500);
      break;
    case 211: {
      if (page == nullptr) break;
      // One register packs several switches into its low byte, so a single reply redraws them all.
      const int b = reg(211) & 0xFF;
      if (type == 2) {
        refreshButton(*page, "headLightsSwitch", b & 1);
        refreshButton(*page, "brakeLightSwitch", b & 2);
        refreshButton(*page, "carLightSwitch", b & 0x80);
      } else {
        // Here the family is 1, whose light switches sit on the light page rather than the
        // settings page.
        if (menuButton* row = _light.buttons.get("headLightsSwitch")) row->refresh(b & 1);
        if (menuButton* row = _light.buttons.get("brakeLightSwitch")) row->refresh(b & 2);
        if (menuButton* row = _light.buttons.get("HubLightSwitch"); row && row->button()) row->refresh(b & 0x20);
      }
      refreshButton(*page, "lockShutDown", b & 4);
      // Bit 3 works the other way round: set means the warning is off. With 0x0C the shutdown lock
      // shows on and the warning off.
      refreshButton(*page, "lockWarn", (b & 8) == 0 ? 1 : 0);
      // Bit 4 set means the too-fast-backwards alarm is on; the row's touch uses the same sense.
      refreshButton(*page, "backTooFastAlarm", b & 0x10);
      break;
    }
    case 198:
      UpdateLightMoveRender();
      break;
    default:
      break;
  }
}

void UserInterface::RefreshSettingKDC(int address) {
  if (address == 224) {
    // Value 0 turns the switch on and shows the second mode picture, 1 shows the first, and any
    // other value hides both.
    const int v = reg(224);
    refreshButton(_setting2, "SetMode", v == 0 ? 1 : 0);
    showIf(_setting2.setMode2, v == 0);
    showIf(_setting2.setMode1, v == 1);
  } else if (address == 198) {
    UpdateLightMoveRender();
  }
  // 211 and the go-kart registers belong to the go-kart page, which no vehicle shows.
}

void UserInterface::RefreshSetting4(int address) {
  const SettingsPageNodes& page = _setting4;
  switch (address) {
    case 123: {
      const int level = IsScooterIII() ? 3 : reg(123);
      _nlhsqdLevel = static_cast<int16_t>(level);
      engine::logDebug("RefreshSetting4 SET4_ID2 data = %d", level);
      // A level outside 0 to 3 matches no index and hides all four pictures.
      for (int i = 0; i < 4; ++i) showIf(page.nlhsqdKind[i], i == level);
      break;
    }
    case 124:
      engine::logDebug("RefreshSetting4 SET4_ID1 data = %d", reg(124));
      refreshButton(page, "button_DSXH", reg(124));
      // Left alone on older scooters, where EnterSetPage has marked the row as not for this model.
      if (IsScooterIII()) setRowActive(rowOf(page, "LimitSpeed3"), reg(124) == 1, "hint_cruise_off");
      break;
    case 125:
      // Register 125 serves two rows: bit 1 is FWD on model 52, bit 0 is LQD on the others.
      if (modelCode() == 52) refreshButton(page, "button_FWD", reg(125) & 2);
      else refreshButton(page, "button_LQD", reg(125) & 1);
      break;
    case 126: {
      // Kept in the object as well as drawn; the pictures and both limit rows below follow this
      // one value.
      _driveType = static_cast<int16_t>(reg(126));
      showIf(page.driveTypeKind[0], _driveType == 0);
      showIf(page.driveTypeKind[1], _driveType == 1);
      setRowActive(rowOf(page, "LimitSpeed2"), _driveType != 0, "hint_other_drive");
      setRowActive(rowOf(page, "LimitSpeed1"), _driveType == 0, "hint_other_drive");
      break;
    }
    case 240:
    case 241: {
      // Converted first, because third-generation scooters hold a wheel figure here. The 621 of
      // model 14 becomes 20 km/h and bar position 10, the maximum set for it.
      const int k = limitSpeedKmh(this, reg(address));
      refreshSlider(page, address == 240 ? "LimitSpeed1" : "LimitSpeed2", speedText(_isMetric, k), k - 10);
      break;
    }
    case 243: {
      // Unlike 240 and 241, this is in thousandths of a km/h on both generations: 25000 gives 25
      // km/h and bar position 20.
      const int k = reg(243) / 1000;
      refreshSlider(page, "LimitSpeed3", speedText(_isMetric, k), k - 5);
      break;
    }
    case 242:
      UpdateLightMoveRender4();
      if (menuButton* row = _light4.buttons.get("headLightsSwitch")) row->refresh(reg(242) & 1);
      // A reply at 242 or 244 lands here (one refresh flag for both), and 244 holds the FWD bit.
      RefreshSetting4(244);
      break;
    case 244: {
      const int m = modelCode();
      // The register is signed, so bit 15 makes it negative; the mask still isolates that bit and
      // the choice reduces it to 0 or 1.
      if (m == 27 || m == 49) refreshButton(page, "button_FWD", (reg(244) & 0x8000) ? 1 : 0);
      break;
    }
    default:
      break;
  }
}

// ---- units -------------------------------------------------------------------------------------

void UserInterface::RefreshSettingMetric() {
  // A toggle, not a setter: each call flips the unit, so it must run once per touch.
  _isMetric = !_isMetric;
  persistMetric(_isMetric);
  showUnitMarks(_setting, _isMetric);
  if (_dash[0].speedUnitText) _dash[0].speedUnitText->setString(unitText(_isMetric));
  // The limit rows carry the unit in their texts: redraw them now, as the other families do.
  RefreshSetting(115);
  RefreshSetting(116);
}

void UserInterface::RefreshSettingMetric2() {
  _isMetric = !_isMetric;
  persistMetric(_isMetric);
  // The unit is one shared setting, so the pages of all three families are marked, not just the
  // open one.
  for (const SettingsPageNodes* page : {&_setting2, &_setting3, &_setting4}) showUnitMarks(*page, _isMetric);
  for (const DashboardNodes& d : _dash)
    if (d.speedUnitText) d.speedUnitText->setString(unitText(_isMetric));
  // Redraws the limit texts in the new unit from the held registers. For family 3 this first call
  // draws nothing, as it has no page there; the next three serve its rows.
  RefreshSetting2(116, kMainArea);
  RefreshSetting4(240);
  RefreshSetting4(241);
  RefreshSetting4(243);
  if (IsScooterIII()) {
    // The vehicle's own display follows: bit 0 of module register 27 means imperial.
    if (Bluetooth* b = link()) {
      // Only bit 0 changes, and the other bits go back as they were held: 6 is sent as 7 for
      // imperial and as 6 for metric.
      const int h = b->getMapDataBLE(27);
      b->SendWriteCmd_BLE(27, static_cast<short>(_isMetric ? (h & ~1) : (h | 1)));
    }
  }
}
