// Simulated time: the whole app headless on a riding family-1 dashboard, frame after frame, as
// `ridedeck --headless` runs it. Two figures:
//  - thread wakes per simulated frame: voluntary context switches of the whole process
//    (getrusage RUSAGE_SELF), divided by the frames run. Every wake of a thread that blocks on
//    the clock (the link's sender, the upload worker, any other waiter) is one switch, and so is
//    every time the frame thread blocks while such a thread runs;
//  - simulated seconds per wall second, the speed of a headless run (an hour of riding takes
//    3600 / this many seconds).
#include <sys/resource.h>

#include <string>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"

namespace {

constexpr int kFramesPerIteration = 60 * 60;  // one simulated minute

long voluntarySwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw;
}

void BM_SimulatedRide(benchmark::State& state, const char* device, int speed) {
  bench::HeadlessApp app(device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  app.vehicle()->setRiderSpeed(speed);
  app.run(5.0);
  long switches = 0;
  double wallUs = 0;
  long frames = 0;
  for (auto _ : state) {
    const long before = voluntarySwitches();
    const double us = bench::timeUs([&] {
      for (int i = 0; i < kFramesPerIteration; ++i) app.frame();
    });
    switches += voluntarySwitches() - before;
    wallUs += us;
    frames += kFramesPerIteration;
    state.SetIterationTime(us / 1e6);
  }
  state.counters["wakes_per_frame"] = static_cast<double>(switches) / static_cast<double>(frames);
  state.counters["sim_per_wall"] = frames / 60.0 / (wallUs / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("SimulatedRide/family1", BM_SimulatedRide, "MiniVorda-7", 14000)
      ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SimulatedRide/family3", BM_SimulatedRide, "H2Vorda", 9000)
      ->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
  return bench::runAndJudge(argc, argv, "goal 6: simulated time (headless ride)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    for (const char* family : {"family1", "family3"}) {
      const std::string name = std::string("SimulatedRide/") + family;
      const bench::CapturingReporter::Run* run = r.find(name, "/manual_time");
      if (run == nullptr || run->error_occurred) {
        v.add(std::string("6 thread wakes per simulated frame, ") + family, "not measured", "<= 0.05", false);
        continue;
      }
      const double wakes = r.counter(run->benchmark_name(), "wakes_per_frame", -1);
      const double speed = r.counter(run->benchmark_name(), "sim_per_wall", -1);
      v.add(std::string("6 thread wakes per simulated frame, ") + family, bench::fmt("%.4f", wakes), "<= 0.05", wakes >= 0 && wakes <= 0.05);
      v.note(std::string("6 simulated s per wall s, ") + family, bench::fmt("%.0f", speed) + bench::fmt(" (an hour in %.1f s)", 3600 / speed));
    }
  });
}
