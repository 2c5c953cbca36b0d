// Each family's virtual vehicle keeps the registers that two pages both show in agreement, as a
// real vehicle does: ridden for a few simulated minutes and then parked, its range, trip and total
// riding times, distances, speeds, battery figures, power, current and voltage stay consistent
// with each other, and the load falls to nothing at rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sim/VirtualVehicle.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::Board;
using sim::VirtualVehicle;

namespace {

constexpr int kNone = -1;

struct Reg {
  Board board = Board::Main;
  int addr = kNone;
};

// Where each family's pages find the same quantity (the dashboard on one side, the information
// page or the ride log on the other).
struct Family {
  const char* device;
  int speed;
  std::vector<Reg> wheels;
  int wheelDivisor;  // metres per hour per wheel-register unit
  int topSpeedLow;   // 32 bits, metres per hour
  std::vector<int> battery;  // every battery-percent register, the dashboard's first
  int range;                 // 1/100 km (kNone: the family shows no range of the vehicle's)
  // The information page's estimate from the battery percent, in 1/100 km, for the pack the
  // family's first connection assumes.
  std::function<double(int)> rangeEstimate;
  int tripTime;       // riding seconds of this trip (kNone: no such row)
  int rideTimeLow;    // total riding seconds, 32 bits
  int powerOnLow;     // seconds switched on, 32 bits (kNone: no such row)
  int totalLow;       // metres, 32 bits
  int trip;           // tens of metres (kNone: no such row)
  int power;          // W (kNone: no power register)
  std::vector<Reg> voltages;  // 1/100 V, all of the same pack
  std::vector<Reg> currents;  // 1/100 A, the pack's whole current
  std::vector<Reg> shares;    // 1/100 A, each of two motors' half
};

const Family kFamilies[] = {
    {"K8-0101", 181, {{Board::Main, 39}, {Board::Main, 40}}, 10, kNone, {180, 35, 36}, kNone, nullptr, kNone, 52,
     50, 183, kNone, kNone, {{Board::Main, 71}, {Board::Main, 72}, {Board::Main, 73}}, {{Board::Main, 80}},
     {{Board::Main, 81}, {Board::Main, 82}, {Board::Main, 83}, {Board::Main, 84}}},
    // Family 1: R(34) / 100 x 2200 x T[0] / 4.4 with T[0] = 4.4.
    {"Vorda-01", 38, {{Board::Main, 39}, {Board::Main, 40}}, 1, 191, {34}, 37,
     [](int p) { return p / 100.0 * 2200.0; }, 58, 50, kNone, 41, 47, 189, {}, {}, {}},
    // Family 2: its own (R(34) / 100 x 4300 - 300) x 3500 / 4000.
    {"E9 Pro", 38, {{Board::Main, 39}, {Board::Main, 40}}, 1, 191, {34}, 37,
     [](int p) { return std::max(0.0, (p / 100.0 * 4300.0 - 300.0) * 3500.0 / 4000.0); }, 58, 50, kNone, 41, 47, 189,
     {{Board::Battery, 52}}, {{Board::Battery, 51}}, {}},
    // Family 3: R(34) / 100 x 30 x T[5] / 7.8 km with T[5] = 7.8.
    {"H2 City", 38, {}, 1, 191, {34}, 37, [](int p) { return p / 100.0 * 30.0 * 100.0; }, kNone, 50, kNone, 41, 47,
     189, {{Board::Main, 71}, {Board::Battery, 52}}, {{Board::Main, 72}, {Board::Battery, 51}}, {}},
};

class PageConsistencyTest : public ClockTest {
 protected:
  static uint32_t u32(const VirtualVehicle& v, int low) {
    return static_cast<uint16_t>(v.mainReg(low)) | (static_cast<uint32_t>(static_cast<uint16_t>(v.mainReg(low + 1))) << 16);
  }

