// Memory: the headless app on a simulated ride (the dashboard, the rider changing speed, a look
// at every page every few minutes), as the program runs it: the simulated host keeps its frame
// trace (capped in bytes), and every page visited is drawn by the software renderer of headless
// frames and written as a PNG, as a `ridedeck --script` run with screenshots does. Peak resident size after 10 simulated
// minutes, and growth between 10 and 60 minutes: resident size, and the count of live heap
// blocks (which does not depend on how the allocator hands pages back).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "app/AppConfig.h"
#include "render/SoftwareRenderer.h"

namespace {

// Draws the running scene and writes it as a PNG, one frame buffer for every shot.
class Screenshots {
 public:
  Screenshots() : dir_(std::filesystem::temp_directory_path() / ("rd_bench_memory_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~Screenshots() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void take(const char* name) {
    if (!frame_) frame_ = std::make_unique<render::SoftwareRenderer>(appconfig::kWindowWidth, appconfig::kWindowHeight);
    frame_->renderRunningScene();
    if (frame_->savePng((dir_ / (std::string(name) + ".png")).string())) ++taken_;
  }
  int taken() const { return taken_; }

 private:
  std::filesystem::path dir_;
  int taken_ = 0;
  std::unique_ptr<render::SoftwareRenderer> frame_;
};
int g_shots = 0;

struct Sample {
  long hwmKiB = -1, rssKiB = -1;
  int64_t liveBlocks = 0;
  long anonKiB = -1, fileKiB = -1;  // what the resident size is made of: heap and stacks, mapped files
  long heapRssKiB = -1, heapSizeKiB = -1;  // malloc's main heap (the "[heap]" mapping): resident, and its extent
};
Sample g_at10, g_at35, g_at60;
bool g_connected = false;

// The resident size and the extent of the "[heap]" mapping, from /proc/self/smaps.
void mainHeap(Sample& s) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inHeap = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(' ') < line.size() && line[0] != ' ') {
      inHeap = line.find("[heap]") != std::string::npos;
      if (inHeap) s.heapSizeKiB = static_cast<long>((hi - lo) / 1024);
    } else if (inHeap && line.rfind("Rss:", 0) == 0) {
      s.heapRssKiB = std::stol(line.substr(4));
      return;
    }
  }
}

Sample sample() {
  Sample s{bench::procStatusKiB("VmHWM"), bench::procStatusKiB("VmRSS"), bench::liveAllocationCount(),
           bench::procStatusKiB("RssAnon"), bench::procStatusKiB("RssFile")};
  mainHeap(s);
  return s;
}

// One simulated minute: speed changes every 10 s, and every third minute a look at each of the
// other pages, with a screenshot of each, and back.
void rideMinute(bench::HeadlessApp& app, Screenshots& shots, int minute) {
  for (int s = 0; s < 6; ++s) {
    const int speed = static_cast<int>(12000 + 8000 * std::sin(minute * 0.7 + s));
    app.vehicle()->setRiderSpeed(speed);
    app.run(10.0);
  }
  if (minute % 3 == 2) {
    struct Page {
      const char* name;
      void (*enter)(UserInterface*);
    };
    static const Page kPages[] = {
        {"information", [](UserInterface* ui) { ui->EnterDetailedInfo(); }},
        {"settings", [](UserInterface* ui) { ui->EnterSetPage(); }},
        {"remote", [](UserInterface* ui) { ui->ToRemoteContralPage(); }},
        {"lights", [](UserInterface* ui) { ui->ToSetLightPage(); }},
    };
    shots.take("main");
    for (const Page& p : kPages) {
      p.enter(app.ui());
      app.run(5.0);
      shots.take(p.name);
      app.ui()->BackToMainPage();
      app.run(1.0);
    }
  }
}

