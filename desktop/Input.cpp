/*
 * Maps between window pixels and design points through a letterbox viewport built afresh for each
 * call, and turns SDL events into calls on the engine's director. The event handler converts a
 * mouse position with the window size passed beside the event and dispatches it as a touch. Keys
 * go through a lookup first and are dropped when it has no entry. The held button is remembered
 * from one call to the next, so events must arrive in the order SDL delivers them.
 */
#include "desktop/Input.h"

#include "engine/Director.h"
#include "render/Viewport.h"

namespace desktop {

using engine::KeyCode;

render::Viewport windowViewport(int windowW, int windowH) {
  render::Viewport v;
  v.setFit(render::Fit::Letterbox);
  v.setOutputSize(windowW, windowH);
  return v;
}

engine::Vec2 windowToDesign(float x, float y, int windowW, int windowH) {
  // A window with no area has no scale to invert, so a default Vec2 is returned before a viewport
  // is built.
  if (windowW <= 0 || windowH <= 0) return {};
  return windowViewport(windowW, windowH).outputToDesign({x, y});
}

engine::Vec2 designToWindow(const engine::Vec2& d, int windowW, int windowH) {
  return windowViewport(windowW, windowH).designToOutput().apply(d);
}

std::optional<KeyCode> keyCodeFor(SDL_Keycode key) {
  // This and the letters below rely on both enumerations being consecutive: SDLK_c is 2 past
  // SDLK_a and so becomes KEY_A + 2.
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_0) + (key - SDLK_0));
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<KeyCode>(static_cast<int>(KeyCode::KEY_A) + (key - SDLK_a));
  switch (key) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE:
    case SDLK_AC_BACK: return KeyCode::KEY_BACK;
    case SDLK_KP_0: return KeyCode::KEY_0;
    case SDLK_KP_1: return KeyCode::KEY_1;
    case SDLK_KP_2: return KeyCode::KEY_2;
    case SDLK_KP_3: return KeyCode::KEY_3;
    case SDLK_KP_4: return KeyCode::KEY_4;
    case SDLK_KP_5: return KeyCode::KEY_5;
    case SDLK_KP_6: return KeyCode::KEY_6;
    case SDLK_KP_7: return KeyCode::KEY_7;
    case SDLK_KP_8: return KeyCode::KEY_8;
    case SDLK_KP_9: return KeyCode::KEY_9;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return KeyCode::KEY_ENTER;
    case SDLK_SPACE: return KeyCode::KEY_SPACE;
    case SDLK_TAB: return KeyCode::KEY_TAB;
    case SDLK_LEFT: return KeyCode::KEY_LEFT_ARROW;
    case SDLK_RIGHT: return KeyCode::KEY_RIGHT_ARROW;
    case SDLK_UP: return KeyCode::KEY_UP_ARROW;
    case SDLK_DOWN: return KeyCode::KEY_DOWN_ARROW;
    case SDLK_MENU: return KeyCode::KEY_MENU;
    default: return std::nullopt;
  }
}

bool InputTranslator::handle(const SDL_Event& e, int windowW, int windowH) {
  engine::Director* d = engine::Director::getInstance();
  switch (e.type) {
    case SDL_QUIT: return false;
    case SDL_WINDOWEVENT:
      // Only a close request ends the app; resize, focus and other window events keep it running.
      return e.window.event != SDL_WINDOWEVENT_CLOSE;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT) {
        mouseDown_ = true;
        d->dispatchTouchBegan(windowToDesign(float(e.button.x), float(e.button.y), windowW, windowH));
      }
      return true;
    case SDL_MOUSEMOTION:
      // Hovering has no touch equivalent, so motion counts only during a drag.
      if (mouseDown_) d->dispatchTouchMoved(windowToDesign(float(e.motion.x), float(e.motion.y), windowW, windowH));
      return true;
    case SDL_MOUSEBUTTONUP:
      // A release without a press seen here is ignored, so an ended touch has a began before it.
      if (e.button.button == SDL_BUTTON_LEFT && mouseDown_) {
        mouseDown_ = false;
        d->dispatchTouchEnded(windowToDesign(float(e.button.x), float(e.button.y), windowW, windowH));
      }
      return true;
    case SDL_KEYDOWN:
      // SDL repeats key-down while a key is held; dropping the repeats gives one press per hold.
      if (!e.key.repeat) {
        if (auto k = keyCodeFor(e.key.keysym.sym)) d->dispatchKeyPressed(*k);
      }
      return true;
    case SDL_KEYUP:
      if (auto k = keyCodeFor(e.key.keysym.sym)) d->dispatchKeyReleased(*k);
      return true;
    default: return true;
  }
}

}  // namespace desktop
