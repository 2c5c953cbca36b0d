// Every page of both page views, in both languages, drawn headless from the running app: no image
// that a page shows is missing, so no rider ever sees a developer's placeholder. The overlays a
// rider meets on the way (scan list, connect page, safety guide, black box) are drawn too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "support/FamilyRun.h"
#include "ui/UserInterface.h"

namespace {

using testsupport::FamilyRun;
using testsupport::PageCase;
using testsupport::PageFamily;

const PageFamily kFamilies[] = {
    {"family0", "K8 Kart", false, {0, 1, 2, 6}},
    {"family1", "MiniVorda-7", false, {0, 3, 4, 5, 6}},
    {"family2", "E9-5", false, {0, 7, 8}},
    {"family3", "H2Vorda", true, {0, 1, 2, 3}},
};

class PageArt : public ::testing::TestWithParam<PageCase> {
 protected:
  void seconds(double s) { run_.seconds(s); }
  // Draws the running scene and reports every image name that did not resolve.
  void expectNoMissingImage(const std::string& what) {
    renderer_.renderRunningScene();
    EXPECT_TRUE(renderer_.missingImages().empty())
        << what << " drew images that are not shipped: " << ::testing::PrintToString(renderer_.missingImages());
    ++drawn_;
  }

  FamilyRun run_{GetParam(), "rd_page_art"};
  desktop::Offscreen frame_{640, 1136};
  desktop::Renderer renderer_{frame_.renderer()};
  int drawn_ = 0;
};

TEST_P(PageArt, NoPageDrawsAMissingImage) {
  const PageCase& c = GetParam();
  const std::string lang = c.chinese ? "zh " : "en ";
  int frames = 0;
  UserInterface* ui = run_.startConnected([&](UserInterface* shown) {
    if (++frames == 30) expectNoMissingImage(lang + "scan list");  // half a second in
    if (shown && shown->_connectState == 3 && drawn_ == 1) expectNoMissingImage(lang + "connect page");
  });
  ASSERT_NE(ui, nullptr) << c.family->device << " did not connect";
  EXPECT_EQ(drawn_, 2) << "the scan list and the connect page were drawn on the way";
  const int stuck = run_.walkPages(ui, [&](int page) {
    const std::string what = lang + c.family->name + " page " + std::to_string(page);
    expectNoMissingImage(what);
    if (page == 3 && !c.family->kickScooter) {
      ui->ToBlackBoxPage();
      seconds(2.0);
      expectNoMissingImage(what + " with the black box");
      ui->BackToInfoPage();
    }
  });
  ASSERT_EQ(stuck, -1) << lang << c.family->name << " page " << stuck << " did not open";
  ui->EnterSecurityGuidePage();
  seconds(0.5);
  expectNoMissingImage(lang + "safety guide");
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, PageArt, ::testing::ValuesIn(testsupport::pageCases(kFamilies)),
                         [](const ::testing::TestParamInfo<PageCase>& info) { return testsupport::pageCaseName(info.param); });

}  // namespace
