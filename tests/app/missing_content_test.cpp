// Without its content (an asset copy that failed on the phone) the app shows a screen drawn from
// code that says so, logs where it looked once, keeps running, and leaves on the back key.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/MissingContent.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "render/SoftwareRenderer.h"
#include "support/AppSandbox.h"

namespace {

class MissingContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setLogSink([this](const std::string& l) { log_.push_back(l); });
    emptyRes_ = std::filesystem::temp_directory_path() / ("rd_missing_content_res_" + std::to_string(::getpid()));
    std::filesystem::remove_all(emptyRes_);
    std::filesystem::create_directories(emptyRes_);
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
  }
  void TearDown() override {
    testsupport::AppSandbox::shutDownApp();
    host_.reset();
    engine::FileUtils::getInstance()->setSearchPaths({});
    engine::FileUtils::getInstance()->setResourceRoot("");
    sandbox_.reset();
    engine::setLogSink(nullptr);
    std::filesystem::remove_all(emptyRes_);
  }

  // The start-up entry with "res" standing for an empty folder.
  void startWithoutContent(engine::LanguageType language) {
    sandbox_.emplace(clock_, "rd_missing_content", std::vector<std::string>{}, language);
    testsupport::AppSandbox::useBridge(host_.get());
    engine::FileUtils::getInstance()->setResourceRoot(emptyRes_.string());
    rdStartApplication();
  }

  MissingContentLayer* screen() {
    engine::Scene* scene = engine::Director::getInstance()->getRunningScene();
    if (!scene) return nullptr;
    for (engine::Node* n : scene->getChildren())
      if (auto* l = dynamic_cast<MissingContentLayer*>(n)) return l;
    return nullptr;
  }
  int logged(const std::string& part) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(part) != std::string::npos;
    return n;
  }

  engine::ManualClock clock_;
  std::optional<testsupport::AppSandbox> sandbox_;
  std::unique_ptr<sim::SimHost> host_;
  std::filesystem::path emptyRes_;
  std::vector<std::string> log_;
};

// Pixels of a row band whose colour is near `want` (each channel within 40).
int pixelsNear(const render::PixelFrame& f, int top, int bottom, render::Rgba want) {
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, f.height()); ++y) {
    const uint8_t* p = f.row(y);
    for (int x = 0; x < f.width(); ++x, p += 4) {
      if (std::abs(p[0] - want.r) < 40 && std::abs(p[1] - want.g) < 40 && std::abs(p[2] - want.b) < 40) ++n;
    }
  }
  return n;
}

TEST_F(MissingContentTest, TheScreenSaysSoLogsWhereItLookedOnceAndTheAppStaysUp) {
  startWithoutContent(engine::LanguageType::ENGLISH);
  ASSERT_NE(screen(), nullptr) << "the start layer ran without content";
  engine::Director::getInstance()->stepFrames(600, appconfig::kFrameInterval);  // ten seconds
  EXPECT_FALSE(engine::Director::getInstance()->isEnded());
  EXPECT_EQ(Bluetooth::existingInstance(), nullptr) << "the link was brought up without pages to show";
  EXPECT_EQ(logged("content missing: no CarScene_EN.csb in " + emptyRes_.string() + "/"), 1);
  EXPECT_EQ(logged("content missing"), 1);

  engine::Director::getInstance()->dispatchKeyPressed(engine::KeyCode::KEY_BACK);
  engine::Director::getInstance()->dispatchKeyReleased(engine::KeyCode::KEY_BACK);
  EXPECT_TRUE(engine::Director::getInstance()->isEnded()) << "the back key does not leave";
}

TEST_F(MissingContentTest, ATextFileAloneMissingIsMissingContentToo) {
  std::filesystem::copy_file("res/CarScene_CH_KDC.csb", emptyRes_ / "CarScene_CH_KDC.csb");
  startWithoutContent(engine::LanguageType::CHINESE);
  ASSERT_NE(screen(), nullptr);
  EXPECT_EQ(logged("content missing: no gameStringCN.xml in "), 1);
}

// Drawn as the phone draws it (the software renderer shares the painter with GL ES): the title and
// the message are text pixels in their bands, which are plain background without the texts.
TEST_F(MissingContentTest, TheScreenIsNotBlankItsTextsAreDrawnInEitherLanguage) {
  for (engine::LanguageType language : {engine::LanguageType::ENGLISH, engine::LanguageType::CHINESE}) {
    SCOPED_TRACE(static_cast<int>(language));
    startWithoutContent(language);
    MissingContentLayer* layer = screen();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->title()->getString().empty(), false);
    engine::Director::getInstance()->stepFrames(2, appconfig::kFrameInterval);

    render::SoftwareRenderer renderer(640, 1136);  // the design surface, pixel for pixel
    renderer.renderRunningScene();
    const render::PixelFrame& frame = renderer.frame();
    // The title around design y 590, the message's box from 530 down to 330, in rows from the top.
    const int titleTop = 1136 - 590 - 35, titleBottom = 1136 - 590 + 35;
    const int messageTop = 1136 - 530, messageBottom = 1136 - 330;
    const int titleInk = pixelsNear(frame, titleTop, titleBottom, {255, 255, 255, 255});
    const int messageInk = pixelsNear(frame, messageTop, messageBottom, {210, 214, 220, 255});
    EXPECT_GT(titleInk, 300) << "no title text drawn";
    EXPECT_GT(messageInk, 300) << "no message text drawn";
    EXPECT_GT(pixelsNear(frame, 1136 - 860, 1136 - 700, {245, 176, 33, 255}), 5000) << "no warning sign";

    layer->title()->setString("");
    layer->message()->setString("");
    renderer.renderRunningScene();
    EXPECT_EQ(pixelsNear(renderer.frame(), titleTop, titleBottom, {255, 255, 255, 255}), 0);
    EXPECT_EQ(pixelsNear(renderer.frame(), messageTop, messageBottom, {210, 214, 220, 255}), 0);

    testsupport::AppSandbox::shutDownApp();
    sandbox_.reset();
    log_.clear();
  }
}

}  // namespace
