// Drawing: a software frame at 540 x 960 (the desktop window and headless frames) on the
// dashboard of each family, the app running between frames. Figure: the median frame of the
// software renderer that headless frames and screenshots use (render/SoftwareRenderer.h, every
// frame drawn whole) as a share of the 16.7 ms frame budget; its 90th percentile and slowest
// frame beside it.
//
// For information, the SDL renderer of the window's fallback (desktop::Renderer on SDL's software
// renderer), which redraws only what changed since the last frame, and the same drawing whole
// every time (retained drawing off).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/AppConfig.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "render/SoftwareRenderer.h"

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

enum class Way { Software, Sdl, SdlWhole };

void BM_Draw(benchmark::State& state, const Family* f, Way way) {
  bench::HeadlessApp app(f->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  app.vehicle()->setRiderSpeed(18000);
  std::unique_ptr<render::SoftwareRenderer> software;
  std::unique_ptr<desktop::Offscreen> frame;
  std::unique_ptr<desktop::Renderer> sdl;
  if (way == Way::Software) {
    software = std::make_unique<render::SoftwareRenderer>(appconfig::kWindowWidth, appconfig::kWindowHeight);
  } else {
    frame = std::make_unique<desktop::Offscreen>(appconfig::kWindowWidth, appconfig::kWindowHeight);
    if (!frame->ok()) {
      state.SkipWithError("no SDL software renderer");
      return;
    }
    sdl = std::make_unique<desktop::Renderer>(frame->renderer());
    if (way == Way::SdlWhole) sdl->setRetained(false);
  }
  auto draw = [&] { software ? software->renderRunningScene() : sdl->renderRunningScene(); };
  draw();  // fonts and the first textures are loaded once, untimed
  std::vector<double> frames;
  frames.reserve(kFrames);
  for (auto _ : state) {
    app.frame();
    const double us = bench::timeUs(draw);
    frames.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double med = bench::median(frames);
  state.counters["median_us"] = med;
  state.counters["budget_pct"] = med / bench::kFrameBudgetUs * 100.0;
  state.counters["p90_pct"] = percentile(frames, 0.9) / bench::kFrameBudgetUs * 100.0;
  state.counters["max_pct"] = percentile(frames, 1.0) / bench::kFrameBudgetUs * 100.0;
}

std::string name(const Family& f, Way way) {
  const char* kind = way == Way::Software ? "/software" : way == Way::Sdl ? "/sdl" : "/sdl-whole";
  return std::string("Draw540x960/") + f.name + "/main" + kind;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("RD_BENCH_DEFAULT_HEAP")) render::keepLargeBuffersOffTheHeap();  // as the program starts
  for (Way way : {Way::Software, Way::Sdl, Way::SdlWhole}) {
    for (const Family& f : kFamilies)
      benchmark::RegisterBenchmark(name(f, way).c_str(), BM_Draw, &f, way)
          ->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return bench::runAndJudge(argc, argv, "goal 8: drawing (software frame, 540 x 960, dashboard)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const Family& f : kFamilies) {
      const auto* run = r.find(name(f, Way::Software) + "/", "/manual_time");
      if (run == nullptr || run->error_occurred) {
        v.add(std::string("8 dashboard software frame, ") + f.name, "not measured", "<= 25 %", false);
        continue;
      }
      const double pct = r.counter(run->benchmark_name(), "budget_pct");
      const double med = r.counter(run->benchmark_name(), "median_us");
      v.add(std::string("8 dashboard software frame, ") + f.name, bench::fmt("%.1f %%", pct) + bench::fmt(" (%.2f ms)", med / 1000), "<= 25 %", pct <= 25);
      v.note(std::string("  90th percentile / slowest frame, ") + f.name,
             bench::fmt("%.1f %%", r.counter(run->benchmark_name(), "p90_pct")) +
                 bench::fmt(" / %.1f %%", r.counter(run->benchmark_name(), "max_pct")));
    }
    for (const Family& f : kFamilies) {
      const auto* kept = r.find(name(f, Way::Sdl) + "/", "/manual_time");
      const auto* whole = r.find(name(f, Way::SdlWhole) + "/", "/manual_time");
      if (kept == nullptr || kept->error_occurred || whole == nullptr || whole->error_occurred) continue;
      v.note(std::string("  SDL renderer (window fallback): median redrawing changes / whole, ") + f.name,
             bench::fmt("%.1f %%", r.counter(kept->benchmark_name(), "budget_pct")) +
                 bench::fmt(" / %.1f %%", r.counter(whole->benchmark_name(), "budget_pct")));
    }
  });
}
