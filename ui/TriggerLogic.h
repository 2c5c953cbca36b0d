// TriggerLogic: the scene node that binds widget callbacks by name. The scene marks an ancestor of
// the widgets with the custom class "TriggerLogic"; the loader creates it through
// TriggerLogicReader (registered under "TriggerLogicReader") and asks it once per widget for the
// handler of the widget's callback name. Handlers reach the two singletons through their
// accessors; the node holds no state.
//
// The node is a panel (a Layout, itself a plain node with no look of its own), so that a page of a
// page view can carry the class and still be a page.
//
// Look-up: exact, case-sensitive comparison in table order; no match gives an empty handler.
// Touch phases: began 0, moved 1, ended 2, cancelled 3.
#pragma once

#include <functional>
#include <string>

#include "engine/Node.h"
#include "engine/SceneLoader.h"
#include "engine/ui/Layout.h"

class TriggerLogic : public engine::ui::Layout, public engine::WidgetCallbackHandler {
 public:
  using Phase = engine::ui::TouchEventType;

  static TriggerLogic* create();

  std::function<void(engine::Ref*, Phase)> onLocateTouchCallback(const std::string& name) override;
  std::function<void(engine::Ref*)> onLocateClickCallback(const std::string& name) override;
  std::function<void(engine::Ref*, int)> onLocateEventCallback(const std::string& name) override;

  // Toggles a main register between 0 and 1, refreshes, writes and reads it back. Returns the new value.
  int SwitchTrigger(int address, bool useSecondCommand);
  // The unlock that follows a calibration (run 3 s after the confirmation).
  void setOpenLock(engine::Ref* sender);