void BM_Ride(benchmark::State& state) {
  for (auto _ : state) {
    bench::HeadlessApp app("MiniVorda-7");
    Screenshots shots;
    g_connected = app.startConnected();
    if (!g_connected) {
      state.SkipWithError("the vehicle did not connect");
      return;
    }
    for (int m = 0; m < 10; ++m) rideMinute(app, shots, m);
    g_at10 = sample();
    for (int m = 10; m < 35; ++m) rideMinute(app, shots, m);
    g_at35 = sample();
    for (int m = 35; m < 60; ++m) rideMinute(app, shots, m);
    g_at60 = sample();
    g_shots = shots.taken();
  }
  state.counters["hwm10_MiB"] = g_at10.hwmKiB / 1024.0;
  state.counters["rss10_MiB"] = g_at10.rssKiB / 1024.0;
  state.counters["rss60_MiB"] = g_at60.rssKiB / 1024.0;
  state.counters["live_blocks_10"] = static_cast<double>(g_at10.liveBlocks);
  state.counters["live_blocks_60"] = static_cast<double>(g_at60.liveBlocks);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("RD_BENCH_DEFAULT_HEAP")) render::keepLargeBuffersOffTheHeap();  // as the program starts
  benchmark::RegisterBenchmark("Ride60SimulatedMinutes", BM_Ride)->Iterations(1)->Unit(benchmark::kSecond);
  return bench::runAndJudge(argc, argv, "goal 3: memory on a simulated ride", [](const bench::CapturingReporter&, bench::Verdict& v) {
    if (!g_connected) {
      v.add("3 peak resident size after 10 simulated minutes", "not measured", "<= 28 MiB", false);
      return;
    }
    const double hwm = g_at10.hwmKiB / 1024.0;
    v.add(g_shots > 0 ? "3 peak resident size (VmHWM) after 10 minutes, with screenshots" : "3 peak resident size (VmHWM) after 10 minutes (no screenshot written)",
          bench::fmt("%.1f MiB", hwm), "<= 28 MiB", hwm <= 28);
    v.note("3 screenshots taken in 60 minutes", std::to_string(g_shots));
    v.note("3 resident at minute 10: anonymous / mapped files", bench::fmt("%.1f", g_at10.anonKiB / 1024.0) + bench::fmt(" / %.1f MiB", g_at10.fileKiB / 1024.0));
    // Growth is what keeps rising: a block or a page taken once after minute 10 (a string that got
    // longer, a container at a new capacity) shows in one half only.
    const long rss1 = g_at35.rssKiB - g_at10.rssKiB, rss2 = g_at60.rssKiB - g_at35.rssKiB;
    const int64_t blk1 = g_at35.liveBlocks - g_at10.liveBlocks, blk2 = g_at60.liveBlocks - g_at35.liveBlocks;
    const bool rssGrows = rss1 > 0 && rss2 > 0;
    const bool blocksGrow = blk1 > 0 && blk2 > 0;
    v.add("3 resident size (VmRSS) change, min 10-35 / 35-60", std::to_string(rss1) + " / " + std::to_string(rss2) + " KiB", "no steady rise", !rssGrows);
    v.note("  of which anonymous / mapped files, min 10-35 / 35-60",
           std::to_string(g_at35.anonKiB - g_at10.anonKiB) + " / " + std::to_string(g_at60.anonKiB - g_at35.anonKiB) + " KiB; " +
               std::to_string(g_at35.fileKiB - g_at10.fileKiB) + " / " + std::to_string(g_at60.fileKiB - g_at35.fileKiB) + " KiB");
    // A rise with a steady block count has so far been the main heap's top creeping up: blocks of
    // the painter's pixels freed and made again on each visit of a page land a little higher.
    v.note("  of which malloc's main heap, resident; its extent at min 10 / 35 / 60",
           std::to_string(g_at35.heapRssKiB - g_at10.heapRssKiB) + " / " + std::to_string(g_at60.heapRssKiB - g_at35.heapRssKiB) + " KiB; " +
               std::to_string(g_at10.heapSizeKiB) + " / " + std::to_string(g_at35.heapSizeKiB) + " / " + std::to_string(g_at60.heapSizeKiB) + " KiB");
    v.add("3 live heap blocks change, min 10-35 / 35-60", std::to_string(blk1) + " / " + std::to_string(blk2), "no steady rise", !blocksGrow);
    v.note("3 peak resident size (VmHWM) after 60 simulated minutes", bench::fmt("%.1f MiB", g_at60.hwmKiB / 1024.0));
  });
}
