// Firmware upload on the real clock: a 4 KiB image to a virtual vehicle that acknowledges at once
// (radio thread, no latency), the whole app running its frame loop at 60 frames per second the
// way the desktop front end does, with the software renderer drawing every frame (when the
// desktop renderer is built). Figures: the upload's total time against the protocol floor (the
// pauses the protocol prescribes), and the frames per second the frame loop kept meanwhile.
// Runs once: it takes about 13 s of real time.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "sim/UploadImage.h"
#ifdef RD_BENCH_DRAWS
#include "app/AppConfig.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#endif

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kImageBytes = 4096;
constexpr int kPacketBytes = 128;
constexpr int kPieceBytes = 20;
constexpr int kPieceGapMs = 50;
constexpr int kAnnounceSleepMs = 500;  // not a third-generation scooter
constexpr int kCheckSleepMs = 500;
constexpr int kStartSleepMs = 500;
constexpr int kFrameOverhead = 8;  // 55 AA L T C A + checksum

struct Result {
  bool ran = false;
  int status = 0;
  bool vehicleStarted = false;  // the vehicle checked the image and took the start command
  double totalMs = 0;
  double floorMs = 0;
  double fps = 0;
  long frames = 0;
  double worstFrameGapMs = 0;
};
Result g_result;

// The pauses of an upload of `image` bytes to a MiniVorda (a header image: four bytes are the check
// value, the rest goes in packets of their own length). The 50 ms after an acknowledgement runs
// while the pause after the packet's last piece does, so it adds nothing: 32 x 7 x 50 + 3 x 500.
double protocolFloorMs(int image) {
  double ms = kAnnounceSleepMs + kCheckSleepMs + kStartSleepMs;
  for (int left = image - 4; left > 0; left -= kPacketBytes) {
    const int n = std::min(kPacketBytes, left);
    const int pieces = (n + kFrameOverhead + kPieceBytes - 1) / kPieceBytes;
    ms += pieces * kPieceGapMs;
  }
  return ms;
}

