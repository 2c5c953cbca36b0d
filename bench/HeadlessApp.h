// HeadlessApp: the whole app without drawing, started as the front ends start it (the start layer's
// first frame brings up the link and the UI controller), in simulated time, against one virtual
// vehicle on a synchronous simulated host.
//
// The bridge holds back what the app sends until flushToVehicle(), and the host delivers the
// vehicle's replies only in deliverReplies(), so a timed frame holds the frame thread's own work
// (link dispatch, UI step, actions, building frames) and neither the vehicle's nor the receive
// path's (the receive path has its own benchmark).
//
// One instance at a time; the constructor installs the clock, the destructor tears everything
// down (test-only teardown calls of the singletons).
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "app/HelloWorld.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"
#include "tests/support/AppSandbox.h"
#include "tests/support/ForwardingBridge.h"
#include "ui/UserInterface.h"

namespace bench {

constexpr float kFrameDt = 1.0f / 60.0f;
constexpr double kFrameBudgetUs = 1e6 / 60.0;  // 16.7 ms

// Benchmarks read res/ and write their stores relative to the source tree.
inline void enterSourceTree() {
#ifdef RD_SOURCE_DIR
  if (::chdir(RD_SOURCE_DIR) != 0) std::perror("chdir to the source tree");
#endif
}

// Forwards to the simulated host, but keeps the app's outgoing bytes until asked.
class HeldBridge : public testsupport::ForwardingBridge {
 public:
  explicit HeldBridge(sim::SimHost& host) : ForwardingBridge(host), host_(host) { held_.reserve(4096); }
  void SendMessage(const uint8_t* bytes, int n) override {
    // One piece of at most 20 bytes per call; kept in order with its boundaries.
    held_.push_back(static_cast<uint8_t>(n));
    held_.insert(held_.end(), bytes, bytes + n);
  }

  void flush() {
    for (size_t i = 0; i < held_.size();) {
      const int n = held_[i];
      host_.SendMessage(held_.data() + i + 1, n);
      i += 1 + static_cast<size_t>(n);
    }
    held_.clear();
  }

 private:
  sim::SimHost& host_;
  std::vector<uint8_t> held_;
};

class HeadlessApp {
 public:
  // `device`: the one vehicle in range; "" for none.
  explicit HeadlessApp(const std::string& device, const char* language = "en")
      : sandbox_(clock_, "rd_bench_" + std::to_string(::getpid()), {},
                 std::string(language) == "zh" ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH) {
    enterSourceTree();
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    if (!device.empty()) vehicle_ = &host_->addVehicle(device);
    bridge_ = std::make_unique<HeldBridge>(*host_);
    testsupport::AppSandbox::useBridge(bridge_.get());
  }

  ~HeadlessApp() {
    testsupport::AppSandbox::shutDownApp();
    bridge_.reset();
    host_.reset();
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // The front end's start: constants, search path, the start scene. Nothing is built yet.
  void startApplication() { rdStartApplication(); }

  // One frame of the frame thread only (what a timed frame measures).
  void frameThreadStep() { engine::Director::getInstance()->stepFrames(1, kFrameDt); }
  // Everything between two frames: the vehicle gets what the app sent, its replies come in.
  void betweenFrames() {
    bridge_->flush();
    host_->pump();
  }
  void frame() {
    betweenFrames();
    frameThreadStep();
  }
  // Frames for `seconds` of simulated time.
  void run(double seconds) {
    const int n = static_cast<int>(seconds * 60.0 + 0.5);
    for (int i = 0; i < n; ++i) frame();
  }
  // Starts the app and rides the frames until the only vehicle is connected; false when it does
  // not connect within a minute of simulated time.
  bool startConnected() {
    startApplication();
    for (int i = 0; i < 60 * 60; ++i) {
      frame();
      UserInterface* ui = UserInterface::existingInstance();
      if (ui != nullptr && ui->_connectState == 5) {
        run(1.0);  // the first replies are in
        return true;
      }
    }
    return false;
  }

  UserInterface* ui() const { return UserInterface::existingInstance(); }
  Bluetooth* link() const { return Bluetooth::existingInstance(); }
  sim::SimHost& host() { return *host_; }
  sim::VirtualVehicle* vehicle() { return vehicle_; }
  engine::ManualClock& clock() { return clock_; }

 private:
  engine::ManualClock clock_;  // before the sandbox, which installs it
  testsupport::AppSandbox sandbox_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<HeldBridge> bridge_;
  sim::VirtualVehicle* vehicle_ = nullptr;
};

// Wall time of fn() in microseconds.
template <typename Fn>
double timeUs(Fn&& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

}  // namespace bench
