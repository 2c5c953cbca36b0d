// Slider rows of TriggerLogic: every phase stores the value and redraws the row; only the lift of
// the finger writes to the vehicle.
#include "ui/TriggerSupport.h"

using namespace trigger;

namespace {
enum class Write { First, Second, HB };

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

void TriggerLogic::onTouchNorSpeed(Ref* s, Phase p) { sliderToMain(s, p, 115, sliderPercent(s) * 1000 + 10000, 0, Write::First); }
void TriggerLogic::onTouchTrainSpeed(Ref* s, Phase p) { sliderToMain(s, p, 116, sliderPercent(s) * 1000 + 4000, 0, Write::First); }
void TriggerLogic::onTouchTurnScale(Ref* s, Phase p) { sliderToMain(s, p, 161, sliderPercent(s) + 1, 0, Write::First); }
void TriggerLogic::onTouchTurnScale2(Ref* s, Phase p) { sliderToMain(s, p, 161, sliderPercent(s) + 1, 4, Write::Second); }
void TriggerLogic::onTouchRidingScale(Ref* s, Phase p) { sliderToMain(s, p, 162, sliderPercent(s) + 1, 4, Write::Second); }
void TriggerLogic::onTouchPowerBalance(Ref* s, Phase p) { sliderToMain(s, p, 163, sliderPercent(s) - 200, 4, Write::Second); }
void TriggerLogic::onTouchRidingBalance(Ref* s, Phase p) { sliderToMain(s, p, 252, sliderPercent(s) - 500, 4, Write::Second); }
void TriggerLogic::onTouchMaxSpeed(Ref* s, Phase p) { sliderToMain(s, p, 125, sliderPercent(s) * 1000 + 2000, 4, Write::Second); }
void TriggerLogic::onTouchSetSound(Ref* s, Phase p) { sliderToMain(s, p, 164, sliderPercent(s) + 100, 4, Write::Second); }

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
  if (mainReg(126) != 0) return;
  sliderToMain(s, p, 240, limitSpeedValue(sliderPercent(s) + 10), 0, Write::HB);
}

void TriggerLogic::onTouchLimitSpeed2(Ref* s, Phase p) {
  if (mainReg(126) != 1) return;
  sliderToMain(s, p, 241, limitSpeedValue(sliderPercent(s) + 10), 0, Write::HB);
}

void TriggerLogic::onTouchLimitSpeed3(Ref* s, Phase p) {
  if (!ui()->IsScooterIII()) return;
  sliderToMain(s, p, 243, (sliderPercent(s) + 5) * 1000, 0, Write::HB);
}

void TriggerLogic::onTouchTrainSpeed2(Ref* s, Phase p) { ui()->onTouchTrainSpeed2(s, static_cast<int>(p)); }
