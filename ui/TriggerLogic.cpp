// Callback binding: the three name tables and every handler a name can reach.
#include "ui/TriggerLogic.h"

#include "update/UpdateSettings.h"

#include <cstring>
#include <new>

#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/platform/System.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Slider.h"
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"

namespace {
using engine::Ref;
using Phase = TriggerLogic::Phase;

UserInterface* ui() { return UserInterface::getInstance(); }
Bluetooth* bt() { return Bluetooth::getInstance(); }

// Without a Bluetooth instance each register reads as 0, so the toggles below see "off" and the
// lock tests see "unlocked".
int mainReg(int r) {
  Bluetooth* b = bt();
  return b ? b->getMapData(r) : 0;
}
// Registers are kept as 16-bit signed values: anything outside -32768 to 32767 changes in the
// cast. Nothing is sent from here; each handler issues its own write command.
void storeReg(int r, int v) {
  if (Bluetooth* b = bt()) b->setMapData(r, static_cast<short>(v));
}

// A sender that is not a slider counts as percent 0, so a row handler then stores just its offset,
// for example 10000 in onTouchNorSpeed.
int sliderPercent(Ref* sender) {
  auto* s = dynamic_cast<engine::ui::Slider*>(sender);
  return s ? s->getPercent() : 0;
}

// One image serves the first two texture arguments, so the button keeps its on or off look in
// both. A sender that is not a button is ignored.
void setButtonImages(Ref* sender, const char* image) {
  if (auto* b = dynamic_cast<engine::ui::Button*>(sender)) b->loadTextures(image, image, "");
}

// Wheel factor of the family-3 model code (low byte of register 29).
double wheelFactor(int modelCode) {
  // The result is never zero, which limitSpeedValue relies on because it divides by it. Codes that
  // match no test get the last factor.
  if (modelCode == 14) return 0.032193;
  // The mask drops bit 4 (value 16) before the comparison, so 33 and 49 both match: 49 & 0xEF =
  // 33.
  if ((modelCode & 0xEF) == 33) return 0.0379665;
  if (modelCode == 32 || modelCode == 4) return 0.0348597;
  return 0.0396914;
}

// Moved and cancelled satisfy neither helper. Switches act on began, so one press toggles once
// however long the finger stays down; slider rows send on ended.
bool began(Phase p) { return p == Phase::BEGAN; }
bool ended(Phase p) { return p == Phase::ENDED; }

constexpr float kUnlockDelay = 3.0f;  // after a calibration confirmation
}  // namespace

// For scooters of family 3 the km/h figure is divided by the wheel factor and the fraction is cut
// off. With the default factor, 20 km/h gives 20 / 0.0396914 = 503.88, stored as 503; with model
// code 14 the same speed gives 621. Other vehicles keep plain km/h.
int limitSpeedValue(int kmh) {
  UserInterface* u = ui();
  // Only the low byte of register 29 is the model code. The higher bits have to be masked away, or
  // none of the comparisons in wheelFactor would match.
  if (u && u->IsScooterIII()) return static_cast<int>(kmh / wheelFactor(mainReg(29) & 0xFF));
  return kmh;
}

// ---- creation ------------------------------------------------------------------------------------

TriggerLogic* TriggerLogic::create() {
  // The nothrow form turns an allocation failure into a null result, which
  // createNodeWithFlatBuffers passes on to its own caller.
  auto* node = new (std::nothrow) TriggerLogic();
  if (node == nullptr) return nullptr;
  if (!node->init()) {
    // A node that failed init still holds its construction reference; release gives that up so the
    // object does not leak.
    node->release();
    return nullptr;
  }
  // The construction reference goes to the autorelease pool. The caller therefore must not release
  // the node, and has to attach or retain it if it should stay alive.
  node->autorelease();
  return node;
}

namespace {
TriggerLogicReader* g_reader = nullptr;
}

TriggerLogicReader* TriggerLogicReader::getInstance() {
  // The reader is built on first use. The test and the assignment are not synchronised, so calls
  // belong on one thread.
  if (g_reader == nullptr) g_reader = new TriggerLogicReader();
  return g_reader;
}

// Pointers obtained from getInstance before this call are invalid afterwards. Clearing the
// variable lets a later getInstance build a new reader, and a second purge in a row does nothing.
void TriggerLogicReader::purge() {
  delete g_reader;
  g_reader = nullptr;
}

