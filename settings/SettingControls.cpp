// What each settings control does: the slider listeners (show while dragging, never write), the
// gated "NorSpeedLimit" touch of families 1 and 2, the speed-limit button, the switch bits of
// register 211, calibration pages, the riding mode, the family-3 rows and main-page buttons, and
// the battery capacity choice.
#include "engine/Log.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "settings/SettingsCommon.h"
#include "ui/MenuRows.h"
#include "ui/TriggerLogic.h"
#include "ui/UserInterface.h"

using namespace settings;

namespace {
constexpr int kPercentChanged = engine::ui::Slider::EVENT_PERCENT_CHANGED;
constexpr int kPhaseEnded = 2;
constexpr int kMainArea = 4;
constexpr int kAnglePrompt = 29;  // "stand the vehicle upright" prompt of the riding-mode switch

int percentOf(engine::Ref* sender) {
  auto* s = dynamic_cast<engine::ui::Slider*>(sender);
  return s ? s->getPercent() : 0;
}
void setPercent(engine::Ref* sender, int percent) {
  if (auto* s = dynamic_cast<engine::ui::Slider*>(sender)) s->setPercent(percent);
}
void setImages(engine::Ref* sender, const char* normal, const char* pressed) {
  if (auto* b = dynamic_cast<engine::ui::Button*>(sender)) b->loadTextures(normal, pressed, "");
}
void refreshButton(const SettingsPageNodes& page, const char* name, int on) {
  if (menuButton* b = page.buttons.get(name)) b->refresh(on);
}
}  // namespace

// ---- slider listeners --------------------------------------------------------------------------

void UserInterface::sliderEventNormalSpeed(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(115, percentOf(sender) * 1000 + 10000);
  RefreshSetting(115);
}

void UserInterface::sliderEventTrainSpeed(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(116, percentOf(sender) * 1000 + 4000);
  RefreshSetting(116);
}

void UserInterface::sliderEventTurnScale(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(161, percentOf(sender) + 1);
  RefreshSetting(161);
}

void UserInterface::sliderEventTrainSpeed2(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  if (_isChinese) {
    // The Chinese scene lets the touch call-back do the work; on family 1 the row is frozen while
    // the speed limit is off, so the knob goes back to the vehicle's value.
    if (appType() == 1 && (reg(29) & 1) == 0) setPercent(sender, reg(116) / 1000 - 4);
    return;
  }
  setReg(116, percentOf(sender) * 1000 + 4000);
  RefreshSetting2(116, kMainArea);
}

void UserInterface::onTouchTrainSpeed2(engine::Ref* sender, int phase) {
  if (_isChinese && appType() == 1 && (reg(29) & 1) == 0) return;
  const short v = static_cast<short>(percentOf(sender) * 1000 + 4000);
  setReg(116, v);
  RefreshSetting2(116, kMainArea);
  if (phase == kPhaseEnded)
    if (Bluetooth* b = link()) b->SendWriteCmd2(116, v);
}

void UserInterface::sliderEventTurnScale2(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(161, percentOf(sender) + 1);
  RefreshSetting2(161, kMainArea);
}

void UserInterface::sliderEventRidingScale(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(162, percentOf(sender) + 1);
  RefreshSetting2(162, kMainArea);
}

void UserInterface::sliderEventPowerBalance(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(163, percentOf(sender) - 200);
  RefreshSetting2(163, kMainArea);
}

void UserInterface::sliderEventRidingBalance(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(252, percentOf(sender) - 500);
  RefreshSetting2(252, kMainArea);
}

void UserInterface::sliderEventMaxSpeed(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  setReg(125, percentOf(sender) * 1000 + 2000);
  RefreshSetting2(125, kMainArea);
}

void UserInterface::sliderEventLimitSpeed4_1(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  // Only the limit of the active drive type can be changed; the other knob stays on its value.
  if (reg(126) != 0) {
    setPercent(sender, limitSpeedKmh(this, reg(240)) - 10);
    return;
  }
  setReg(240, limitSpeedValue(percentOf(sender) + 10));
  RefreshSetting4(240);
}

void UserInterface::sliderEventLimitSpeed4_2(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  if (reg(126) != 1) {
    setPercent(sender, limitSpeedKmh(this, reg(241)) - 10);
    return;
  }
  setReg(241, limitSpeedValue(percentOf(sender) + 10));
  RefreshSetting4(241);
}

void UserInterface::sliderEventLimitSpeed4_3(engine::Ref* sender, int event) {
  if (event != kPercentChanged) return;
  if (!IsScooterIII()) {
    setPercent(sender, 0);
    return;
  }
  setReg(243, (percentOf(sender) + 5) * 1000);
  RefreshSetting4(243);
}

// The sound and follow rows belong to a model that identification never yields; their rows stay
// hidden and their listeners have nothing to do.
void UserInterface::sliderEventSetSound(engine::Ref*, int) {}
void UserInterface::sliderEventSetFollow1(engine::Ref*, int) {}
void UserInterface::sliderEventSetFollow2(engine::Ref*, int) {}
void UserInterface::sliderEventSetFollow3(engine::Ref*, int) {}

