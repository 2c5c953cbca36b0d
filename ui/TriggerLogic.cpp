// Callback binding: creating TriggerLogic nodes through the reader, and the three name tables that
// turn a widget's callback name into its handler. The handlers live beside this file:
// TriggerSliders.cpp (slider rows), TriggerTouches.cpp (other touch names), TriggerClicks.cpp
// (click names).
#include "ui/TriggerLogic.h"

#include <cstring>
#include <new>

#include "ui/TriggerSupport.h"

using namespace trigger;

int limitSpeedValue(int kmh) {
  UserInterface* u = ui();
  if (u && u->IsScooterIII()) return static_cast<int>(kmh / wheelFactor(mainReg(29) & 0xFF));
  return kmh;
}

// ---- creation ------------------------------------------------------------------------------------

TriggerLogic* TriggerLogic::create() {
  auto* node = new (std::nothrow) TriggerLogic();
  if (node == nullptr) return nullptr;
  if (!node->init()) {
    node->release();
    return nullptr;
  }
  node->autorelease();
  return node;
}

namespace {
TriggerLogicReader* g_reader = nullptr;
}

TriggerLogicReader* TriggerLogicReader::getInstance() {
  if (g_reader == nullptr) g_reader = new TriggerLogicReader();
  return g_reader;
}

void TriggerLogicReader::purge() {
  delete g_reader;
  g_reader = nullptr;
}

engine::Node* TriggerLogicReader::createNodeWithFlatBuffers(const engine::SceneNodeData& data) {
  TriggerLogic* node = TriggerLogic::create();
  if (node == nullptr) return nullptr;
  // A page carrying the class keeps its panel attributes (background, clipping).
  if (data.kind() == "Layout") engine::NodeReader::applyKindProperties(node, data);
  engine::NodeReader::applyCommonProperties(node, data);
  return node;
}

engine::Node* TriggerLogicReader::createNode(const engine::SceneNodeData& data) {
  return createNodeWithFlatBuffers(data);
}

// ---- name tables -------------------------------------------------------------------------------

