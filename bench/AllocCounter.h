// Counts heap allocations of the whole process (global operator new replaced in AllocCounter.cpp,
// linked only into the benchmark binaries that need it).
#pragma once

#include <cstdint>

namespace bench {
// Allocations made so far by any thread.
uint64_t allocationCount();
// Blocks allocated and not yet freed (operator new minus operator delete of a non-null pointer).
int64_t liveAllocationCount();
}  // namespace bench
