// The main page of every family: the pollers that keep the register blocks fresh, the refreshers
// that redraw speed, battery, buttons and status icon from the register map, and the status-icon
// pulse.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dashboard/DashboardText.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Text.h"
#include "ui/MenuRows.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

using dash::R;

namespace {
constexpr float kPollInterval = 0.1f;
constexpr double kArcSweep = 0.7777778;         // 280 of 360 degrees
constexpr double kBatteryArcPerPercent = 0.21944444;  // 79 degrees at 100 %
constexpr double kSpeedScale012 = 25;           // km/h at the end of the arc
constexpr double kSpeedScale3 = 35;
constexpr float kNeedleLimit3 = 280;
constexpr float kQuickRowShift = 150;  // half of the two missing controls' pitch of 150 units, twice

void setText(engine::ui::Text* t, const std::string& s) {
  if (t) t->setString(s);
}
void showIf(engine::Node* n, bool on) {
  if (n) n->setVisible(on);
}
// Both normal and pressed images, no disabled image.
void setButtonImage(engine::ui::Button* b, const char* image) {
  if (b) b->loadTextures(image, image, "");
}

// The battery arc is drawn in light ink and tinted here: the palette's "on" green while the charge
// is comfortable, its warning amber below kBatteryLow and its fault red below kBatteryCritical.
constexpr int kBatteryLow = 20;
constexpr int kBatteryCritical = 10;
const engine::Color3B kArcOn{76, 214, 138};
const engine::Color3B kArcWarn{255, 190, 90};
const engine::Color3B kArcFault{255, 95, 95};

void drawBattery(const DashboardNodes& d, int percent) {
  setText(d.batteryNum, uitext::percent(percent));
  if (d.batteryArc) {
    d.batteryArc->setPercentage(static_cast<float>(std::abs(percent) * kBatteryArcPerPercent));
    d.batteryArc->setColor(percent < kBatteryCritical ? kArcFault : percent < kBatteryLow ? kArcWarn : kArcOn);
  }
}

// Speed v in km/h; the arc is not clamped, so it runs past its sweep above full scale.
void drawSpeed(const DashboardNodes& d, double v, double fullScale, bool metric) {
  if (d.speedArc) d.speedArc->setPercentage(static_cast<float>(std::fabs(v) / fullScale * kArcSweep * 100));
  setText(d.speedNumber, uitext::speedFigure(v, metric));
}

// Lock (bit 1) and limit (bit 0) buttons of the families-0..2 main page.
void drawLockAndLimit(UserInterface& ui, int status) {
  DashboardNodes& d = ui._dash[0];
  const bool locked = (status & 0x2) != 0;
  const bool limited = (status & 0x1) != 0;
  setButtonImage(d.lockButton, locked ? "trigger/Lock_ON.png" : "trigger/Lock_OFF.png");
  setButtonImage(d.limitButton, limited ? "trigger/Limit_ON.png" : "trigger/Limit_OFF.png");
  // The two captions are switched just for the Chinese interface; otherwise their visibility is
  // left as it was.
  if (ui._isChinese) {
    showIf(d.textLimit1, limited);
    showIf(d.textLimit2, !limited);
  }
}

// Turns the speed-limit hub (and its needle) about the meter centre; the figure on it turns back
// by as much, so that it stays upright and readable wherever the needle points.
void turnLimitNeedle(const DashboardNodes& d, float degrees) {
  if (!d.limitSpeed) return;
  d.limitSpeed->setRotation(degrees);
  if (d.limitSpeedNum) d.limitSpeedNum->setRotation(-degrees);
}

void drawWarning(UserInterface& ui, DashboardNodes& d, bool warn, const char* warnImage, const char* norImage) {
  const int w = warn ? 1 : 0;
  // The texture is loaded on a change, not on each frame. _warnShown has to match the picture on
  // screen, so RefreshLogo resets it whenever it loads the normal icon itself.
  if (w == ui._warnShown) return;
  if (d.carStatus) d.carStatus->loadTexture(warn ? warnImage : norImage);
  ui._warnShown = w;
}
}  // namespace

// ---- pollers ----------------------------------------------------------------------------------

void UserInterface::getMainPageNewDate(float) {
  // Family 0 needs a single block: its main page reads registers 176 to 181.
  if (!(_pollTimer < 0)) return;
  _pollTimer = kPollInterval;
  if (Bluetooth* l = dash::link()) l->SendReadCmdWithAddr(176, 28);
}

