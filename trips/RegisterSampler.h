// RegisterSampler: which registers carry each ride value per vehicle family, with the conversions
// the dashboard pages use. Pure: registers come through a reader, so tests give a table.
#pragma once

#include <functional>

#include "trips/RideSample.h"

namespace trips {

// Reads one entry of the register map (signed 16 bits).
using RegisterReader = std::function<int(int entry)>;

struct SampleSource {
  int appType = 1;
  bool thirdGeneration = false;  // family 3: the current register (main 72) is only there
};

// Fills every value the family carries; the others stay empty. unixMs is left to the caller.
RideSample sampleRegisters(const SampleSource& source, const RegisterReader& reg);

}  // namespace trips
