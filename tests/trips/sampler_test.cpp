// Which registers feed each ride value per family, with the pages' conversions.
#include <gtest/gtest.h>

#include <map>

#include "link/RegisterAreas.h"
#include "trips/RegisterSampler.h"

using namespace trips;

namespace {

// One row of the table: the vehicle, the registers it holds and the fields that must come out. The
// rows fill the members by position, so changing their order breaks the table.
struct Case {
  const char* name;
  SampleSource source;
  // Register number to raw value. A register left out reads as 0, so a row lists just the ones
  // that matter.
  std::map<int, int> regs;
  std::map<Field, double> expect;  // fields not named must be empty
};

// Added to a battery module's register numbers, so they share one int key space with the vehicle's
// own registers.
const int kB = linkmap::kBatteryArea;

TEST(RegisterSampler, EachFamilyReadsItsOwnRegisters) {
  // In family 0 the odometer spans two registers: 1 * 65536 + 0x86A0 (34464) = 100000, expected as
  // 100.0. Speed -12300 becomes 12.3, without its sign. In family 2 power is 40.1 * 4.5 = 180.45,
  // although register 189 holds 999.
  const std::vector<Case> cases = {
      {"family 0",
       {0, false},
       {{181, -12300}, {180, 80}, {71, 5840}, {80, 250}, {183, 0x86A0}, {184, 1}, {176, 3}, {177, 0}},
       {{kSpeed, 12.3}, {kBattery, 80}, {kVoltage, 58.4}, {kCurrent, 2.5}, {kPower, 146.0},
        {kOdometer, 100.0}, {kFault, 3}, {kWarning, 0}}},
      {"family 1 without battery module",
       {1, false},
       {{38, 12300}, {34, 77}, {187, 312}, {47, 123}, {41, 5000}, {42, 0}, {27, 0}, {28, 2}, {189, -180}},
       {{kSpeed, 12.3}, {kBattery, 77}, {kTemperature, 31.2}, {kTrip, 1.23}, {kOdometer, 5.0},
        {kFault, 0}, {kWarning, 2}, {kPower, 180}}},
      {"family 2 with battery module",
       {2, false},
       {{38, 8000}, {34, 60}, {kB + 51, 450}, {kB + 52, 4010}, {kB + 53, 0x1E32}, {189, 999}},
       {{kSpeed, 8.0}, {kBattery, 60}, {kVoltage, 40.1}, {kCurrent, 4.5}, {kPower, 180.45},
        {kBatteryTemp, 30}, {kTemperature, 0}, {kTrip, 0}, {kOdometer, 0}, {kFault, 0}, {kWarning, 0}}},
      {"family 3, third generation",
       {3, true},
       {{38, 20000}, {34, 50}, {71, 3600}, {72, 300}},
       {{kSpeed, 20.0}, {kBattery, 50}, {kVoltage, 36.0}, {kCurrent, 3.0}, {kPower, 108.0},
        {kTemperature, 0}, {kTrip, 0}, {kOdometer, 0}, {kFault, 0}, {kWarning, 0}}},
      {"family 3, earlier generations have no current register",
       {3, false},
       {{38, 20000}, {71, 3600}, {72, 300}, {189, 95}},
       {{kSpeed, 20.0}, {kBattery, 0}, {kVoltage, 36.0}, {kPower, 95},
        {kTemperature, 0}, {kTrip, 0}, {kOdometer, 0}, {kFault, 0}, {kWarning, 0}}},
  };
  for (const Case& c : cases) {
    const RideSample s = sampleRegisters(c.source, [&](int e) {
      auto it = c.regs.find(e);
      return it == c.regs.end() ? 0 : it->second;
    });
    // Walks every field, not just the expected ones, so a value that appears where the family has
    // none also fails.
    for (int f = 0; f < kFieldCount; ++f) {
      auto it = c.expect.find(static_cast<Field>(f));
      if (it == c.expect.end()) {
        EXPECT_FALSE(s.has(static_cast<Field>(f))) << c.name << ": " << kFieldNames[f];
      } else {
        EXPECT_NEAR(s.v[f], it->second, 1e-9) << c.name << ": " << kFieldNames[f];
      }
    }
  }
}

}  // namespace
