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
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "render/GlesRenderer.h"
#include "render/SoftwareRenderer.h"
#include "sim/VirtualVehicle.h"
#include "support/FamilyRun.h"
#include "ui/UserInterface.h"

namespace {

constexpr int kW = 640, kH = 1136;
// A pixel differs when a channel is more than 40 apart: less than that is the rounding of a
// blend or of a filtered texel, never a missing or misplaced drawing. At most 1 % of a frame may
// differ: where the two rasterise a slanted triangle edge by their own rules (a pixel along the
// edges of pies, turned images and polygon borders) and where GL filters a scaled image linearly
// and SDL takes the nearest texel. A missing text line, image or clip changes far more than that.
constexpr int kTolerance = 40;
constexpr double kShare = 0.01;

using testsupport::FamilyRun;
using testsupport::PageCase;
using testsupport::PageFamily;

const PageFamily kFamilies[] = {
    {"family0", "K8 Kart", false, {0, 1, 2}},
    {"family1", "MiniVorda-7", false, {0, 3, 4, 5, 6}},
    {"family2", "E9-5", false, {7, 8}},
    {"family3", "H2Vorda", true, {0, 1, 2, 3}},
};

class PagesTest : public ::testing::TestWithParam<PageCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gl_.ok()) << "no GL ES 2 context (bash scripts/deps.sh installs Mesa's): " << gl_.error();
    run_.vehicle().setRiderSpeed(12300);
    gles_.viewport().setOutputSize(kW, kH);
    shots_ = std::filesystem::temp_directory_path() / ("rd_pages_frames_" + std::to_string(::getpid()));
  }

  void seconds(double s) { run_.seconds(s); }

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

  FamilyRun run_{GetParam(), "rd_pages"};
  rendertest::EglContext gl_{kW, kH};
  render::GlesRenderer gles_;
  desktop::Offscreen software_{kW, kH};
  desktop::Renderer sdl_{software_.renderer()};
  render::SoftwareRenderer soft_{kW, kH};
  std::filesystem::path shots_;
};

TEST_P(PagesTest, EveryPageMatchesTheSoftwareFrame) {
  const PageCase& c = GetParam();
  UserInterface* ui = run_.startConnected();
  ASSERT_NE(ui, nullptr) << c.family->device << " did not connect";
  const std::string viewName = run_.pageViewName();
  ASSERT_NE(run_.pageView(ui), nullptr);
  ASSERT_TRUE(run_.pageView(ui)->isVisible()) << viewName << " is the family's page view";
  const std::string lang = c.chinese ? "zh" : "en";
  const int stuck = run_.walkPages(ui, [&](int page) { compareFrame(lang + "-" + viewName + "-" + std::to_string(page)); });
  EXPECT_EQ(stuck, -1) << viewName << " page " << stuck << " did not open";
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, PagesTest, ::testing::ValuesIn(testsupport::pageCases(kFamilies)),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return testsupport::pageCaseName(info.param); });

}  // namespace
