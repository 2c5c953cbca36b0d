// The real window (run under xvfb-run by ctest), drawn through the SDL renderer and through the
// GL ES renderer: a tap made of SDL mouse events reaches a button, whose click turns the page, and
// the window shows the new page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "desktop/Input.h"
#include "desktop/Renderer.h"
#include "desktop/Window.h"
#include "desktop/WindowFrames.h"
#include "engine/Director.h"
#include "engine/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PageView.h"
#include "support/TwoPages.h"

namespace {

bool xvfbRunInstalled() {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "");
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (std::filesystem::exists(std::filesystem::path(dir) / "xvfb-run")) return true;
  }
  return false;
}

SDL_Event mouseButton(Uint32 type, SDL_Window* w, const engine::Vec2& windowPoint) {
  SDL_Event e{};
  e.type = type;
  e.button.windowID = SDL_GetWindowID(w);
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<int>(windowPoint.x);
  e.button.y = static_cast<int>(windowPoint.y);
  return e;
}

class WindowTest : public ::testing::TestWithParam<desktop::Window::Drawing> {
 protected:
  void SetUp() override {
    if (!window_.open(540, 960, GetParam())) {
      if (!xvfbRunInstalled()) GTEST_SKIP() << "no display and no xvfb-run";
      FAIL() << "the window did not open although xvfb-run is installed";
    }
    // The display of xvfb has GL ES through Mesa: a window asked for it must get it.
    if (GetParam() == desktop::Window::Drawing::Gles) {
      ASSERT_TRUE(window_.gles()) << "no GL ES context";
    }
    engine::Director::getInstance()->resetForTests();
  }
  void TearDown() override { engine::Director::getInstance()->resetForTests(); }

  void frame(desktop::WindowFrames& r) {
    engine::Director::getInstance()->mainLoop(1.0f / 60);
    r.renderRunningScene();
  }

  desktop::Window window_;
};

TEST_P(WindowTest, TitleAndSizeAreTheDesktopConstants) {
  EXPECT_STREQ(SDL_GetWindowTitle(window_.window()), "RideDeck");
  int w = 0, h = 0;
  window_.size(&w, &h);
  EXPECT_EQ(w, 540);
  EXPECT_EQ(h, 960);
}

TEST_P(WindowTest, MouseTapOnAButtonTurnsThePage) {
  int clicks = 0;
  engine::ui::PageView* pages = desktoptest::runTwoPages(&clicks);

  desktop::WindowFrames renderer(window_);
  EXPECT_EQ(renderer.gles(), GetParam() == desktop::Window::Drawing::Gles);
  frame(renderer);
  window_.present();

  const engine::Vec2 at = desktop::designToWindow({320, 568}, 540, 960);
  SDL_Event down = mouseButton(SDL_MOUSEBUTTONDOWN, window_.window(), at);
  SDL_Event up = mouseButton(SDL_MOUSEBUTTONUP, window_.window(), at);
  ASSERT_EQ(SDL_PushEvent(&down), 1);
  ASSERT_TRUE(window_.pumpEvents());
  frame(renderer);
  ASSERT_EQ(SDL_PushEvent(&up), 1);
  ASSERT_TRUE(window_.pumpEvents());
  frame(renderer);

  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(pages->getCurrentPageIndex(), 1);

  // What the window shows now: the red second page, read back from the window's renderer.
  int ow = 0, oh = 0;
  const std::vector<uint8_t> px = renderer.readPixels(&ow, &oh);
  ASSERT_EQ(px.size(), size_t(ow) * oh * 4);
  const uint8_t* rgba = &px[(size_t(oh / 4) * ow + ow / 2) * 4];
  EXPECT_GT(rgba[0], 200);
  EXPECT_LT(rgba[2], 50);
  window_.present();

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(window_.pumpEvents()) << "closing the window ends the app";
}

INSTANTIATE_TEST_SUITE_P(BothRenderers, WindowTest,
                         ::testing::Values(desktop::Window::Drawing::Sdl, desktop::Window::Drawing::Gles),
                         [](const ::testing::TestParamInfo<desktop::Window::Drawing>& info) {
                           return std::string(info.param == desktop::Window::Drawing::Gles ? "gles" : "sdl");
                         });

}  // namespace