// Kind-specific attributes are applied ahead of the common ones, so a common property has the last
// word where both set the same thing. Elements of any kind other than "Layout" get the common ones
// alone.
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

// One row ties a callback name from the scene to a member function. The handler is stored unbound
// and joined to a node at look-up, so one table serves every TriggerLogic node.
struct TouchName {
  const char* name;
  TouchHandler handler;
};
// A row uses either handler or colour. Rows with a colour leave handler null, so the colour must
// be tested before the handler is used.
struct ClickName {
  const char* name;
  ClickHandler handler;
  int colour = -1;  // >= 0: SetLightColor with this argument bound in
};

// A handler can be reached from a scene only through a row here or in kClickNames. Renaming a
// string breaks the scenes that use it, while renaming the method alone does not. No name occurs
// twice, so the row order does not affect the result.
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

// The table is chosen by signature, not by prefix: onTouchHideUpdate takes no phase and so is
// listed here. The two names ending in Kind4 share the handlers of the names without the 4.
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
      // The callback holds a plain pointer to this node, without a reference, so the node must
      // outlive every widget that keeps the callback.
      return [this, h](Ref* sender, Phase phase) { (this->*h)(sender, phase); };
    }
  }
  return nullptr;
}

std::function<void(Ref*)> TriggerLogic::onLocateClickCallback(const std::string& name) {
  for (const ClickName& c : kClickNames) {
    if (name != c.name) continue;
    // Handles the SetColor rows, whose handler is null: "SetColor2" yields a callback that runs
    // SetLightColor(sender, 2).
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

// ---- shared operations -------------------------------------------------------------------------

int TriggerLogic::SwitchTrigger(int address, bool useSecondCommand) {
  // Any non-zero value counts as on and becomes 0, not just 1.
  const int value = mainReg(address) == 0 ? 1 : 0;
  // The new value is stored ahead of the refresh, so whatever the refresh reads from the register
  // map is already up to date. For register 136 at 0 the sequence is: store 1, refresh, write 1,
  // read 136 back.
  storeReg(address, value);
  Bluetooth* b = bt();
  if (useSecondCommand) {
    ui()->RefreshSetting2(address, 4);
    if (b) b->SendWriteCmd2(address, static_cast<short>(value));
  } else {
    ui()->RefreshSetting(address);
    if (b) b->SendWriteCmd(address, static_cast<short>(value));
  }
  // The read follows the write so that the stored value can be replaced by what the vehicle
  // reports, since the toggle was stored before any answer came.
  if (b) b->SendReadCmdWithAddr(address, 2);
  return value;
}

// Bit 1 (value 2) of the status register is the lock flag. It is cleared without touching the
// other bits, so 6 becomes 4, and when it is already clear nothing is stored or sent.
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
    // The command registers are mirrored between the two branches. With appType 0, writing 1 to
    // 112 unlocks and to 113 locks; with the other types 113 unlocks and 112 locks. Copying a
    // number from one branch to the other would reverse the action.
    if (status & 2) {
      storeReg(29, status & ~2);
      b->SendWriteCmd2(113, 1);
    }
  }
}

// ---- slider rows -------------------------------------------------------------------------------
// Every phase stores and redraws; only the lift of the finger writes to the vehicle.

namespace {
// Selects a matching pair: how the page is redrawn and which command carries the value. Keeping
// both under one choice stops a row from redrawing one way and sending another.
enum class Write { First, Second, HB };

// Shared body of the rows that use main registers. The caller has already converted the percent
// into the register value; refreshKind matters for Write::Second alone, so the other rows pass 0.
void sliderToMain(Ref* sender, Phase phase, int reg, int value, int refreshKind, Write write) {
  const short v = static_cast<short>(value);
  storeReg(reg, v);
  UserInterface* u = ui();
  switch (write) {
    case Write::First: u->RefreshSetting(reg); break;
    case Write::Second: u->RefreshSetting2(reg, refreshKind); break;
    case Write::HB: u->RefreshSetting4(reg); break;
  }
  (void)sender;
  // A drag produces many moved phases, and sending each would flood the link. A cancelled touch
  // also stops here: its last value stays stored and shown but is not sent.
  if (!ended(phase)) return;
  Bluetooth* b = bt();
  if (b == nullptr) return;
  switch (write) {
    case Write::First: b->SendWriteCmd(reg, v); break;
    case Write::Second: b->SendWriteCmd2(reg, v); break;
    case Write::HB: b->SendWriteCmd_HB(reg, v); break;
  }
}
}  // namespace