// ---- speed-limit button ------------------------------------------------------------------------

void UserInterface::onClickLimit(engine::Ref* sender) {
  Bluetooth* b = link();
  const int statusReg = appType() == 0 ? 178 : 29;
  const int status = reg(statusReg);
  const bool on = (status & 1) == 0;
  setReg(statusReg, on ? (status | 1) : (status & ~1));
  if (b) {
    if (appType() == 0) b->SendWriteCmd(114, on ? 1 : 0);
    else b->SendWriteCmd2(114, on ? 1 : 0);
  }
  const char* image = on ? "trigger/Limit_ON.png" : "trigger/Limit_OFF.png";
  setImages(sender, image, image);
  if (appType() == 0) {
    if (b) b->SendReadCmdWithAddr(176, 28);
  } else if (_isChinese && appType() == 1) {
    showIf(_dash[0].textLimit1, on);
    showIf(_dash[0].textLimit2, !on);
  }
  PauseUpdateButton();
}

// ---- switch bits of register 211 ---------------------------------------------------------------

namespace {
// Flips `bit` of 211, writes it at once, shows the row `rowOn(value)` and reads the register back.
template <typename RowOn>
void flip211(UserInterface& ui, int bit, const char* row, RowOn rowOn) {
  const int v = reg(211) ^ bit;
  setReg(211, v);
  Bluetooth* b = link();
  if (b) b->SendWriteCmd2(211, static_cast<short>(v));
  const int type = ui.appType();
  if (type == 1) refreshButton(ui._setting2, row, rowOn(v));
  else if (type == 2) refreshButton(ui._setting3, row, rowOn(v));
  if (b) b->SendReadCmdWithAddr2(211, 2);
}
}  // namespace

void UserInterface::onTouchLockShutDown() {
  flip211(*this, 4, "lockShutDown", [](int v) { return (v & 4) ? 1 : 0; });
}

void UserInterface::onTouchLockWarn() {
  // Bit 3 set means the lock warning is off.
  flip211(*this, 8, "lockWarn", [](int v) { return (v & 8) ? 0 : 1; });
}

void UserInterface::onTouchBackTooFastAlarm() {
  // Same sense as the refresh from the vehicle: bit 4 set, alarm on (the factory value 151 sets it).
  flip211(*this, 0x10, "backTooFastAlarm", [](int v) { return (v & 0x10) ? 1 : 0; });
}

// ---- calibration -------------------------------------------------------------------------------

void UserInterface::setCalibrationPage(bool show) { place(_setting.calibrationPage, show); }
void UserInterface::setNodeLockPage(bool show) { place(_setting.noteLockPage, show); }

void UserInterface::setCalibrationPage2(bool show) {
  if (appType() == 1) place(_setting2.calibrationPage, show);
  else if (appType() == 2) place(_setting3.calibrationPage, show);
}

void UserInterface::setNodeLockPage2(bool show) {
  if (appType() == 1) place(_setting2.noteLockPage, show);
  else if (appType() == 2) place(_setting3.noteLockPage, show);
}

// ---- riding mode (family 1) --------------------------------------------------------------------

void UserInterface::onTouchSetModeKDC() {
  const int a = reg(224);
  if (a == 1) {
    // Leaving mode 1 needs the body upright: 8000..10000 either way round.
    const int angle = ureg(98);
    engine::log("angle=%d", angle);
    const bool upright = ((angle - 8000) & 0xFFFF) <= 2000 || ((angle + 10000) & 0xFFFF) <= 2000;
    if (!upright) {
      ShowMarkedWords(kAnglePrompt);
      return;
    }
  }
  const int v = a == 0 ? 1 : 0;
  refreshButton(_setting2, "SetMode", v == 0 ? 1 : 0);
  showIf(_setting2.setMode2, v == 0);
  showIf(_setting2.setMode1, v == 1);
  setReg(224, v);
  if (Bluetooth* b = link()) b->SendWriteCmd2(224, static_cast<short>(v));
  runTimed(this, {delay(0.1f), read2(224, 2), delay(0.1f), call([this] { RefreshSettingKDC(224); })});
}

// ---- family 3 ----------------------------------------------------------------------------------

namespace {
// Cruise cannot be switched while the vehicle reports it busy (third generation, bit 0 of 31).
bool cruiseLocked(UserInterface& ui) { return ui.IsScooterIII() && (reg(31) & 1); }

// Switches cruise (124) and sends it, reading `readBytes` from 123 back.
int switchCruise(UserInterface& ui, int readBytes) {
  const int v = reg(124) == 0 ? 1 : 0;
  setReg(124, v);
  runTimed(&ui, {writeHB(124, v), delay(0.1f), read2(123, readBytes)});
  return v;
}

const char* cruiseImage(int v) { return v == 1 ? "trigger/B001_ON.png" : "trigger/B001_OFF.png"; }

engine::Node* cruisePrompt(const UserInterface& ui) { return child(ui._sceneRoot, "tipPage3"); }
}  // namespace

void UserInterface::onTouchDSXH() {
  if (cruiseLocked(*this)) return;
  switchCruise(*this, 10);
  RefreshSetting4(124);
}

