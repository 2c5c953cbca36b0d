// Factory reset: families 1 and 2 write the factory values themselves behind a confirmation page;
// family 3 asks the vehicle to reset itself. Both end by entering the settings page again, which
// reads the new values back.
#include "engine/platform/UserDefault.h"
#include "engine/ui/Text.h"
#include "settings/SettingsCommon.h"
#include "ui/MenuRows.h"
#include "ui/UnitText.h"
#include "ui/UserInterface.h"

using namespace settings;

namespace {
// Factory values of families 1 and 2.
constexpr int kSpeedLimit = 10000;       // 116: 10 km/h
constexpr int kTurnScale = 47;           // 161
constexpr int kRidingScaleAlt = 80;      // 162 on the alternative speed-limit firmware
constexpr int kPowerBalance = 0;         // 163
constexpr int kRemoteMaxSpeed = 6000;    // 125: 6 km/h
constexpr int kSwitchBits = 151;         // 211: lights, shut-down and alarm on, lock warning on
constexpr float kStep = 0.1f;
constexpr int kResetModel = 20;          // family-3 model that resets through a re-read only
constexpr int kResetFirmwareClass = 7;   // family-3 firmware that resets on a lock-state write
}  // namespace

void UserInterface::ToReset(bool show) { place(_setting2.resetSetPage, show); }

void UserInterface::Reset() {
  if (_isResetting) return;  // one sequence at a time
  _isResetting = true;

  _isMetric = true;
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setBoolForKey("MetricValue", true);
  store->flush();
  showIf(_setting2.dwMetric, true);
  showIf(_setting2.dwInch, false);
  if (_dash[0].speedUnitText) _dash[0].speedUnitText->setString(uitext::speedUnit(true));
  if (menuButton* row = _setting2.buttons.get("MetricOrInch")) row->refresh(1);

  const int ridingScale = _speedLimitAlt ? kRidingScaleAlt : kAutomatic;
  setReg(116, kSpeedLimit);
  setReg(161, kTurnScale);
  setReg(162, ridingScale);
  setReg(163, kPowerBalance);
  setReg(125, kRemoteMaxSpeed);

  // Limit off and unlocked at once, so the vehicle accepts the writes that follow.
  Bluetooth* b = link();
  int status = reg(29);
  if (status & 1) {
    status &= ~1;
    setReg(29, status);
    if (b) b->SendWriteCmd2(114, 0);
  }
  if (status & 2) {
    status &= ~2;
    setReg(29, status);
    if (b) b->SendWriteCmd2(113, 1);
  }
  setReg(211, kSwitchBits);

  runTimed(this, {write2(116, kSpeedLimit), delay(kStep), write2(161, kTurnScale), delay(kStep),
                  write2(162, ridingScale), delay(kStep), write2(163, kPowerBalance), delay(kStep),
                  write2(125, kRemoteMaxSpeed), delay(kStep), write2(113, 1), delay(kStep), write2(114, 0),
                  delay(kStep), write2(211, kSwitchBits), delay(kStep), call([this] {
                    ToReset(false);
                    EnterSetPage();
                  })});
}

void UserInterface::ToReset_HB() {
  if (modelCode() == kResetModel) {
    EnterSetPage();
  } else if (firmwareClass() == kResetFirmwareClass) {
    runTimed(this, {writeHB(127, 1), delay(0.15f), call([this] { EnterSetPage(); })});
  }
}
