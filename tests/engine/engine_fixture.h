// EngineTest: a clean Director, a running scene and simulated time for each engine test.
#pragma once

#include <gtest/gtest.h>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"

class EngineTest : public ::testing::Test {
 protected:
  static constexpr float kFrame = 1.0f / 60.0f;

  void SetUp() override {
    engine::setLogToStderr(false);
    engine::setLogSink([this](const std::string& line) { logLines.push_back(line); });
    engine::setClock(&clock);
    // The Director is one instance shared by the tests, so whatever an earlier one left goes
    // before the new scene runs.
    director()->resetForTests();
    scene = engine::Scene::create();
    director()->runWithScene(scene);
  }

  // The Director is reset while the clock and sink are still in place. Both point into this
  // object, so they must be unset before it is destroyed.
  void TearDown() override {
    director()->resetForTests();
    engine::setClock(nullptr);
    engine::setLogSink(nullptr);
    engine::setLogToStderr(true);
  }

  static engine::Director* director() { return engine::Director::getInstance(); }
  void frames(int n) { director()->stepFrames(n, kFrame); }
  bool logged(const std::string& part) const {
    for (const auto& l : logLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  engine::ManualClock clock{0};
  // Borrowed: the fixture never releases it.
  engine::Scene* scene = nullptr;
  std::vector<std::string> logLines;
};
