// Cost of a frame: the whole app headless (link dispatch, UI step, actions, the ride log and its
// alarms; no drawing), connected to a synchronous virtual vehicle, on each page of each family. Every iteration is one frame of
// the frame thread, timed alone; the vehicle's work and the receive path run between frames,
// untimed. The figure is the median frame as a share of the 16.7 ms frame budget.
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "trips/RideLog.h"

namespace {

struct PageCase {
  const char* family;  // for the name
  const char* device;
  const char* page;
  void (*enter)(UserInterface*);  // nullptr: the main page, where a connection lands
  bool dashboard;
};

void enterInfo(UserInterface* ui) { ui->EnterDetailedInfo(); }
void enterSettings(UserInterface* ui) { ui->EnterSetPage(); }
void enterLights(UserInterface* ui) { ui->ToSetLightPage(); }
void enterLights4(UserInterface* ui) { ui->ToSetLightPage4(); }
void enterRemote(UserInterface* ui) { ui->ToRemoteContralPage(); }

// Every page of every family's page view, reached the way its button reaches it.
const PageCase kCases[] = {
    {"family0", "K8 Kart", "main", nullptr, true},
    {"family0", "K8 Kart", "information", enterInfo, false},
    {"family0", "K8 Kart", "settings", enterSettings, false},
    {"family0", "K8 Kart", "lights", enterLights, false},
    {"family1", "MiniVorda-7", "main", nullptr, true},
    {"family1", "MiniVorda-7", "information", enterInfo, false},
    {"family1", "MiniVorda-7", "settings", enterSettings, false},
    {"family1", "MiniVorda-7", "remote", enterRemote, false},
    {"family1", "MiniVorda-7", "lights", enterLights, false},
    {"family2", "E9-5", "main", nullptr, true},
    {"family2", "E9-5", "information", enterInfo, false},
    {"family2", "E9-5", "settings", enterSettings, false},
    {"family2", "E9-5", "remote", enterRemote, false},
    {"family2", "E9-5", "lights", enterLights, false},
    {"family3", "H2Vorda", "main", nullptr, true},
    {"family3", "H2Vorda", "information", enterInfo, false},
    {"family3", "H2Vorda", "settings", enterSettings, false},
    {"family3", "H2Vorda", "lights", enterLights4, false},
};

constexpr int kFrames = 3000;  // 50 s of simulated time: every poll rotation many times over

std::string nameOf(const PageCase& c) { return std::string("Frame/") + c.family + "/" + c.page; }

void BM_Frame(benchmark::State& state, const PageCase* c) {
  bench::HeadlessApp app(c->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  app.vehicle()->setRiderSpeed(14000);
  // As shipped: the ride log records, and every rider alarm is on, the speed alarm below the
  // riding speed so that it sounds.
  trips::RideLog* rides = trips::RideLog::instance();
  if (rides != nullptr) {
    trips::AlarmSettings alarms = rides->alarmSettings();
    alarms.speed = {true, 10.0};
    rides->setAlarmSettings(alarms);
  }
  if (c->enter != nullptr) c->enter(app.ui());
  app.run(2.0);  // page entered, first replies in
  const int page = app.ui()->currentPage();
  std::vector<double> frames;
  frames.reserve(kFrames);
  for (auto _ : state) {
    app.betweenFrames();
    const double us = bench::timeUs([&] { app.frameThreadStep(); });
    frames.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  const double med = bench::median(frames);
  state.counters["median_us"] = med;
  state.counters["budget_pct"] = med / bench::kFrameBudgetUs * 100.0;
  state.counters["page"] = page;
  state.counters["still_on_page"] = app.ui()->currentPage() == page ? 1 : 0;
  state.counters["ride_open"] = rides != nullptr && rides->rideOpen() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (const PageCase& c : kCases)
    benchmark::RegisterBenchmark(nameOf(c).c_str(), BM_Frame, &c)->Iterations(kFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);
  return bench::runAndJudge(argc, argv, "goal 8: cost of a frame (headless, no drawing; kept from the earlier round)", [](const bench::CapturingReporter& r, bench::Verdict& v) {
    double worst = 0;
    std::string worstName = "none";
    for (const PageCase& c : kCases) {
      const std::string n = nameOf(c);
      const bench::CapturingReporter::Run* run = r.find(n, "/manual_time");
      if (run == nullptr || run->error_occurred) {
        v.add(std::string("8 ") + c.family + " " + c.page, "not measured", c.dashboard ? "<= 0.1 %" : "<= 0.3 %", false);
        continue;
      }
      const double pct = r.counter(run->benchmark_name(), "budget_pct");
      const double med = r.counter(run->benchmark_name(), "median_us");
      if (pct > worst) {
        worst = pct;
        worstName = std::string(c.family) + " " + c.page;
      }
      if (c.dashboard)
        v.add(std::string("8 dashboard median frame, ") + c.family, bench::fmt("%.3f %%", pct) + bench::fmt(" (%.1f us)", med), "<= 0.1 %", pct <= 0.1);
      else
        v.note(std::string("8 median frame, ") + c.family + " " + c.page, bench::fmt("%.3f %%", pct) + bench::fmt(" (%.1f us)", med));
    }
    v.add("8 worst page median frame (" + worstName + ")", bench::fmt("%.3f %%", worst), "<= 0.3 %", worst <= 0.3);
  });
}
