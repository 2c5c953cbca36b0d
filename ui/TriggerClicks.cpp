// Click names of TriggerLogic: lock toggles, device pick, calibration and lock prompts, the unlock
// after a calibration, and the forwards to the UI controller and the link.
#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/platform/System.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/ImageView.h"
#include "update/UpdateSettings.h"
#include "ui/TriggerSupport.h"

using namespace trigger;

namespace {
constexpr float kUnlockDelay = 3.0f;  // after a calibration confirmation
}  // namespace

void TriggerLogic::setOpenLock(Ref*) {
  Bluetooth* b = bt();
  if (b == nullptr) return;
  if (ui()->appType() == 0) {
    const int status = mainReg(178);
    if (status & 2) {
      storeReg(178, status & ~2);
      b->SendWriteCmd(112, 1);
    }
  } else {
    const int status = mainReg(29);
    if (status & 2) {
      storeReg(29, status & ~2);
      b->SendWriteCmd2(113, 1);
    }
  }
}

// ---- click names -------------------------------------------------------------------------------

void TriggerLogic::onClickLock(Ref* sender) {
  UserInterface* u = ui();
  Bluetooth* b = bt();
  bool locked = false;
  if (u->appType() == 0) {
    const int status = mainReg(178);
    if (status & 2) {
      storeReg(178, status & ~2);
      if (b) b->SendWriteCmd(112, 1);
    } else {
      storeReg(178, status | 2);
      if (b) b->SendWriteCmd(113, 1);
      locked = true;
    }
    if (b) b->SendReadCmdWithAddr(176, 28);
  } else {
    const int status = mainReg(29);
    if (status & 2) {
      storeReg(29, status & ~2);
      if (b) b->SendWriteCmd2(113, 1);
    } else {
      storeReg(29, status | 2);
      if (b) b->SendWriteCmd2(112, 1);
      locked = true;
    }
  }
  setButtonImages(sender, locked ? "trigger/Lock_ON.png" : "trigger/Lock_OFF.png");
  u->PauseUpdateButton();
}

void TriggerLogic::onClickLock4(Ref* sender) {
  const int v = mainReg(127) == 0 ? 1 : 0;
  storeReg(127, v);
  if (Bluetooth* b = bt()) b->SendWriteCmd_HB(127, static_cast<short>(v));
  setButtonImages(sender, v == 1 ? "trigger/Lock4_ON.png" : "trigger/Lock4_OFF.png");
  ui()->PauseUpdateButton();
}

void TriggerLogic::onClickBLE(Ref*) { ui()->EnterScanBLEMode(); }

void TriggerLogic::onClickSwitchBLE(Ref* sender) {
  UserInterface* u = ui();
  auto* node = dynamic_cast<engine::Node*>(sender);
  const std::string name = node ? node->getName() : std::string();
  // Rows are "BleDevice_<d>": the digit at index 10 is the entry of the scan list.
  if (name.find("BleDevice_") != std::string::npos && name.size() > 10 && name[10] >= '0' && name[10] <= '9') {
    const int entry = name[10] - '0';
    Bluetooth* b = bt();
    const std::string device = b ? b->ConnectBLE(entry) : std::string();
    if (!device.empty()) u->SetLastConnDeviceName(device);
  }
  u->ExitScanBLEMode(true);
}

void TriggerLogic::onClickLimit(Ref* s) { ui()->onClickLimit(s); }

void TriggerLogic::onClickgetCorrect(Ref*) {
  const unsigned char byteCount = 32;
  if (Bluetooth* b = bt()) b->SendFramePack(4, 1, 1, 30, &byteCount);
}

void TriggerLogic::onClickCarIon(Ref*) { ui()->EnterDetailedInfo(); }
void TriggerLogic::onClickSet(Ref*) { ui()->EnterSetPage(); }
void TriggerLogic::onClickbackMainPage(Ref*) { ui()->BackToMainPage(); }
void TriggerLogic::onClickBackInfoPage(Ref*) { ui()->BackToInfoPage(); }

void TriggerLogic::onClickCalibration(Ref*) {
  if (mainReg(178) & 2) ui()->setCalibrationPage(true);
  else ui()->setNodeLockPage(true);
}

void TriggerLogic::onClickCalibration2(Ref*) {
  if (mainReg(29) & 2) ui()->setCalibrationPage2(true);
  else ui()->setNodeLockPage2(true);
}

void TriggerLogic::onClickCalibration3(Ref*) {
  if (ui()->appType() == 3) ui()->ToReset_HB();
  else ui()->ToReset(true);
}

void TriggerLogic::onClickNoteLock(Ref*) {
  UserInterface* u = ui();
  u->setNodeLockPage(false);
  storeReg(178, mainReg(178) | 2);
  if (Bluetooth* b = bt()) {
    b->SendWriteCmd(113, 1);
    b->SendReadCmdWithAddr(178, 2);
  }
  u->setCalibrationPage(true);
}