void UserInterface::getMainPageNewDate2(float) {
  // This lets the poll go at exactly zero, while the family-0 poller waits until the timer is
  // below it.
  if (_pollTimer > 0) return;
  _pollTimer = kPollInterval;
  Bluetooth* l = dash::link();
  if (l == nullptr) return;
  processwide::Values& pw = processwide::values();
  // Two polls of three go to the live block (speed, battery, state), the third to a rotating one.
  if (++pw.mainPollTick < 3) {
    l->SendReadCmdWithAddr2(20, 38);
    return;
  }
  pw.mainPollTick = 0;
  // The rotation has four blocks and moves on every third poll, so each block returns once in 12
  // polls, at least 1.2 s apart. Values from these blocks, such as the speed limit and
  // battery-board figures, therefore lag behind speed and charge.
  switch (++pw.mainPollStep) {
    case 1:
      l->SendReadCmdWithAddr2(5, 2);
      break;
    case 2:
      l->SendReadCmdWithAddr2(160, 58);
      break;
    case 3:
      l->SendReadCmdWithAddr2(212, 26);
      break;
    default:
      l->SendReadCmdWithAddr3(48, 24);
      pw.mainPollStep = 0;
      break;
  }
}

void UserInterface::getMainPageNewDate4(float) {
  if (_pollTimer > 0) return;
  _pollTimer = kPollInterval;
  Bluetooth* l = dash::link();
  if (l == nullptr) return;
  int& step = processwide::values().mainPollStep4;
  // The block at 26 goes out twice per round because it holds speed, charge and the fault codes.
  // The one at 123 brings cruise, drive mode and lock, and the one at 240 the limits and the
  // light.
  switch (step) {
    case 1:
      l->SendReadCmdWithAddr2(26, 26);
      step = 2;
      break;
    case 2:
      l->SendReadCmdWithAddr2(123, 10);
      step = 3;
      break;
    case 3:
      l->SendReadCmdWithAddr2(26, 26);
      step = 4;
      break;
    case 4:
      l->SendReadCmdWithAddr2(240, 8);
      // Step 5 has no case of its own: it lands in the default, which reads the module block and
      // restarts at 1. Other scooters skip it and go straight back to 1.
      step = IsScooterIII() ? 5 : 1;
      break;
    default:
      l->SendReadCmdWithAddr_BLE(20, 16);
      step = 1;
      break;
  }
}

// ---- refreshers -------------------------------------------------------------------------------

void UserInterface::RefreshMainPage(float dt) {
  DashboardNodes& d = _dash[0];
  drawBattery(d, R(180));
  drawSpeed(d, std::abs(R(181)) / 1000.0, kSpeedScale012, _isMetric);
  // PauseUpdateButton starts this pause. While it runs, the buttons keep the picture they have, so
  // a register value read before the change cannot flip them back.
  if (_buttonPause > 0) {
    _buttonPause -= dt;
  } else {
    drawLockAndLimit(*this, R(178));
  }
  drawWarning(*this, d, R(176) >= 1 || R(177) >= 1, "trigger/ION_Warn.png", "trigger/ION_Nor.png");
  UpdateAni(dt);
}

void UserInterface::RefreshMainPage2(float dt) {
  DashboardNodes& d = _dash[0];
  _isKartKit.store(R(5) == 0x614B, std::memory_order_relaxed);
  drawBattery(d, R(34));
  const double v = std::abs(R(38)) / 1000.0;
  if (d.speedArc) d.speedArc->setPercentage(static_cast<float>(v / kSpeedScale012 * kArcSweep * 100));

  // Firmware word: which speed-limit range the settings offer, and whether remote control is.
  const int r = R(26);
  const int m = (r >> 4) & 0xF;
  if (r < 0) {
    _speedLimitWide = true;
    _speedLimitAlt = ((r & 0xFFF) >> 8) == 2;
  } else if (m < 12) {
    _speedLimitWide = false;
    _speedLimitAlt = false;
  } else if (((r >> 8) & 0xF) != 0xC) {
    _speedLimitWide = true;
    _speedLimitAlt = false;
  } else {
    _speedLimitAlt = true;
    _speedLimitWide = false;
  }
  _remoteFirmware = (r & 0xF) == 5;

  // Speed-limit needle; firmware classes 1 and 9 have none. Not clamped for these families.
  if (r >= 0 && (m == 1 || m == 9)) {
    showIf(d.limitSpeed, false);
  } else {
    const double s = std::fabs((R(188) & 0x1FF) / 10.0);
    turnLimitNeedle(d, static_cast<float>(s / kSpeedScale012 * kArcSweep * 360));
    setText(d.limitSpeedNum, uitext::speedFigure(s, _isMetric));
    showIf(d.limitSpeed, true);
  }

  setText(d.speedNumber, uitext::speedFigure(v, _isMetric));
  if (_buttonPause > 0) {
    _buttonPause -= dt;
  } else {
    drawLockAndLimit(*this, R(29));
  }
  const bool warn = R(27) >= 1 || R(28) >= 1;
  if (appType() == 1 && !_isY2Vorda.load(std::memory_order_relaxed)) {
    drawWarning(*this, d, warn, "trigger/ION_Warn2.png", "trigger/ION_Nor2.png");
  } else {
    drawWarning(*this, d, warn, "trigger/ION_Warn.png", "trigger/ION_Nor.png");
  }
  UpdateAni(dt);

  _batteryReportsRange = dash::B(49) != 0 || dash::B(51) != 0 || dash::B(52) != 0 || dash::B(53) != 0;
  _capacityChoiceBlocked = false;

  // Both languages show the range, computed and written as the information page does.
  setText(d.remainDistance, dash::remainingRangeText(*this));
}

