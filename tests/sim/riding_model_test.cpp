// The riding model keeps each family's registers consistent with the speed: wheel speeds, the
// riding state, every battery-percent register, the pack's voltage, current and power.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/VirtualVehicle.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::Board;
using sim::VirtualVehicle;

namespace {

class RidingModelTest : public ClockTest {};

constexpr int kNone = -1;

struct Family {
  const char* name;
  int speed, battery;
  int wheelLeft, wheelRight, wheelDivisor;
  int workMode, riding;     // kNone: the family has no riding-state register
  int batteryCopy;          // a second battery-percent register (kNone: none)
  Board vBoard; int voltage;  // 1/100 V
  Board iBoard; int current;  // 1/100 A (kNone: none)
  int power;                // main register in W (kNone: none)
};

const Family kFamilies[] = {
    {"K8-0101", 181, 180, 39, 40, 10, 31, 2, 35, Board::Main, 71, Board::Main, 80, kNone},
    {"Vorda-01", 38, 34, 39, 40, 1, 31, 2, kNone, Board::Main, kNone, Board::Main, kNone, 189},
    {"E9 Pro", 38, 34, 39, 40, 1, 31, 2, kNone, Board::Battery, 52, Board::Battery, 51, 189},
    {"H2 City", 38, 34, kNone, kNone, 1, kNone, 0, kNone, Board::Main, 71, Board::Main, 72, 189},
};

TEST_F(RidingModelTest, EveryRegisterFollowsTheSpeedInEachFamily) {
  for (const Family& f : kFamilies) {
    VirtualVehicle v(f.name);
    v.setRiderSpeed(12300);
    clock.advanceMs(10000);
    EXPECT_EQ(v.speed(), 12300) << f.name;
    EXPECT_EQ(v.mainReg(f.speed), 12300) << f.name;
    if (f.wheelLeft != kNone) {
      EXPECT_EQ(v.mainReg(f.wheelLeft), 12300 / f.wheelDivisor) << f.name;
      EXPECT_EQ(v.mainReg(f.wheelRight), 12300 / f.wheelDivisor) << f.name;
    }
    if (f.workMode != kNone) { EXPECT_EQ(v.mainReg(f.workMode), f.riding) << f.name; }
    if (f.batteryCopy != kNone) { EXPECT_EQ(v.mainReg(f.batteryCopy), v.mainReg(f.battery)) << f.name; }
    double volts = 0, amps = 0;
    if (f.voltage != kNone) {
      volts = v.reg(f.vBoard, f.voltage) / 100.0;
      EXPECT_GT(volts, 30.0) << f.name;
      EXPECT_LT(volts, 60.0) << f.name;
    }
    if (f.current != kNone) {
      amps = v.reg(f.iBoard, f.current) / 100.0;
      EXPECT_GT(amps, 1.0) << f.name;
    }
    if (f.power != kNone) {
      EXPECT_GT(v.mainReg(f.power), 50) << f.name;
      if (volts > 0 && amps > 0) { EXPECT_NEAR(v.mainReg(f.power), volts * amps, 2.0) << f.name; }
    }
    // Parked again: the riding state and the load go back to rest.
    v.setRiderSpeed(0);
    clock.advanceMs(6000);
    EXPECT_EQ(v.speed(), 0) << f.name;
    if (f.workMode != kNone) { EXPECT_EQ(v.mainReg(f.workMode), 0) << f.name; }
    if (f.current != kNone) { EXPECT_EQ(v.reg(f.iBoard, f.current), 0) << f.name; }
    if (f.wheelLeft != kNone) { EXPECT_EQ(v.mainReg(f.wheelLeft), 0) << f.name; }
  }
}

TEST_F(RidingModelTest, APackThatDrainsLowersItsVoltageAndEveryPercentRegister) {
  VirtualVehicle v("K8-0101");
  const int startVolts = v.mainReg(71);
  EXPECT_EQ(v.mainReg(35), 80);  // the information page's pack percent matches the dashboard's
  v.setRiderSpeed(20000);
  clock.advanceMs(600 * 1000);  // ten minutes at 20 km/h: more than 3 km
  const int pct = v.mainReg(180);
  EXPECT_LT(pct, 80);
  EXPECT_EQ(v.mainReg(35), pct);
  EXPECT_EQ(v.mainReg(36), pct);
  EXPECT_LT(v.mainReg(71), startVolts);
  EXPECT_EQ(v.mainReg(72), v.mainReg(71));
}

}  // namespace
