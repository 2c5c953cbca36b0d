// The ride log at any history: opening the Rides list after a start with 10, 1000 and 3000
// ten-minute rides (the index beside them, and once without it), and opening the graphs of a 1-hour
// and a 10-hour ride, side by side in one run. Times are of the frame thread (what the rider
// waits for in a frame); the rows' arrival from the index's own thread is a counter beside them.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "trips/RideCsv.h"
#include "trips/RideIndex.h"
#include "trips/RideLog.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The newest ride starts here and `history` counts back from it, so file names and contents are
// the same in each run.
constexpr int64_t kLastStart = 1798146309000;  // 2026-12-24T21:05:09Z
// The process id keeps two runs at once out of each other's folders; `main` deletes the whole tree
// at the end.
const fs::path kStore = fs::temp_directory_path() / ("rd_bench_rides_" + std::to_string(::getpid()));

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// glibc counts blocks it maps singly with mmap in another field (`hblkhd`), so differences of this
// figure cover arena memory only.
size_t heapInUse() { return mallinfo2().uordblks; }

// A ride as the recorder writes it: one record a second, every field a family-2 vehicle carries.
void writeRide(const fs::path& dir, int64_t start, int seconds) {
  std::ofstream out(dir / trips::rideFileName(start), std::ios::binary);
  std::string text = trips::csvHeader();
  // Both ends are written: 600 seconds give 601 rows.
  for (int i = 0; i <= seconds; ++i) {
    trips::RideSample s;
    s.unixMs = start + i * 1000LL;
    s.v[trips::kSpeed] = 12 + (i % 120) / 10.0;
    // Integer division, so the value drops by one every 600 rows: 80 at the start, 20 at the end
    // of a 10-hour ride (36000 / 600 = 60).
    s.v[trips::kBattery] = 80 - i / 600;
    s.v[trips::kVoltage] = 40.1 - (i % 60) / 100.0;
    s.v[trips::kCurrent] = 4.5 + (i % 30) / 10.0;
    s.v[trips::kPower] = 180 + i % 90;
    s.v[trips::kTemperature] = 31.2;
    s.v[trips::kBatteryTemp] = 30;
    s.v[trips::kTrip] = i * 0.004;
    s.v[trips::kOdometer] = 1000 + i * 0.004;
    s.v[trips::kFault] = 0;
    s.v[trips::kWarning] = 0;
    s.v[trips::kLatitude] = 22.54 + i * 1e-6;
    s.v[trips::kLongitude] = 113.95 + i * 1e-6;
    text += trips::csvRow(s, start);
    // Written out in pieces of about 1 MiB, so a long ride is never held whole in memory; what is
    // left goes out after the loop.
    if (text.size() > (1 << 20)) {
      out << text;
      text.clear();
    }
  }
  out << text;
}

// A folder of n ten-minute rides, an hour apart, with (or without) its index.
fs::path history(int n, bool indexed) {
  const fs::path dir = kStore / (std::to_string(n) + (indexed ? "" : "-bare")) / "rides";
  // Written once and reused by later iterations and repetitions, which works because `~Started`
  // moves the folder back here.
  if (fs::exists(dir)) return dir;
  fs::create_directories(dir);
  // Oldest first: with n = 10 the first ride starts 9 hours before `kLastStart` and the last
  // exactly at it.
  for (int i = 0; i < n; ++i) writeRide(dir, kLastStart - (n - 1 - i) * 3600000LL, 600);
  if (indexed) {
    trips::RideIndex index(dir.string(), trips::posixRideFiles());
    index.refresh();
    // The index has to be finished before it is destroyed and the folder is handed on to be moved.
    index.waitIdle();
  }
  return dir;
}

// The app started, no vehicle, the history moved in as its rides folder.
struct Started {
  // The app starts first because the log instance and the writable path are taken from the running
  // app; the history is in place only when the constructor returns, so `OpenRides` must come after
  // it.
  explicit Started(const fs::path& rides) : from(rides) {
    app.startApplication();
    app.run(0.3);
    log = trips::RideLog::instance();
    to = engine::FileUtils::getInstance()->getWritablePath() + "rides";
    // A rename onto a folder that isn't empty fails, so whatever stands there goes first.
    fs::remove_all(to);
    // Moves thousands of files in one step without copying; both paths must be on the same
    // filesystem.
    fs::rename(from, to);
  }
  // The list is closed before its folder is taken away. `app` is still alive here, as members are
  // destroyed after this body.
  ~Started() {
    if (log) log->CloseRides();
    fs::rename(to, from);
  }
  bench::HeadlessApp app{""};
  fs::path from, to;
  trips::RideLog* log = nullptr;
};

