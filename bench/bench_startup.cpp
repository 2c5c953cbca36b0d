// Start-up: from the first frame (the start layer brings up the link and the UI controller) to the
// main page built, scene loaded and every look-up done, against tinyxml2 alone reading and parsing
// the same scene file, in the same run. The goal is judged on first starts, with both sides timed
// in the same iterations (StartUpPaired); a later start, which finds the settings stored, and the
// ratio of the two sides run as benchmarks of their own are printed beside it.
#include <tinyxml2.h>

#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"

namespace {

struct Language {
  const char* code;
  const char* scene;
};
const Language kLanguages[] = {{"en", "res/CarScene_EN.csb"}, {"zh", "res/CarScene_CH_KDC.csb"}};

// `laterStart`: the settings already hold the unit flag (stored untimed before the start), as on
// every start after the first, so the first frame makes no durable write.
void BM_StartUp(benchmark::State& state, const Language* lang, bool laterStart) {
  bool built = true;
  {
    // Once untimed, so both sides are measured with a warm heap and warm file caches.
    bench::HeadlessApp warm("", lang->code);
    warm.startApplication();
    warm.frameThreadStep();
  }
  for (auto _ : state) {
    bench::HeadlessApp app("", lang->code);  // set-up and teardown are not timed
    if (laterStart) engine::UserDefault::getInstance()->setBoolForKey("MetricValue", true);
    app.startApplication();
    const double us = bench::timeUs([&] { app.frameThreadStep(); });
    state.SetIterationTime(us / 1e6);
    built = built && app.ui() != nullptr && app.ui()->currentPage() == 0;
  }
  state.counters["main_page_built"] = built ? 1 : 0;
}

void BM_TinyXml(benchmark::State& state, const Language* lang) {
  bench::enterSourceTree();
  bool ok = true;
  for (auto _ : state) {
    tinyxml2::XMLDocument doc;
    ok = ok && doc.LoadFile(lang->scene) == tinyxml2::XML_SUCCESS;
    benchmark::DoNotOptimize(doc.RootElement());
  }
  state.counters["parsed"] = ok ? 1 : 0;
}

bool parseScene(const Language* lang) {
  tinyxml2::XMLDocument doc;
  const bool ok = doc.LoadFile(lang->scene) == tinyxml2::XML_SUCCESS;
  benchmark::DoNotOptimize(doc.RootElement());
  return ok;
}

// The goal's figure: both sides timed in the same iteration, a parse (after an untimed one, so it
// is as warm as in a loop of its own) and then a start, so that both see the same state of the
// machine. Run one after the other, the two benchmarks above can fall in different phases of a
// shared machine (the parse alone ranged 1.2-2.0 ms within one run here); their ratio is still
// printed. `ratio` is the sum of the starts over the sum of the parses.
void BM_StartUpPaired(benchmark::State& state, const Language* lang, bool laterStart) {
  bool built = true, parsed = true;
  {
    bench::HeadlessApp warm("", lang->code);
    warm.startApplication();
    warm.frameThreadStep();
  }
  double startUs = 0, parseUs = 0;
  for (auto _ : state) {
    bench::enterSourceTree();
    parsed = parseScene(lang) && parsed;
    parseUs += bench::timeUs([&] { parsed = parseScene(lang) && parsed; });
    bench::HeadlessApp app("", lang->code);
    if (laterStart) engine::UserDefault::getInstance()->setBoolForKey("MetricValue", true);
    app.startApplication();
    const double us = bench::timeUs([&] { app.frameThreadStep(); });
    startUs += us;
    state.SetIterationTime(us / 1e6);
    built = built && app.ui() != nullptr && app.ui()->currentPage() == 0;
  }
  state.counters["ratio"] = parseUs > 0 ? startUs / parseUs : 0;
  state.counters["parse_ms"] = state.iterations() > 0 ? parseUs / 1e3 / static_cast<double>(state.iterations()) : 0;
  state.counters["main_page_built"] = built && parsed ? 1 : 0;
}

// Information only, not part of the goal: every timed start above is a first start (a fresh, empty
// store in a fresh data directory), and a first start stores the unit setting, which is one
// durable write of the settings file (data and directory flushed to the disk). Its wall time, off
// the processor and so missing from CPU profiles, is timed here on its own, the same way: a new
// directory (untimed), then the one write.
void BM_SettingsWrite(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rd_bench_write_" + std::to_string(::getpid()));
  const std::string path = (dir / "UserDefault.xml").string();
  const std::string text(300, 'x');  // about the size of the first start's file
  bool ok = true;
  std::error_code ec;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
    ok = engine::writeFileAtomically(path, text.data(), text.size()) && ok;
  }
  state.counters["written"] = ok ? 1 : 0;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Language& l : kLanguages) {
    benchmark::RegisterBenchmark((std::string("StartUp/") + l.code).c_str(), BM_StartUp, &l, false)
        ->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("LaterStartUp/") + l.code).c_str(), BM_StartUp, &l, true)
        ->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("TinyXmlLoadFile/") + l.code).c_str(), BM_TinyXml, &l)
        ->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("StartUpPaired/") + l.code).c_str(), BM_StartUpPaired, &l, false)
        ->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("LaterStartUpPaired/") + l.code).c_str(), BM_StartUpPaired, &l, true)
        ->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("SettingsWrite", BM_SettingsWrite)
      ->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  return bench::runAndJudge(argc, argv, "goal 8: start-up in process (kept from the earlier round)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const Language& l : kLanguages) {
      const std::string what = std::string("8 start-up / tinyxml2 parse, ") + l.scene;
      const auto* paired = r.find(std::string("StartUpPaired/") + l.code);
      if (paired == nullptr) {
        v.add(what, "not measured", "<= 3.0 x", false);
      } else {
        const std::string name = paired->benchmark_name();
        const double ratio = r.counter(name, "ratio");
        const bool built = r.counter(name, "main_page_built") == 1;
        v.add(what, bench::fmt("%.2f x", ratio) + (built ? "" : " (no main page)"), "<= 3.0 x", built && ratio > 0 && ratio <= 3.0);
        v.note(std::string("8 start-up, paired, ") + l.code,
               bench::fmt("%.2f ms", paired->GetAdjustedRealTime()) + bench::fmt(" / %.2f ms", r.counter(name, "parse_ms")));
      }
      if (const auto* later = r.find(std::string("LaterStartUpPaired/") + l.code)) {
        const std::string name = later->benchmark_name();
        v.note(std::string("8 a later start (settings stored) / parse, paired, ") + l.code,
               bench::fmt("%.2f x", r.counter(name, "ratio")) + bench::fmt(" (%.2f ms)", later->GetAdjustedRealTime()));
      }
      const auto* app = r.find(std::string("StartUp/") + l.code);
      const auto* xml = r.find(std::string("TinyXmlLoadFile/") + l.code);
      if (app == nullptr || xml == nullptr) continue;
      v.note(std::string("8 start-up / parse, separate runs, ") + l.code,
             bench::fmt("%.2f x", app->GetAdjustedRealTime() / xml->GetAdjustedRealTime()) +
                 bench::fmt(" (%.2f", app->GetAdjustedRealTime()) + bench::fmt(" / %.2f ms)", xml->GetAdjustedRealTime()));
      if (const auto* later = r.find(std::string("LaterStartUp/") + l.code)) {
        v.note(std::string("8 a later start / parse, separate runs, ") + l.code,
               bench::fmt("%.2f x", later->GetAdjustedRealTime() / xml->GetAdjustedRealTime()) +
                   bench::fmt(" (%.2f ms)", later->GetAdjustedRealTime()));
      }
    }
    if (const auto* w = r.find("SettingsWrite"))
      v.note("8 of each start: one settings-file write (fsync)", bench::fmt("%.2f ms", w->GetAdjustedRealTime()));
  });
}
