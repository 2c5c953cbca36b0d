// Placeholders for the operations of the pages that are not built yet. Each body is empty (or
// returns the neutral answer the callers expect) so that the dispatch and the callback tables are
// complete; the page's own file replaces it when that page lands.
#include <string>

#include "ui/UserInterface.h"

// ---- main page ----
void UserInterface::getMainPageNewDate(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::getMainPageNewDate2(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::getMainPageNewDate4(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::RefreshMainPage(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::RefreshMainPage2(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::RefreshMainPage4(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::UpdateAni(float) {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::RefreshLogo() {
  // Not built yet: arrives with the main page work (dashboard/).
}
void UserInterface::PauseUpdateButton() {
  // Not built yet: arrives with the main page work (dashboard/).
}

// ---- information page ----
void UserInterface::EnterDetailedInfo() {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::BackToInfoPage() {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::getDetailedInfoNewDate(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::getDetailedInfoNewDate2(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::getDetailedInfoNewDate4(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::RefreshInfo(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::RefreshInfo2(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::RefreshInfo3(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}
void UserInterface::RefreshInfo4(float) {
  // Not built yet: arrives with the information page work (dashboard/).
}

// ---- faults and warnings ----
void UserInterface::CheckError(float) {
  // Not built yet: arrives with the faults and warnings work (dashboard/).
}
void UserInterface::CheckError4(float) {
  // Not built yet: arrives with the faults and warnings work (dashboard/).
}
std::string UserInterface::GetHXZ_Text(int, int) {
  // Not built yet: arrives with the faults and warnings work (dashboard/).
  return std::string();
}

// ---- remote control ----
void UserInterface::ToRemoteContralPage() {
  // Not built yet: arrives with the remote control work (dashboard/).
}
void UserInterface::SetRemoteControlKey() {
  // Not built yet: arrives with the remote control work (dashboard/).
}
void UserInterface::getRemoteContralNewDate(float) {
  // Not built yet: arrives with the remote control work (dashboard/).
}
void UserInterface::RefreshRemoteContralPage(float) {
  // Not built yet: arrives with the remote control work (dashboard/).
}
void UserInterface::OnAccuracyChanged(int, int) {
  // Not built yet: arrives with the remote control work (dashboard/).
}
bool UserInterface::JoystickTouchBegan(engine::Touch*) {
  // Not built yet: arrives with the remote control work (dashboard/).
  return true;
}
void UserInterface::JoystickTouchMoved(engine::Touch*) {
  // Not built yet: arrives with the remote control work (dashboard/).
}
void UserInterface::JoystickTouchEnded(engine::Touch*) {
  // Not built yet: arrives with the remote control work (dashboard/).
}

// ---- update ----
void UserInterface::onTouchToUpdate() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::RefreshUpdatePage() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::ShowUpdateTip(bool) {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::FinishUpdate() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::ToUpdateStep(int, const std::string&) {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::HideUpdateAPPPage() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::ToGetConfigFile() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::ToGetVersionFile() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::ToGetUpdateFile() {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::SetUpdateType(int) {
  // Not built yet: arrives with the update work (update/).
}
void UserInterface::UpdateOK() {
  // Not built yet: arrives with the update work (update/).
}

// ---- settings ----
void UserInterface::RefreshSetting(int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::RefreshSetting2(int, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::RefreshSetting4(int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::RefreshSettingKDC(int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::EnterSetPage() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::RefreshSettingMetric() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::RefreshSettingMetric2() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchTrainSpeed2(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventNormalSpeed(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventTrainSpeed(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventTurnScale(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventTrainSpeed2(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventTurnScale2(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventRidingScale(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventPowerBalance(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventRidingBalance(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventMaxSpeed(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventLimitSpeed4_1(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventLimitSpeed4_2(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventLimitSpeed4_3(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventSetSound(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventSetFollow1(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventSetFollow2(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::sliderEventSetFollow3(engine::Ref*, int) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickLimit(engine::Ref*) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchLockShutDown() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchLockWarn() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchBackTooFastAlarm() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::setCalibrationPage(bool) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::setCalibrationPage2(bool) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::setNodeLockPage(bool) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::setNodeLockPage2(bool) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchSetModeKDC() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchDSXH() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchDSXH(engine::Ref*) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickSetDriveTypeOK() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickSetDriveTypeCancel() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchLQD() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onTouchFWD() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickNLHSQD() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickDriveType() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickDriveType(engine::Ref*) {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::ShowSetBatterCapacityPage() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::HideSetBatterCapacityPage() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickChooseBatterCapacity() {
  // Not built yet: arrives with the settings work (settings/).
}
void UserInterface::onClickChangeLYMode() {
  // Not built yet: arrives with the settings work (settings/).
}

// ---- factory reset ----
void UserInterface::ToReset(bool) {
  // Not built yet: arrives with the factory reset work (settings/).
}
void UserInterface::ToReset_HB() {
  // Not built yet: arrives with the factory reset work (settings/).
}
void UserInterface::Reset() {
  // Not built yet: arrives with the factory reset work (settings/).
}

// ---- lights ----
void UserInterface::ToSetLightPage() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::ToSetLightPage4() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::ToSetLightModePage() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::HideSetLightModePage() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::UpdateLightMoveRender() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::UpdateLightMoveRender4() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::SwitchLightMode() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::SetLightColor(int) {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::HeadlightsSwitch() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::BrakeLightSwitch() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::CarLightSwitch() {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::onTouchHubLightSwitch() {
  // Not built yet: arrives with the lights work (settings/).
}
bool UserInterface::HaveSetLightHB() {
  // Not built yet: arrives with the lights work (settings/).
  return false;
}
bool UserInterface::ColorWheelTouchBegan(engine::Touch*) {
  // Not built yet: arrives with the lights work (settings/).
  return true;
}
void UserInterface::ColorWheelTouchMoved(engine::Touch*) {
  // Not built yet: arrives with the lights work (settings/).
}
void UserInterface::ColorWheelTouchEnded(engine::Touch*) {
  // Not built yet: arrives with the lights work (settings/).
}

// ---- black box and safety guide ----
void UserInterface::ToBlackBoxPage() {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
void UserInterface::RefreshBlackBoxPage(float) {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
void UserInterface::HideBlackBoxPage() {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
void UserInterface::EnterSecurityGuidePage() {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
bool UserInterface::GuideTouchBegan(engine::Touch*) {
  // Not built yet: arrives with the black box and safety guide work (settings/).
  return true;
}
void UserInterface::GuideTouchMoved(engine::Touch*) {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
void UserInterface::GuideTouchEnded(engine::Touch*) {
  // Not built yet: arrives with the black box and safety guide work (settings/).
}
