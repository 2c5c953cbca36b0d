// Test fixture for the UI controller: a manual clock, a synchronous simulated host, the link and
// the controller in a running scene, a private persisted store, and a log recorder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "link/LinkMask.h"
#include "support/AppSandbox.h"
#include "support/ForwardingBridge.h"
#include "ui/UserInterface.h"

namespace uitest {

constexpr float kFrame = 1.0f / 60.0f;

// One frame sent by the app, decoded.
struct SentFrame {
  uint8_t device = 0, command = 0, address = 0;
  std::vector<uint8_t> payload;
  int value() const { return payload.size() >= 2 ? static_cast<int16_t>(payload[0] | (payload[1] << 8)) : -1; }
  int count() const { return payload.empty() ? -1 : payload[0]; }
};

// Sits between the link and the simulated host: records what the app asks of the host (in clock
// time) and the frames it sends (unmasked), and can pretend the link is up or down.
class RecordingBridge : public testsupport::ForwardingBridge {
 public:
  explicit RecordingBridge(sim::SimHost& host) : ForwardingBridge(host), host_(host) {}
  void BeginScanBLE() override { ++scans; host_.BeginScanBLE(); }
  void FinshScanBLE() override { ++scanStops; host_.FinshScanBLE(); }
  void ConnectBLE(int i) override { connects.push_back(i); host_.ConnectBLE(i); }
  void SetDefaultConn(const std::string& name) override {
    defaultConns.push_back(engine::clock().nowMs());
    defaultConnNames.push_back(name);
    host_.SetDefaultConn(name);
  }
  bool IsConnected() override { return connectedOverride >= 0 ? connectedOverride == 1 : host_.IsConnected(); }
  void SendMessage(const uint8_t* bytes, int n) override {
    const UserInterface* ui = UserInterface::existingInstance();
    const int mask = ui ? linkmask::maskFor(ui->appType(), ui->modelFlags()) : -1;
    for (int i = 0; i < n; ++i) pending_.push_back(mask < 0 ? bytes[i] : static_cast<uint8_t>(bytes[i] ^ mask));
    cutFrames();
    host_.SendMessage(bytes, n);
  }

  int scans = 0, scanStops = 0;
  std::vector<int> connects;
  std::vector<int64_t> defaultConns;
  std::vector<std::string> defaultConnNames;
  int connectedOverride = -1;  // -1 the host decides, 0 down, 1 up
  std::vector<SentFrame> frames;

 private:
  void cutFrames() {
    while (pending_.size() >= 3) {
      if (pending_[0] != 0x55 || pending_[1] != 0xAA) {
        pending_.erase(pending_.begin());
        continue;
      }
      const size_t len = pending_[2] + 6u;
      if (pending_.size() < len) return;
      SentFrame f;
      f.device = pending_[3];
      f.command = pending_[4];
      f.address = pending_[5];
      f.payload.assign(pending_.begin() + 6, pending_.begin() + static_cast<long>(len) - 2);
      frames.push_back(f);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(len));
    }
  }
  sim::SimHost& host_;
  std::vector<uint8_t> pending_;
};

class UiFixture : public ::testing::Test {
 protected:
  engine::ManualClock clock_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<RecordingBridge> bridge_;
  std::optional<testsupport::AppSandbox> sandbox_;
  std::filesystem::path dataDir_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  engine::Scene* scene_ = nullptr;
  Bluetooth* link_ = nullptr;
  UserInterface* ui_ = nullptr;

  void SetUp() override {
    engine::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sandbox_.emplace(clock_, "rd_ui_" + std::string(info->test_suite_name()) + "_" + info->name(),
                     std::vector<std::string>{"res", "tests/ui/fixtures"}, engine::LanguageType::ENGLISH);
    dataDir_ = sandbox_->dataDir();
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    bridge_ = std::make_unique<RecordingBridge>(*host_);
    testsupport::AppSandbox::useBridge(bridge_.get());
  }

  void TearDown() override {
    testsupport::AppSandbox::shutDownApp();
    bridge_.reset();
    host_.reset();
    sandbox_.reset();
    engine::setLogSink(nullptr);
  }

  // The start-up hand-over: the link, then the controller, both children of the running scene.
  void start() { ASSERT_TRUE(testsupport::AppSandbox::handOver(scene_, link_, ui_)); }

  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      host_->pump();
      engine::Director::getInstance()->stepFrames(1, kFrame);
    }
  }
  void seconds(double s) { frames(static_cast<int>(s * 60.0 + 0.5)); }

  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const auto& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  void clearLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.clear();
  }

  // Frames the app sent since the last clearSent(), decoded.
  const std::vector<SentFrame>& sent() const { return bridge_->frames; }
  void clearSent() { bridge_->frames.clear(); }
  int countSent(uint8_t command, uint8_t address) const {
    int n = 0;
    for (const SentFrame& f : sent())
      if (f.command == command && f.address == address) ++n;
    return n;
  }
  // Writes (command 3) to `address`, their values in order.
  std::vector<int> writesTo(uint8_t address) const {
    std::vector<int> v;
    for (const SentFrame& f : sent())
      if (f.command == 3 && f.address == address) v.push_back(f.value());
    return v;
  }
  // Reads of families 1 and 2 (command 1) or family 3 (0x61) starting at `address`.
  int readsOf(uint8_t address) const { return countSent(1, address) + countSent(0x61, address); }
};

}  // namespace uitest
