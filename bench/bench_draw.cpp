// Drawing: the desktop renderer's software frame at 540 x 960 (the desktop window) on the
// dashboard of each family, the app running between frames. Figure: the median frame as a share
// of the 16.7 ms frame budget.
//
// The renderer redraws only what changed since the last frame, so frames differ in cost: the
// 90th percentile and the slowest frame are printed beside the median, and the same frames drawn
// whole every time (retained drawing off) are printed for reference. Neither is part of the goal.
#include <algorithm>
#include <vector>

#include "app/AppConfig.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"

namespace {

struct Family {
  const char* name;
  const char* device;
};
const Family kFamilies[] = {{"family0", "K8 Kart"}, {"family1", "MiniVorda-7"}, {"family2", "E9-5"}, {"family3", "H2Vorda"}};

constexpr int kFrames = 300;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

void BM_Draw(benchmark::State& state, const Family* f, bool whole) {
  bench::HeadlessApp app(f->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  app.vehicle()->setRiderSpeed(18000);
  desktop::Offscreen frame(appconfig::kWindowWidth, appconfig::kWindowHeight);
  if (!frame.ok()) {
    state.SkipWithError("no software renderer");
    return;
  }
  desktop::Renderer renderer(frame.renderer());
  if (whole) renderer.setRetained(false);
  renderer.renderRunningScene();  // fonts and the first textures are loaded once, untimed
  std::vector<double> frames;
  frames.reserve(kFrames);
  for (auto _ : state) {
    app.frame();
    const double us = bench::timeUs([&] { renderer.renderRunningScene(); });
    frames.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double med = bench::median(frames);
  state.counters["median_us"] = med;
  state.counters["budget_pct"] = med / bench::kFrameBudgetUs * 100.0;
  state.counters["p90_pct"] = percentile(frames, 0.9) / bench::kFrameBudgetUs * 100.0;
  state.counters["max_pct"] = percentile(frames, 1.0) / bench::kFrameBudgetUs * 100.0;
}

std::string name(const Family& f, bool whole) {
  return std::string("Draw540x960/") + f.name + "/main" + (whole ? "/whole" : "");
}

}  // namespace

int main(int argc, char** argv) {
  for (bool whole : {false, true}) {
    for (const Family& f : kFamilies)
      benchmark::RegisterBenchmark(name(f, whole).c_str(), BM_Draw, &f, whole)
          ->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return bench::runAndJudge(argc, argv, "goal 7: drawing (software renderer, 540 x 960, dashboard)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const Family& f : kFamilies) {
      const auto* run = r.find(name(f, false) + "/", "/manual_time");
      if (run == nullptr || run->error_occurred) {
        v.add(std::string("7 dashboard software frame, ") + f.name, "not measured", "<= 25 %", false);
        continue;
      }
      const double pct = r.counter(run->benchmark_name(), "budget_pct");
      const double med = r.counter(run->benchmark_name(), "median_us");
      v.add(std::string("7 dashboard software frame, ") + f.name, bench::fmt("%.1f %%", pct) + bench::fmt(" (%.2f ms)", med / 1000), "<= 25 %", pct <= 25);
      v.note(std::string("  90th percentile / slowest frame, ") + f.name,
             bench::fmt("%.1f %%", r.counter(run->benchmark_name(), "p90_pct")) +
                 bench::fmt(" / %.1f %%", r.counter(run->benchmark_name(), "max_pct")));
    }
    for (const Family& f : kFamilies) {
      const auto* run = r.find(name(f, true) + "/", "/manual_time");
      if (run == nullptr || run->error_occurred) continue;
      v.note(std::string("  whole frame every time (reference), ") + f.name,
             bench::fmt("%.1f %%", r.counter(run->benchmark_name(), "budget_pct")));
    }
  });
}