double dash::remainingRangeKm(const UserInterface& ui) {
  double km = 0;
  switch (ui.appType()) {
    case 1:
      if (B(49) != 0 || B(51) != 0 || B(52) != 0 || B(53) != 0) {
        km = R(37) / 100.0;  // the battery module's own figure, hundredths of a km
      } else {
        km = R(34) / 100.0 * 2200 * (capacityFactor(ui._batterCapacityKind) / 4.4) / 100;
      }
      break;
    case 2:
      km = static_cast<int>((R(34) / 100.0 * 4300 - 300) * 3500 / 4000) / 100.0;
      break;
    case 3:
      km = R(34) / 100.0 * 30 * capacityFactor(ui._batterCapacityKind) / 7.8;
      break;
    default:
      break;
  }
  return km > 0 ? km : 0;
}

std::string dash::remainingRangeText(const UserInterface& ui) {
  // An estimate: whole km (mi), rounded down so that it never promises more than it knows.
  const double km = remainingRangeKm(ui);
  const int shown = static_cast<int>(ui._isMetric ? km : km * uitext::kMilesPerKm);
  return uitext::format("%d %s", shown, uitext::distanceUnit(ui._isMetric));
}

// Family 3 takes its unit from the vehicle when the module says it knows one.
void dash::applyVehicleUnits4(UserInterface& ui) {
  if ((dash::M(21) & 0xFF) != 0x1B) return;
  ui._isMetric = (dash::M(27) & 0x1) == 0;
  SettingsPageNodes& s = ui._setting4;
  showIf(s.dwMetric, ui._isMetric);
  showIf(s.dwInch, !ui._isMetric);
  setText(ui._dash[1].speedUnitText, uitext::speedUnit(ui._isMetric));
  if (menuButton* row = s.buttons.get("MetricOrInch")) row->refresh(ui._isMetric ? 1 : 0);
}