void UserInterface::onTouchDSXH(engine::Ref* sender) {
  if (cruiseLocked(*this)) return;
  if (_isChinese && reg(124) == 0) {
    // Switching cruise on asks first.
    place(cruisePrompt(*this), true);
    return;
  }
  const int v = switchCruise(*this, 10);
  setImages(sender, cruiseImage(v), cruiseImage(v));
  RefreshSetting4(124);
  PauseUpdateButton();
}

void UserInterface::onClickSetDriveTypeOK() {
  place(cruisePrompt(*this), false);
  const int v = switchCruise(*this, 8);
  setImages(_dash[1].quickB002, cruiseImage(v), cruiseImage(v));
  RefreshSetting4(124);
  PauseUpdateButton();
}

void UserInterface::onClickSetDriveTypeCancel() { place(cruisePrompt(*this), false); }

void UserInterface::onTouchLQD() {
  if (!IsScooterIII() || modelCode() != 20) return;
  const int v = reg(125) ^ 1;
  setReg(125, v);
  if (Bluetooth* b = link()) b->SendWriteCmd_HB(125, static_cast<short>(v));
  RefreshSetting4(125);
}

void UserInterface::onTouchFWD() {
  const int m = modelCode();
  int address = 0, bit = 0;
  if (m == 52) {
    address = 125;
    bit = 2;
  } else if (m == 27 || m == 49) {
    address = 244;
    bit = 0x8000;
    // 244 also holds the light pattern and hue: until its read is answered the other bits are not
    // known, and a write would wipe them. Ask again; the rider's next tap finds the value.
    if (!readAnswered(244)) {
      if (Bluetooth* b = link()) b->SendReadCmdWithAddr2(244, 2);
      return;
    }
  } else {
    return;
  }
  const int v = reg(address) ^ bit;
  setReg(address, v);
  if (Bluetooth* b = link()) b->SendWriteCmd_HB(address, static_cast<short>(v));
  refreshButton(_setting4, "button_FWD", (v & bit) ? 1 : 0);
}

void UserInterface::onClickNLHSQD() {
  if (IsScooterIII()) return;
  int level = _nlhsqdLevel + 1;
  if (level > 2) level = 0;
  setReg(123, level);
  runTimed(this, {writeHB(123, level), delay(0.1f), read2(123, 6)});
  RefreshSetting4(123);
}

namespace {
int switchDriveType(UserInterface& ui) {
  ui._driveType = static_cast<int16_t>(ui._driveType != 1 ? 1 : 0);
  setReg(126, ui._driveType);
  runTimed(&ui, {writeHB(126, ui._driveType), delay(0.1f), read2(123, 10)});
  return ui._driveType;
}
}  // namespace

void UserInterface::onClickDriveType() {
  switchDriveType(*this);
  RefreshSetting4(126);
}

void UserInterface::onClickDriveType(engine::Ref* sender) {
  const int v = switchDriveType(*this);
  if (v == 0) setImages(sender, "trigger/B002_YD.png", "trigger/B001_YD.png");
  else setImages(sender, "trigger/B002_SS.png", "trigger/B001_SS.png");
  showIf(_dash[1].textMode1, v == 0);
  showIf(_dash[1].textMode2, v == 1);
  PauseUpdateButton();
  RefreshSetting4(126);
}

// ---- battery capacity --------------------------------------------------------------------------

namespace {
engine::Node* capacityPrompt(const UserInterface& ui) {
  return ui.appType() == 3 ? static_cast<engine::Node*>(ui._tipPage4) : static_cast<engine::Node*>(ui._setting2.tipPage);
}
// Family 1 with a battery module that reports its range has no capacity to choose; right after a
// connection the main page has not yet found out, so the choice waits for it.
bool capacityFixed(const UserInterface& ui) {
  return ui.appType() == 1 && (ui._batteryReportsRange || ui._capacityChoiceBlocked);
}
}  // namespace

void UserInterface::ShowSetBatterCapacityPage() {
  if (capacityFixed(*this)) return;
  if (_isChinese) place(capacityPrompt(*this), true);
  else onClickChooseBatterCapacity();
}

void UserInterface::HideSetBatterCapacityPage() {
  if (_isChinese) place(capacityPrompt(*this), false);
}

void UserInterface::onClickChooseBatterCapacity() {
  if (capacityFixed(*this)) return;
  HideSetBatterCapacityPage();
  const bool type3 = appType() == 3;
  int kind = _batterCapacityKind + 1;
  if (kind < 0 || kind > (type3 ? 9 : 3)) kind = 0;  // a stored kind out of range starts over
  _batterCapacityKind = kind;
  engine::UserDefault::getInstance()->setIntegerForKey("_batterCapacityKind", kind);
  const char* name = kCapacityNames[type3 ? 4 + kind : kind];
  engine::ui::Text* row = type3 ? _setting4.capacityKind : _setting2.capacityKind;
  engine::ui::Text* info = type3 ? _info4.capacityText : _info2.capacityText;
  if (row) row->setString(name);
  if (info) info->setString(name);
}
