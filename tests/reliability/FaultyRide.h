// A rider's phone against a virtual vehicle on its radio thread, with a faulty air between them.
//
// FaultyAir sits in both directions. Towards the app (the radio thread's deliveries, already split
// and merged at random by the simulated host) it drops deliveries, cuts them short, flips bits and
// puts bursts of noise in front of them, some of which hold a false sync pair with a large length.
// Towards the vehicle it drops and corrupts the app's pieces. How much of each it does is the
// weather, which the test changes while it rides. Every fault is counted for the report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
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
#include "link/HostBridge.h"
#include "support/AppSandbox.h"
#include "support/ForwardingBridge.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

namespace ride {

constexpr float kFrame = 1.0f / 60.0f;

// The seed of a run: RD_RELIABILITY_SEED when set, else the test's fixed one.
inline uint32_t seedFor(uint32_t fixed) {
  const char* env = std::getenv("RD_RELIABILITY_SEED");
  return env && *env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0)) : fixed;
}

struct FaultCounts {
  uint64_t deliveries = 0, bytesIn = 0;
  uint64_t dropped = 0, truncated = 0, flipped = 0, bursts = 0, noiseBytes = 0, falseSyncs = 0;
  uint64_t piecesOut = 0, droppedOut = 0, flippedOut = 0;
  uint64_t faults() const { return dropped + truncated + flipped + bursts + droppedOut + flippedOut; }
};

class FaultyAir : public testsupport::ForwardingBridge {
 public:
  // Weather: per-mille chance of each fault per delivery (0 calm).
  std::atomic<int> perMille{0};

  FaultyAir(sim::SimHost& host, uint32_t seed) : ForwardingBridge(host), host_(host), rngIn_(seed), rngOut_(seed ^ 0x9E3779B9u) {
    host_.setDeliveryTarget([this](const uint8_t* b, int n) { deliver(b, n); });
  }

  void setAirMask(int mask) { mask_.store(mask); }
  FaultCounts counts() const {
    std::lock_guard<std::mutex> lock(countMutex_);
    return counts_;
  }
  std::vector<int64_t> attempts() const {
    std::lock_guard<std::mutex> lock(countMutex_);
    return attemptsMs_;
  }

  // ---- HostBridge: the host, with the app's pieces exposed to the weather ----
  void SetDefaultConn(const std::string& name) override {
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      attemptsMs_.push_back(engine::clock().nowMs());
    }
    host_.SetDefaultConn(name);
  }
  void SendMessage(const uint8_t* bytes, int n) override {
    std::vector<uint8_t> piece(bytes, bytes + n);
    const int chance = perMille.load();
    std::uniform_int_distribution<int> roll(0, 999);
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      ++counts_.piecesOut;
      if (roll(rngOut_) < chance) {
        ++counts_.droppedOut;
        return;
      }
      if (roll(rngOut_) < chance && n > 0) {
        piece[static_cast<size_t>(rngOut_() % n)] ^= static_cast<uint8_t>(1u << (rngOut_() % 8));
        ++counts_.flippedOut;
      }
    }
    host_.SendMessage(piece.data(), n);
  }

 private:
  // The radio thread, one delivery at a time.
  void deliver(const uint8_t* bytes, int n) {
    const int chance = perMille.load();
    std::uniform_int_distribution<int> roll(0, 999);
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(n) + 64);
    {
      std::lock_guard<std::mutex> lock(countMutex_);
      ++counts_.deliveries;
      counts_.bytesIn += static_cast<uint64_t>(n);
      if (roll(rngIn_) < chance) {
        ++counts_.dropped;
        return;
      }
      if (roll(rngIn_) < chance) {  // a burst of noise in front
        const int len = 1 + static_cast<int>(rngIn_() % 48);
        for (int i = 0; i < len; ++i) out.push_back(static_cast<uint8_t>(rngIn_()));
        if (rngIn_() % 4 == 0) {  // with a sync pair (as it looks on the air) and a large length
          const int m = mask_.load();
          out.push_back(static_cast<uint8_t>(0x55 ^ (m < 0 ? 0 : m)));
          out.push_back(static_cast<uint8_t>(0xAA ^ (m < 0 ? 0 : m)));
          out.push_back(static_cast<uint8_t>(150 + rngIn_() % 100));
          ++counts_.falseSyncs;
        }
        ++counts_.bursts;
        counts_.noiseBytes += out.size();
      }
      out.insert(out.end(), bytes, bytes + n);
      if (roll(rngIn_) < chance && n > 1) {  // cut short
        out.resize(out.size() - 1 - rngIn_() % static_cast<unsigned>(n - 1));
        ++counts_.truncated;
      }
      if (roll(rngIn_) < chance && !out.empty()) {
        out[rngIn_() % out.size()] ^= static_cast<uint8_t>(1u << (rngIn_() % 8));
        ++counts_.flipped;
      }
    }
    rdDeliverReceivedBytes(out.data(), static_cast<int>(out.size()));
  }

  sim::SimHost& host_;
  std::atomic<int> mask_{-1};
  mutable std::mutex countMutex_;
  FaultCounts counts_;
  std::vector<int64_t> attemptsMs_;
  std::mt19937 rngIn_, rngOut_;
};

// The app on a manual clock with the simulated host in radio-thread mode behind a FaultyAir.
class RideFixture : public ::testing::Test {
 protected:
  engine::ManualClock clock_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<FaultyAir> air_;
  std::optional<testsupport::AppSandbox> sandbox_;
  std::filesystem::path dataDir_;
  engine::Scene* scene_ = nullptr;
  Bluetooth* link_ = nullptr;
  UserInterface* ui_ = nullptr;
  std::mutex logMutex_;
  std::vector<std::string> log_;

  void setUpRide(uint32_t seed) {
    std::printf("seed %u (set RD_RELIABILITY_SEED to replay another)\n", seed);
    engine::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      if (log_.size() < 100000) log_.push_back(line);
    });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    sandbox_.emplace(clock_, "rd_rel_" + std::string(info->test_suite_name()) + "_" + info->name(),
                     std::vector<std::string>{"res"}, engine::LanguageType::ENGLISH);
    dataDir_ = sandbox_->dataDir();
    processwide::resetForTests();
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::RadioThread, seed);
    air_ = std::make_unique<FaultyAir>(*host_, seed);
    testsupport::AppSandbox::useBridge(air_.get());
  }

  void TearDown() override {
    testsupport::AppSandbox::shutDownApp();
    host_.reset();  // stops the radio thread before the air it delivers to goes
    air_.reset();
    sandbox_.reset();
    engine::setLogSink(nullptr);
  }

  void start() { ASSERT_TRUE(testsupport::AppSandbox::handOver(scene_, link_, ui_)); }

  void frame() { engine::Director::getInstance()->stepFrames(1, kFrame); }
  // Runs frames until pred() holds (checked after each frame) or `seconds` have passed; true when
  // it held.
  template <typename Pred>
  bool runUntil(double seconds, Pred pred) {
    const int frames = static_cast<int>(seconds * 60.0 + 0.5);
    for (int i = 0; i < frames; ++i) {
      frame();
      if (pred()) return true;
    }
    return false;
  }
  double now() const { return static_cast<double>(clock_.nowUs()) / 1e6; }

  bool logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const auto& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A node by name anywhere under `root` (depth first), or nullptr.
inline engine::Node* findNode(engine::Node* root, const std::string& name) {
  if (root == nullptr) return nullptr;
  if (root->getName() == name) return root;
  for (engine::Node* c : root->getChildren())
    if (engine::Node* n = findNode(c, name)) return n;
  return nullptr;
}

}  // namespace ride
