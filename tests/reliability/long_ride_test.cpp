// One hour of simulated riding against a virtual vehicle on its radio thread, through a faulty
// air (FaultyRide.h): calm and noisy weather in turn, and the link lost and restored at random
// moments, for a moment, for a few reconnect attempts, or for long enough that the app gives up.
//
// What must hold: the ride runs to its end (nothing crashes or hangs: the radio thread settles
// every frame); while connected the app stays on the dashboard; every reconnect attempt comes
// when the watchdog's countdown says; a short loss never leaves the dashboard, a long one ends in
// the connect-failed page at the fifth attempt; and after each restore (after the rider's new
// scan, for a long loss) the dashboard shows the vehicle's current speed and battery within one
// second of simulated time.
#include <cmath>

#include "FaultyRide.h"
#include "engine/ui/Text.h"

namespace ride {
namespace {

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

constexpr int kConnected = 5, kConnectFailed = 4;

struct RideReport {
  int shortLosses = 0, mediumLosses = 0, longLosses = 0, attempts = 0;
  double worstCatchUp = 0;  // seconds from restore (or reconnect) to current values shown
  int noisySeconds = 0;
};

class LongRide : public RideFixture {
 protected:
  sim::VirtualVehicle* v_ = nullptr;

  // The family-1 dashboard shows what the vehicle has now.
  bool dashboardCurrent() {
    const DashboardNodes& d = ui_->_dash[0];
    if (d.speedNumber == nullptr || d.batteryNum == nullptr) return false;
    return d.speedNumber->getString() == fmt("%.01f", std::abs(v_->mainReg(38)) / 1000.0) &&
           d.batteryNum->getString() == fmt("%.0f%%", v_->mainReg(34));
  }

  // New values the dashboard has not shown: a steady speed and another battery figure.
  void changeVehicleValues(std::mt19937& rng) {
    const DashboardNodes& d = ui_->_dash[0];
    int battery;
    do battery = 5 + static_cast<int>(rng() % 95);
    while (d.batteryNum && d.batteryNum->getString() == fmt("%.0f%%", battery));
    const int speed = 1000 * static_cast<int>(rng() % 20) + 100 * static_cast<int>(rng() % 10);
    v_->setRiderSpeed(speed);
    v_->setMainReg(38, static_cast<int16_t>(speed));
    v_->setMainReg(34, static_cast<int16_t>(battery));
  }

