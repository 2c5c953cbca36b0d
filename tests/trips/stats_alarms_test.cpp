// Ride totals from records, graph reduction, and the rider alarms' crossing, repeat and hysteresis.
#include <gtest/gtest.h>

#include "engine/DrawNode.h"
#include "engine/Ref.h"
#include "trips/RideAlarms.h"
#include "trips/RideGraph.h"
#include "trips/RideStats.h"

using namespace trips;

namespace {

RideSample at(int second, double kmh) {
  RideSample s;
  s.unixMs = 1798146309000 + second * 1000LL;
  s.v[kSpeed] = kmh;
  return s;
}

TEST(RideStats, TotalsOfARideWithAStopAndALinkGap) {
  std::vector<RideSample> r;
  for (int i = 0; i <= 600; ++i) r.push_back(at(i, i < 300 ? 20.0 : 0.0));  // 5 min at 20, 5 min parked
  for (int i = 640; i <= 700; ++i) r.push_back(at(i, 30.0));               // after a 40 s link gap
  for (RideSample& s : r) {
    s.v[kVoltage] = 40.0;
    s.v[kCurrent] = s.v[kSpeed] > 0 ? 5.0 : 0.0;
  }
  const RideStats st = computeRideStats(r);
  EXPECT_EQ(st.durationMs, 700000);
  EXPECT_NEAR(st.distanceKm, 20.0 * 299 / 3600 + 30.0 * 60 / 3600, 1e-9);  // the gap adds no distance
  EXPECT_DOUBLE_EQ(st.topKmh, 30.0);
  EXPECT_NEAR(st.avgMovingKmh, st.distanceKm / ((299 + 60) / 3600.0), 1e-9);
  ASSERT_TRUE(st.hasEnergy);
  EXPECT_NEAR(st.energyWh, 200.0 * (299 + 60) / 3600, 1e-9);
  EXPECT_NEAR(st.whPerKm, st.energyWh / st.distanceKm, 1e-9);
}

TEST(RideStats, DistancePrefersTheOdometerAndSurvivesATripReset) {
  std::vector<RideSample> r;
  const double trip[] = {1.0, 1.01, 0.0, 0.01};  // the rider zeroed the trip
  for (int i = 0; i < 4; ++i) {
    r.push_back(at(i, 50.0));
    r.back().v[kTrip] = trip[i];
  }
  EXPECT_NEAR(computeRideStats(r).distanceKm, 0.02, 1e-9);
  for (int i = 0; i < 4; ++i) r[i].v[kOdometer] = 100.0 + i * 0.01;
  EXPECT_NEAR(computeRideStats(r).distanceKm, 0.03, 1e-9);
  r[0].v[kOdometer] = 0;  // not read yet when the first record was taken
  EXPECT_NEAR(computeRideStats(r).distanceKm, 0.02, 1e-9);
  EXPECT_FALSE(computeRideStats(r).hasEnergy);
  EXPECT_EQ(computeRideStats({}).records, 0);
}

TEST(RideGraph, AnHourReducesToOneMinMaxPairPerColumn) {
  std::vector<RideSample> r;
  for (int i = 0; i < 3600; ++i) r.push_back(at(i, (i % 60) / 2.0));  // a saw tooth 0..29.5
  r[1800].v[kSpeed] = 45;                                               // one spike
  const GraphSeries g = downsample(r, kSpeed, 600);
  ASSERT_EQ(g.columns.size(), 600u);
  EXPECT_DOUBLE_EQ(g.min, 0);
  EXPECT_DOUBLE_EQ(g.max, 45);
  bool spikeKept = false;
  for (const GraphColumn& c : g.columns) {
    ASSERT_FALSE(std::isnan(c.min));
    spikeKept = spikeKept || c.max == 45;
  }
  EXPECT_TRUE(spikeKept);
  engine::DrawNode* node = engine::DrawNode::create();
  const GraphAxis axis = valueAxis(g.min, g.max, true);
  EXPECT_DOUBLE_EQ(axis.lo, 0);
  EXPECT_GE(axis.hi, 45);
  EXPECT_LE(axis.hi, 60);
  drawGraph(node, g, {600, 200}, {1, 1, 1, 1}, axis, {}, [](double v) { return v; });
  // A grid line per round value above the bottom, two axis strokes, one bar per column and one
  // segment between neighbouring columns.
  EXPECT_EQ(node->getPolygons().size(), (axis.ticks.size() - 1) + 2u + 600u + 599u);
  for (const auto& p : node->getPolygons())
    for (const engine::Vec2& v : p.vertices) {
      EXPECT_GE(v.y, -2.0f);
      EXPECT_LE(v.y, 202.0f);
    }
  EXPECT_TRUE(downsample(r, kVoltage, 600).empty);
  engine::AutoreleasePool::drain();  // no director runs here to free the node
}

struct AlarmStep {
  int second;
  double kmh, battery, temp;
  std::vector<AlarmKind> fires;
};

TEST(RideAlarms, FireOncePerCrossingRepeatEveryTenSecondsAndRespectHysteresis) {
  AlarmSettings set;
  set.speed = {true, 25.0};
  const std::vector<AlarmStep> steps = {
      {0, 20, 50, 30, {}},
      {1, 25, 50, 30, {}},                     // at the threshold: nothing
      {2, 26, 50, 30, {AlarmKind::Speed}},     // crossed
      {3, 27, 50, 30, {}},                     // holds: no repeat yet
      {5, 24, 50, 30, {}},                     // inside the hysteresis band: still active
      {6, 25.5, 50, 30, {}},                   // back above: not a new crossing
      {12, 26, 50, 30, {AlarmKind::Speed}},    // ten seconds after the first: repeat
      {13, 22.9, 50, 30, {}},                  // cleared (25 - 2)
      {14, 26, 15, 30, {AlarmKind::Speed}},    // a new crossing fires at once; 15 % is not below 15
      {15, 26, 14, 66, {AlarmKind::Battery, AlarmKind::Temperature}},
      {16, 26, 16, 64, {}},                    // battery 16 and temperature 64 are inside their bands
      {24, 26, 17, 62, {AlarmKind::Speed}},    // speed repeats; battery and temperature cleared
      {25, 26, 14, 66, {AlarmKind::Battery, AlarmKind::Temperature}},
  };
  RideAlarms alarms;
  for (const AlarmStep& st : steps) {
    RideSample s = at(st.second, st.kmh);
    s.v[kBattery] = st.battery;
    s.v[kTemperature] = st.temp;
    EXPECT_EQ(alarms.update(s, set, s.unixMs), st.fires) << "second " << st.second;
  }
}

TEST(RideAlarms, OffOrUnknownValuesNeverFire) {
  AlarmSettings set;  // defaults: speed off, battery 15 % on, temperature 65 on
  RideAlarms alarms;
  RideSample s = at(0, 80);
  s.v[kBattery] = 90;  // temperature unknown (family 0)
  EXPECT_TRUE(alarms.update(s, set, 0).empty());
  set.battery.on = false;
  s.v[kBattery] = 3;
  EXPECT_TRUE(alarms.update(s, set, 1000).empty());
  set.battery.on = true;
  EXPECT_EQ(alarms.update(s, set, 2000), std::vector<AlarmKind>{AlarmKind::Battery});
}

}  // namespace
