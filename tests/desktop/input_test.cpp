// SDL input as the engine's touches and keys.
#include <gtest/gtest.h>

#include <vector>

#include "desktop/Input.h"
#include "engine/Director.h"
#include "engine/Layer.h"
#include "engine/Scene.h"

namespace {

using engine::KeyCode;

// The window shows the design letterboxed: a window of the design's shape maps corner to corner,
// any other keeps the proportions, and a click lands on what is drawn under it.
TEST(InputMapping, WindowPointsAreDesignPointsWithYUpThroughTheLetterbox) {
  struct Case {
    int w, h;
    float x, y;
    float dx, dy;
  } cases[] = {
      {640, 1136, 0, 1136, 0, 0},        // the design's shape: bottom left
      {640, 1136, 640, 0, 640, 1136},    // top right
      {320, 568, 160, 284, 320, 568},    // half size: centre
      {320, 568, 80, 426, 160, 284},
      {1136, 1136, 248, 1136, 0, 0},     // square: the design starts after a 248-pixel bar
      {1136, 1136, 568, 568, 320, 568},  // and its centre is the window's
      {1136, 1136, 100, 568, -148, 568}, // in the left bar: outside the design
      {640, 1400, 320, 132, 320, 1136},  // tall: the top of the design below a 132-pixel bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const engine::Vec2 d = desktop::windowToDesign(c.x, c.y, c.w, c.h);
    EXPECT_NEAR(d.x, c.dx, 0.01) << c.x << "," << c.y;
    EXPECT_NEAR(d.y, c.dy, 0.01) << c.x << "," << c.y;
    const engine::Vec2 back = desktop::designToWindow(d, c.w, c.h);
    EXPECT_NEAR(back.x, c.x, 0.01);
    EXPECT_NEAR(back.y, c.y, 0.01);
  }
  // A round thing stays round: equal design distances are equal window distances both ways.
  const engine::Vec2 o = desktop::designToWindow({320, 568}, 1080, 2400);
  const engine::Vec2 r = desktop::designToWindow({420, 568}, 1080, 2400);
  const engine::Vec2 u = desktop::designToWindow({320, 668}, 1080, 2400);
  EXPECT_NEAR(r.x - o.x, o.y - u.y, 0.01);
}

TEST(InputMapping, KeysTheAppKnows) {
  struct Case {
    SDL_Keycode sdl;
    KeyCode key;
  } cases[] = {
      {SDLK_ESCAPE, KeyCode::KEY_BACK}, {SDLK_BACKSPACE, KeyCode::KEY_BACK}, {SDLK_AC_BACK, KeyCode::KEY_BACK},
      {SDLK_0, KeyCode::KEY_0},         {SDLK_9, KeyCode::KEY_9},            {SDLK_KP_5, KeyCode::KEY_5},
      {SDLK_a, KeyCode::KEY_A},         {SDLK_RETURN, KeyCode::KEY_ENTER},   {SDLK_LEFT, KeyCode::KEY_LEFT_ARROW},
  };
  for (const Case& c : cases) {
    auto k = desktop::keyCodeFor(c.sdl);
    ASSERT_TRUE(k.has_value()) << SDL_GetKeyName(c.sdl);
    EXPECT_EQ(*k, c.key) << SDL_GetKeyName(c.sdl);
  }
  EXPECT_FALSE(desktop::keyCodeFor(SDLK_F5).has_value());
}

// A layer that records what reaches it.
struct Recorder {
  std::vector<std::string> seen;
  engine::Layer* layer = nullptr;
};

class InputTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Director::getInstance()->resetForTests();
    auto* scene = engine::Scene::create();
    rec_.layer = engine::Layer::create();
    scene->addChild(rec_.layer);
    auto* touch = engine::EventListenerTouchOneByOne::create();
    touch->onTouchBegan = [this](engine::Touch* t, engine::Event*) {
      rec_.seen.push_back("began " + pt(t->getLocation()));
      return true;
    };
    touch->onTouchMoved = [this](engine::Touch* t, engine::Event*) { rec_.seen.push_back("moved " + pt(t->getLocation())); };
    touch->onTouchEnded = [this](engine::Touch* t, engine::Event*) { rec_.seen.push_back("ended " + pt(t->getLocation())); };
    auto* keys = engine::EventListenerKeyboard::create();
    keys->onKeyReleased = [this](KeyCode k, engine::Event*) { rec_.seen.push_back("key " + std::to_string(int(k))); };
    auto* d = engine::Director::getInstance()->getEventDispatcher();
    d->addEventListenerWithSceneGraphPriority(touch, rec_.layer);
    d->addEventListenerWithSceneGraphPriority(keys, rec_.layer);
    engine::Director::getInstance()->runWithScene(scene);
  }
  void TearDown() override { engine::Director::getInstance()->resetForTests(); }
  static std::string pt(engine::Vec2 p) {
    return std::to_string(int(std::lround(p.x))) + "," + std::to_string(int(std::lround(p.y)));
  }
  static SDL_Event mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = x, e.motion.y = y;
    } else {
      e.button.button = SDL_BUTTON_LEFT, e.button.x = x, e.button.y = y;
    }
    return e;
  }
  static SDL_Event key(Uint32 type, SDL_Keycode k) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = k;
    return e;
  }
  Recorder rec_;
  desktop::InputTranslator input_;
};

TEST_F(InputTranslatorTest, PressDragReleaseAreOneTouchInDesignPoints) {
  EXPECT_TRUE(input_.handle(mouse(SDL_MOUSEMOTION, 10, 10), 540, 960));  // hover: no touch
  EXPECT_TRUE(input_.handle(mouse(SDL_MOUSEBUTTONDOWN, 270, 480), 540, 960));
  EXPECT_TRUE(input_.handle(mouse(SDL_MOUSEMOTION, 135, 480), 540, 960));
  EXPECT_TRUE(input_.handle(mouse(SDL_MOUSEBUTTONUP, 135, 720), 540, 960));
  EXPECT_TRUE(input_.handle(mouse(SDL_MOUSEMOTION, 300, 300), 540, 960));  // after release: nothing
  EXPECT_EQ(rec_.seen, (std::vector<std::string>{"began 320,568", "moved 160,568", "ended 160,284"}));
}

TEST_F(InputTranslatorTest, EscapeAndBackspaceAreBackAndClosingQuits) {
  input_.handle(key(SDL_KEYUP, SDLK_ESCAPE), 540, 960);
  input_.handle(key(SDL_KEYUP, SDLK_BACKSPACE), 540, 960);
  input_.handle(key(SDL_KEYUP, SDLK_3), 540, 960);
  input_.handle(key(SDL_KEYUP, SDLK_F5), 540, 960);
  const std::string back = "key " + std::to_string(int(KeyCode::KEY_BACK));
  EXPECT_EQ(rec_.seen, (std::vector<std::string>{back, back, "key " + std::to_string(int(KeyCode::KEY_3))}));
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  EXPECT_FALSE(input_.handle(quit, 540, 960));
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  EXPECT_FALSE(input_.handle(close, 540, 960));
}

}  // namespace
