// Every page of both page views, in both languages, drawn headless from the running app: no image
// that a page shows is missing, so no rider ever sees a developer's placeholder. The overlays a
// rider meets on the way (scan list, connect page, safety guide, black box) are drawn too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/platform/Language.h"
#include "engine/ui/PageView.h"
#include "hosts/sim/SimHost.h"
#include "sim/VirtualVehicle.h"
#include "support/AppSandbox.h"
#include "support/ForwardingBridge.h"
#include "ui/UserInterface.h"

namespace {

constexpr float kFrame = 1.0f / 60.0f;

struct Family {
  const char* name;
  const char* device;
  bool kickScooter;  // "rootPageView_4"
  std::vector<int> pages;
};

const Family kFamilies[] = {
    {"family0", "K8 Kart", false, {0, 1, 2, 6}},
    {"family1", "MiniVorda-7", false, {0, 3, 4, 5, 6}},
    {"family2", "E9-5", false, {0, 7, 8}},
    {"family3", "H2Vorda", true, {0, 1, 2, 3}},
};

struct Case {
  const Family* family;
  bool chinese;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.family->name << (c.chinese ? " zh" : " en"); }

std::vector<Case> allCases() {
  std::vector<Case> out;
  for (bool zh : {false, true})
    for (const Family& f : kFamilies) out.push_back({&f, zh});
  return out;
}

class PageArt : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    sandbox_ = std::make_unique<testsupport::AppSandbox>(
        clock_, "rd_page_art_" + std::to_string(::getpid()) + "_" + c.family->name, std::vector<std::string>{},
        c.chinese ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH);
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    vehicle_ = &host_->addVehicle(c.family->device);
    if (c.family->kickScooter) {
      // A third-generation scooter of model 34: it has the lights page and every quick control.
      vehicle_->setMainReg(26, static_cast<int16_t>(0x8150));
      vehicle_->setMainReg(29, 34);
    }
    bridge_ = std::make_unique<testsupport::ForwardingBridge>(*host_);
    testsupport::AppSandbox::useBridge(bridge_.get());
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
  // Draws the running scene and reports every image name that did not resolve.
  void expectNoMissingImage(const std::string& what) {
    renderer_.renderRunningScene();
    EXPECT_TRUE(renderer_.missingImages().empty())
        << what << " drew images that are not shipped: " << ::testing::PrintToString(renderer_.missingImages());
    ++drawn_;
  }

  engine::ManualClock clock_;
  std::unique_ptr<testsupport::AppSandbox> sandbox_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<testsupport::ForwardingBridge> bridge_;
  sim::VirtualVehicle* vehicle_ = nullptr;
  desktop::Offscreen frame_{640, 1136};
  desktop::Renderer renderer_{frame_.renderer()};
  int drawn_ = 0;
};

TEST_P(PageArt, NoPageDrawsAMissingImage) {
  const Case& c = GetParam();
  const std::string lang = c.chinese ? "zh " : "en ";
  rdStartApplication();
  seconds(0.5);
  expectNoMissingImage(lang + "scan list");
  UserInterface* ui = nullptr;
  for (int i = 0; i < 60 * 60 && !(ui && ui->_connectState == 5); ++i) {
    seconds(kFrame);
    ui = UserInterface::existingInstance();
    if (ui && ui->_connectState == 3 && drawn_ == 1) expectNoMissingImage(lang + "connect page");
  }
  ASSERT_TRUE(ui && ui->_connectState == 5) << c.family->device << " did not connect";
  seconds(2.0);  // the first replies are in and shown
  engine::ui::PageView* view = c.family->kickScooter ? ui->_rootPageView4 : ui->_rootPageView;
  for (int page : c.family->pages) {
    const std::string what = lang + c.family->name + " page " + std::to_string(page);
    if (page == 5) vehicle_->setRiderSpeed(0), seconds(5.0);  // remote control opens at a standstill
    if (page != 0) ui->ToPage(page);
    seconds(1.5);
    ASSERT_EQ(view->getCurrentPageIndex(), page) << what;
    expectNoMissingImage(what);
    if (page == 3 && !c.family->kickScooter) {
      ui->ToBlackBoxPage();
      seconds(2.0);
      expectNoMissingImage(what + " with the black box");
      ui->BackToInfoPage();
    }
    if (page != 0) {
      ui->GoBack();
      seconds(1.0);
    }
  }
  ui->EnterSecurityGuidePage();
  seconds(0.5);
  expectNoMissingImage(lang + "safety guide");
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, PageArt, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.family->name) + (info.param.chinese ? "_zh" : "_en");
                         });

}  // namespace
