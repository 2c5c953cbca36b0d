// Screenshots: writing a frame as a PNG against drawing that frame, in the same run, on each
// family's dashboard and a settings page at 540 x 960 (the size `make screens` writes), with the
// software renderer that headless runs and screenshots use. Drawing is a whole frame, as every
// screenshot is (fonts and textures loaded once, untimed); the PNG goes to a file in the
// benchmark's data directory, as a screenshot does.
//
// For reference, the last frame's unfiltered rows deflated by libdeflate at its fastest level (the
// writer before ours), after the timed frames: its time, and its size beside ours.
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef RD_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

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

// libdeflate level 1 over the frame's rows as RGB without a filter: microseconds, and bytes.
double referenceDeflate(const render::PixelFrame& f, size_t* bytes) {
#ifdef RD_BENCH_LIBDEFLATE
  static std::vector<uint8_t> raw, packed;
  const size_t rowBytes = 1 + size_t(f.width()) * 3;
  raw.resize(rowBytes * size_t(f.height()));
  for (int y = 0; y < f.height(); ++y) {
    uint8_t* d = raw.data() + size_t(y) * rowBytes;
    *d++ = 0;
    const uint8_t* s = f.row(y);
    for (int x = 0; x < f.width(); ++x, s += 4, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
  }
  libdeflate_compressor* c = libdeflate_alloc_compressor(1);
  packed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
  const double us = bench::timeUs([&] { *bytes = libdeflate_zlib_compress(c, raw.data(), raw.size(), packed.data(), packed.size()); });
  libdeflate_free_compressor(c);
  return us;
#else
  static_cast<void>(f);
  *bytes = 0;
  return -1;
#endif
}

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
  std::vector<double> draw, encode, reference;
  size_t referenceBytes = 0;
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
  // The reference after the timed frames, so that its buffers do not sit in the caches the timed
  // drawing and encoding use.
  for (int i = 0; i < 10; ++i) reference.push_back(referenceDeflate(renderer.frame(), &referenceBytes));
  state.counters["png_bytes"] = static_cast<double>(std::filesystem::file_size(path, ec));
  std::filesystem::remove(path, ec);
  state.counters["draw_us"] = bench::median(draw);
  state.counters["encode_us"] = bench::median(encode);
  state.counters["ref_us"] = bench::median(reference);
  state.counters["ref_bytes"] = static_cast<double>(referenceBytes);
}

std::string nameOf(const ShotCase& c) { return std::string("Shot/") + c.name; }

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("RD_BENCH_DEFAULT_HEAP")) render::keepLargeBuffersOffTheHeap();  // as the program starts
  for (const ShotCase& c : kCases)
    benchmark::RegisterBenchmark(nameOf(c).c_str(), BM_Shot, &c)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
  return bench::runAndJudge(argc, argv, "goal 5: screenshots (PNG encoding against drawing the frame)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const ShotCase& c : kCases) {
      const bench::CapturingReporter::Run* run = r.find(nameOf(c), "/manual_time");
      const std::string goal = std::string("5 PNG encoding / whole software frame, ") + c.name;
      if (run == nullptr || run->error_occurred) {
        v.add(goal, "not measured", "<= 1 x", false);
        continue;
      }
      const std::string n = run->benchmark_name();
      const double drawUs = r.counter(n, "draw_us", -1);
      const double encodeUs = r.counter(n, "encode_us", -1);
      const double ratio = drawUs > 0 ? encodeUs / drawUs : -1;
      v.add(goal, bench::fmt("%.2f x", ratio) + bench::fmt(" (%.2f", encodeUs / 1000) + bench::fmt(" vs %.2f ms)", drawUs / 1000), "<= 1 x", ratio >= 0 && ratio <= 1);
      const double bytes = r.counter(n, "png_bytes"), refBytes = r.counter(n, "ref_bytes");
      if (refBytes > 0) {
        v.note(std::string("  PNG size, ours / libdeflate level 1, ") + c.name,
               bench::fmt("%.0f", bytes / 1024) + bench::fmt(" / %.0f KiB", refBytes / 1024) + bench::fmt(" (%.2f x)", bytes / refBytes));
        v.note(std::string("  libdeflate level 1 alone / whole frame, ") + c.name,
               bench::fmt("%.2f x", r.counter(n, "ref_us") / drawUs) + bench::fmt(" (%.2f ms)", r.counter(n, "ref_us") / 1000));
      } else {
        v.note(std::string("  PNG size, ") + c.name, bench::fmt("%.0f KiB", bytes / 1024));
      }
    }
  });
}
