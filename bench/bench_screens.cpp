// Screenshots: writing a frame as a PNG against drawing that frame, in the same run, on each
// family's dashboard and a settings page at 540 x 960 (the size `make screens` writes). Drawing
// is a whole frame, as a screenshot's first frame is (fonts and textures loaded once, untimed);
// the PNG goes to a file in the benchmark's data directory, as a screenshot does.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"

namespace {

struct ShotCase {
  const char* name;
  const char* device;
  void (*enter)(UserInterface*);
};

void enterSettings(UserInterface* ui) { ui->EnterSetPage(); }

const ShotCase kCases[] = {
    {"family1/main", "MiniVorda-7", nullptr},
    {"family1/settings", "MiniVorda-7", enterSettings},
    {"family3/main", "H2Vorda", nullptr},
};

void BM_Shot(benchmark::State& state, const ShotCase* c) {
  bench::HeadlessApp app(c->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  if (c->enter) c->enter(app.ui());
  app.run(2.0);
  desktop::Offscreen frame(appconfig::kWindowWidth, appconfig::kWindowHeight);
  if (!frame.ok()) {
    state.SkipWithError("no software renderer");
    return;
  }
  desktop::Renderer renderer(frame.renderer());
  renderer.setRetained(false);
  renderer.renderRunningScene();
  const std::string path = (std::filesystem::temp_directory_path() / ("rd_bench_shot_" + std::to_string(::getpid()) + ".png")).string();
  std::vector<double> draw, encode;
  for (auto _ : state) {
    app.frame();
    draw.push_back(bench::timeUs([&] { renderer.renderRunningScene(); }));
    bool ok = false;
    encode.push_back(bench::timeUs([&] { ok = frame.savePng(path); }));
    if (!ok) {
      state.SkipWithError("the PNG was not written");
      break;
    }
    state.SetIterationTime((draw.back() + encode.back()) / 1e6);
  }
  std::error_code ec;
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  std::filesystem::remove(path, ec);
  state.counters["draw_us"] = bench::median(draw);
  state.counters["encode_us"] = bench::median(encode);
}

std::string nameOf(const ShotCase& c) { return std::string("Shot/") + c.name; }

}  // namespace

int main(int argc, char** argv) {
  for (const ShotCase& c : kCases)
    benchmark::RegisterBenchmark(nameOf(c).c_str(), BM_Shot, &c)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
  return bench::runAndJudge(argc, argv, "goal 5: screenshots (PNG encoding against drawing the frame)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const ShotCase& c : kCases) {
      const bench::CapturingReporter::Run* run = r.find(nameOf(c), "/manual_time");
      const std::string goal = std::string("5 PNG encoding / whole frame, ") + c.name;
      if (run == nullptr || run->error_occurred) {
        v.add(goal, "not measured", "<= 1 x", false);
        continue;
      }
      const double drawUs = r.counter(run->benchmark_name(), "draw_us", -1);
      const double encodeUs = r.counter(run->benchmark_name(), "encode_us", -1);
      const double ratio = drawUs > 0 ? encodeUs / drawUs : -1;
      v.add(goal, bench::fmt("%.2f x", ratio) + bench::fmt(" (%.2f", encodeUs / 1000) + bench::fmt(" vs %.2f ms)", drawUs / 1000), "<= 1 x", ratio >= 0 && ratio <= 1);
      v.note(std::string("5 PNG size, ") + c.name, bench::fmt("%.0f KiB", r.counter(run->benchmark_name(), "png_bytes") / 1024));
    }
  });
}
