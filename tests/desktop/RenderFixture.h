// A 640 x 1136 headless frame (one pixel per design unit) and helpers to build node trees and
// read pixels at design points.
#pragma once

#include <gtest/gtest.h>

#include "engine/Director.h"

#include <SDL_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "engine/DrawNode.h"
#include "engine/Node.h"
#include "engine/platform/FileUtils.h"

namespace desktoptest {

constexpr SDL_Color kClear{0, 0, 0, 255};

inline bool near(SDL_Color c, int r, int g, int b, int tol = 8) {
  return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

inline std::string str(SDL_Color c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A square DrawNode of `side` at (x, y) (its bottom-left corner), filled with an opaque colour.
inline engine::DrawNode* square(float x, float y, float side, engine::Color4F fill) {
  auto* d = engine::DrawNode::create();
  d->drawSolidRect({0, 0}, {side, side}, fill);
  d->setPosition(x, y);
  return d;
}

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(frame_.ok());
    renderer_.setClearColor(kClear);
    root_ = engine::Node::create();
    root_->retain();
    dir_ = std::filesystem::temp_directory_path() /
           ("rd_render_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    savedPaths_ = engine::FileUtils::getInstance()->getSearchPaths();
    engine::FileUtils::getInstance()->addSearchPath(dir_.string());
  }
  void TearDown() override {
    root_->release();
    // Nodes made with create() wait in the autorelease pool until a frame ends; no frame runs here.
    engine::Director::getInstance()->resetForTests();
    renderer_.clearCaches();
    engine::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void draw() { renderer_.render(root_); }
  // Pixel at a design point (y up).
  SDL_Color at(float x, float y) const {
    return frame_.pixel(static_cast<int>(x), static_cast<int>(engine_h - 1 - y));
  }

  // Writes a w x h PNG into the search path; the left half `left`, the right half `right`.
  void writePng(const std::string& name, int w, int h, SDL_Color left, SDL_Color right,
                SDL_Color top = {0, 0, 0, 0}) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        SDL_Color c = x < w / 2 ? left : right;
        if (top.a != 0 && y < h / 2) c = top;
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] =
            SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a);
      }
    }
    std::filesystem::create_directories((dir_ / name).parent_path());
    ASSERT_EQ(IMG_SavePNG(s, (dir_ / name).string().c_str()), 0);
    SDL_FreeSurface(s);
  }

  static constexpr int engine_h = 1136;
  desktop::Offscreen frame_{640, 1136};
  desktop::Renderer renderer_{frame_.renderer()};
  engine::Node* root_ = nullptr;
  std::filesystem::path dir_;
  std::vector<std::string> savedPaths_;
};

}  // namespace desktoptest