void UserInterface::RefreshMainPage4(float dt) {
  DashboardNodes& d = _dash[1];
  drawBattery(d, R(34));
  drawSpeed(d, std::abs(R(38)) / 1000.0, kSpeedScale3, _isMetric);
  drawWarning(*this, d, R(27) >= 1 || R(28) >= 1, "trigger/ION_Warn3.png", "trigger/ION_Nor3.png");
  UpdateAni(dt);

  if (_buttonPause > 0) {
    _buttonPause -= dt;
  } else {
    const int cruise = R(124);
    const int drive = R(126);
    setButtonImage(d.quickB002, cruise != 0 ? "trigger/B001_ON.png" : "trigger/B001_OFF.png");
    setButtonImage(d.quickB001, drive != 0 ? "trigger/B002_SS.png" : "trigger/B002_YD.png");
    showIf(d.textMode1, drive == 0);
    showIf(d.textMode2, drive == 1);
    if (IsScooterIII()) {
      const int lock = R(127);
      setButtonImage(d.quickLock, lock != 0 ? "trigger/Lock4_ON.png" : "trigger/Lock4_OFF.png");
      showIf(d.textUnLock, lock == 0);
      showIf(d.textLock, lock != 0);
      const int model = R(29) & 0xFF;
      if (model == 34 || model == 44) {
        // These models set the light on the lights page.
        setButtonImage(d.quickLight, "trigger/lightButton4_Off.png");
        showIf(d.textOff, false);
        showIf(d.textOn, false);
        showIf(d.textLightSet, true);
      } else {
        const bool lit = (R(242) & 0x1) != 0;
        setButtonImage(d.quickLight, lit ? "trigger/lightButton4_On.png" : "trigger/lightButton4_Off.png");
        showIf(d.textOn, lit);
        showIf(d.textOff, !lit);
        showIf(d.textLightSet, false);
      }
      showIf(d.circleAni, (R(31) & 0x1) != 0);
      showIf(d.quickLock, true);
      showIf(d.quickLight, true);

      const int raw = drive == 0 ? R(240) : R(241);
      double f = 0.0396914;  // wheel factor by model code
      if (model == 14) {
        f = 0.032193;
      } else if ((model & 0xEF) == 33) {
        f = 0.0379665;
      } else if (model == 4 || model == 32) {
        f = 0.0348597;
      }
      const double s = std::fabs(raw * f);
      if (d.limitSpeed) {
        turnLimitNeedle(d, std::min(static_cast<float>(s / kSpeedScale3 * kArcSweep * 360), kNeedleLimit3));
        if (!d.limitSpeed->isVisible()) d.limitSpeed->setVisible(true);
      }
      setText(d.limitSpeedNum, uitext::speedFigure(s, _isMetric));
    } else if (d.limitSpeed && d.limitSpeed->isVisible()) {
      d.limitSpeed->setVisible(false);
    }
    // Without the lock and light of the third generation the two remaining controls sit in the
    // middle of the row rather than in its left half.
    if (engine::Node* row = d.quickB002 ? d.quickB002->getParent() : nullptr) {
      row->setPositionX(IsScooterIII() ? 0 : kQuickRowShift);
    }
  }
  dash::applyVehicleUnits4(*this);
}

// ---- status icon ------------------------------------------------------------------------------

void UserInterface::UpdateAni(float) {
  Bluetooth* l = dash::link();
  const bool up = l != nullptr && l->IsConnect();
  // Losing the link clears the flag, so after a reconnect the icon stays idle until a new message
  // has arrived.
  if (!up) SetHaveReciveMsg(false);
  const bool live = up && HaveReciveMsg();
  DashboardNodes& d = _dash[familyIndex()];
  // Each branch acts when its icon is not yet visible and hides the other one, so the two swap on
  // a change of state and are not touched in between.
  if (live && d.carStatus && !d.carStatus->isVisible()) {
    d.carStatus->setVisible(true);
    showIf(d.carStatus0, false);
  } else if (!live && d.carStatus0 && !d.carStatus0->isVisible()) {
    d.carStatus0->setVisible(true);
    showIf(d.carStatus, false);
  }
  // While the idle icon is shown the pulse stands still and later carries on from the same value.
  if (d.carStatus0 && d.carStatus0->isVisible()) return;
  // The steps are per call, not scaled by time, so the pace follows the frame rate. Rising from 50
  // takes 103 calls and falling from 255 takes 69.
  if (_pulseUp) {
    _pulseValue += 2;
  } else {
    _pulseValue -= 3;
  }
  if (_pulseValue > 254) {
    // Fixing the value at the end before turning round keeps it within the range of the 8-bit
    // opacity and makes the next step lead away from the limit, so the direction cannot flip
    // twice.
    _pulseValue = 255;
    _pulseUp = !_pulseUp;
  }
  if (_pulseValue < 51) {
    _pulseValue = 50;
    _pulseUp = !_pulseUp;
  }
  if (d.carStatus) d.carStatus->setOpacity(static_cast<uint8_t>(_pulseValue));
}

void UserInterface::RefreshLogo() {
  // The normal icon is loaded below, so the record must say that no warning is shown. If one is
  // still active, the next refresh sees the difference and loads the warning picture.
  _warnShown = 0;
  const char* nor = "trigger/ION_Nor.png";
  const char* idle = "trigger/ION_00.png";
  const int type = appType();
  if (type == 1 && !_isY2Vorda.load(std::memory_order_relaxed)) {
    nor = "trigger/ION_Nor2.png";
    idle = "trigger/ION_002.png";
  } else if (type == 3) {
    nor = "trigger/ION_Nor3.png";
    idle = "trigger/ION_003.png";
  }
  DashboardNodes& d = _dash[familyIndex()];
  if (d.carStatus) d.carStatus->loadTexture(nor);
  if (d.carStatus0) d.carStatus0->loadTexture(idle);
}

// Starts the pause that the main-page refreshers count down. It sets the full time rather than
// adding to it, so a second call during a pause just restarts it.
void UserInterface::PauseUpdateButton() { _buttonPause = appType() == 0 ? 0.6f : 1.2f; }
