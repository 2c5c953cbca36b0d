// Touch names of TriggerLogic other than the sliders: on/off toggles of settings rows and the
// forwards to the UI controller, and the shared register toggle SwitchTrigger.
#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/platform/System.h"
#include "update/UpdateSettings.h"
#include "ui/TriggerSupport.h"

using namespace trigger;

// ---- shared operations -------------------------------------------------------------------------

int TriggerLogic::SwitchTrigger(int address, bool useSecondCommand) {
  const int value = mainReg(address) == 0 ? 1 : 0;
  storeReg(address, value);
  Bluetooth* b = bt();
  if (useSecondCommand) {
    ui()->RefreshSetting2(address, 4);
    if (b) b->SendWriteCmd2(address, static_cast<short>(value));
  } else {
    ui()->RefreshSetting(address);
    if (b) b->SendWriteCmd(address, static_cast<short>(value));
  }
  if (b) b->SendReadCmdWithAddr(address, 2);
  return value;
}

// ---- other touch names -------------------------------------------------------------------------

void TriggerLogic::onTouch(Ref*, Phase) {}

void TriggerLogic::onTouchswitchBLE(Ref*, Phase p) {
  if (ended(p)) ui()->ExitScanBLEMode(false);
}

void TriggerLogic::onTouchBlackWarning(Ref*, Phase p) { if (began(p)) SwitchTrigger(136, false); }
void TriggerLogic::onTouchSingleLow(Ref*, Phase p) { if (began(p)) SwitchTrigger(165, false); }
void TriggerLogic::onTouchBigBettery(Ref*, Phase p) { if (began(p)) SwitchTrigger(164, false); }
void TriggerLogic::onTouchGetOffWait(Ref*, Phase p) { if (began(p)) SwitchTrigger(163, false); }

namespace {
// 101 means automatic; any other value switches to automatic, automatic switches to 100.
int toggledAuto(int reg) { return mainReg(reg) == 101 ? 100 : 101; }
}  // namespace

void TriggerLogic::onTouchAutoTurnScale(Ref*, Phase p) {
  if (!began(p)) return;
  const int v = toggledAuto(161);
  storeReg(161, v);
  ui()->RefreshSetting(161);
  if (Bluetooth* b = bt()) b->SendWriteCmd(161, static_cast<short>(v));
}

void TriggerLogic::onTouchAutoTurnScale2(Ref*, Phase p) {
  if (!began(p)) return;
  const int v = toggledAuto(161);
  storeReg(161, v);
  ui()->RefreshSetting2(161, 4);
  if (Bluetooth* b = bt()) b->SendWriteCmd2(161, static_cast<short>(v));
}

void TriggerLogic::onTouchRidingAutoScale(Ref*, Phase p) {
  if (!began(p)) return;
  const int v = toggledAuto(162);
  storeReg(162, v);
  ui()->RefreshSetting2(162, 4);
  if (Bluetooth* b = bt()) b->SendWriteCmd2(162, static_cast<short>(v));
}

void TriggerLogic::onTouchMetricInch(Ref*, Phase p) { if (began(p)) ui()->RefreshSettingMetric(); }
void TriggerLogic::onTouchMetricInch2(Ref*, Phase p) { if (began(p)) ui()->RefreshSettingMetric2(); }
void TriggerLogic::onTouchSetModeKDC(Ref*, Phase p) { if (began(p)) ui()->onTouchSetModeKDC(); }
void TriggerLogic::onTouchMNDSDD(Ref*, Phase p) { if (began(p)) ui()->onTouchMNDSDD(); }
void TriggerLogic::onTouchDSXH(Ref*, Phase p) { if (began(p)) ui()->onTouchDSXH(); }
void TriggerLogic::onTouchDSXH2(Ref* s, Phase p) { if (began(p)) ui()->onTouchDSXH(s); }
void TriggerLogic::onTouchLQD(Ref*, Phase p) { if (began(p)) ui()->onTouchLQD(); }
void TriggerLogic::onTouchFWD(Ref*, Phase p) { if (began(p)) ui()->onTouchFWD(); }
void TriggerLogic::onTouchLockShutDown(Ref*, Phase p) { if (began(p)) ui()->onTouchLockShutDown(); }
void TriggerLogic::onTouchLockWarn(Ref*, Phase p) { if (began(p)) ui()->onTouchLockWarn(); }
void TriggerLogic::onTouchBackTooFastAlarm(Ref*, Phase p) { if (began(p)) ui()->onTouchBackTooFastAlarm(); }
void TriggerLogic::onTouchHeadlightsSwitch(Ref*, Phase p) { if (began(p)) ui()->HeadlightsSwitch(); }
void TriggerLogic::onTouchBrakeLightSwitch(Ref*, Phase p) { if (began(p)) ui()->BrakeLightSwitch(); }
void TriggerLogic::onTouchHubLightSwitch(Ref*, Phase p) { if (began(p)) ui()->onTouchHubLightSwitch(); }
void TriggerLogic::onTouchCarLightSwitch(Ref*, Phase p) { if (began(p)) ui()->CarLightSwitch(); }
void TriggerLogic::onTouchToUpdate(Ref*, Phase p) { if (began(p)) ui()->onTouchToUpdate(); }

void TriggerLogic::OnTouchBackToInfoPage(Ref*, Phase p) {
  // The upload cannot be left half way (BackOnUpdatePage says so on the page).
  if (began(p)) ui()->BackOnUpdatePage();
}

void TriggerLogic::OnTouchToStep1(Ref*, Phase p) { if (began(p)) ui()->ToUpdateStep(1, ""); }
void TriggerLogic::OnTouchToStep4(Ref*, Phase p) { if (began(p)) ui()->ToUpdateStep(4, ""); }

void TriggerLogic::onTouchToUpdateAPP(Ref*, Phase p) {
  if (!began(p)) return;
  ui()->HideUpdateAPPPage();
  // The store address is a setting of the app.
  const std::string address = UpdateSettings::appStoreAddress();
  if (address.empty()) {
    engine::log("no app-store address set");
    return;
  }
  engine::openURL(address);
}

void TriggerLogic::onTouchHideUpdateAPP(Ref*, Phase p) { if (began(p)) ui()->HideUpdateAPPPage(); }
void TriggerLogic::onTouchCaculateTime(Ref*, Phase p) { if (ended(p)) ui()->OnClickTimeButton(); }

void TriggerLogic::onTouchSaveName(Ref* s, Phase p) {
  auto* node = dynamic_cast<engine::Node*>(s);
  if (began(p)) {
    if (node) node->setScale(0.8f);
  } else if (ended(p)) {
    if (node) node->setScale(0.85f);
    ui()->onTouchSaveName();
  }
}