// Each percent step is worth 1000 above a base of 10000, so percent 5 stores 15000. The result has
// to fit a short, which holds up to percent 22 (32000).
void TriggerLogic::onTouchNorSpeed(Ref* s, Phase p) { sliderToMain(s, p, 115, sliderPercent(s) * 1000 + 10000, 0, Write::First); }
void TriggerLogic::onTouchTrainSpeed(Ref* s, Phase p) { sliderToMain(s, p, 116, sliderPercent(s) * 1000 + 4000, 0, Write::First); }
// The shift by one keeps 0 out of the register: percent 0 stores 1 and percent 99 stores 100, just
// below the 101 that stands for automatic.
void TriggerLogic::onTouchTurnScale(Ref* s, Phase p) { sliderToMain(s, p, 161, sliderPercent(s) + 1, 0, Write::First); }
void TriggerLogic::onTouchTurnScale2(Ref* s, Phase p) { sliderToMain(s, p, 161, sliderPercent(s) + 1, 4, Write::Second); }
void TriggerLogic::onTouchRidingScale(Ref* s, Phase p) { sliderToMain(s, p, 162, sliderPercent(s) + 1, 4, Write::Second); }
// The slider has no negative side, so its zero point lies at percent 200: 150 stores -50 and 250
// stores 50. onTouchRidingBalance does the same around 500.
void TriggerLogic::onTouchPowerBalance(Ref* s, Phase p) { sliderToMain(s, p, 163, sliderPercent(s) - 200, 4, Write::Second); }
void TriggerLogic::onTouchRidingBalance(Ref* s, Phase p) { sliderToMain(s, p, 252, sliderPercent(s) - 500, 4, Write::Second); }
void TriggerLogic::onTouchMaxSpeed(Ref* s, Phase p) { sliderToMain(s, p, 125, sliderPercent(s) * 1000 + 2000, 4, Write::Second); }
void TriggerLogic::onTouchSetSound(Ref* s, Phase p) { sliderToMain(s, p, 164, sliderPercent(s) + 100, 4, Write::Second); }

// Follows the same store, redraw, send-on-lift pattern as sliderToMain, but through the XieKong
// calls, which that helper has no case for. Percent 50 gives 550.
void TriggerLogic::onTouchSetFollow1(Ref* s, Phase p) {
  const short v = static_cast<short>(sliderPercent(s) + 500);
  if (Bluetooth* b = bt()) b->setMapDataXieKong(160, v);
  ui()->RefreshSetting2(160, 8);
  if (ended(p))
    if (Bluetooth* b = bt()) b->SendWriteCmdToXieKong(160, v);
}

void TriggerLogic::onTouchSetFollow2(Ref* s, Phase p) {
  const short v = static_cast<short>(sliderPercent(s) + 4000);
  if (Bluetooth* b = bt()) b->setMapDataXieKong(161, v);
  ui()->RefreshSetting2(161, 8);
  if (ended(p))
    if (Bluetooth* b = bt()) b->SendWriteCmdToXieKong(161, v);
}

void TriggerLogic::onTouchSetFollow3(Ref*, Phase) {
  // The base-station board (area and write command) is not part of our link: no model that
  // identification yields shows the follow page, so this row has nothing to reach.
}

void TriggerLogic::onTouchLimitSpeed1(Ref* s, Phase p) {
  // Register 126 decides which of the two limit rows is live: 0 for this one, 1 for
  // onTouchLimitSpeed2. Dragging the other row stores, redraws and sends nothing.
  if (mainReg(126) != 0) return;
  // The slider starts at 10 km/h, so percent 10 means 20 km/h. The offset is added before the
  // conversion, because limitSpeedValue expects a full speed.
  sliderToMain(s, p, 240, limitSpeedValue(sliderPercent(s) + 10), 0, Write::HB);
}

void TriggerLogic::onTouchLimitSpeed2(Ref* s, Phase p) {
  if (mainReg(126) != 1) return;
  sliderToMain(s, p, 241, limitSpeedValue(sliderPercent(s) + 10), 0, Write::HB);
}