// Frames (real time between them, for the index's thread) until the list shows a row.
double framesUntilRows(Started& s, double* worstFrameMs) {
  const auto t = Clock::now();
  // Gives up after 60 s and returns the time all the same; the caller tells the two apart by
  // `builtRows()`.
  while (s.log->builtRows() == 0 && msSince(t) < 60000) {
    // Slept outside the timed part, so the index's thread gets time to work without it counting as
    // frame time.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto f = Clock::now();
    s.app.frameThreadStep();
    *worstFrameMs = std::max(*worstFrameMs, msSince(f));
  }
  return msSince(t);
}

void BM_OpenList(benchmark::State& state, int rides, bool indexed) {
  const fs::path dir = history(rides, indexed);
  // `worst` is the maximum over all iterations of a run; the other three keep the last iteration's
  // value.
  double rowsMs = 0, worst = 0, heapKiB = 0, rebuildMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path bareCopy;
    // The index rebuilt in the previous iteration came back with the folder when `~Started` moved
    // it.
    if (!indexed) fs::remove(dir / trips::kIndexFileName);  // each start finds none
    {
      // Lives in an inner scope, so closing the list, moving the folder back and ending the app
      // happen while the timer is paused.
      Started s(dir);
      const size_t heap = heapInUse();
      state.ResumeTiming();
      const auto t = Clock::now();
      s.log->OpenRides();
      s.app.frameThreadStep();
      // The reported time is this value, in seconds: the open call and the one frame after it,
      // nothing else.
      state.SetIterationTime(msSince(t) / 1000);
      state.PauseTiming();
      rowsMs = framesUntilRows(s, &worst);
      const auto t2 = Clock::now();
      s.log->index().waitIdle();
      // Both parts count from the end of the first frame: rows after 40 ms and 300 ms more of
      // waiting give 340 ms.
      rebuildMs = rowsMs + msSince(t2);
      // Converted before subtracting, as the heap may have shrunk and a `size_t` difference would
      // wrap.
      heapKiB = (static_cast<double>(heapInUse()) - static_cast<double>(heap)) / 1024;
      if (s.log->builtRows() == 0) state.SkipWithError("no row shown");
    }
    state.ResumeTiming();
  }
  state.counters["rows_shown_ms"] = rowsMs;
  state.counters["worst_frame_ms"] = worst;
  state.counters["index_ready_ms"] = rebuildMs;
  state.counters["heap_kib"] = heapKiB;
}

void BM_OpenGraphs(benchmark::State& state, int hours) {
  const fs::path dir = kStore / ("graph-" + std::to_string(hours)) / "rides";
  const int64_t start = kLastStart;
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    writeRide(dir, start, hours * 3600);
    trips::RideIndex index(dir.string(), trips::posixRideFiles());
    index.refresh();
    index.waitIdle();
  }
  Started s(dir);
  s.log->OpenRides();
  // With the list open and the index idle before the loop, an iteration measures only the opening
  // of one ride.
  s.log->index().waitIdle();
  double heapKiB = 0;
  // Read under `s.to`, since the folder has left `dir` by now.
  uintmax_t bytes = fs::file_size(s.to / trips::rideFileName(start));
  for (auto _ : state) {
    const size_t heap = heapInUse();
    const auto t = Clock::now();
    s.log->OpenRide(trips::rideFileName(start));
    s.app.frameThreadStep();
    state.SetIterationTime(msSince(t) / 1000);
    heapKiB = (static_cast<double>(heapInUse()) - static_cast<double>(heap)) / 1024;
    state.PauseTiming();
    // Closed and stepped one frame, so the next iteration starts from a closed ride and takes its
    // heap baseline after that.
    s.log->CloseRide();
    s.app.frameThreadStep();
    state.ResumeTiming();
  }
  state.counters["file_mib"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["heap_kib"] = heapKiB;
}

}  // namespace

