// Whole-process start-up: `ridedeck --headless` from exec to the end of its first frame (link,
// controller, scene loaded, every look-up done) and exit, against a bare process that only parses
// the same scene file with tinyxml2 (bench/bare_parse.cpp). Both are started the same way, one
// after the other, many times; the figure is the ratio of the medians. A later start is timed
// (the data directory already holds the settings), as most starts are.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

// With a window: the display is the caller's ($DISPLAY), else an Xvfb of our own.
struct WindowFigures {
  double app = -1, bare = -1, appGles = -1, appSdl = -1, floorX11 = -1, floorGles = -1, floorSdl = -1;
  std::string display;
};
WindowFigures g_window;

// Starts Xvfb on a free display; its pid, or -1.
pid_t startXvfb(std::string* display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: a desktop's display has other clients and never resets between two programs;
    // without it every run here would be the last client and wait out the server's reset
    // (some 30 ms) before it could connect.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
           "1280x1024x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[16] = {};
  const ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
  close(fds[0]);
  if (n <= 0) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return -1;
  }
  std::string number(buf);  // Xvfb writes the display's number and a line end
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  *display = ":" + number;
  return pid;
}

void BM_Window(benchmark::State& state) {
  constexpr int kWindowRuns = 15;  // the GL and SDL windows take some 30 times a parse: fewer runs suffice
  pid_t xvfb = -1;
  const char* own = std::getenv("DISPLAY");
  std::string display = own ? own : "";
  if (display.empty()) xvfb = startXvfb(&display);
  if (display.empty()) {
    state.SkipWithError("no display and no Xvfb");
    return;
  }
  setenv("DISPLAY", display.c_str(), 1);
  g_window.display = xvfb > 0 ? "Xvfb " + display : display;
  const std::string dataDir = (std::filesystem::temp_directory_path() / ("rd_bench_window_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dataDir);
  const std::vector<std::string> app = {RD_RIDEDECK_PATH, "--run-for", "0", "--lang", "en", "--data-dir", dataDir};
  const std::vector<std::string> floorGles = {RD_BARE_WINDOW_PATH, "gles"}, floorSdl = {RD_BARE_WINDOW_PATH},
                                 floorX11 = {RD_BARE_X11_WINDOW_PATH};
  auto appWith = [&](const char* renderer) {
    if (renderer) setenv("RIDEDECK_WINDOW_RENDERER", renderer, 1);
    const double ms = runMs(app);
    unsetenv("RIDEDECK_WINDOW_RENDERER");
    return ms;
  };
  // The bare parse is run beside the window's program here too: the headless figures' parse, taken
  // earlier, can fall in another phase of a shared machine.
  const std::vector<std::string> bare = {RD_BARE_PARSE_PATH, std::string(RD_SOURCE_DIR) + "/res/CarScene_EN.csb"};
  std::vector<double> a, b, c, d, e, f, p;
  // Untimed first runs: settings stored, caches warm.
  if (appWith(nullptr) >= 0 && appWith("gl") >= 0 && runMs(floorGles) >= 0 && runMs(floorX11) >= 0) {
    for (auto _ : state) {
      for (int i = 0; i < kWindowRuns; ++i) {
        for (int k = 0; k < 2; ++k) {
          a.push_back(appWith(nullptr));
          p.push_back(runMs(bare));
        }
        b.push_back(appWith("gl"));
        c.push_back(appWith("sdl"));
        d.push_back(runMs(floorX11));
        e.push_back(runMs(floorGles));
        f.push_back(runMs(floorSdl));
      }
      state.SetIterationTime(0.001);
    }
    g_window.app = bench::median(a);
    g_window.bare = bench::median(p);
    g_window.appGles = bench::median(b);
    g_window.appSdl = bench::median(c);
    g_window.floorX11 = bench::median(d);
    g_window.floorGles = bench::median(e);
    g_window.floorSdl = bench::median(f);
  } else {
    state.SkipWithError("a window program failed to run");
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    unsetenv("DISPLAY");
  }
  std::error_code ec;
  std::filesystem::remove_all(dataDir, ec);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Process/en", BM_Process, "en", "CarScene_EN.csb", &g_en)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Process/zh", BM_Process, "zh", "CarScene_CH_KDC.csb", &g_zh)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Process/window", BM_Window)->Iterations(1)->UseManualTime();
  return bench::runAndJudge(argc, argv, "goal 2: whole process to its first frame, headless and with a window", [](const bench::CapturingReporter&, bench::Verdict& v) {
    for (auto [name, f] : {std::pair{"en", &g_en}, std::pair{"zh", &g_zh}}) {
      const std::string goal = std::string("2 process to first frame / bare tinyxml2 process, ") + name;
      if (f->app <= 0 || f->bare <= 0) {
        v.add(goal, "not measured", "<= 2 x", false);
        continue;
      }
      const double ratio = f->app / f->bare;
      v.add(goal, bench::fmt("%.2f x", ratio) + bench::fmt(" (%.1f", f->app) + bench::fmt(" vs %.1f ms)", f->bare), "<= 2 x", ratio <= 2);
    }
    const WindowFigures& w = g_window;
    const double bare = w.bare;
    if (w.app <= 0 || bare <= 0) {
      v.add("2 with a window: process to first frame / bare tinyxml2 process", "not measured", "<= 3 x", false);
      return;
    }
    v.add("2 with a window (" + w.display + "): process to first frame / bare tinyxml2 process",
          bench::fmt("%.2f x", w.app / bare) + bench::fmt(" (%.1f", w.app) + bench::fmt(" vs %.1f ms)", bare), "<= 3 x",
          w.app / bare <= 3);
    v.note("2 a bare X11 program that shows one frame in a window of the same size",
           bench::fmt("%.1f ms", w.floorX11) + bench::fmt(" (%.2f x the parse)", w.floorX11 / bare));
    v.note("2 the window drawn by GL ES / by SDL's renderer (RIDEDECK_WINDOW_RENDERER=gl / sdl)",
           bench::fmt("%.0f", w.appGles) + bench::fmt(" / %.0f ms", w.appSdl) +
               bench::fmt(" (%.1f x", w.appGles / bare) + bench::fmt(" / %.1f x the parse)", w.appSdl / bare));
    v.note("2 a bare SDL window program's first frame, GL ES / SDL's default renderer",
           bench::fmt("%.0f", w.floorGles) + bench::fmt(" / %.0f ms", w.floorSdl));
  });
}