  // The figures that must agree whatever the vehicle is doing.
  static void expectAgreement(const VirtualVehicle& v, const Family& f, const char* when) {
    SCOPED_TRACE(std::string(f.device) + ", " + when);
    const int pct = v.mainReg(f.battery.front());
    for (int copy : f.battery) EXPECT_EQ(v.mainReg(copy), pct) << "battery register " << copy;
    if (f.range != kNone) {
      EXPECT_NEAR(v.mainReg(f.range), f.rangeEstimate(pct), 1.0) << "range at " << pct << " %";
    }
    for (const Reg& w : f.wheels) EXPECT_EQ(v.reg(w.board, w.addr), v.mainReg(f.speed) / f.wheelDivisor);
    if (f.topSpeedLow != kNone) {
      EXPECT_GE(u32(v, f.topSpeedLow), static_cast<uint32_t>(std::abs(v.mainReg(f.speed))));
    }
    if (f.tripTime != kNone) {
      // Both clocks started with this vehicle: the trip's riding time is the total's.
      EXPECT_EQ(static_cast<uint32_t>(v.mainReg(f.tripTime)), u32(v, f.rideTimeLow)) << "trip time vs riding time";
    }
    if (f.powerOnLow != kNone) { EXPECT_GE(u32(v, f.powerOnLow), u32(v, f.rideTimeLow)) << "on at least as long as ridden"; }
    if (f.trip != kNone) {
      const uint32_t metres = u32(v, f.totalLow);
      const int tens = v.mainReg(f.trip);
      EXPECT_LE(static_cast<uint32_t>(tens) * 10, metres) << "trip within the odometer";
      EXPECT_GT(static_cast<uint32_t>(tens) * 10 + 10, metres) << "the whole ride is this trip";
    }
    // One pack: every voltage register reads the same, and power = voltage x current.
    double volts = 0;
    for (const Reg& r : f.voltages) {
      if (volts == 0) volts = v.reg(r.board, r.addr) / 100.0;
      EXPECT_NEAR(v.reg(r.board, r.addr) / 100.0, volts, 0.011) << "voltage register " << r.addr;
    }
    double amps = -1;
    for (const Reg& r : f.currents) {
      if (amps < 0) amps = v.reg(r.board, r.addr) / 100.0;
      EXPECT_NEAR(v.reg(r.board, r.addr) / 100.0, amps, 0.011) << "current register " << r.addr;
    }
    for (const Reg& r : f.shares) EXPECT_NEAR(v.reg(r.board, r.addr) / 100.0, amps / 2, 0.011) << "motor " << r.addr;
    if (f.power != kNone && volts > 0 && amps >= 0) {
      EXPECT_NEAR(v.mainReg(f.power), volts * amps, 1.0 + volts * 0.005) << "power vs voltage x current";
    }
  }
};

TEST_F(PageConsistencyTest, RiddenThenParkedEveryFamilyAgreesWithItself) {
  for (const Family& f : kFamilies) {
    SCOPED_TRACE(f.device);
    VirtualVehicle v(f.device);
    expectAgreement(v, f, "parked, fresh");
    const int pct0 = v.mainReg(f.battery.front());

    // Three minutes at 15 km/h (4.17 m/s): about 740 m after the five-second run-up.
    v.setRiderSpeed(15000);
    clock.advanceMs(3 * 60 * 1000);
    ASSERT_EQ(v.speed(), 15000);
    expectAgreement(v, f, "riding");
    EXPECT_LT(v.mainReg(f.battery.front()), pct0) << "the ride cost charge";
    EXPECT_NEAR(static_cast<double>(u32(v, f.totalLow)), 180 * 15000 / 3600.0 - 10, 15);
    EXPECT_NEAR(static_cast<double>(u32(v, f.rideTimeLow)), 180, 1) << "riding time counts while riding";
    if (f.tripTime != kNone) { EXPECT_NEAR(v.mainReg(f.tripTime), 180, 1) << "the trip's time counts too"; }
    double ridingPower = 0;
    if (f.power != kNone) {
      ridingPower = v.mainReg(f.power);
      EXPECT_GT(ridingPower, 100) << "15 km/h takes power";
    }
    for (const Reg& r : f.currents) EXPECT_GT(v.reg(r.board, r.addr), 100) << "current register " << r.addr;

    // Stopping: while it slows down the motor no longer drives, so the power drops at once
    // instead of staying at its riding figure while the speed falls.
    v.setRiderSpeed(0);
    for (int step = 0; step < 60 && v.speed() != 0; ++step) {
      clock.advanceMs(100);
      if (f.power != kNone && v.speed() != 0) {
        EXPECT_LT(v.mainReg(f.power), ridingPower / 2) << "braking at " << v.speed() << " m/h";
      }
    }
    ASSERT_EQ(v.speed(), 0);
    clock.advanceMs(10 * 1000);
    expectAgreement(v, f, "parked after the ride");
    if (f.power != kNone) { EXPECT_EQ(v.mainReg(f.power), 0) << "no power at rest"; }
    for (const Reg& r : f.currents) EXPECT_EQ(v.reg(r.board, r.addr), 0) << "no current at rest, register " << r.addr;
    for (const Reg& r : f.shares) EXPECT_EQ(v.reg(r.board, r.addr), 0) << "no motor current at rest, register " << r.addr;
    for (const Reg& r : f.voltages) EXPECT_GT(v.reg(r.board, r.addr), 3000) << "the pack still has its voltage";

    // Parked for a minute: the trip's clocks and distances stand still, the power-on clock runs.
    const uint32_t rode = u32(v, f.rideTimeLow), metres = u32(v, f.totalLow);
    const uint32_t on = f.powerOnLow != kNone ? u32(v, f.powerOnLow) : 0;
    clock.advanceMs(60 * 1000);
    EXPECT_EQ(u32(v, f.rideTimeLow), rode);
    EXPECT_EQ(u32(v, f.totalLow), metres);
    if (f.powerOnLow != kNone) { EXPECT_NEAR(static_cast<double>(u32(v, f.powerOnLow) - on), 60, 1); }

    // A battery set from outside (a test, a script) moves its copies, the range and the voltage.
    const int voltsBefore = f.voltages.empty() ? 0 : v.reg(f.voltages[0].board, f.voltages[0].addr);
    v.setMainReg(f.battery.front(), 30);
    expectAgreement(v, f, "battery set to 30 %");
    if (!f.voltages.empty()) { EXPECT_LT(v.reg(f.voltages[0].board, f.voltages[0].addr), voltsBefore); }
  }
}

// The range never goes below zero, nor past what a full battery gives.
TEST_F(PageConsistencyTest, RangeFollowsTheBatteryFromEmptyToFull) {
  for (const Family& f : kFamilies) {
    if (f.range == kNone) continue;
    VirtualVehicle v(f.device);
    for (int pct : {0, 1, 5, 50, 99, 100}) {
      v.setMainReg(f.battery.front(), static_cast<int16_t>(pct));
      EXPECT_GE(v.mainReg(f.range), 0) << f.device << " at " << pct << " %";
      EXPECT_NEAR(v.mainReg(f.range), f.rangeEstimate(pct), 1.0) << f.device << " at " << pct << " %";
    }
  }
}

}  // namespace