  // ---- slider rows (touch) ----
  void onTouchNorSpeed(engine::Ref* sender, Phase phase);
  void onTouchTrainSpeed(engine::Ref* sender, Phase phase);
  void onTouchTurnScale(engine::Ref* sender, Phase phase);
  void onTouchTurnScale2(engine::Ref* sender, Phase phase);
  void onTouchRidingScale(engine::Ref* sender, Phase phase);
  void onTouchPowerBalance(engine::Ref* sender, Phase phase);
  void onTouchRidingBalance(engine::Ref* sender, Phase phase);
  void onTouchMaxSpeed(engine::Ref* sender, Phase phase);
  void onTouchSetSound(engine::Ref* sender, Phase phase);
  void onTouchSetFollow1(engine::Ref* sender, Phase phase);
  void onTouchSetFollow2(engine::Ref* sender, Phase phase);
  void onTouchSetFollow3(engine::Ref* sender, Phase phase);
  void onTouchLimitSpeed1(engine::Ref* sender, Phase phase);
  void onTouchLimitSpeed2(engine::Ref* sender, Phase phase);
  void onTouchLimitSpeed3(engine::Ref* sender, Phase phase);
  void onTouchTrainSpeed2(engine::Ref* sender, Phase phase);
  // ---- other touch names ----
  void onTouch(engine::Ref* sender, Phase phase);
  void onTouchswitchBLE(engine::Ref* sender, Phase phase);
  void onTouchBlackWarning(engine::Ref* sender, Phase phase);
  void onTouchSingleLow(engine::Ref* sender, Phase phase);
  void onTouchBigBettery(engine::Ref* sender, Phase phase);
  void onTouchGetOffWait(engine::Ref* sender, Phase phase);
  void onTouchAutoTurnScale(engine::Ref* sender, Phase phase);
  void onTouchAutoTurnScale2(engine::Ref* sender, Phase phase);
  void onTouchRidingAutoScale(engine::Ref* sender, Phase phase);
  void onTouchMetricInch(engine::Ref* sender, Phase phase);
  void onTouchMetricInch2(engine::Ref* sender, Phase phase);
  void onTouchSetModeKDC(engine::Ref* sender, Phase phase);
  void onTouchMNDSDD(engine::Ref* sender, Phase phase);
  void onTouchDSXH(engine::Ref* sender, Phase phase);
  void onTouchDSXH2(engine::Ref* sender, Phase phase);
  void onTouchLQD(engine::Ref* sender, Phase phase);
  void onTouchFWD(engine::Ref* sender, Phase phase);
  void onTouchLockShutDown(engine::Ref* sender, Phase phase);
  void onTouchLockWarn(engine::Ref* sender, Phase phase);
  void onTouchBackTooFastAlarm(engine::Ref* sender, Phase phase);
  void onTouchHeadlightsSwitch(engine::Ref* sender, Phase phase);
  void onTouchBrakeLightSwitch(engine::Ref* sender, Phase phase);
  void onTouchHubLightSwitch(engine::Ref* sender, Phase phase);
  void onTouchCarLightSwitch(engine::Ref* sender, Phase phase);
  void onTouchToUpdate(engine::Ref* sender, Phase phase);
  void OnTouchBackToInfoPage(engine::Ref* sender, Phase phase);
  void OnTouchToStep1(engine::Ref* sender, Phase phase);
  void OnTouchToStep4(engine::Ref* sender, Phase phase);
  void onTouchToUpdateAPP(engine::Ref* sender, Phase phase);
  void onTouchHideUpdateAPP(engine::Ref* sender, Phase phase);
  void onTouchCaculateTime(engine::Ref* sender, Phase phase);
  void onTouchSaveName(engine::Ref* sender, Phase phase);
  // ---- click names ----
  void onClickLock(engine::Ref* sender);
  void onClickLock4(engine::Ref* sender);
  void onClickBLE(engine::Ref* sender);
  void onClickSwitchBLE(engine::Ref* sender);
  void onClickLimit(engine::Ref* sender);
  void onClickgetCorrect(engine::Ref* sender);
  void onClickCarIon(engine::Ref* sender);
  void onClickSet(engine::Ref* sender);
  void onClickbackMainPage(engine::Ref* sender);
  void onClickBackInfoPage(engine::Ref* sender);
  void onClickCalibration(engine::Ref* sender);
  void onClickCalibration2(engine::Ref* sender);
  void onClickCalibration3(engine::Ref* sender);
  void onClickNoteLock(engine::Ref* sender);
  void onClickNoteLock2(engine::Ref* sender);
  void onClickCalibrationNO(engine::Ref* sender);
  void onClickCalibrationNO2(engine::Ref* sender);
  void onClickCalibrationNO3(engine::Ref* sender);
  void onClickCalibrationYES(engine::Ref* sender);
  void onClickCalibrationYES2(engine::Ref* sender);
  void onClickCalibrationYES3(engine::Ref* sender);
  void onClickRemoteContral(engine::Ref* sender);
  void onClickSetRemoteControlKey(engine::Ref* sender);
  void onClickTime(engine::Ref* sender);
  void onClickSetLight(engine::Ref* sender);
  void onClickSetLight4(engine::Ref* sender);
  void onClickSetLightMode(engine::Ref* sender);
  void onClickHideSwitchLightModePage(engine::Ref* sender);
  void onClickSwitchLightMode(engine::Ref* sender);
  void SetLightColor(engine::Ref* sender, int n);
  void onClickToBlackBoxPage(engine::Ref* sender);
  void onClickSecurityGuide(engine::Ref* sender);
  void onClickTestSendMsg(engine::Ref* sender);
  void onClickChooseBatterCapacity(engine::Ref* sender);
  void onClickSetBatterKind(engine::Ref* sender);
  void onClickNotSetBatterKind(engine::Ref* sender);
  void onClickNLHSQD(engine::Ref* sender);
  void onClickDriveType(engine::Ref* sender);
  void onClickDriveType2(engine::Ref* sender);
  void onClickSetDriveTypeOK(engine::Ref* sender);
  void onClickSetDriveTypeCancel(engine::Ref* sender);
  void onClickChooseCurMode(engine::Ref* sender);
  void onClickChangeLYMode(engine::Ref* sender);
  void onClickIntoSetFollowPage(engine::Ref* sender);
  void onClickBackToSetPage(engine::Ref* sender);
  void onTouchHideUpdate(engine::Ref* sender);
  // ---- event names ----
  void onEvent(engine::Ref* sender, int code);

 protected:
  TriggerLogic() = default;
};

// The reader that creates TriggerLogic nodes for the scene loader. One per process.
class TriggerLogicReader : public engine::NodeReader {
 public:
  static TriggerLogicReader* getInstance();
  static void purge();
  // The loader's node creation for elements of class "TriggerLogic".
  engine::Node* createNode(const engine::SceneNodeData& data) override;
  engine::Node* createNodeWithFlatBuffers(const engine::SceneNodeData& data);
};

// The speed value stored for a limit-speed slider showing k km/h (family 3).
int limitSpeedValue(int kmh);