void TriggerLogic::onTouchLimitSpeed3(Ref* s, Phase p) {
  if (!ui()->IsScooterIII()) return;
  // This row skips limitSpeedValue and stores thousandths instead: percent 15 gives (15 + 5) *
  // 1000 = 20000.
  sliderToMain(s, p, 243, (sliderPercent(s) + 5) * 1000, 0, Write::HB);
}

void TriggerLogic::onTouchTrainSpeed2(Ref* s, Phase p) { ui()->onTouchTrainSpeed2(s, static_cast<int>(p)); }

// ---- other touch names -------------------------------------------------------------------------

void TriggerLogic::onTouch(Ref*, Phase) {}

void TriggerLogic::onTouchswitchBLE(Ref*, Phase p) {
  if (ended(p)) ui()->ExitScanBLEMode(false);
}

// These four switches use the first command set. Registers 163 and 164 also belong to
// onTouchPowerBalance and onTouchSetSound, which put slider values in the same stored registers
// through the second set.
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
  // Leaving automatic does not bring back an earlier manual value: 40 becomes 101, and the next
  // press gives 100.
  const int v = toggledAuto(161);
  storeReg(161, v);
  ui()->RefreshSetting(161);
  if (Bluetooth* b = bt()) b->SendWriteCmd(161, static_cast<short>(v));
}

// Same register and same toggle as onTouchAutoTurnScale, but redrawn and sent through the second
// command set, matching onTouchTurnScale2.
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
  // The page is closed before the address is looked up, so it goes away even when there is no
  // address to open.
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
    // The lift sets a fixed 0.85, not 1, so the widget must be laid out at 0.85 to return to its
    // size before the press. The name is saved even if the sender is not a node.
    if (node) node->setScale(0.85f);
    ui()->onTouchSaveName();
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
    // Only the appType 0 branch asks for fresh data after the command; the other branch sends the
    // write alone.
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

// Here the whole of register 127 is the lock state, 0 or 1, unlike onClickLock, which works on a
// single bit of a shared status register.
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
    // "BleDevice_" is ten characters long, so "BleDevice_3" has its digit at index 10 and selects
    // entry 3. One digit is read, which limits the entries to 0 through 9.
    const int entry = name[10] - '0';
    Bluetooth* b = bt();
    const std::string device = b ? b->ConnectBLE(entry) : std::string();
    // An empty name from ConnectBLE leaves the remembered device as it was.
    if (!device.empty()) u->SetLastConnDeviceName(device);
  }
  // Scan mode ends for every press, including one on a widget whose name does not match a row.
  u->ExitScanBLEMode(true);
}

void TriggerLogic::onClickLimit(Ref* s) { ui()->onClickLimit(s); }

void TriggerLogic::onClickgetCorrect(Ref*) {
  const unsigned char byteCount = 32;
  // The frame call takes its data by address, which is why the count sits in a named variable.
  if (Bluetooth* b = bt()) b->SendFramePack(4, 1, 1, 30, &byteCount);
}

void TriggerLogic::onClickCarIon(Ref*) { ui()->EnterDetailedInfo(); }
void TriggerLogic::onClickSet(Ref*) { ui()->EnterSetPage(); }
void TriggerLogic::onClickbackMainPage(Ref*) { ui()->BackToMainPage(); }
void TriggerLogic::onClickBackInfoPage(Ref*) { ui()->BackToInfoPage(); }

// Calibration is offered only while the lock bit is set. Otherwise the lock page opens first, and
// its onClickNoteLock locks the vehicle and continues to the calibration page.
void TriggerLogic::onClickCalibration(Ref*) {
  if (mainReg(178) & 2) ui()->setCalibrationPage(true);
  else ui()->setNodeLockPage(true);
}

void TriggerLogic::onClickCalibration2(Ref*) {
  if (mainReg(29) & 2) ui()->setCalibrationPage2(true);
  else ui()->setNodeLockPage2(true);
}

// With appType 3 the reset goes to its own routine at once. For the others ToReset(true) leads to
// onClickCalibrationYES3, which resets, or onClickCalibrationNO3, which calls ToReset(false).
void TriggerLogic::onClickCalibration3(Ref*) {
  if (ui()->appType() == 3) ui()->ToReset_HB();
  else ui()->ToReset(true);
}

