// Whole-process start-up: `ridedeck --headless` from exec to the end of its first frame (link,
// controller, scene loaded, every look-up done) and exit, against a bare process that only parses
// the same scene file with tinyxml2 (bench/bare_parse.cpp). Both are started the same way, one
// after the other, many times; the figure is the ratio of the medians. A later start is timed
// (the data directory already holds the settings), as most starts are.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

constexpr int kRuns = 25;

// Wall time in milliseconds of one run of argv, its output discarded; -1 when it fails.
double runMs(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
  double app = -1, bare = -1;
};
Figures g_en, g_zh;

void BM_Process(benchmark::State& state, const char* lang, const char* scene, Figures* out) {
  const std::string dataDir = (std::filesystem::temp_directory_path() / ("rd_bench_process_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dataDir);
  const std::vector<std::string> app = {RD_RIDEDECK_PATH, "--headless", "--run-for", "0.02", "--lang", lang, "--data-dir", dataDir};
  const std::vector<std::string> bare = {RD_BARE_PARSE_PATH, std::string(RD_SOURCE_DIR) + "/res/" + scene};
  if (runMs(app) < 0 || runMs(bare) < 0) {  // also the untimed first start and a warm file cache
    state.SkipWithError("a program failed to run");
    return;
  }
  std::vector<double> appMs, bareMs;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      appMs.push_back(runMs(app));
      bareMs.push_back(runMs(bare));
    }
    state.SetIterationTime(0.001);
  }
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
  out->app = bench::median(appMs);
  out->bare = bench::median(bareMs);
  state.counters["app_ms"] = out->app;
  state.counters["bare_ms"] = out->bare;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Process/en", BM_Process, "en", "CarScene_EN.csb", &g_en)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Process/zh", BM_Process, "zh", "CarScene_CH_KDC.csb", &g_zh)->Iterations(1)->UseManualTime();
  return bench::runAndJudge(argc, argv, "goal 2: whole process to its first frame, headless", [](const bench::CapturingReporter&, bench::Verdict& v) {
    for (auto [name, f] : {std::pair{"en", &g_en}, std::pair{"zh", &g_zh}}) {
      const std::string goal = std::string("2 process to first frame / bare tinyxml2 process, ") + name;
      if (f->app <= 0 || f->bare <= 0) {
        v.add(goal, "not measured", "<= 2 x", false);
        continue;
      }
      const double ratio = f->app / f->bare;
      v.add(goal, bench::fmt("%.2f x", ratio) + bench::fmt(" (%.1f", f->app) + bench::fmt(" vs %.1f ms)", f->bare), "<= 2 x", ratio <= 2);
    }
  });
}
