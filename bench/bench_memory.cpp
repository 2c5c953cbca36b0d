// Memory: the headless app on a simulated ride (the dashboard, the rider changing speed, a look
// at the information and settings pages every few minutes). Peak resident size after 10
// simulated minutes, and growth between 10 and 60 minutes: resident size, and the count of
// live heap blocks (which does not depend on how the allocator hands pages back).
#include <cmath>

#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"

namespace {

struct Sample {
  long hwmKiB = -1, rssKiB = -1;
  int64_t liveBlocks = 0;
};
Sample g_at10, g_at35, g_at60;
bool g_connected = false;

Sample sample() { return {bench::procStatusKiB("VmHWM"), bench::procStatusKiB("VmRSS"), bench::liveAllocationCount()}; }

// One simulated minute: speed changes every 10 s, and every third minute a look at the other
// pages and back.
void rideMinute(bench::HeadlessApp& app, int minute) {
  for (int s = 0; s < 6; ++s) {
    const int speed = static_cast<int>(12000 + 8000 * std::sin(minute * 0.7 + s));
    app.vehicle()->setRiderSpeed(speed);
    app.run(10.0);
  }
  if (minute % 3 == 2) {
    app.ui()->EnterDetailedInfo();
    app.run(5.0);
    app.ui()->BackToMainPage();
    app.ui()->EnterSetPage();
    app.run(5.0);
    app.ui()->BackToMainPage();
  }
  // The simulated host keeps a trace of every frame for tests; it is not the app's memory.
  app.host().clearTrace();
}

void BM_Ride(benchmark::State& state) {
  for (auto _ : state) {
    bench::HeadlessApp app("MiniVorda-7");
    g_connected = app.startConnected();
    if (!g_connected) {
      state.SkipWithError("the vehicle did not connect");
      return;
    }
    for (int m = 0; m < 10; ++m) rideMinute(app, m);
    g_at10 = sample();
    for (int m = 10; m < 35; ++m) rideMinute(app, m);
    g_at35 = sample();
    for (int m = 35; m < 60; ++m) rideMinute(app, m);
    g_at60 = sample();
  }
  state.counters["hwm10_MiB"] = g_at10.hwmKiB / 1024.0;
  state.counters["rss10_MiB"] = g_at10.rssKiB / 1024.0;
  state.counters["rss60_MiB"] = g_at60.rssKiB / 1024.0;
  state.counters["live_blocks_10"] = static_cast<double>(g_at10.liveBlocks);
  state.counters["live_blocks_60"] = static_cast<double>(g_at60.liveBlocks);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Ride60SimulatedMinutes", BM_Ride)->Iterations(1)->Unit(benchmark::kSecond);
  return bench::runAndJudge(argc, argv, "goal 6: memory on a simulated ride", [](const bench::CapturingReporter&, bench::Verdict& v) {
    if (!g_connected) {
      v.add("6 peak resident size after 10 simulated minutes", "not measured", "<= 32 MiB", false);
      return;
    }
    const double hwm = g_at10.hwmKiB / 1024.0;
    v.add("6 peak resident size (VmHWM) after 10 simulated minutes", bench::fmt("%.1f MiB", hwm), "<= 32 MiB", hwm <= 32);
    // Growth is what keeps rising: a block or a page taken once after minute 10 (a string that got
    // longer, a container at a new capacity) shows in one half only.
    const long rss1 = g_at35.rssKiB - g_at10.rssKiB, rss2 = g_at60.rssKiB - g_at35.rssKiB;
    const int64_t blk1 = g_at35.liveBlocks - g_at10.liveBlocks, blk2 = g_at60.liveBlocks - g_at35.liveBlocks;
    const bool rssGrows = rss1 > 0 && rss2 > 0;
    const bool blocksGrow = blk1 > 0 && blk2 > 0;
    v.add("6 resident size (VmRSS) change, min 10-35 / 35-60", std::to_string(rss1) + " / " + std::to_string(rss2) + " KiB", "no steady rise", !rssGrows);
    v.add("6 live heap blocks change, min 10-35 / 35-60", std::to_string(blk1) + " / " + std::to_string(blk2), "no steady rise", !blocksGrow);
    v.note("6 peak resident size (VmHWM) after 60 simulated minutes", bench::fmt("%.1f MiB", g_at60.hwmKiB / 1024.0));
  });
}
