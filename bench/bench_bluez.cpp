// The BlueZ host over D-Bus, against our BlueZ double on a private dbus-daemon, on the real clock.
// Figures:
//  - latency per piece: from the double sending a notification (PropertiesChanged of Value) to
//    the host handing it to the link (ReadMsg's delivery), one 20-byte piece at a time;
//  - a firmware upload (4 KiB, main controller) through D-Bus against the floor measured in the
//    same run with the virtual host (radio thread, no latency), the whole app running its frame
//    loop as the desktop does.
// Runs once: it takes about 30 s of real time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "hosts/bluez/BluezHost.h"
#include "hosts/sim/SimHost.h"
#include "sim/UploadImage.h"
#include "tests/bluez/BluezDouble.h"
#include "tests/bluez/RealClockApp.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int kPieces = 2000;
// The body's 4092 bytes and the 4 added for the protocol floor in main make 4096.
constexpr int kImageBody = 4092;  // a 4 KiB header image
constexpr const char* kAddress = "C0:11:22:33:44:07";

int64_t nowUs() { return std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch()).count(); }

// Carries the figures from the benchmark bodies to the verdict in main, which reads them here and
// not from the reporter. A benchmark that is skipped leaves its "Ran" flag false, and its goal
// then prints as "not measured".
struct Results {
  bool latencyRan = false;
  double medianUs = 0, p99Us = 0, worstUs = 0;
  int pieces = 0;
  bool uploadRan = false;
  bool virtualOk = false, bluezOk = false;
  double virtualMs = 0, bluezMs = 0;
} g;

// The upload app gets the relative search path "res", so the working directory has to be the
// source tree. A failed chdir is only printed; the run goes on.
void enterSourceTree() {
#ifdef RD_SOURCE_DIR
  if (::chdir(RD_SOURCE_DIR) != 0) std::perror("chdir to the source tree");
#endif
}

void BM_PieceLatency(benchmark::State& state) {
  engine::setLogToStderr(false);
  for (auto _ : state) {
    // The bus comes first and its address goes into the environment before the host exists,
    // because D-Bus clients take the system bus address from that variable when they connect.
    bluezdouble::PrivateBus bus;
    if (!bus.ok()) return state.SkipWithError(bus.error().c_str());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    bluezdouble::BluezDouble dbl(bus.address());
    dbl.addAdapter("hci0", "00:1A:7D:DA:71:01");
    dbl.addDevice({.name = "Vorda-7", .address = kAddress, .nordicUart = true});
    std::mutex m;
    std::vector<int64_t> delivered;
    std::atomic<int> count{0};
    // Declared after the mutex, the vector and the counter that its callback refers to, so it is
    // destroyed before them.
    bluez::BluezHost host;
    // The time is taken before the lock, so waiting for the mutex does not count as latency. The
    // counter rises after the entry is stored, so a loop that sees the new count can rely on the
    // entry being there.
    host.setDeliveryTarget([&](const uint8_t*, int) {
      const int64_t t = nowUs();
      std::lock_guard<std::mutex> l(m);
      delivered.push_back(t);
      count.fetch_add(1);
    });
    host.initBluetooth();
    host.BeginScanBLE();
    // Polls for at most 400 x 5 ms, about 2 s. The list must equal the one name exactly, which is
    // what makes index 0 the right vehicle to connect to.
    for (int i = 0; i < 400 && host.GetScanBleList() != "Vorda-7"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (host.GetScanBleList() != "Vorda-7") return state.SkipWithError("the double's vehicle was not listed");
    host.ConnectBLE(0);
    host.FinshScanBLE();
    if (!host.waitFor([](const bluez::BluezHost::Status& s) { return s.connected; }, 5000))
      return state.SkipWithError("no connection");
    // Anything delivered or sent while connecting lies before these two marks and stays out of the
    // figures.
    const int before = count.load();
    const size_t sentBefore = dbl.stats().notifyTimesUs.size();
    std::vector<uint8_t> piece(20);
    // The next piece goes out only after the last one was counted or 2 s have passed, so normally
    // no piece waits behind another. The spin does not affect the figure, as the arrival is
    // stamped in the callback.
    for (int i = 0; i < kPieces; ++i) {
      piece[0] = static_cast<uint8_t>(i);
      dbl.notifyRaw(kAddress, piece);
      const Steady::time_point giveUp = Steady::now() + std::chrono::seconds(2);
      while (count.load() < before + i + 1 && Steady::now() < giveUp) std::this_thread::yield();
    }
    const bluezdouble::Stats st = dbl.stats();
    std::vector<double> lat;
    {
      std::lock_guard<std::mutex> l(m);
      // Pairs arrival and sending by position: with before = 3 and sentBefore = 1, piece 0 is
      // delivered[3] minus notifyTimesUs[1]. This relies on one delivery per notification, in
      // order, and on both stamps coming from the same clock. The bounds stop at the shorter list
      // when pieces are lacking.
      for (size_t k = 0; k < static_cast<size_t>(kPieces) && before + k < delivered.size() &&
                         sentBefore + k < st.notifyTimesUs.size();
           ++k)
        lat.push_back(static_cast<double>(delivered[before + k] - st.notifyTimesUs[sentBefore + k]));
    }
    std::sort(lat.begin(), lat.end());
    if (lat.empty()) return state.SkipWithError("nothing delivered");
    g.latencyRan = true;
    g.pieces = static_cast<int>(lat.size());
    g.medianUs = lat[lat.size() / 2];
    // With all 2000 pieces this is index 1980 of the sorted list, leaving 19 slower ones above it;
    // the median is index 1000, the upper of the two middle values.
    g.p99Us = lat[lat.size() * 99 / 100];
    g.worstUs = lat.back();
    state.SetIterationTime(g.medianUs / 1e6);
  }
  state.counters["median_us"] = g.medianUs;
  state.counters["p99_us"] = g.p99Us;
}

std::vector<uint8_t> image() {
  std::vector<uint8_t> body(kImageBody);
  // A fixed pattern, so both uploads send identical bytes: 11, 48, 85 and so on, wrapping at 256
  // (i = 7 gives 270, stored as 14). As 37 is odd, any 256 bytes in a row hold each value once.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
  return sim::makeHeaderImage(body);
}

// One upload of the image to the main controller through `bridge`, the app started afresh.
bool uploadThrough(HostBridge& bridge, std::function<void()> quiesce, sim::VirtualVehicle& vehicle, double* ms) {
  bluezjourney::RealClockApp app(bridge, std::move(quiesce), "rd_bench_bluez", {"res"});
  if (!app.framesUntil([&] { return app.connected(); }, 20)) return false;
  for (int i = 0; i < 30; ++i) app.frame();  // half a second of dashboard first
  const bluezjourney::RealClockApp::Upload u = app.upload(vehicle, 4, image(), 60);
  *ms = u.ms;
  // The time is written even for an upload that failed, and is left alone when no connection came
  // about, so callers must go by the result and not by the time.
  return u.status == 9 && u.started;
}

void BM_UploadOverDBus(benchmark::State& state) {
  enterSourceTree();
  for (auto _ : state) {
    {
      engine::setClock(nullptr);
      // Each upload has its own block, so this host is gone before the D-Bus one is built and the
      // two never run side by side.
      sim::SimHost host(sim::SimHost::Mode::RadioThread);
      sim::VirtualVehicle& v = host.addVehicle("MiniVorda-7");
      g.virtualOk = uploadThrough(host, [&] { host.setDeliveryTarget(nullptr); }, v, &g.virtualMs);
    }
    {
      bluezdouble::PrivateBus bus;
      if (!bus.ok()) return state.SkipWithError(bus.error().c_str());
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
      bluezdouble::BluezDouble dbl(bus.address());
      dbl.addAdapter("hci0", "00:1A:7D:DA:71:01");
      sim::VirtualVehicle& v = dbl.addDevice({.name = "MiniVorda-7", .address = kAddress, .nordicUart = true});
      bluez::BluezHost host;
      g.bluezOk = uploadThrough(host, [&] { host.stopDelivering(); }, v, &g.bluezMs);
    }
    // Says only that both uploads were tried; virtualOk and bluezOk tell whether they succeeded.
    g.uploadRan = true;
    state.SetIterationTime(g.bluezMs / 1000.0);
  }
  state.counters["virtual_ms"] = g.virtualMs;
  state.counters["bluez_ms"] = g.bluezMs;
}

}  // namespace