class RealClockApp {
 public:
  RealClockApp() {
    bench::enterSourceTree();
    engine::setClock(nullptr);
    engine::setLogToStderr(false);
    dir_ = std::filesystem::temp_directory_path() / ("rd_bench_upload_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    engine::FileUtils::getInstance()->setWritablePath(dir_.string());
    engine::FileUtils::getInstance()->setSearchPaths({});
    engine::UserDefault::getInstance()->purgeForTests();
    engine::setLanguageOverride(engine::LanguageType::ENGLISH);
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::RadioThread);
    host_->addVehicle("MiniVorda-7");
    setHostBridge(host_.get());
    engine::Director::getInstance()->resetForTests();
  }
  ~RealClockApp() {
    UserInterface::destroyInstanceForTests();
    Bluetooth::destroyInstanceForTests();
    engine::Director::getInstance()->resetForTests();
    setHostBridge(nullptr);
    host_.reset();
    engine::setLanguageOverride(std::nullopt);
    engine::UserDefault::getInstance()->purgeForTests();
    engine::FileUtils::getInstance()->setWritablePath("");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The desktop loop: one frame, then sleep to the next 1/60 s boundary. Returns the time the
  // frame started.
  Steady::time_point frame() {
    const Steady::time_point start = Steady::now();
    engine::Director::getInstance()->runFrame();
#ifdef RD_BENCH_DRAWS
    if (renderer_) renderer_->renderRunningScene();
#endif
    next_ = std::max(next_ + std::chrono::microseconds(16667), Steady::now() - std::chrono::milliseconds(50));
    std::this_thread::sleep_until(next_);
    return start;
  }

  sim::VirtualVehicle* vehicle() { return host_->vehicle("MiniVorda-7"); }
  // A header image the vehicle accepts: four header bytes, then the body.
  void writeImage() {
    std::vector<uint8_t> body(kImageBytes - 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
    const std::vector<uint8_t> image = sim::makeHeaderImage(body);
    std::ofstream out(dir_ / "update.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<sim::SimHost> host_;
  Steady::time_point next_ = Steady::now();
#ifdef RD_BENCH_DRAWS
  desktop::Offscreen offscreen_{appconfig::kWindowWidth, appconfig::kWindowHeight};
  std::unique_ptr<desktop::Renderer> renderer_ =
      offscreen_.ok() ? std::make_unique<desktop::Renderer>(offscreen_.renderer()) : nullptr;
#endif
};

void BM_Upload(benchmark::State& state) {
  for (auto _ : state) {
    RealClockApp app;
    rdStartApplication();
    const Steady::time_point connectBy = Steady::now() + std::chrono::seconds(20);
    while (Steady::now() < connectBy && !(UserInterface::existingInstance() && UserInterface::existingInstance()->_connectState == 5)) app.frame();
    UserInterface* ui = UserInterface::existingInstance();
    Bluetooth* link = Bluetooth::existingInstance();
    if (ui == nullptr || link == nullptr || ui->_connectState != 5) {
      state.SkipWithError("the vehicle did not connect");
      return;
    }
    for (int i = 0; i < 30; ++i) app.frame();  // half a second of dashboard first
    app.writeImage();
    link->_updateType.store(4, std::memory_order_release);  // the main controller

    const Steady::time_point start = Steady::now();
    link->OnTouchUpdate();
    long frames = 0;
    double worstGap = 0;
    Steady::time_point last = start;
    const Steady::time_point giveUp = start + std::chrono::seconds(60);
    int status = 0;
    while (Steady::now() < giveUp) {
      const Steady::time_point f = app.frame();
      worstGap = std::max(worstGap, std::chrono::duration<double, std::milli>(f - last).count());
      last = f;
      ++frames;
      status = link->_updateStatus.load(std::memory_order_acquire);
      if (status == 4 || status == 6 || status == 8 || status == 1 || status == 2) break;
      // Done when the vehicle has checked the image and taken the start command.
      const std::vector<sim::UploadRecord> uploads = app.vehicle()->uploads();
      if (status == 9 && !uploads.empty() && uploads.back().started) break;
    }
    const double totalMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    const std::vector<sim::UploadRecord> uploads = app.vehicle()->uploads();
    const bool started = !uploads.empty() && uploads.back().started && uploads.back().checkOk;
    g_result = {true, status, started, totalMs, protocolFloorMs(kImageBytes), frames / (totalMs / 1000.0), frames, worstGap};
    state.SetIterationTime(totalMs / 1000.0);
  }
  state.counters["status"] = g_result.status;
  state.counters["total_ms"] = g_result.totalMs;
  state.counters["floor_ms"] = g_result.floorMs;
  state.counters["fps"] = g_result.fps;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Upload4KiBRealClock", BM_Upload)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return bench::runAndJudge(argc, argv, "goal 7: firmware upload on the real clock", [](const bench::CapturingReporter&, bench::Verdict& v) {
    const Result& r = g_result;
    if (!r.ran) {
      v.add("7 upload time / protocol floor (4 KiB image)", "not measured", "<= 1.01 x", false);
      v.add("7 frames per second during the upload, drawing every frame", "not measured", ">= 58", false);
      return;
    }
    const bool finished = r.status == 9 && r.vehicleStarted;
    const double ratio = r.totalMs / r.floorMs;
    v.add("7 upload time / protocol floor (4 KiB image)", bench::fmt("%.3f x", ratio) + (finished ? "" : " (status " + std::to_string(r.status) + ")"), "<= 1.01 x", finished && ratio <= 1.01);
    v.note("7 upload time", bench::fmt("%.0f ms", r.totalMs));
    v.note("7 protocol floor", bench::fmt("%.0f ms", r.floorMs));
#ifdef RD_BENCH_DRAWS
    v.add("7 frames per second during the upload, drawing every frame", bench::fmt("%.1f", r.fps), ">= 58", r.fps >= 58);
#else
    v.add("7 frames per second during the upload (renderer not built)", bench::fmt("%.1f", r.fps), ">= 58", r.fps >= 58);
#endif
    v.note("7 longest gap between two frames", bench::fmt("%.0f ms", r.worstFrameGapMs));
  });
}
