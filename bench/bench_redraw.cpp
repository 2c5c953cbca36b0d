// Frames only when something changed: one scripted minute of simulated time, drawn three ways in
// the same run, frame by frame side by side. Every frame runs the app's frame tick once; then
// today's path draws it (every frame whole, what RIDEDECK_DRAW_EVERY_FRAME=1 with
// RIDEDECK_FULL_FRAMES=1 still does), the rule's path draws it whole only when the scene version
// says it differs (engine/Redraw.h), and the damage path draws, on the same frames as the rule,
// only the rectangles whose drawing differs from the last frame's (render/DrawList.h), each with
// its own software renderer at the window's default size (540 x 960), as the desktop window draws.
//
// Figures per minute: frames drawn, and the process CPU time of the frame tick plus the drawing
// (the vehicle's side between frames is not counted). "Shown changes" are the frames whose
// picture differs from the frame before (today's frames compared pixel for pixel): the rule
// should draw no more often than that. Every frame the rule's and the damage path's last
// pictures are compared with today's: a mismatch would be a stale screen, and is reported.
//
// Scenarios: an idle settings page (family 1, nothing changes once the page has settled; goal:
// no frame after it settled) and the riding dashboard (family 1 and family 3, the rider's speed
// swinging between 8 and 20 km/h, the registers refreshing at the pollers' pace; goals: frames at
// most as often as a shown value changes, CPU time at least 5 x lower than today's).
#include <time.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeadlessApp.h"
#include "engine/Node.h"
#include "engine/Redraw.h"
#include "render/SoftwareRenderer.h"
#ifdef RD_BENCH_GLES
#include "render/GlesRenderer.h"
#include "tests/render/EglContext.h"
#endif

