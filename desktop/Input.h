// Input: SDL events as the engine's touches and keys. Mouse press, drag and release are touch
// began, moved and ended at the design point under the pointer; Escape and Backspace are the back
// key; digit keys (main row and keypad) are digits; closing the window asks to quit.
#pragma once

#include <SDL.h>

#include <optional>

#include "engine/Event.h"
#include "engine/Types.h"

namespace desktop {

// Window pixel (top-left origin, y down) -> design point (bottom-left origin, y up), for a window
// of windowW x windowH showing the design surface letterboxed, as the renderer draws it
// (render/Viewport.h). A point in a bar lies outside the design and touches nothing.
engine::Vec2 windowToDesign(float x, float y, int windowW, int windowH);
// The inverse, for the driver and tests.
engine::Vec2 designToWindow(const engine::Vec2& design, int windowW, int windowH);

// The engine key for an SDL key, or nothing for keys the app does not know.
std::optional<engine::KeyCode> keyCodeFor(SDL_Keycode key);

// Feeds SDL events to the director, keeping whether the left button is down.
class InputTranslator {
 public:
  // Returns false when the event asks the app to end (window closed).
  bool handle(const SDL_Event& e, int windowW, int windowH);
  bool mouseDown() const { return mouseDown_; }

 private:
  bool mouseDown_ = false;
};

}  // namespace desktop
