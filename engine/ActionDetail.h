// What the action sources share (Action.cpp, ActionComposite.cpp, ActionIntervals.cpp,
// ActionInstant.cpp); not part of the engine's interface.
#pragma once

namespace engine::actiondetail {

// See the contract of Action.h: frame times summed in float fall a hair short of the duration they
// add up to.
constexpr double kTimeEpsilon = 1e-6;

template <typename T>
T* autoreleased(T* obj) {
  obj->autorelease();
  return obj;
}

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

}  // namespace engine::actiondetail