namespace {

constexpr int kWidth = 540, kHeight = 960;
constexpr int kMinute = 60 * 60;  // frames
constexpr double kSettleSeconds = 3.0;

double cpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

bool samePixels(const render::PixelFrame& a, const render::PixelFrame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

struct Scenario {
  const char* name;
  const char* device;
  void (*enter)(UserInterface*);  // nullptr: the main page
  int riderSpeed;                 // metres an hour; 0 stands still
};

void enterSettings(UserInterface* ui) { ui->EnterSetPage(); }

const Scenario kScenarios[] = {
    {"idle settings page, family1", "MiniVorda-7", enterSettings, 0},
    {"riding dashboard, family1", "MiniVorda-7", nullptr, 14000},
    {"riding dashboard, family3", "H2Vorda", nullptr, 14000},
};

// Which nodes changed in a frame: the dashboard's status icon pulses its opacity on every frame
// while data flows ("CarStatus"); counted apart from every other change.
struct FrameChanges {
  bool pulse = false, other = false;
};
void noteChange(const engine::Node* n, void* context) {
  auto* c = static_cast<FrameChanges*>(context);
  (n->getName() == "CarStatus" ? c->pulse : c->other) = true;
}

// A ride: the rider's speed swings between 8 and 20 km/h over 20 s, a new target every second.
void rideOn(bench::HeadlessApp& app, const Scenario* s, int frame) {
  if (s->riderSpeed <= 0 || frame % 60 != 0) return;
  const double t = frame / 60.0;
  app.vehicle()->setRiderSpeed(s->riderSpeed + static_cast<int>(6000 * std::sin(t * 2 * 3.14159265358979 / 20)));
}

struct Minute {
  int ticks = 0;
  int todayFrames = 0, ruleFrames = 0, shownChanges = 0, stale = 0, damageStale = 0;
  double tickUs = 0, todayDrawUs = 0, ruleDrawUs = 0, damageDrawUs = 0;
  double damagedPixels = 0;  // drawn again by the damage path
  int ruleFramesLastHalf = 0;
  int otherChanges = 0;  // frames in which something other than the status icon's pulse changed
};

void BM_Redraw(benchmark::State& state, const Scenario* s) {
  bench::HeadlessApp app(s->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return;
  }
  if (s->riderSpeed > 0) app.vehicle()->setRiderSpeed(s->riderSpeed);
  if (s->enter != nullptr) s->enter(app.ui());
  render::SoftwareRenderer today(kWidth, kHeight), rule(kWidth, kHeight), damage(kWidth, kHeight);
  today.setDamage(false);
  rule.setDamage(false);
  damage.setDamage(true);
  render::PixelFrame previous(1, 1);
  engine::RedrawTracker tracker, damageTracker;
  // Both renderers have met every image and text of the page before the minute starts.
  for (int i = 0; i < int(kSettleSeconds * 60); ++i) {
    app.frame();
    today.renderRunningScene();
    if (tracker.wanted()) {
      rule.renderRunningScene();
      tracker.drawn();
    }
    if (damageTracker.wanted()) {
      damage.renderRunningScene();
      damageTracker.drawn();
    }
  }
  previous = today.frame();
  Minute m;
  for (auto _ : state) {
    for (int i = 0; i < kMinute; ++i) {
      rideOn(app, s, i);
      app.betweenFrames();
      FrameChanges changes;
      engine::setSceneChangeWatcher(noteChange, &changes);
      double t0 = cpuUs();
      app.frameThreadStep();
      double t1 = cpuUs();
      engine::setSceneChangeWatcher(nullptr, nullptr);
      if (changes.other) ++m.otherChanges;
      m.tickUs += t1 - t0;
      today.renderRunningScene();
      double t2 = cpuUs();
      m.todayDrawUs += t2 - t1;
      ++m.todayFrames;
      if (tracker.wanted()) {
        double t3 = cpuUs();
        rule.renderRunningScene();
        tracker.drawn();
        m.ruleDrawUs += cpuUs() - t3;
        ++m.ruleFrames;
        if (i >= kMinute / 2) ++m.ruleFramesLastHalf;
      }
      if (damageTracker.wanted()) {
        double t3 = cpuUs();
        damage.renderRunningScene();
        damageTracker.drawn();
        m.damageDrawUs += cpuUs() - t3;
        for (const render::IRect& d : damage.lastDamage()) m.damagedPixels += double(d.w) * d.h;
      }
      if (!samePixels(today.frame(), previous)) {
        ++m.shownChanges;
        previous = today.frame();
      }
      if (!samePixels(today.frame(), rule.frame())) ++m.stale;
      if (!samePixels(today.frame(), damage.frame())) ++m.damageStale;
      ++m.ticks;
    }
  }
  const double minutes = double(m.ticks) / kMinute;
  state.counters["today_frames"] = m.todayFrames / minutes;
  state.counters["rule_frames"] = m.ruleFrames / minutes;
  state.counters["rule_frames_2nd_half"] = m.ruleFramesLastHalf / minutes;
  state.counters["shown_changes"] = m.shownChanges / minutes;
  state.counters["changes_but_pulse"] = m.otherChanges / minutes;
  state.counters["stale_frames"] = m.stale;
  state.counters["damage_stale_frames"] = m.damageStale;
  state.counters["damage_cpu_ms"] = (m.tickUs + m.damageDrawUs) / 1e3 / minutes;
  state.counters["damage_share"] = m.ruleFrames > 0 ? m.damagedPixels / (double(m.ruleFrames) * kWidth * kHeight) : 0;
  state.counters["today_cpu_ms"] = (m.tickUs + m.todayDrawUs) / 1e3 / minutes;
  state.counters["rule_cpu_ms"] = (m.tickUs + m.ruleDrawUs) / 1e3 / minutes;
  state.counters["tick_cpu_ms"] = m.tickUs / 1e3 / minutes;
}

std::string nameOf(const Scenario& s) { return std::string("Redraw/") + s.name; }

#ifdef RD_BENCH_GLES
// The phone's renderer (GL ES 2, stretched) on Mesa's software driver, which rasterises on the
// processor here (a phone's GPU does that part). The renderers would share the context's output,
// so the same scripted minute runs three times in the process, on a fresh app each time: today's
// path (every frame whole, straight on the output), the rule's (whole frames when the scene
// changed), and the damage path (the rule's frames, only the rectangles that differ drawn again
// into the kept frame, which is then shown). glFinish ends each drawn frame, so its rasterising
// is counted. Its pixels against whole frames: tests/render/gles_damage_test.cpp.
struct GlMinute {
  int frames = 0;
  double cpuUs = 0;
  double damagedPixels = 0;
};

GlMinute glMinute(const Scenario* s, bool everyFrame, bool damage, benchmark::State& state) {
  GlMinute out;
  bench::HeadlessApp app(s->device);
  if (!app.startConnected()) {
    state.SkipWithError("the vehicle did not connect");
    return out;
  }
  if (s->riderSpeed > 0) app.vehicle()->setRiderSpeed(s->riderSpeed);
  if (s->enter != nullptr) s->enter(app.ui());
  render::GlesRenderer gl;
  gl.setDamage(damage);
  gl.viewport().setOutputSize(kWidth, kHeight);
  engine::RedrawTracker tracker;
  auto draw = [&] {
    gl.renderRunningScene();
    glFinish();
    tracker.drawn();
  };
  for (int i = 0; i < int(kSettleSeconds * 60); ++i) {
    app.frame();
    if (everyFrame || tracker.wanted()) draw();
  }
  for (int i = 0; i < kMinute; ++i) {
    rideOn(app, s, i);
    app.betweenFrames();
    const double t0 = cpuUs();
    app.frameThreadStep();
    const bool drew = everyFrame || tracker.wanted();
    if (drew) {
      draw();
      ++out.frames;
    }
    out.cpuUs += cpuUs() - t0;
    if (damage && drew)
      for (const render::IRect& d : gl.lastDamage()) out.damagedPixels += double(d.w) * d.h;
  }
  return out;
}

void BM_RedrawGl(benchmark::State& state, const Scenario* s) {
  rendertest::EglContext context(kWidth, kHeight);
  if (!context.ok()) {
    state.SkipWithError(context.error().c_str());
    return;
  }
  for (auto _ : state) {
    const GlMinute today = glMinute(s, true, false, state);
    const GlMinute rule = glMinute(s, false, false, state);
    const GlMinute damage = glMinute(s, false, true, state);
    state.counters["today_frames"] = today.frames;
    state.counters["rule_frames"] = rule.frames;
    state.counters["damage_frames"] = damage.frames;
    state.counters["today_cpu_ms"] = today.cpuUs / 1e3;
    state.counters["rule_cpu_ms"] = rule.cpuUs / 1e3;
    state.counters["damage_cpu_ms"] = damage.cpuUs / 1e3;
    state.counters["damage_share"] =
        damage.frames > 0 ? damage.damagedPixels / (double(damage.frames) * kWidth * kHeight) : 0;
  }
}

std::string glNameOf(const Scenario& s) { return std::string("RedrawGles/") + s.name; }
#endif

}  // namespace

int main(int argc, char** argv) {
  for (const Scenario& s : kScenarios)
    benchmark::RegisterBenchmark(nameOf(s).c_str(), BM_Redraw, &s)->Iterations(1)->Unit(benchmark::kMillisecond);
#ifdef RD_BENCH_GLES
  for (const Scenario& s : kScenarios)
    benchmark::RegisterBenchmark(glNameOf(s).c_str(), BM_RedrawGl, &s)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif
  return bench::runAndJudge(
      argc, argv, "goal: frames only when something changed (a minute drawn both ways, 540 x 960)",
      [](const bench::CapturingReporter& r, bench::Verdict& v) {
        for (const Scenario& s : kScenarios) {
          const std::string n = nameOf(s);
          const bench::CapturingReporter::Run* run = r.find(n, "");
          if (run == nullptr || run->error_occurred) {
            v.add(std::string(s.name) + ": measured", "not measured", "-", false);
            continue;
          }
          auto c = [&](const char* key) { return r.counter(run->benchmark_name(), key); };
          const double todayCpu = c("today_cpu_ms"), ruleCpu = c("rule_cpu_ms");
          const double damageCpu = c("damage_cpu_ms");
          const double ratio = damageCpu > 0 ? todayCpu / damageCpu : 0;
          v.note(std::string(s.name) + ": frames a minute, today / rule",
                 bench::fmt("%.0f", c("today_frames")) + bench::fmt(" / %.0f", c("rule_frames")));
          v.note(std::string(s.name) + ": CPU ms a minute, today / rule / damage",
                 bench::fmt("%.1f", todayCpu) + bench::fmt(" / %.1f", ruleCpu) + bench::fmt(" / %.1f", damageCpu) +
                     bench::fmt(" (tick %.1f)", c("tick_cpu_ms")));
          v.note(std::string(s.name) + ": share of the frame drawn again by the damage path, per frame drawn",
                 bench::fmt("%.1f %%", 100 * c("damage_share")));
          v.add(std::string(s.name) + ": stale frames (rule's picture != today's)", bench::fmt("%.0f", c("stale_frames")), "0",
                c("stale_frames") == 0);
          v.add(std::string(s.name) + ": stale frames (damage path's picture != today's)",
                bench::fmt("%.0f", c("damage_stale_frames")), "0", c("damage_stale_frames") == 0);
          if (s.riderSpeed == 0) {
            v.add(std::string(s.name) + ": frames after it settled", bench::fmt("%.0f a minute", c("rule_frames")), "0",
                  c("rule_frames") == 0);
          } else {
            v.add(std::string(s.name) + ": frames drawn / frames whose picture changed",
                  bench::fmt("%.0f", c("rule_frames")) + bench::fmt(" / %.0f", c("shown_changes")), "<= 1 x",
                  c("rule_frames") <= c("shown_changes"));
            v.note(std::string(s.name) + ": CPU time a minute, today / rule (whole frames)",
                   bench::fmt("%.1f x", ruleCpu > 0 ? todayCpu / ruleCpu : 0));
            v.add(std::string(s.name) + ": CPU time a minute, today / damage", bench::fmt("%.1f x", ratio), ">= 5 x", ratio >= 5);
            v.note(std::string(s.name) + ": frames a minute with a change besides the status icon's pulse",
                   bench::fmt("%.0f", c("changes_but_pulse")));
          }
        }
#ifdef RD_BENCH_GLES
        for (const Scenario& s : kScenarios) {
          const bench::CapturingReporter::Run* run = r.find(glNameOf(s), "");
          if (run == nullptr || run->error_occurred) {
            v.note(std::string("GL ES, ") + s.name, "not measured");
            continue;
          }
          auto c = [&](const char* key) { return r.counter(run->benchmark_name(), key); };
          const double ratio = c("rule_cpu_ms") > 0 ? c("today_cpu_ms") / c("rule_cpu_ms") : 0;
          const double damageRatio = c("damage_cpu_ms") > 0 ? c("today_cpu_ms") / c("damage_cpu_ms") : 0;
          const std::string gl = std::string("GL ES (Mesa, software), ") + s.name;
          v.note(gl + ": frames a minute, today / rule / damage",
                 bench::fmt("%.0f", c("today_frames")) + bench::fmt(" / %.0f", c("rule_frames")) +
                     bench::fmt(" / %.0f", c("damage_frames")));
          v.note(gl + ": CPU ms a minute, today / rule / damage",
                 bench::fmt("%.1f", c("today_cpu_ms")) + bench::fmt(" / %.1f", c("rule_cpu_ms")) +
                     bench::fmt(" / %.1f", c("damage_cpu_ms")) + bench::fmt(" (rule %.1f x", ratio) +
                     bench::fmt(", damage %.1f x)", damageRatio));
          v.note(gl + ": share of the frame drawn again by the damage path, per frame drawn",
                 bench::fmt("%.1f %%", 100 * c("damage_share")));
        }
#endif
      });
}
