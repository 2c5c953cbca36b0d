#include "trips/RegisterSampler.h"

#include <cstdint>
#include <cstdlib>

#include "link/RegisterAreas.h"

namespace trips {
namespace {

constexpr int B(int r) { return linkmap::kBatteryArea + r; }

// The packed pack temperature of the battery board, read as the information pages read it.
int packTemperature(int packed) {
  const int lo = packed & 0xFF;
  const int hi = (packed >> 8) & 0xFF;
  return hi < lo ? hi : lo - 20;
}

uint32_t u32(const RegisterReader& reg, int low) {
  return static_cast<uint16_t>(reg(low)) | (static_cast<uint32_t>(static_cast<uint16_t>(reg(low + 1))) << 16);
}

constexpr uint32_t kCore = bitOf(kSpeed) | bitOf(kBattery) | bitOf(kFault) | bitOf(kWarning);
constexpr uint32_t kDistance = bitOf(kTrip) | bitOf(kOdometer);
constexpr uint32_t kElectric = bitOf(kVoltage) | bitOf(kCurrent) | bitOf(kPower);

// Start addresses are ones the pages' pollers either share with the same registers or do not use,
// so a reply seen there is a reply to a read covering the block.
constexpr RecordBlock kBlocks[] = {
    {0, 176, 18, kCore | bitOf(kOdometer)},                    // status block 176..184
    {0, 71, 20, kElectric},                                    // voltages 71.., system current 80
    {1, 27, 24, kCore},                                        // 27..38
    {1, 41, 14, kDistance},                                    // odometer 41, 42 and trip 47
    {1, 187, 6, bitOf(kTemperature) | bitOf(kPower)},          // temperature 187, power 189
    {2, 27, 24, kCore},
    {2, 41, 14, kDistance},
    {2, 187, 6, bitOf(kTemperature) | bitOf(kPower)},
    {3, 26, 26, kCore},                                        // 26..38 (26: the generation bit)
    {3, 41, 14, kDistance},
    {3, 71, 4, bitOf(kVoltage) | bitOf(kCurrent)},             // voltage 71, current 72
    {3, 187, 6, bitOf(kTemperature) | bitOf(kPower)},
    {3, 191, 4, 0},  // top speed: no page of this family polls it, so its information row stayed 0
};

// Families 1-3 share the main controller's layout; the battery board, when it reports anything,
// carries the pack's own voltage, current and temperature.
void sampleMain123(const SampleSource& s, const RegisterReader& reg, RideSample& out) {
  out.v[kSpeed] = std::abs(reg(38)) / 1000.0;
  out.v[kBattery] = reg(34);
  out.v[kTemperature] = reg(187) / 10.0;
  out.v[kTrip] = reg(47) / 100.0;
  out.v[kOdometer] = u32(reg, 41) / 1000.0;
  out.v[kFault] = reg(27);
  out.v[kWarning] = reg(28);
  const bool module = reg(B(49)) != 0 || reg(B(51)) != 0 || reg(B(52)) != 0 || reg(B(53)) != 0;
  if (module) {
    out.v[kVoltage] = reg(B(52)) / 100.0;
    out.v[kCurrent] = reg(B(51)) / 100.0;
    out.v[kPower] = std::abs(reg(B(51)) * reg(B(52))) / 10000.0;
    if ((reg(B(53)) & 0xFFFF) != 0) out.v[kBatteryTemp] = packTemperature(reg(B(53)));
    return;
  }
  out.v[kPower] = std::abs(reg(189));
  if (s.appType == 3) {
    out.v[kVoltage] = reg(71) / 100.0;
    if (s.thirdGeneration) {
      out.v[kCurrent] = reg(72) / 100.0;
      out.v[kPower] = std::abs(reg(72) * reg(71)) / 10000.0;
    }
  }
}

// Family 0 keeps its status block at 176 and its electrical readings at 71 and 80.
void sampleFamily0(const RegisterReader& reg, RideSample& out) {
  out.v[kSpeed] = std::abs(reg(181)) / 1000.0;
  out.v[kBattery] = reg(180);
  out.v[kVoltage] = reg(71) / 100.0;
  out.v[kCurrent] = reg(80) / 100.0;
  out.v[kPower] = std::abs(reg(71) * reg(80)) / 10000.0;
  out.v[kOdometer] = u32(reg, 183) / 1000.0;
  out.v[kFault] = reg(176);
  out.v[kWarning] = reg(177);
}

}  // namespace

std::span<const RecordBlock> recordBlocks() { return kBlocks; }

RideSample sampleRegisters(const SampleSource& source, const RegisterReader& reg) {
  RideSample out;
  if (source.appType == 0) sampleFamily0(reg, out);
  else sampleMain123(source, reg, out);
  uint32_t known = source.known;
  // The board's figures are its own replies (non-zero only once it has answered).
  const bool module = source.appType != 0 && (reg(B(49)) != 0 || reg(B(51)) != 0 || reg(B(52)) != 0 || reg(B(53)) != 0);
  if (module) known |= kElectric | bitOf(kBatteryTemp);
  // A third-generation family-3 power is worked out from voltage and current.
  if (source.appType == 3 && source.thirdGeneration && !module &&
      (known & (bitOf(kVoltage) | bitOf(kCurrent))) != (bitOf(kVoltage) | bitOf(kCurrent)))
    known &= ~bitOf(kPower);
  for (int f = 0; f < kFieldCount; ++f)
    if (!(known & (1u << f))) out.v[f] = kEmpty;
  return out;
}

}  // namespace trips
