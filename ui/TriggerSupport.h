// Helpers shared by the callback handlers of TriggerLogic (the binding, the slider rows, the
// touch toggles and the click handlers). Internal to ui/: only the TriggerLogic sources include it.
#pragma once

#include "engine/ui/Button.h"
#include "engine/ui/Slider.h"
#include "link/Bluetooth.h"
#include "ui/TriggerLogic.h"
#include "ui/UserInterface.h"

namespace trigger {
using engine::Ref;
using Phase = TriggerLogic::Phase;

inline UserInterface* ui() { return UserInterface::getInstance(); }
inline Bluetooth* bt() { return Bluetooth::getInstance(); }

inline int mainReg(int r) {
  Bluetooth* b = bt();
  return b ? b->getMapData(r) : 0;
}
inline void storeReg(int r, int v) {
  if (Bluetooth* b = bt()) b->setMapData(r, static_cast<short>(v));
}

inline int sliderPercent(Ref* sender) {
  auto* s = dynamic_cast<engine::ui::Slider*>(sender);
  return s ? s->getPercent() : 0;
}

inline void setButtonImages(Ref* sender, const char* image) {
  if (auto* b = dynamic_cast<engine::ui::Button*>(sender)) b->loadTextures(image, image, "");
}

// Wheel factor of the family-3 model code (low byte of register 29).
inline double wheelFactor(int modelCode) {
  if (modelCode == 14) return 0.032193;
  if ((modelCode & 0xEF) == 33) return 0.0379665;
  if (modelCode == 32 || modelCode == 4) return 0.0348597;
  return 0.0396914;
}

inline bool began(Phase p) { return p == Phase::BEGAN; }
inline bool ended(Phase p) { return p == Phase::ENDED; }
}  // namespace trigger
