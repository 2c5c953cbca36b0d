/*
 * Starts the whole application against a simulated link host and a manually driven clock, and
 * checks both ways the first frame can go. When the link comes up, the start layer takes on the
 * link and then the controller as children and drops its logo. When it fails, the layer keeps the
 * logo, pulses an error box and ends the application. The fixture owns the host, the sandbox and
 * the captured log. The bridge must point at the host before the application starts, and the
 * application must be shut down before that host is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/GameStrings.h"
#include "app/HelloWorld.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "support/AppSandbox.h"
#include "ui/UserInterface.h"

namespace {

// Length of one simulated frame in seconds. The end time in the error test is allowed to be off by
// two of these, about 0.033 s.
constexpr float kFrame = 1.0f / 60.0f;

class StartUpTest : public ::testing::Test {
 protected:
  engine::ManualClock clock_;
  std::unique_ptr<sim::SimHost> host_;
  std::optional<testsupport::AppSandbox> sandbox_;
  std::filesystem::path dataDir_;
  std::vector<std::string> log_;

  void SetUp() override {
    // The sink captures this fixture, so TearDown has to remove it before the fixture goes away.
    engine::setLogSink([this](const std::string& l) { log_.push_back(l); });
    // The directory name contains the test's name, which keeps the data of one test apart from
    // another's.
    sandbox_.emplace(clock_, "rd_app_start_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()),
                     std::vector<std::string>{}, engine::LanguageType::ENGLISH);
    dataDir_ = sandbox_->dataDir();
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    // The bridge gets a bare pointer while host_ keeps ownership, which fixes the order of steps
    // in TearDown.
    testsupport::AppSandbox::useBridge(host_.get());
    // The text tables are global. Emptying them here means that a filled entry later on proves
    // this start loaded it.
    ClearGameStrings();
  }
  void TearDown() override {
    // Goes first, because the application may still reach the host through the bridge while it
    // shuts down.
    testsupport::AppSandbox::shutDownApp();
    host_.reset();
    engine::FileUtils::getInstance()->setSearchPaths({});
    sandbox_.reset();
    engine::setLogSink(nullptr);
    ClearGameStrings();
  }

  // Finds the start layer by type among the direct children of the running scene. Returns null
  // when no scene runs or no child matches, so callers assert on the result before using it.
  HelloWorld* startLayer() {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return nullptr;
    for (engine::Node* n : scene->getChildren())
      if (auto* h = dynamic_cast<HelloWorld*>(n)) return h;
    return nullptr;
  }
  // Timing checks read clock_ after calling this, so they depend on the clock moving along with
  // the frames.
  void frames(int n) { engine::Director::getInstance()->stepFrames(n, kFrame); }
  // Matches a part of a line, and searches everything logged since log_ was last cleared.
  bool logged(const std::string& part) const {
    for (const auto& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(StartUpTest, LiveLinkHandsOverToLinkThenControllerAndDropsTheLogo) {
  rdStartApplication();
  HelloWorld* layer = startLayer();
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(layer->startLogo(), nullptr);
  EXPECT_EQ(layer->startLogo()->getPosition(), engine::Vec2(320, 568));
  EXPECT_FALSE(_gTip[12].empty()) << "the text tables are filled when the layer is created";
  // existingInstance() only looks the link up, so asking here does not create it.
  EXPECT_EQ(Bluetooth::existingInstance(), nullptr) << "nothing of the link before the first frame";

  frames(1);
  EXPECT_TRUE(logged("Bluetooth init success !"));
  Bluetooth* link = Bluetooth::existingInstance();
  UserInterface* ui = UserInterface::existingInstance();
  ASSERT_NE(link, nullptr);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(link->getParent(), layer);
  EXPECT_EQ(ui->getParent(), layer);
  // The link was added first, so its per-frame step runs before the controller's.
  const auto& children = layer->getChildren();
  // Position in the child list. A node that is absent would give the list's size, but both parents
  // were checked above.
  auto at = [&](engine::Node* n) { return std::find(children.begin(), children.end(), n) - children.begin(); };
  EXPECT_LT(at(link), at(ui));
  EXPECT_EQ(layer->startLogo(), nullptr);
  EXPECT_EQ(layer->errorBox(), nullptr);

  // Two more seconds of frames, to show that the first step does not run again and that a working
  // link does not end the application.
  frames(120);
  EXPECT_EQ(layer->firstStepRuns(), 1);
  EXPECT_FALSE(engine::Director::getInstance()->isEnded());
}

TEST_F(StartUpTest, LinkErrorShowsThePulsingBoxAndEndsAfter21Seconds) {
  struct Case {
    // tip is the index into _gTip whose text the error box must show in this language.
    engine::LanguageType lang;
    int tip;
  };
  for (const Case c : {Case{engine::LanguageType::ENGLISH, 12}, Case{engine::LanguageType::CHINESE, 11}}) {
    SCOPED_TRACE(c.tip);
    // The previous case left the director ended; without a reset the next start would inherit that
    // state.
    engine::Director::getInstance()->resetForTests();
    engine::setLanguageOverride(c.lang);
    host_->setInitResult(false);
    // Otherwise the failure message of the first case would satisfy the check in the second.
    log_.clear();
    clock_.advanceUs(-clock_.nowUs());  // start each case at time 0
    rdStartApplication();
    HelloWorld* layer = startLayer();
    ASSERT_NE(layer, nullptr);
    frames(1);
    EXPECT_TRUE(logged("Bluetooth init fail !"));
    EXPECT_EQ(UserInterface::existingInstance(), nullptr) << "no page of the controller is ever shown";
    engine::DrawNode* box = layer->errorBox();
    ASSERT_NE(box, nullptr);
    EXPECT_NE(layer->startLogo(), nullptr) << "the start logo stays";
    EXPECT_EQ(box->getPosition(), engine::Vec2(70, 20));
    ASSERT_EQ(box->getChildrenCount(), 1u);
    auto* label = dynamic_cast<engine::Label*>(box->getChildren()[0]);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getString(), _gTip[c.tip]);
    EXPECT_FALSE(label->getString().empty());

    // Seven pulses of 3 s: up to 1.1 at 1.5 s into each, back to 1.0 at its end.
    const float startS = clock_.nowUs() / 1e6f;
    int peaks = 0;
    float last = 1.0f;
    bool rising = true;
    // The 30 s limit keeps the loop finite if the application never ends; the check on isEnded()
    // then reports it.
    while (!engine::Director::getInstance()->isEnded() && clock_.nowUs() / 1e6f - startS < 30.0f) {
      frames(1);
      if (!layer->errorBox()) break;
      const float s = layer->errorBox()->getScale();
      // A peak is counted at the first frame whose scale is below the one before. The flag then
      // blocks further counts until the scale grows again, so the long fall from 1.1 to 1.0 counts
      // once. Seven pulses give seven falls.
      if (rising && s < last) {
        ++peaks;
        rising = false;
      } else if (!rising && s > last) {
        rising = true;
      }
      last = s;
    }
    const float endedAt = clock_.nowUs() / 1e6f - startS;
    EXPECT_TRUE(engine::Director::getInstance()->isEnded());
    EXPECT_EQ(peaks, 7);
    // Seven pulses of 3 s make 21 s; the end is only seen at a frame boundary, hence the
    // tolerance.
    EXPECT_NEAR(endedAt, 21.0f, 2 * kFrame);
    EXPECT_EQ(layer->firstStepRuns(), 1) << "the start layer's step never runs twice";
    host_->setInitResult(true);
  }
}

}  // namespace
