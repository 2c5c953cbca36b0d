// Shared by the benchmark binaries: a reporter that keeps every run for the verdict, the table of
// figures beside their goals that each binary prints last, and small helpers (median, the
// machine description, the resident size).
//
// Contract:
//  1. A binary registers its benchmarks, then calls runAndJudge(argc, argv, judge); judge reads
//     the captured runs and adds one row per goal. The binary always exits 0: a benchmark reports,
//     it never fails a run on a time.
//  2. Ratios are taken between runs of the same process, so they hold on a noisy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One row of the verdict: "goal 2 dashboard, family 1 | 0.031 % | <= 0.1 % | met".
struct GoalRow {
  std::string goal;
  std::string figure;
  std::string target;
  bool met;
};

class Verdict {
 public:
  void add(std::string goal, std::string figure, std::string target, bool met) {
    rows_.push_back({std::move(goal), std::move(figure), std::move(target), met});
  }
  // Rows that are figures only (no goal attached).
  void note(std::string what, std::string figure) { notes_.push_back({std::move(what), std::move(figure), "", true}); }
  void print() const {
    std::printf("\n%-58s %-22s %-18s %s\n", "goal", "figure", "target", "verdict");
    for (const GoalRow& r : rows_)
      std::printf("%-58s %-22s %-18s %s\n", r.goal.c_str(), r.figure.c_str(), r.target.c_str(), r.met ? "met" : "MISSED");
    for (const GoalRow& r : notes_) std::printf("%-58s %-22s %-18s %s\n", r.goal.c_str(), r.figure.c_str(), "-", "info");
    std::fflush(stdout);
  }

 private:
  std::vector<GoalRow> rows_;
  std::vector<GoalRow> notes_;
};

// Keeps the runs (aggregates included) by name while the console shows them as usual.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) runs_[r.benchmark_name()] = r;
    ConsoleReporter::ReportRuns(runs);
  }
  // The run named `name` exactly, else the first whose name starts with `name` and ends with
  // `suffix` (repetitions put "/repeats:3" before the aggregate's "_median").
  const Run* find(const std::string& name, const std::string& suffix = "_median") const {
    auto it = runs_.find(name);
    if (it != runs_.end()) return &it->second;
    for (const auto& [key, run] : runs_) {
      if (key.size() >= name.size() + suffix.size() && key.compare(0, name.size(), name) == 0 &&
          key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
        return &run;
    }
    return nullptr;
  }
  // A counter of a run, or `fallback` when the run or the counter is missing.
  double counter(const std::string& name, const std::string& key, double fallback = 0) const {
    const Run* r = find(name);
    if (r == nullptr) return fallback;
    auto it = r->counters.find(key);
    return it == r->counters.end() ? fallback : static_cast<double>(it->second);
  }

 private:
  std::map<std::string, Run> runs_;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// "AMD EPYC, 15 threads": for the record of a run.
inline std::string machineDescription() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(cpu, line)) {
    if (line.rfind("model name", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) model = line.substr(colon + 2);
      break;
    }
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " hardware threads";
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
inline long procStatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Runs the registered benchmarks, then prints the verdict that `judge` builds from their runs.
inline int runAndJudge(int argc, char** argv, const char* title,
                       const std::function<void(const CapturingReporter&, Verdict&)>& judge) {
  benchmark::Initialize(&argc, argv);
  std::printf("%s\nmachine: %s\n", title, machineDescription().c_str());
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  Verdict verdict;
  judge(reporter, verdict);
  verdict.print();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