  // Frames until the dashboard is current; its time, or -1 when a second was not enough.
  double catchUp() {
    const double t0 = now();
    if (runUntil(1.0, [&] { return dashboardCurrent(); })) return now() - t0;
    return -1;
  }
};

TEST_F(LongRide, OneHourOfNoiseAndLinkLossKeepsTheDashboardCurrent) {
  const uint32_t seed = seedFor(20240611);
  setUpRide(seed);
  std::mt19937 rng(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };

  v_ = &host_->addVehicle("MiniVorda-01");
  air_->setAirMask(v_->linkMask());
  v_->setMainReg(29, 0);  // no speed limit, unlocked: the rider's speed is the vehicle's
  start();
  ASSERT_TRUE(runUntil(10, [&] { return ui_->_connectState == kConnected; })) << "no auto-connect";
  ASSERT_EQ(ui_->appType(), 1);

  RideReport report;
  const double end = now() + 3600;
  while (now() < end) {
    // Riding: weather and speed change every few seconds; the app must stay on the dashboard.
    const double rideFor = uniform(15, 90);
    for (double t = 0; t < rideFor;) {
      const double seg = uniform(3, 12);
      const int weather[] = {0, 0, 10, 30, 80};
      air_->perMille.store(weather[rng() % 5]);
      if (air_->perMille.load() > 0) report.noisySeconds += static_cast<int>(seg);
      v_->setRiderSpeed(1000 * static_cast<int>(rng() % 25));
      runUntil(seg, [&] {
        EXPECT_EQ(ui_->_connectState, kConnected) << "left the dashboard at " << now() << " s while connected";
        return ui_->_connectState != kConnected;
      });
      ASSERT_EQ(ui_->_connectState, kConnected) << "at " << now() << " s";
      t += seg;
    }

    // A loss: short (before an attempt can fail), medium (a few attempts), long (gives up).
    const int kind = static_cast<int>(rng() % 10);
    const double lossFor = kind < 4 ? uniform(0.2, 1.9) : kind < 8 ? uniform(2.0, 7.5) : uniform(13, 25);
    const float countdown = processwide::values().reconnectCountdown;
    const size_t attemptsBefore = air_->attempts().size();
    const double lostAt = now();
    // Storms stay on the road: a restore meets calm air or light noise, in which the app must be
    // current within a second. (A false sync pair in a storm can hold the receive window for a
    // few hundred bytes, which is most of a second of replies by itself.)
    const int restoreWeather[] = {0, 0, 10};
    air_->perMille.store(restoreWeather[rng() % 3]);
    host_->dropLink();
    changeVehicleValues(rng);
    const bool gaveUp = runUntil(lossFor, [&] { return ui_->_connectState == kConnectFailed; });
    const double gaveUpAt = now();

    // The attempts: each comes on the first frame on which the watchdog's countdown (what was left
    // at the loss, then 2 s after each attempt) has fallen below zero.
    const std::vector<int64_t> all = air_->attempts();
    std::vector<double> attempts;
    for (size_t i = attemptsBefore; i < all.size(); ++i) attempts.push_back(all[i] / 1000.0 - lostAt);
    report.attempts += static_cast<int>(attempts.size());
    std::vector<double> due;
    float left = countdown;
    for (int f = 1; due.size() < 5; ++f) {
      left -= kFrame;
      if (left < 0) {
        due.push_back(f * static_cast<double>(kFrame));
        left = 2.0f;
      }
    }
    for (size_t i = 0; i < attempts.size() && i < due.size(); ++i)
      EXPECT_NEAR(attempts[i], due[i], 1.5 * kFrame) << "attempt " << i + 1 << " of the loss at " << lostAt << " s";
    const double fifth = due[4];
    if (lossFor <= fifth - 2 * kFrame) {
      EXPECT_FALSE(gaveUp) << "gave up after a loss of " << lossFor << " s at " << lostAt << " s";
    } else if (lossFor > fifth + 2 * kFrame) {
      ASSERT_TRUE(gaveUp) << "no connect-failed page after a loss of " << lossFor << " s at " << lostAt << " s";
      EXPECT_EQ(attempts.size(), 5u);
      EXPECT_NEAR(gaveUpAt - lostAt, fifth, 1.5 * kFrame);
      engine::Node* failNode = findNode(scene_, "connectFail");
      ASSERT_NE(failNode, nullptr);
      EXPECT_TRUE(failNode->isVisible());
      // It stays there: the rest of the loss passes without more attempts or another state.
      runUntil(lostAt + lossFor - now(), [] { return false; });
      EXPECT_EQ(ui_->_connectState, kConnectFailed);
      EXPECT_EQ(air_->attempts().size(), attemptsBefore + 5);
    }

    host_->restoreLink();
    if (ui_->_connectState == kConnectFailed) {
      ++report.longLosses;
      // The rider scans again; the only vehicle in range is connected automatically.
      ui_->EnterScanBLEMode();
      ASSERT_TRUE(runUntil(12, [&] { return ui_->_connectState == kConnected; }))
          << "no reconnection after the new scan at " << now() << " s";
    } else {
      ++(lossFor < countdown ? report.shortLosses : report.mediumLosses);
      frame();
      EXPECT_EQ(processwide::values().reconnectAttempts, 0) << "the attempt count outlived the loss";
    }
    const double caught = catchUp();
    EXPECT_GE(caught, 0) << "the dashboard did not show the vehicle's values within 1 s of the restore at " << now()
                         << " s (seed " << seed << ")";
    report.worstCatchUp = std::max(report.worstCatchUp, caught);
  }

  EXPECT_FALSE(logged("did not settle")) << "a thread stopped taking part in the simulated time";
  const FaultCounts c = air_->counts();
  std::printf(
      "ride of %.0f s: losses %d short, %d medium, %d long; %d reconnect attempts; slowest catch-up %.2f s; "
      "noisy %d s\n"
      "air to app: %llu deliveries, %llu bytes; %llu dropped, %llu cut short, %llu bit flips, %llu noise bursts "
      "(%llu bytes, %llu false syncs); app to air: %llu pieces, %llu dropped, %llu flipped\n",
      now(), report.shortLosses, report.mediumLosses, report.longLosses, report.attempts, report.worstCatchUp,
      report.noisySeconds, (unsigned long long)c.deliveries, (unsigned long long)c.bytesIn,
      (unsigned long long)c.dropped, (unsigned long long)c.truncated, (unsigned long long)c.flipped,
      (unsigned long long)c.bursts, (unsigned long long)c.noiseBytes, (unsigned long long)c.falseSyncs,
      (unsigned long long)c.piecesOut, (unsigned long long)c.droppedOut, (unsigned long long)c.flippedOut);
  EXPECT_GT(report.shortLosses, 0);
  EXPECT_GT(report.mediumLosses, 0);
  EXPECT_GT(report.longLosses, 0);
  EXPECT_GT(c.faults(), 1000u);
}

}  // namespace
}  // namespace ride