void TriggerLogic::onClickNoteLock(Ref*) {
  UserInterface* u = ui();
  u->setNodeLockPage(false);
  // The bit is set rather than toggled, so a vehicle that is already locked stays locked. This
  // must come before the calibration page opens, since calibration expects the lock.
  storeReg(178, mainReg(178) | 2);
  if (Bluetooth* b = bt()) {
    b->SendWriteCmd(113, 1);
    b->SendReadCmdWithAddr(178, 2);
  }
  u->setCalibrationPage(true);
}

// Counterpart of onClickNoteLock for register 29 and the second command set, where 112 is the
// locking register.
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
  // The wait runs as an action on the pressed widget, so no timer or flag is needed in
  // TriggerLogic. A sender that is not a node has been turned away above and gets no unlock.
  node->runAction(Sequence::create(DelayTime::create(kUnlockDelay),
                                   CallFuncN::create([logic](Node* n) { logic->setOpenLock(n); })));
}
}  // namespace

void TriggerLogic::onClickCalibrationYES(Ref* sender) {
  // Writing 1 to register 118 starts the calibration; the second command set uses 117 for this.
  // setOpenLock later picks its registers by appType, not by which of the two buttons was pressed.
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
  // Flips bit 0 alone and keeps the rest of the register: 6 becomes 7 and 7 becomes 6. The image
  // below is therefore chosen from that bit, not from the whole value.
  const int v = mainReg(242) ^ 1;
  storeReg(242, v);
  if (Bluetooth* b = bt()) b->SendWriteCmd_HB(242, static_cast<short>(v));
  setButtonImages(sender, (v & 1) ? "trigger/lightButton4_On.png" : "trigger/lightButton4_Off.png");
  u->PauseUpdateButton();
}

void TriggerLogic::onClickSetLightMode(Ref*) { ui()->ToSetLightModePage(); }
void TriggerLogic::onClickHideSwitchLightModePage(Ref*) { ui()->HideSetLightModePage(); }
void TriggerLogic::onClickSwitchLightMode(Ref*) { ui()->SwitchLightMode(); }
// The number comes from the colour field of the matching SetColor row, bound in at look-up.
void TriggerLogic::SetLightColor(Ref*, int n) { ui()->SetLightColor(n); }
void TriggerLogic::onClickToBlackBoxPage(Ref*) { ui()->ToBlackBoxPage(); }
void TriggerLogic::onClickSecurityGuide(Ref*) { ui()->EnterSecurityGuidePage(); }

void TriggerLogic::onClickTestSendMsg(Ref*) {
  if (Bluetooth* b = bt()) b->TestSendMsg();
}

void TriggerLogic::onClickChooseBatterCapacity(Ref*) { ui()->ShowSetBatterCapacityPage(); }
// The names cross over here: this button confirms the choice by calling the interface's
// onClickChooseBatterCapacity, whereas the handler of that name in this class only opens the page.
void TriggerLogic::onClickSetBatterKind(Ref*) { ui()->onClickChooseBatterCapacity(); }
void TriggerLogic::onClickNotSetBatterKind(Ref*) { ui()->HideSetBatterCapacityPage(); }
void TriggerLogic::onClickNLHSQD(Ref*) { ui()->onClickNLHSQD(); }
void TriggerLogic::onClickDriveType(Ref*) { ui()->onClickDriveType(); }
void TriggerLogic::onClickDriveType2(Ref* s) { ui()->onClickDriveType(s); }
void TriggerLogic::onClickSetDriveTypeOK(Ref*) { ui()->onClickSetDriveTypeOK(); }
void TriggerLogic::onClickSetDriveTypeCancel(Ref*) { ui()->onClickSetDriveTypeCancel(); }
void TriggerLogic::onClickChooseCurMode(Ref*) { ui()->onClickChooseCurMode(); }
void TriggerLogic::onClickChangeLYMode(Ref*) { ui()->onClickChangeLYMode(); }

// The page is shown by moving it to the origin, and onClickBackToSetPage moves it away to (-2000,
// 2000). Its visibility flag is left alone, and a scene without the page is tolerated.
void TriggerLogic::onClickIntoSetFollowPage(Ref*) {
  if (engine::Node* page = ui()->_setting2.setFollowPage) page->setPosition(0, 0);
}

void TriggerLogic::onClickBackToSetPage(Ref*) {
  if (engine::Node* page = ui()->_setting2.setFollowPage) page->setPosition(-2000, 2000);
}

void TriggerLogic::onTouchHideUpdate(Ref*) { ui()->ShowUpdateTip(false); }

void TriggerLogic::onEvent(Ref*, int) {}
