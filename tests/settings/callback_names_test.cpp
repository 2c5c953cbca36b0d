// Every callback name a scene widget can carry is bound, and only in the look-up of its own
// handler kind (touch, click or event). The behaviour behind the names is tested with each control.
#include "settings/SettingsFixture.h"
#include "ui/TriggerLogic.h"

namespace {
using namespace settingstest;

// One value for each of the three look-ups of TriggerLogic. A widget asks the look-up that fits
// its kind of handler, so a name bound in the wrong one would leave the control dead even though
// the name exists.
enum class Kind { Touch, Click, Event };

// Pairs a name with the one look-up that must know it; the other two must return an empty handler.
struct Name {
  const char* name;
  Kind kind;
};

// The kind states where a name is bound and can't be derived from its spelling:
// "onTouchHideUpdate" is a click name, and the SetColor names have no prefix at all. The string
// itself is the key, so odd spellings and the capital in "OnTouchToStep1" have to stay as they
// are. A new callback needs a row here, or nothing in this table test covers it.
const Name kNames[] = {
    // slider rows
    {"onTouchNorSpeed", Kind::Touch}, {"onTouchTrainSpeed", Kind::Touch}, {"onTouchTurnScale", Kind::Touch},
    {"onTouchTurnScale2", Kind::Touch}, {"onTouchRidingScale", Kind::Touch}, {"onTouchPowerBalance", Kind::Touch},
    {"onTouchRidingBalance", Kind::Touch}, {"onTouchMaxSpeed", Kind::Touch}, {"onTouchSetSound", Kind::Touch},
    {"onTouchSetFollow1", Kind::Touch}, {"onTouchSetFollow2", Kind::Touch}, {"onTouchSetFollow3", Kind::Touch},
    {"onTouchLimitSpeed1", Kind::Touch}, {"onTouchLimitSpeed2", Kind::Touch}, {"onTouchLimitSpeed3", Kind::Touch},
    {"onTouchTrainSpeed2", Kind::Touch},
    // other touch names
    {"onTouch", Kind::Touch}, {"onTouchswitchBLE", Kind::Touch}, {"onTouchBlackWarning", Kind::Touch},
    {"onTouchSingleLow", Kind::Touch}, {"onTouchBigBettery", Kind::Touch}, {"onTouchGetOffWait", Kind::Touch},
    {"onTouchAutoTurnScale", Kind::Touch}, {"onTouchAutoTurnScale2", Kind::Touch},
    {"onTouchRidingAutoScale", Kind::Touch}, {"onTouchMetricInch", Kind::Touch}, {"onTouchMetricInch2", Kind::Touch},
    {"onTouchSetModeKDC", Kind::Touch}, {"onTouchMNDSDD", Kind::Touch}, {"onTouchDSXH", Kind::Touch},
    {"onTouchDSXH2", Kind::Touch}, {"onTouchLQD", Kind::Touch}, {"onTouchFWD", Kind::Touch},
    {"onTouchLockShutDown", Kind::Touch}, {"onTouchLockWarn", Kind::Touch}, {"onTouchBackTooFastAlarm", Kind::Touch},
    {"onTouchHeadlightsSwitch", Kind::Touch}, {"onTouchBrakeLightSwitch", Kind::Touch},
    {"onTouchHubLightSwitch", Kind::Touch}, {"onTouchCarLightSwitch", Kind::Touch}, {"onTouchToUpdate", Kind::Touch},
    {"OnTouchBackToInfoPage", Kind::Touch}, {"OnTouchToStep1", Kind::Touch}, {"OnTouchToStep4", Kind::Touch},
    {"onTouchToUpdateAPP", Kind::Touch}, {"onTouchHideUpdateAPP", Kind::Touch}, {"onTouchCaculateTime", Kind::Touch},
    {"onTouchSaveName", Kind::Touch},
    // click names
    {"onClickLock", Kind::Click}, {"onClickLock4", Kind::Click}, {"onClickBLE", Kind::Click},
    {"onClickSwitchBLE", Kind::Click}, {"onClickLimit", Kind::Click}, {"onClickgetCorrect", Kind::Click},
    {"onClickCarIon", Kind::Click}, {"onClickSet", Kind::Click}, {"onClickbackMainPage", Kind::Click},
    {"onClickBackInfoPage", Kind::Click}, {"onClickCalibration", Kind::Click}, {"onClickCalibration2", Kind::Click},
    {"onClickCalibration3", Kind::Click}, {"onClickNoteLock", Kind::Click}, {"onClickNoteLock2", Kind::Click},
    {"onClickCalibrationNO", Kind::Click}, {"onClickCalibrationNO2", Kind::Click},
    {"onClickCalibrationNO3", Kind::Click}, {"onClickCalibrationYES", Kind::Click},
    {"onClickCalibrationYES2", Kind::Click}, {"onClickCalibrationYES3", Kind::Click},
    {"onClickRemoteContral", Kind::Click}, {"onClickSetRemoteControlKey", Kind::Click}, {"onClickTime", Kind::Click},
    {"onClickSetLight", Kind::Click}, {"onClickSetLight4", Kind::Click}, {"onClickSetLightMode", Kind::Click},
    {"onClickHideSwitchLightModePage", Kind::Click}, {"onClickSwitchLightMode", Kind::Click},
    {"SetColor0", Kind::Click}, {"SetColor1", Kind::Click}, {"SetColor2", Kind::Click}, {"SetColor3", Kind::Click},
    {"onClickToBlackBoxPage", Kind::Click}, {"onClickSecurityGuide", Kind::Click}, {"onClickTestSendMsg", Kind::Click},
    {"onClickChooseBatterCapacity", Kind::Click}, {"onClickSetBatterKind", Kind::Click},
    {"onClickSetBatterKind4", Kind::Click}, {"onClickNotSetBatterKind", Kind::Click},
    {"onClickNotSetBatterKind4", Kind::Click}, {"onClickNLHSQD", Kind::Click}, {"onClickDriveType", Kind::Click},
    {"onClickDriveType2", Kind::Click}, {"onClickSetDriveTypeOK", Kind::Click},
    {"onClickSetDriveTypeCancel", Kind::Click}, {"onClickChooseCurMode", Kind::Click},
    {"onClickChangeLYMode", Kind::Click}, {"onClickIntoSetFollowPage", Kind::Click},
    {"onClickBackToSetPage", Kind::Click}, {"onTouchHideUpdate", Kind::Click},
    // event names
    {"onEvent", Kind::Event},
};

class CallbackNames : public SettingsTest {};

TEST_F(CallbackNames, EveryNameIsBoundInItsOwnKindOnly) {
  TriggerLogic* logic = TriggerLogic::create();
  // The test holds its own reference, so the object stays alive until the matching release at the
  // end.
  logic->retain();
  for (const Name& n : kNames) {
    SCOPED_TRACE(n.name);
    // An empty handler converts to false, so each line checks both directions. For "onClickLock"
    // the results must be false, true, false: a missing binding fails in the second line, and a
    // binding in a wrong look-up fails in the first or third. The handlers are not called here, so
    // no state changes between the names.
    EXPECT_EQ(static_cast<bool>(logic->onLocateTouchCallback(n.name)), n.kind == Kind::Touch);
    EXPECT_EQ(static_cast<bool>(logic->onLocateClickCallback(n.name)), n.kind == Kind::Click);
    EXPECT_EQ(static_cast<bool>(logic->onLocateEventCallback(n.name)), n.kind == Kind::Event);
  }
  logic->release();
}

// The colour buttons carry their light number in the binding.
TEST_F(CallbackNames, ColourButtonsSelectTheirLight) {
  TriggerLogic* logic = TriggerLogic::create();
  logic->retain();
  // The order is mixed so that each number differs from the one before it, and 0 isn't first. A
  // handler that did nothing would leave the earlier number in place and be noticed.
  for (int n : {3, 0, 2, 1}) {
    // Builds the name, for example "SetColor3", and calls the handler it finds straight away. If
    // the four names shared one binding without its own number, they would all select the same
    // light.
    logic->onLocateClickCallback("SetColor" + std::to_string(n))(logic);
    EXPECT_EQ(ui_->_selectedLight, n);
  }
  logic->release();
}

// Names that open settings views reach them (the rest are exercised by the control tests).
TEST_F(CallbackNames, SettingsViewsOpenThroughTheirNames) {
  TriggerLogic* logic = TriggerLogic::create();
  logic->retain();
  // The family decides which page a name leads to: with family 2 "onClickSet" must give page 7,
  // whereas the factory reset of family 1 ends on page 4.
  family(kFamily2);
  logic->onLocateClickCallback("onClickSet")(logic);
  EXPECT_EQ(ui_->currentPage(), 7);
  logic->onLocateClickCallback("onClickSetLight")(logic);
  EXPECT_EQ(ui_->currentPage(), 6);
  ui_->ToPage(8);
  logic->onLocateClickCallback("onClickToBlackBoxPage")(logic);
  // The black box and the guide are checked through their own flags and not through currentPage(),
  // because those flags are what tells that they are open.
  EXPECT_TRUE(ui_->_isBlackBoxShown);
  logic->onLocateClickCallback("onClickSecurityGuide")(logic);
  EXPECT_TRUE(ui_->_isGuideShown);
  family(kFamily1);
  logic->onLocateClickCallback("onClickCalibrationYES3")(logic);
  // The flag is set as soon as the confirmation is handled, so no time has to pass. The spaced
  // writes that follow belong to the factory reset tests and are not awaited here.
  EXPECT_TRUE(ui_->_isResetting);
  logic->release();
}
}  // namespace
