// Every page of both page views, in both languages, drawn by the GL ES renderer on Mesa, by the
// software renderer of headless frames and screenshots (render/SoftwareRenderer.h) and by the SDL
// renderer of the window's fallback, from the same state of the running app: the frames must agree.
//
// The app runs as the front ends start it, in simulated time, against one virtual vehicle of the
// family whose pages are shown ("rootPageView": family 0 has pages 1 and 2, family 1 pages 3 to 6,
// family 2 pages 7 and 8; "rootPageView_4": family 3, pages 0 to 3).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "EglContext.h"
#include "FrameCompare.h"
#include "app/AppConfig.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/platform/Language.h"
#include "engine/ui/PageView.h"
#include "hosts/sim/SimHost.h"
#include "render/GlesRenderer.h"
#include "render/SoftwareRenderer.h"
#include "sim/VirtualVehicle.h"
#include "support/AppSandbox.h"
#include "support/ForwardingBridge.h"
#include "ui/UserInterface.h"

namespace {

constexpr int kW = 640, kH = 1136;
constexpr float kFrame = 1.0f / 60.0f;
// A pixel differs when a channel is more than 40 apart: less than that is the rounding of a
// blend or of a filtered texel, never a missing or misplaced drawing. At most 1 % of a frame may
// differ: where the two rasterise a slanted triangle edge by their own rules (a pixel along the
// edges of pies, turned images and polygon borders) and where GL filters a scaled image linearly
// and SDL takes the nearest texel. A missing text line, image or clip changes far more than that.
constexpr int kTolerance = 40;
constexpr double kShare = 0.01;

struct Family {
  const char* name;
  const char* device;
  const char* view;
  std::vector<int> pages;
};

const Family kFamilies[] = {
    {"family0", "K8 Kart", "rootPageView", {0, 1, 2}},
    {"family1", "MiniVorda-7", "rootPageView", {0, 3, 4, 5, 6}},
    {"family2", "E9-5", "rootPageView", {7, 8}},
    {"family3", "H2Vorda", "rootPageView_4", {0, 1, 2, 3}},
};

struct Case {
  const Family* family;
  bool chinese;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.family->name << (c.chinese ? " zh" : " en"); }

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.family->name) + (info.param.chinese ? "_zh" : "_en");
}

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (bool zh : {false, true}) {
    for (const Family& f : kFamilies) out.push_back({&f, zh});
  }
  return out;
}

class PagesTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl_.ok()) << "no GL ES 2 context (bash scripts/deps.sh installs Mesa's): " << gl_.error();
    const Case& c = GetParam();
    sandbox_ = std::make_unique<testsupport::AppSandbox>(
        clock_, "rd_pages_" + std::to_string(::getpid()) + "_" + c.family->name, std::vector<std::string>{},
        c.chinese ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH);
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    vehicle_ = &host_->addVehicle(c.family->device);
    if (std::string(c.family->name) == "family3") {
      // A third-generation scooter of model 34: it has the lights page.
      vehicle_->setMainReg(26, static_cast<int16_t>(0x8150));
      vehicle_->setMainReg(29, 34);
    }
    vehicle_->setRiderSpeed(12300);
    bridge_ = std::make_unique<testsupport::ForwardingBridge>(*host_);
    testsupport::AppSandbox::useBridge(bridge_.get());
    gles_.viewport().setOutputSize(kW, kH);
    shots_ = std::filesystem::temp_directory_path() / ("rd_pages_frames_" + std::to_string(::getpid()));
  }

  void TearDown() override {
    testsupport::AppSandbox::shutDownApp();
    bridge_.reset();
    host_.reset();
    sandbox_.reset();
  }

  void seconds(double s) {
    for (int i = 0, n = static_cast<int>(s * 60 + 0.5); i < n; ++i) {
      host_->pump();
      engine::Director::getInstance()->stepFrames(1, kFrame);
    }
  }

  bool startConnected() {
    rdStartApplication();
    for (int i = 0; i < 60 * 60; ++i) {
      seconds(kFrame);
      if (UserInterface* ui = UserInterface::existingInstance(); ui && ui->_connectState == 5) {
        seconds(2.0);  // the first replies are in and shown
        return true;
      }
    }
    return false;
  }

  // Draws the running scene every way and compares each software frame with GL's; the frames go
  // to a folder on a mismatch.
  void compareFrame(const std::string& name) {
    gles_.renderRunningScene();
    const std::vector<uint8_t> gl = gles_.readPixels();
    soft_.renderRunningScene();
    sdl_.renderRunningScene();
    const struct {
      const char* renderer;
      std::vector<uint8_t> frame;
    } others[] = {{"software", rendertest::rgbaOf(soft_.frame())}, {"sdl", rendertest::rgbaOf(software_)}};
    for (const auto& o : others) {
      const rendertest::Difference d = rendertest::compare(gl, o.frame, kTolerance);
      if (d.share() > kShare) {
        ADD_FAILURE() << name << ", " << o.renderer << ": " << d.pixels << " of " << d.total
                      << " pixels differ by more than " << kTolerance << " (largest " << d.largest << "); frames in "
                      << rendertest::writeFrames(shots_, name + "-" + o.renderer, kW, kH, gl, o.frame, kTolerance);
      }
    }
    // Two empty frames would agree too: the page must have been drawn.
    long drawn = 0;
    for (size_t i = 0; i + 3 < gl.size(); i += 4) drawn += gl[i] != 24 || gl[i + 1] != 26 || gl[i + 2] != 30;
    EXPECT_GT(drawn, long(kW) * kH / 20) << name << ": little but the clear colour";
  }

  engine::ManualClock clock_;
  std::unique_ptr<testsupport::AppSandbox> sandbox_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<testsupport::ForwardingBridge> bridge_;
  sim::VirtualVehicle* vehicle_ = nullptr;
  rendertest::EglContext gl_{kW, kH};
  render::GlesRenderer gles_;
  desktop::Offscreen software_{kW, kH};
  desktop::Renderer sdl_{software_.renderer()};
  render::SoftwareRenderer soft_{kW, kH};
  std::filesystem::path shots_;
};

TEST_P(PagesTest, EveryPageMatchesTheSoftwareFrame) {
  const Case& c = GetParam();
  ASSERT_TRUE(startConnected()) << c.family->device << " did not connect";
  UserInterface* ui = UserInterface::existingInstance();
  engine::ui::PageView* view = std::string(c.family->view) == "rootPageView_4" ? ui->_rootPageView4 : ui->_rootPageView;
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isVisible()) << c.family->view << " is the family's page view";
  const std::string lang = c.chinese ? "zh" : "en";
  for (int page : c.family->pages) {
    SCOPED_TRACE(std::string(c.family->view) + " page " + std::to_string(page));
    // Remote control opens only at a standstill.
    if (page == 5) vehicle_->setRiderSpeed(0), seconds(5.0);
    if (page != 0) ui->ToPage(page);
    seconds(1.5);  // the page slides in (0.3 s) and its first reads are answered
    ASSERT_EQ(view->getCurrentPageIndex(), page);
    compareFrame(lang + "-" + c.family->view + "-" + std::to_string(page));
    if (page != 0) {
      ui->GoBack();
      seconds(1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, PagesTest, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
