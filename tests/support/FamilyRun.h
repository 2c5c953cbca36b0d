// FamilyRun: the app as the front ends start it, in simulated time, against one virtual vehicle of
// a family, for tests that walk every page of a family in both languages. The bring-up, the frame
// stepping, the walk through the pages and the teardown order are here once; what a test draws or
// checks on each page stays with it.
#pragma once

#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/platform/Language.h"
#include "engine/ui/PageView.h"
#include "hosts/sim/SimHost.h"
#include "sim/VirtualVehicle.h"
#include "support/AppSandbox.h"
#include "support/ForwardingBridge.h"
#include "ui/UserInterface.h"

namespace testsupport {

struct PageFamily {
  const char* name;
  const char* device;
  bool kickScooter;  // its pages are "rootPageView_4"'s, else "rootPageView"'s
  std::vector<int> pages;
};

struct PageCase {
  const PageFamily* family;
  bool chinese;
};

inline void PrintTo(const PageCase& c, std::ostream* os) { *os << c.family->name << (c.chinese ? " zh" : " en"); }

inline std::string pageCaseName(const PageCase& c) { return std::string(c.family->name) + (c.chinese ? "_zh" : "_en"); }

// Every family of the table, in English, then in Chinese.
template <size_t N>
std::vector<PageCase> pageCases(const PageFamily (&families)[N]) {
  std::vector<PageCase> out;
  for (bool zh : {false, true}) {
    for (const PageFamily& f : families) out.push_back({&f, zh});
  }
  return out;
}

class FamilyRun {
 public:
  static constexpr float kFrame = 1.0f / 60.0f;

  // `dirName`: the writable directory's prefix (the family and the process id are appended). A
  // kick scooter is a third-generation model 34, which has the lights page and every quick control.
  FamilyRun(const PageCase& c, const std::string& dirName) : family_(c.family) {
    sandbox_ = std::make_unique<AppSandbox>(clock_, dirName + "_" + c.family->name, std::vector<std::string>{},
                                            c.chinese ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH);
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    vehicle_ = &host_->addVehicle(c.family->device);
    if (c.family->kickScooter) {
      vehicle_->setMainReg(26, static_cast<int16_t>(0x8150));
      vehicle_->setMainReg(29, 34);
    }
    bridge_ = std::make_unique<ForwardingBridge>(*host_);
    AppSandbox::useBridge(bridge_.get());
  }
  ~FamilyRun() {
    AppSandbox::shutDownApp();
    bridge_.reset();
    host_.reset();
    sandbox_.reset();
  }
  FamilyRun(const FamilyRun&) = delete;
  FamilyRun& operator=(const FamilyRun&) = delete;

  sim::VirtualVehicle& vehicle() { return *vehicle_; }

  // Replies delivered, then one frame, for `s` simulated seconds.
  void seconds(double s) {
    for (int i = 0, n = static_cast<int>(s * 60 + 0.5); i < n; ++i) {
      host_->pump();
      engine::Director::getInstance()->stepFrames(1, kFrame);
    }
  }

  // Starts the app and runs until it is connected (at most a simulated minute) and the first
  // replies are shown; `onFrame` is called after each frame of the way there. Null when the
  // vehicle did not connect.
  template <typename OnFrame>
  UserInterface* startConnected(OnFrame onFrame) {
    rdStartApplication();
    for (int i = 0; i < 60 * 60; ++i) {
      seconds(kFrame);
      UserInterface* ui = UserInterface::existingInstance();
      onFrame(ui);
      if (ui && ui->_connectState == 5) {
        seconds(2.0);
        return ui;
      }
    }
    return nullptr;
  }
  UserInterface* startConnected() {
    return startConnected([](UserInterface*) {});
  }

  // The page view of the family's pages ("rootPageView_4" for a kick scooter, else "rootPageView").
  const char* pageViewName() const { return family_->kickScooter ? "rootPageView_4" : "rootPageView"; }
  engine::ui::PageView* pageView(UserInterface* ui) const { return family_->kickScooter ? ui->_rootPageView4 : ui->_rootPageView; }

  // Opens each page of the family in turn from the main page as a rider would (remote control
  // only at a standstill), lets it slide in (0.3 s) and answer its first reads, calls
  // onPage(page), then goes back to the main page (page 0 is shown where it is). Returns the first
  // page that did not open, where the walk stops, or -1 when every page opened.
  template <typename OnPage>
  int walkPages(UserInterface* ui, OnPage onPage) {
    engine::ui::PageView* view = pageView(ui);
    for (int page : family_->pages) {
      if (page == 5) vehicle_->setRiderSpeed(0), seconds(5.0);
      if (page != 0) ui->ToPage(page);
      seconds(1.5);
      if (view == nullptr || view->getCurrentPageIndex() != page) return page;
      onPage(page);
      if (page != 0) {
        ui->GoBack();
        seconds(1.0);
      }
    }
    return -1;
  }

 private:
  const PageFamily* family_;
  engine::ManualClock clock_;
  std::unique_ptr<AppSandbox> sandbox_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<ForwardingBridge> bridge_;
  sim::VirtualVehicle* vehicle_ = nullptr;
};

}  // namespace testsupport