namespace {
using TouchHandler = void (TriggerLogic::*)(Ref*, Phase);
using ClickHandler = void (TriggerLogic::*)(Ref*);

struct TouchName {
  const char* name;
  TouchHandler handler;
};
struct ClickName {
  const char* name;
  ClickHandler handler;
  int colour = -1;  // >= 0: SetLightColor with this argument bound in
};

const TouchName kTouchNames[] = {
    {"onTouchNorSpeed", &TriggerLogic::onTouchNorSpeed},
    {"onTouchTrainSpeed", &TriggerLogic::onTouchTrainSpeed},
    {"onTouchTurnScale", &TriggerLogic::onTouchTurnScale},
    {"onTouchTurnScale2", &TriggerLogic::onTouchTurnScale2},
    {"onTouchRidingScale", &TriggerLogic::onTouchRidingScale},
    {"onTouchPowerBalance", &TriggerLogic::onTouchPowerBalance},
    {"onTouchRidingBalance", &TriggerLogic::onTouchRidingBalance},
    {"onTouchMaxSpeed", &TriggerLogic::onTouchMaxSpeed},
    {"onTouchSetSound", &TriggerLogic::onTouchSetSound},
    {"onTouchSetFollow1", &TriggerLogic::onTouchSetFollow1},
    {"onTouchSetFollow2", &TriggerLogic::onTouchSetFollow2},
    {"onTouchSetFollow3", &TriggerLogic::onTouchSetFollow3},
    {"onTouchLimitSpeed1", &TriggerLogic::onTouchLimitSpeed1},
    {"onTouchLimitSpeed2", &TriggerLogic::onTouchLimitSpeed2},
    {"onTouchLimitSpeed3", &TriggerLogic::onTouchLimitSpeed3},
    {"onTouchTrainSpeed2", &TriggerLogic::onTouchTrainSpeed2},
    {"onTouch", &TriggerLogic::onTouch},
    {"onTouchswitchBLE", &TriggerLogic::onTouchswitchBLE},
    {"onTouchBlackWarning", &TriggerLogic::onTouchBlackWarning},
    {"onTouchSingleLow", &TriggerLogic::onTouchSingleLow},
    {"onTouchBigBettery", &TriggerLogic::onTouchBigBettery},
    {"onTouchGetOffWait", &TriggerLogic::onTouchGetOffWait},
    {"onTouchAutoTurnScale", &TriggerLogic::onTouchAutoTurnScale},
    {"onTouchAutoTurnScale2", &TriggerLogic::onTouchAutoTurnScale2},
    {"onTouchRidingAutoScale", &TriggerLogic::onTouchRidingAutoScale},
    {"onTouchMetricInch", &TriggerLogic::onTouchMetricInch},
    {"onTouchMetricInch2", &TriggerLogic::onTouchMetricInch2},
    {"onTouchSetModeKDC", &TriggerLogic::onTouchSetModeKDC},
    {"onTouchMNDSDD", &TriggerLogic::onTouchMNDSDD},
    {"onTouchDSXH", &TriggerLogic::onTouchDSXH},
    {"onTouchDSXH2", &TriggerLogic::onTouchDSXH2},
    {"onTouchLQD", &TriggerLogic::onTouchLQD},
    {"onTouchFWD", &TriggerLogic::onTouchFWD},
    {"onTouchLockShutDown", &TriggerLogic::onTouchLockShutDown},
    {"onTouchLockWarn", &TriggerLogic::onTouchLockWarn},
    {"onTouchBackTooFastAlarm", &TriggerLogic::onTouchBackTooFastAlarm},
    {"onTouchHeadlightsSwitch", &TriggerLogic::onTouchHeadlightsSwitch},
    {"onTouchBrakeLightSwitch", &TriggerLogic::onTouchBrakeLightSwitch},
    {"onTouchHubLightSwitch", &TriggerLogic::onTouchHubLightSwitch},
    {"onTouchCarLightSwitch", &TriggerLogic::onTouchCarLightSwitch},
    {"onTouchToUpdate", &TriggerLogic::onTouchToUpdate},
    {"OnTouchBackToInfoPage", &TriggerLogic::OnTouchBackToInfoPage},
    {"OnTouchToStep1", &TriggerLogic::OnTouchToStep1},
    {"OnTouchToStep4", &TriggerLogic::OnTouchToStep4},
    {"onTouchToUpdateAPP", &TriggerLogic::onTouchToUpdateAPP},
    {"onTouchHideUpdateAPP", &TriggerLogic::onTouchHideUpdateAPP},
    {"onTouchCaculateTime", &TriggerLogic::onTouchCaculateTime},
    {"onTouchSaveName", &TriggerLogic::onTouchSaveName},
};

const ClickName kClickNames[] = {
    {"onClickLock", &TriggerLogic::onClickLock},
    {"onClickLock4", &TriggerLogic::onClickLock4},
    {"onClickBLE", &TriggerLogic::onClickBLE},
    {"onClickSwitchBLE", &TriggerLogic::onClickSwitchBLE},
    {"onClickLimit", &TriggerLogic::onClickLimit},
    {"onClickgetCorrect", &TriggerLogic::onClickgetCorrect},
    {"onClickCarIon", &TriggerLogic::onClickCarIon},
    {"onClickSet", &TriggerLogic::onClickSet},
    {"onClickbackMainPage", &TriggerLogic::onClickbackMainPage},
    {"onClickBackInfoPage", &TriggerLogic::onClickBackInfoPage},
    {"onClickCalibration", &TriggerLogic::onClickCalibration},
    {"onClickCalibration2", &TriggerLogic::onClickCalibration2},
    {"onClickCalibration3", &TriggerLogic::onClickCalibration3},
    {"onClickNoteLock", &TriggerLogic::onClickNoteLock},
    {"onClickNoteLock2", &TriggerLogic::onClickNoteLock2},
    {"onClickCalibrationNO", &TriggerLogic::onClickCalibrationNO},
    {"onClickCalibrationNO2", &TriggerLogic::onClickCalibrationNO2},
    {"onClickCalibrationNO3", &TriggerLogic::onClickCalibrationNO3},
    {"onClickCalibrationYES", &TriggerLogic::onClickCalibrationYES},
    {"onClickCalibrationYES2", &TriggerLogic::onClickCalibrationYES2},
    {"onClickCalibrationYES3", &TriggerLogic::onClickCalibrationYES3},
    {"onClickRemoteContral", &TriggerLogic::onClickRemoteContral},
    {"onClickSetRemoteControlKey", &TriggerLogic::onClickSetRemoteControlKey},
    {"onClickTime", &TriggerLogic::onClickTime},
    {"onClickSetLight", &TriggerLogic::onClickSetLight},
    {"onClickSetLight4", &TriggerLogic::onClickSetLight4},
    {"onClickSetLightMode", &TriggerLogic::onClickSetLightMode},
    {"onClickHideSwitchLightModePage", &TriggerLogic::onClickHideSwitchLightModePage},
    {"onClickSwitchLightMode", &TriggerLogic::onClickSwitchLightMode},
    {"SetColor0", nullptr, 0},
    {"SetColor1", nullptr, 1},
    {"SetColor2", nullptr, 2},
    {"SetColor3", nullptr, 3},
    {"onClickToBlackBoxPage", &TriggerLogic::onClickToBlackBoxPage},
    {"onClickSecurityGuide", &TriggerLogic::onClickSecurityGuide},
    {"onClickTestSendMsg", &TriggerLogic::onClickTestSendMsg},
    {"onClickChooseBatterCapacity", &TriggerLogic::onClickChooseBatterCapacity},
    {"onClickSetBatterKind", &TriggerLogic::onClickSetBatterKind},
    {"onClickSetBatterKind4", &TriggerLogic::onClickSetBatterKind},
    {"onClickNotSetBatterKind", &TriggerLogic::onClickNotSetBatterKind},
    {"onClickNotSetBatterKind4", &TriggerLogic::onClickNotSetBatterKind},
    {"onClickNLHSQD", &TriggerLogic::onClickNLHSQD},
    {"onClickDriveType", &TriggerLogic::onClickDriveType},
    {"onClickDriveType2", &TriggerLogic::onClickDriveType2},
    {"onClickSetDriveTypeOK", &TriggerLogic::onClickSetDriveTypeOK},
    {"onClickSetDriveTypeCancel", &TriggerLogic::onClickSetDriveTypeCancel},
    {"onClickChooseCurMode", &TriggerLogic::onClickChooseCurMode},
    {"onClickChangeLYMode", &TriggerLogic::onClickChangeLYMode},
    {"onClickIntoSetFollowPage", &TriggerLogic::onClickIntoSetFollowPage},
    {"onClickBackToSetPage", &TriggerLogic::onClickBackToSetPage},
    {"onTouchHideUpdate", &TriggerLogic::onTouchHideUpdate},
};
}  // namespace

std::function<void(Ref*, Phase)> TriggerLogic::onLocateTouchCallback(const std::string& name) {
  for (const TouchName& t : kTouchNames) {
    if (name == t.name) {
      TouchHandler h = t.handler;
      return [this, h](Ref* sender, Phase phase) { (this->*h)(sender, phase); };
    }
  }
  return nullptr;
}

std::function<void(Ref*)> TriggerLogic::onLocateClickCallback(const std::string& name) {
  for (const ClickName& c : kClickNames) {
    if (name != c.name) continue;
    if (c.colour >= 0) {
      const int n = c.colour;
      return [this, n](Ref* sender) { SetLightColor(sender, n); };
    }
    ClickHandler h = c.handler;
    return [this, h](Ref* sender) { (this->*h)(sender); };
  }
  return nullptr;
}

std::function<void(Ref*, int)> TriggerLogic::onLocateEventCallback(const std::string& name) {
  if (name == "onEvent") return [this](Ref* sender, int code) { onEvent(sender, code); };
  return nullptr;
}
