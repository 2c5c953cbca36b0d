// Helpers shared by the settings pages, their controls, the factory reset, the lights and the
// black box: register access, row colours, overlay placement, the speed conventions and the timed
// command sequences that run on the link node. Frame thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/Node.h"
#include "engine/Types.h"
#include "link/Bluetooth.h"

class UserInterface;

namespace settings {

// Active and inactive rows.
inline const engine::Color3B kWhite{255, 255, 255};
inline const engine::Color3B kGrey{77, 77, 77};

// Overlay pages are shown at the origin and parked far below the surface.
inline const engine::Vec2 kShown{0, 0};
inline const engine::Vec2 kParked{0, -2000};

constexpr double kMilesPerKm = 0.62136;
constexpr int kAutomatic = 101;  // turning and riding sensitivity: automatic

inline Bluetooth* link() { return Bluetooth::existingInstance(); }

// Main register r as signed 16-bit (0 without a link).
inline int reg(int r) {
  Bluetooth* b = link();
  return b ? b->getMapData(r) : 0;
}
inline int ureg(int r) { return reg(r) & 0xFFFF; }
// Stores v truncated to signed 16 bits.
inline void setReg(int r, int v) {
  if (Bluetooth* b = link()) b->setMapData(r, static_cast<short>(v));
}
// The family-3 model code: low byte of register 29.
inline int modelCode() { return reg(29) & 0xFF; }
// The family-3 firmware class: (reg 26 & 0xFF) >> 4.
inline int firmwareClass() { return (reg(26) & 0xFF) >> 4; }

inline void showIf(engine::Node* n, bool on) {
  if (n) n->setVisible(on);
}
inline void setColour(engine::Node* n, const engine::Color3B& c) {
  if (n) n->setColor(c);
}
inline void place(engine::Node* n, bool show) {
  if (n) n->setPosition(show ? kShown : kParked);
}
// The child at `path` of `parent`, or null.
inline engine::Node* child(engine::Node* parent, const char* path) {
  return parent ? parent->getChildByPath(path) : nullptr;
}

// An active row is white, an inactive one grey; an inactive row also says why in a short line
// under its caption (the rider text `hintKey`), so a darkened row never puzzles. A null row is
// left alone; a null hint only tints.
void setRowActive(engine::Node* row, bool active, const char* hintKey);

// "12 km/h", or "7 mph" of the miles figure (ui/UnitText.h).
std::string speedText(bool metric, int kmh);
// Km/h shown for a family-3 limit-speed register (240, 241): the value itself, or on third-generation
// scooters the wheel figure turned back into km/h, rounded.
int limitSpeedKmh(UserInterface* ui, int value);

// One step of a timed command sequence: a delay or a call.
struct Step {
  float delay = 0;
  std::function<void()> call;
};
inline Step delay(float seconds) { return Step{seconds, nullptr}; }
inline Step call(std::function<void()> fn) { return Step{0, std::move(fn)}; }
// The common steps: each finds the link when it runs, so a sequence outliving the link does nothing.
Step read(int address, int byteCount);   // family 0
Step read2(int address, int byteCount);  // families 1..3
Step write(int address, int value);      // family 0
Step write2(int address, int value);     // families 1, 2
Step writeHB(int address, int value);    // family 3

// Runs the steps as one engine sequence on the link node (`ui` when there is none).
void runTimed(UserInterface* ui, std::initializer_list<Step> steps);

}  // namespace settings