int main(int argc, char** argv) {
  // What a device's frame does: the index's thread works beside the frame, not inside it (under
  // the simulated clock it would otherwise be waited for in lockstep).
  trips::RideIndex::setLockstep(false);
  // The verdict below finds runs by these names, so the counts here and there must stay the same.
  for (int n : {10, 1000, 3000})
    benchmark::RegisterBenchmark(("OpenList/" + std::to_string(n)).c_str(), BM_OpenList, n, true)
        ->UseManualTime()->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("OpenListNoIndex/1000", BM_OpenList, 1000, false)
      ->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  for (int h : {1, 10})
    benchmark::RegisterBenchmark(("OpenGraphs/" + std::to_string(h) + "h").c_str(), BM_OpenGraphs, h)
        ->UseManualTime()->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  const int code = bench::runAndJudge(argc, argv, "ride log: the list and the graphs at any history",
                                      [](const bench::CapturingReporter& r, bench::Verdict& v) {
    // Microseconds to milliseconds. The "16.7 ms" texts are written by hand and don't follow the
    // constant.
    const double budget = bench::kFrameBudgetUs / 1000;
    double at10 = 0;
    // 10 must come first, as its time is the baseline for the others.
    for (int n : {10, 1000, 3000}) {
      const std::string name = "OpenList/" + std::to_string(n);
      const auto* run = r.find(name);
      if (run == nullptr) {
        // A size that was not run, for example because of a filter, counts as a missed goal.
        v.add("open the list, " + std::to_string(n) + " rides", "not measured", "<= 16.7 ms", false);
        continue;
      }
      const double ms = run->GetAdjustedRealTime();
      if (n == 10) at10 = ms;
      v.add("open the list (frame thread), " + std::to_string(n) + " rides", bench::fmt("%.3f ms", ms), "<= 16.7 ms",
            ms <= budget);
      // One-sided: 2.0 ms at 10 rides and 2.9 ms at 3000 passes with +0.900 ms, and being faster
      // passes too.
      if (n != 10)
        v.add("  the same as with 10 rides, " + std::to_string(n), bench::fmt("%+.3f ms", ms - at10), "within 1 ms",
              ms - at10 <= 1.0);
      const std::string key = run->benchmark_name();
      v.note("  rows shown after, " + std::to_string(n), bench::fmt("%.1f ms", r.counter(key, "rows_shown_ms")));
      v.note("  worst frame until then, " + std::to_string(n), bench::fmt("%.3f ms", r.counter(key, "worst_frame_ms")));
      v.note("  heap kept by the open list, " + std::to_string(n), bench::fmt("%.0f KiB", r.counter(key, "heap_kib")));
    }
    if (const auto* bare = r.find("OpenListNoIndex/1000")) {
      const std::string key = bare->benchmark_name();
      v.add("open the list without its index (frame thread), 1000", bench::fmt("%.3f ms", bare->GetAdjustedRealTime()),
            "<= 16.7 ms", bare->GetAdjustedRealTime() <= budget);
      v.note("  first rows shown after (index rebuilt off the frame)", bench::fmt("%.1f ms", r.counter(key, "rows_shown_ms")));
      v.note("  index rebuilt from 1000 files in", bench::fmt("%.0f ms", r.counter(key, "index_ready_ms")));
      v.note("  worst frame meanwhile", bench::fmt("%.3f ms", r.counter(key, "worst_frame_ms")));
    }
    double heap1 = 0;
    for (int h : {1, 10}) {
      const auto* run = r.find("OpenGraphs/" + std::to_string(h) + "h");
      if (run == nullptr) continue;
      const std::string key = run->benchmark_name();
      const double heap = r.counter(key, "heap_kib");
      if (h == 1) heap1 = heap;
      v.add("open a ride's graphs, " + std::to_string(h) + " h (" + bench::fmt("%.1f MiB file)", r.counter(key, "file_mib")),
            bench::fmt("%.2f ms", run->GetAdjustedRealTime()), "<= 16.7 ms", run->GetAdjustedRealTime() <= budget);
      // The 1-hour ride is only the baseline and passes; the 10-hour one, with ten times the rows,
      // must keep within 64 KiB of it either way.
      v.add("  heap kept by its graphs, " + std::to_string(h) + " h", bench::fmt("%.0f KiB", heap),
            h == 1 ? "-" : bench::fmt("1 h's (%.0f KiB) +- 64", heap1), h == 1 || std::fabs(heap - heap1) <= 64);
    }
  });
  // With an error code the clean-up can't throw, and a failure leaves the verdict's exit code as
  // it is.
  std::error_code ec;
  fs::remove_all(kStore, ec);
  return code;
}
