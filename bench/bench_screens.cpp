// Screenshots: writing a frame as a PNG beside drawing that frame, in the same run, on each
// family's dashboard and a settings page at 540 x 960 (the size `make screens` writes), with the
// software renderer that headless runs and screenshots use. Drawing is a whole frame, as every
// screenshot is (fonts and textures loaded once, untimed); the PNG goes to a new file in the
// temporary folder, as a screenshot does. Figures only: a screenshot within a few times the cost
// of its frame is enough, so no goal is judged.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppConfig.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "render/SoftwareRenderer.h"

namespace {

struct ShotCase {
  const char* name;
  const char* device;
  void (*enter)(UserInterface*);
};

void enterSettings(UserInterface* ui) { ui->EnterSetPage(); }
void enterInformation(UserInterface* ui) { ui->EnterDetailedInfo(); }

const ShotCase kCases[] = {
    {"family1/main", "MiniVorda-7", nullptr},
    {"family1/settings", "MiniVorda-7", enterSettings},
    {"family1/information", "MiniVorda-7", enterInformation},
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
  render::SoftwareRenderer renderer(appconfig::kWindowWidth, appconfig::kWindowHeight);
  renderer.renderRunningScene();
  // A new file every time, as screenshots are (overwriting one costs its truncation too).
  const std::string base = (std::filesystem::temp_directory_path() / ("rd_bench_shot_" + std::to_string(::getpid()))).string();
  std::string path;
  std::vector<double> draw, encode;
  std::error_code ec;
  for (auto _ : state) {
    app.frame();
    draw.push_back(bench::timeUs([&] { renderer.renderRunningScene(); }));
    if (!path.empty()) std::filesystem::remove(path, ec);
    path = base + "_" + std::to_string(draw.size()) + ".png";
    bool ok = false;
    encode.push_back(bench::timeUs([&] { ok = renderer.savePng(path); }));
    if (!ok) {
      state.SkipWithError("the PNG was not written");
      break;
    }
    state.SetIterationTime((draw.back() + encode.back()) / 1e6);
  }
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  std::filesystem::remove(path, ec);
  state.counters["draw_us"] = bench::median(draw);
  state.counters["encode_us"] = bench::median(encode);
}

std::string nameOf(const ShotCase& c) { return std::string("Shot/") + c.name; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("RD_BENCH_DEFAULT_HEAP")) render::keepLargeBuffersOffTheHeap();  // as the program starts
  for (const ShotCase& c : kCases)
    benchmark::RegisterBenchmark(nameOf(c).c_str(), BM_Shot, &c)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
  return bench::runAndJudge(argc, argv, "goal 5 (retired): screenshots, the PNG written beside drawing its frame", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const ShotCase& c : kCases) {
      const bench::CapturingReporter::Run* run = r.find(nameOf(c), "/manual_time");
      const std::string what = std::string("5 PNG written / whole software frame, ") + c.name;
      if (run == nullptr || run->error_occurred) {
        v.note(what, "not measured");
        continue;
      }
      const std::string n = run->benchmark_name();
      const double drawUs = r.counter(n, "draw_us", -1);
      const double encodeUs = r.counter(n, "encode_us", -1);
      v.note(what, bench::fmt("%.2f x", drawUs > 0 ? encodeUs / drawUs : -1) + bench::fmt(" (%.2f", encodeUs / 1000) +
                       bench::fmt(" vs %.2f ms)", drawUs / 1000));
      v.note(std::string("  PNG size, ") + c.name, bench::fmt("%.0f KiB", r.counter(n, "png_bytes") / 1024));
    }
  });
}
