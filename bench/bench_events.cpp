// Cost of input on a crowded page: a family-1 black-box page with N rows (each row an image view
// with its texts, no listener of its own). Three figures:
//  - adding N rows (AddMenuItem N times, then one frame), to show whether a row costs more the
//    more rows there are;
//  - a tap (touch began + ended) on the list with N rows, as a share of the frame budget;
//  - a key press and release with N rows.
// A tap must not cost more because rows elsewhere in the tree exist.
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "engine/Director.h"
#include "engine/Event.h"

namespace {

constexpr const char* kDevice = "MiniVorda-7";  // family 1: the information page has the black box
const int kRowCounts[] = {128, 256, 512, 1024};

bool openBlackBox(bench::HeadlessApp& app, benchmark::State& state) {
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return false;
  }
  app.ui()->EnterDetailedInfo();
  app.run(1.0);
  app.ui()->ToBlackBoxPage();
  app.run(0.5);
  return true;
}

void addRows(UserInterface* ui, int n) {
  for (int i = 0; i < n; ++i) ui->AddMenuItem(3600 + i, 1 + i % 40, i);
}

// A point inside the black-box list: the middle of the design surface.
engine::Vec2 tapPoint() { return engine::Vec2(320, 568); }

void BM_AddRows(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  bench::HeadlessApp app(kDevice);
  if (!openBlackBox(app, state)) return;
  std::vector<double> times;
  for (auto _ : state) {
    const double us = bench::timeUs([&] {
      addRows(app.ui(), n);
      app.frameThreadStep();
    });
    times.push_back(us);
    state.SetIterationTime(us / 1e6);
    state.PauseTiming();
    app.ui()->ToBlackBoxPage();  // empties the list
    app.frameThreadStep();
    state.ResumeTiming();
  }
  state.counters["median_us"] = bench::median(times);
}

// Times one input on a black-box page of state.range(0) rows: the median per input, and its share
// of the frame budget.
template <typename Input>
void timeInputOnRows(benchmark::State& state, Input input) {
  const int n = static_cast<int>(state.range(0));
  bench::HeadlessApp app(kDevice);
  if (!openBlackBox(app, state)) return;
  addRows(app.ui(), n);
  app.frameThreadStep();
  engine::Director* d = engine::Director::getInstance();
  std::vector<double> times;
  for (auto _ : state) {
    const double us = bench::timeUs([&] { input(d); });
    times.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double med = bench::median(times);
  state.counters["median_us"] = med;
  state.counters["budget_pct"] = med / bench::kFrameBudgetUs * 100.0;
}

void BM_Tap(benchmark::State& state) {
  timeInputOnRows(state, [](engine::Director* d) {
    d->dispatchTouchBegan(tapPoint());
    d->dispatchTouchEnded(tapPoint());
  });
}

void BM_Key(benchmark::State& state) {
  // A key no listener acts on, so the page stays as it is.
  timeInputOnRows(state, [](engine::Director* d) {
    d->dispatchKeyPressed(engine::KeyCode::KEY_Z);
    d->dispatchKeyReleased(engine::KeyCode::KEY_Z);
  });
}

std::string rowsName(const char* what, int n) { return std::string(what) + "/" + std::to_string(n); }

}  // namespace

int main(int argc, char** argv) {
  for (int n : kRowCounts) {
    benchmark::RegisterBenchmark(rowsName("AddRows", n).c_str(), BM_AddRows)->Arg(n)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(rowsName("Tap", n).c_str(), BM_Tap)->Arg(n)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(rowsName("Key", n).c_str(), BM_Key)->Arg(n)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);
  }
  return bench::runAndJudge(argc, argv, "goal 4: input on a page of many rows", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    auto med = [&](const char* what, int n) {
      const bench::CapturingReporter::Run* run = r.find(rowsName(what, n), "/manual_time");
      return run == nullptr || run->error_occurred ? -1.0 : r.counter(run->benchmark_name(), "median_us", -1);
    };
    auto pct = [&](const char* what, int n) {
      const bench::CapturingReporter::Run* run = r.find(rowsName(what, n), "/manual_time");
      return run == nullptr || run->error_occurred ? -1.0 : r.counter(run->benchmark_name(), "budget_pct", -1);
    };
    const double add128 = med("AddRows", 128), add512 = med("AddRows", 512);
    if (add128 > 0 && add512 > 0)
      v.add("4 adding 512 rows / adding 128 rows", bench::fmt("%.2f x", add512 / add128) + bench::fmt(" (%.2f ms", add512 / 1000) + bench::fmt(" vs %.2f ms)", add128 / 1000), "<= 5 x", add512 / add128 <= 5);
    else
      v.add("4 adding 512 rows / adding 128 rows", "not measured", "<= 5 x", false);
    const double tap512 = pct("Tap", 512);
    v.add("4 tap on a black-box page of 512 rows", tap512 >= 0 ? bench::fmt("%.4f %%", tap512) + bench::fmt(" (%.1f us)", med("Tap", 512)) : "not measured", "<= 0.3 %", tap512 >= 0 && tap512 <= 0.3);
    for (int n : kRowCounts) {
      v.note("4 adding " + std::to_string(n) + " rows", bench::fmt("%.2f ms", med("AddRows", n) / 1000));
      v.note("4 tap with " + std::to_string(n) + " rows", bench::fmt("%.1f us", med("Tap", n)));
      v.note("4 key with " + std::to_string(n) + " rows", bench::fmt("%.1f us", med("Key", n)));
    }
  });
}