void TriggerLogic::onClickNoteLock2(Ref*) {
  UserInterface* u = ui();
  u->setNodeLockPage2(false);
  storeReg(29, mainReg(29) | 2);
  if (Bluetooth* b = bt()) b->SendWriteCmd2(112, 1);
  u->setCalibrationPage2(true);
}

void TriggerLogic::onClickCalibrationNO(Ref*) { ui()->setCalibrationPage(false); }
void TriggerLogic::onClickCalibrationNO2(Ref*) { ui()->setCalibrationPage2(false); }
void TriggerLogic::onClickCalibrationNO3(Ref*) { ui()->ToReset(false); }

namespace {
// The vehicle unlocks only after it has finished calibrating.
void unlockLater(TriggerLogic* logic, Ref* sender) {
  auto* node = dynamic_cast<engine::Node*>(sender);
  if (node == nullptr) return;
  using namespace engine;
  node->runAction(Sequence::create(DelayTime::create(kUnlockDelay),
                                   CallFuncN::create([logic](Node* n) { logic->setOpenLock(n); })));
}
}  // namespace

void TriggerLogic::onClickCalibrationYES(Ref* sender) {
  if (Bluetooth* b = bt()) b->SendWriteCmd(118, 1);
  ui()->setCalibrationPage(false);
  unlockLater(this, sender);
}

void TriggerLogic::onClickCalibrationYES2(Ref* sender) {
  if (Bluetooth* b = bt()) b->SendWriteCmd2(117, 1);
  ui()->setCalibrationPage2(false);
  unlockLater(this, sender);
}

void TriggerLogic::onClickCalibrationYES3(Ref*) { ui()->Reset(); }
void TriggerLogic::onClickRemoteContral(Ref*) { ui()->ToRemoteContralPage(); }
void TriggerLogic::onClickSetRemoteControlKey(Ref*) { ui()->SetRemoteControlKey(); }
void TriggerLogic::onClickTime(Ref*) { ui()->ToTimePage(); }
void TriggerLogic::onClickSetLight(Ref*) { ui()->ToSetLightPage(); }

void TriggerLogic::onClickSetLight4(Ref* sender) {
  UserInterface* u = ui();
  if (u->HaveSetLightHB()) {
    u->ToSetLightPage4();
    return;
  }
  const int v = mainReg(242) ^ 1;
  storeReg(242, v);
  if (Bluetooth* b = bt()) b->SendWriteCmd_HB(242, static_cast<short>(v));
  setButtonImages(sender, (v & 1) ? "trigger/lightButton4_On.png" : "trigger/lightButton4_Off.png");
  u->PauseUpdateButton();
}

void TriggerLogic::onClickSetLightMode(Ref*) { ui()->ToSetLightModePage(); }
void TriggerLogic::onClickHideSwitchLightModePage(Ref*) { ui()->HideSetLightModePage(); }
void TriggerLogic::onClickSwitchLightMode(Ref*) { ui()->SwitchLightMode(); }
void TriggerLogic::SetLightColor(Ref*, int n) { ui()->SetLightColor(n); }
void TriggerLogic::onClickToBlackBoxPage(Ref*) { ui()->ToBlackBoxPage(); }
void TriggerLogic::onClickSecurityGuide(Ref*) { ui()->EnterSecurityGuidePage(); }

void TriggerLogic::onClickTestSendMsg(Ref*) {
  if (Bluetooth* b = bt()) b->TestSendMsg();
}

void TriggerLogic::onClickChooseBatterCapacity(Ref*) { ui()->ShowSetBatterCapacityPage(); }
void TriggerLogic::onClickSetBatterKind(Ref*) { ui()->onClickChooseBatterCapacity(); }
void TriggerLogic::onClickNotSetBatterKind(Ref*) { ui()->HideSetBatterCapacityPage(); }
void TriggerLogic::onClickNLHSQD(Ref*) { ui()->onClickNLHSQD(); }
void TriggerLogic::onClickDriveType(Ref*) { ui()->onClickDriveType(); }
void TriggerLogic::onClickDriveType2(Ref* s) { ui()->onClickDriveType(s); }
void TriggerLogic::onClickSetDriveTypeOK(Ref*) { ui()->onClickSetDriveTypeOK(); }
void TriggerLogic::onClickSetDriveTypeCancel(Ref*) { ui()->onClickSetDriveTypeCancel(); }
void TriggerLogic::onClickChooseCurMode(Ref*) { ui()->onClickChooseCurMode(); }
void TriggerLogic::onClickChangeLYMode(Ref*) { ui()->onClickChangeLYMode(); }

void TriggerLogic::onClickIntoSetFollowPage(Ref*) {
  if (engine::Node* page = ui()->_setting2.setFollowPage) page->setPosition(0, 0);
}

void TriggerLogic::onClickBackToSetPage(Ref*) {
  if (engine::Node* page = ui()->_setting2.setFollowPage) page->setPosition(-2000, 2000);
}

void TriggerLogic::onTouchHideUpdate(Ref*) { ui()->ShowUpdateTip(false); }

void TriggerLogic::onEvent(Ref*, int) {}
