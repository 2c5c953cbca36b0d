// RealClockApp: the whole app on the wall clock against one host bridge, its frame loop run the
// way the desktop's is (a frame, then a sleep to the next 1/60 s), for the journeys and the
// benchmark of the BlueZ host. Plain C++ without a test framework, so benchmarks use it too.
//
// Order: make the bridge (and what it needs) first, then this app; destroy this app first. The
// app's teardown first runs `quiesce`, which must stop the bridge's deliveries (the link and the
// controller go away after it).
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/AppConfig.h"
#include "engine/Clock.h"
#include "sim/VirtualVehicle.h"
#include "tests/support/AppSandbox.h"
#include "update/UpdateSettings.h"

namespace bluezjourney {

using Steady = std::chrono::steady_clock;

class RealClockApp {
 public:
  RealClockApp(HostBridge& bridge, std::function<void()> quiesce, const std::string& dirName,
               const std::vector<std::string>& searchPaths)
      : quiesce_(std::move(quiesce)), sandbox_(steady_, dirName, searchPaths, engine::LanguageType::ENGLISH) {
    testsupport::AppSandbox::useBridge(&bridge);
    // The app asks for its configuration file a while after connecting: a closed local port,
    // never a host outside.
    UpdateSettings::setServerBase("http://127.0.0.1:9");
    rdStartApplication();
  }
  ~RealClockApp() {
    if (quiesce_) quiesce_();
    testsupport::AppSandbox::shutDownApp();
  }
  RealClockApp(const RealClockApp&) = delete;
  RealClockApp& operator=(const RealClockApp&) = delete;

  void frame() {
    engine::Director::getInstance()->runFrame();
    next_ = std::max(next_ + std::chrono::microseconds(16667), Steady::now() - std::chrono::milliseconds(50));
    std::this_thread::sleep_until(next_);
  }
  // Frames until pred() holds, at most `seconds` of real time; pred()'s last value.
  bool framesUntil(const std::function<bool()>& pred, double seconds) {
    const Steady::time_point end = Steady::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (!pred() && Steady::now() < end) frame();
    return pred();
  }
  bool connected() const {
    UserInterface* ui = UserInterface::existingInstance();
    return ui != nullptr && ui->_connectState == 5;
  }
  void writeImage(const std::vector<uint8_t>& image) {
    std::ofstream out(sandbox_.dataDir() / "update.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  struct Upload {
    int status = 0;
    double ms = 0;          // from OnTouchUpdate to the vehicle taking the start command
    bool started = false;   // the vehicle checked the image and took the start command
    std::vector<uint8_t> data;  // what the vehicle received
  };
  // One upload of `image` to the part `type` (3 Bluetooth module, 4 main controller), frames
  // running meanwhile; bounded by `seconds`.
  Upload upload(sim::VirtualVehicle& vehicle, int type, const std::vector<uint8_t>& image, double seconds) {
    writeImage(image);
    Bluetooth* link = Bluetooth::existingInstance();
    Upload u;
    if (link == nullptr) return u;
    const size_t before = vehicle.uploads().size();
    link->_updateType.store(type, std::memory_order_release);
    const Steady::time_point start = Steady::now();
    link->OnTouchUpdate();
    framesUntil(
        [&] {
          u.status = link->_updateStatus.load(std::memory_order_acquire);
          if (u.status == 1 || u.status == 2 || u.status == 4 || u.status == 6 || u.status == 8) return true;
          const std::vector<sim::UploadRecord> ups = vehicle.uploads();
          return u.status == 9 && ups.size() > before && ups.back().started;
        },
        seconds);
    u.ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    const std::vector<sim::UploadRecord> ups = vehicle.uploads();
    if (ups.size() > before) {
      u.started = ups.back().started && ups.back().checkOk;
      u.data = ups.back().data;
    }
    link->FinishUpdate();
    return u;
  }

 private:
  std::function<void()> quiesce_;
  engine::SteadyClock steady_;
  testsupport::AppSandbox sandbox_;
  Steady::time_point next_ = Steady::now();
};

// The pauses the protocol prescribes for an upload of a header image of `image` bytes to a
// MiniVorda: the sleeps before the announce, the check and the start, and 50 ms after each
// 20-byte piece of a packet's frame; plus the module's first 5 s wait for its restart.
inline double protocolFloorMs(int image, bool module) {
  constexpr int kPacket = 128, kPiece = 20, kGapMs = 50, kFrameOverhead = 8;
  double ms = 500 + 500 + 500 + (module ? 5000 : 0);
  for (int left = image - 4; left > 0; left -= kPacket) {
    const int n = std::min(kPacket, left);
    ms += ((n + kFrameOverhead + kPiece - 1) / kPiece) * kGapMs;
  }
  return ms;
}

}  // namespace bluezjourney
