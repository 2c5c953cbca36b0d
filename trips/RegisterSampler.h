// RegisterSampler: which registers carry each ride value per vehicle family, with the conversions
// the dashboard pages use. Pure: registers come through a reader, so tests give a table.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "trips/RideSample.h"

namespace trips {

// Reads one entry of the register map (signed 16 bits).
using RegisterReader = std::function<int(int entry)>;

constexpr uint32_t bitOf(Field f) { return 1u << f; }
constexpr uint32_t kAllFields = (1u << kFieldCount) - 1;

struct SampleSource {
  int appType = 1;
  bool thirdGeneration = false;  // family 3: the current register (main 72) is only there
  // Fields whose main-controller registers have been read since the link came up (bitOf); the
  // others are empty, since an unread register holds 0, not the vehicle's value. The battery
  // board's figures count as read once it reports anything.
  uint32_t known = kAllFields;
};

// A block of main-controller registers the ride log reads once a second, and the fields it fills.
struct RecordBlock {
  int appType;
  int addr;
  int bytes;
  uint32_t fields;
};
// Every family's blocks: together they cover each field the family carries.
std::span<const RecordBlock> recordBlocks();

// Fills every value the family carries; the others stay empty. unixMs is left to the caller.
RideSample sampleRegisters(const SampleSource& source, const RegisterReader& reg);

}  // namespace trips