int main(int argc, char** argv) {
  // One iteration each, as a body does its whole setup inside the loop and a further pass would
  // overwrite the figures in g. Manual time makes the console show the value given to
  // SetIterationTime, without the setup.
  benchmark::RegisterBenchmark("BluezPieceLatency", BM_PieceLatency)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BluezUpload4KiB", BM_UploadOverDBus)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  return bench::runAndJudge(argc, argv, "the BlueZ host over D-Bus", [](const bench::CapturingReporter&, bench::Verdict& v) {
    if (g.latencyRan) {
      v.add("notification to ReadMsg, per 20-byte piece (p99)", bench::fmt("%.0f us", g.p99Us), "<= 1000 us", g.p99Us <= 1000);
      v.note("notification to ReadMsg, median", bench::fmt("%.0f us", g.medianUs));
      v.note("notification to ReadMsg, worst", bench::fmt("%.0f us", g.worstUs));
      v.note("pieces timed", bench::fmt("%.0f", g.pieces));
    } else {
      v.add("notification to ReadMsg, per 20-byte piece (p99)", "not measured", "<= 1000 us", false);
    }
    if (g.uploadRan && g.virtualOk && g.bluezOk) {
      // Reached only when both uploads succeeded, so the divisor is a measured time. For example,
      // 5090 ms over 5000 ms is 1.018 and meets the goal; 5110 ms gives 1.022 and misses it.
      const double ratio = g.bluezMs / g.virtualMs;
      v.add("upload over D-Bus / upload with the virtual host (4 KiB)", bench::fmt("%.3f x", ratio), "<= 1.02 x", ratio <= 1.02);
      v.note("upload over D-Bus", bench::fmt("%.0f ms", g.bluezMs));
      v.note("upload with the virtual host (the floor)", bench::fmt("%.0f ms", g.virtualMs));
      v.note("protocol pauses alone", bench::fmt("%.0f ms", bluezjourney::protocolFloorMs(kImageBody + 4, false)));
    } else {
      // The goal keeps its row as missed when there is no ratio, and the figure names the side
      // that failed, or both.
      v.add("upload over D-Bus / upload with the virtual host (4 KiB)",
            g.uploadRan ? std::string(g.virtualOk ? "" : "virtual failed ") + (g.bluezOk ? "" : "D-Bus failed") : "not measured",
            "<= 1.02 x", false);
    }
  });
}
