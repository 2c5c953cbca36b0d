// Replaces the global allocation functions with counting ones; memory still comes from malloc.
#include "bench/AllocCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialized, so the counters are ready even for allocations made by other static
// constructors. Relaxed order is enough because they guard no other memory.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};

// Null is not counted, as no allocation matches it. Memory from aligned_alloc is also released
// with free, so one function serves both kinds.
void countedFree(void* p) {
  if (p == nullptr) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

void* countedAlloc(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* countedAlignedAlloc(std::size_t n, std::align_val_t a) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(a);
  // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 give 163 / 64 = 2,
  // so 128. Zero bytes stay 0 and the next line asks for one full alignment unit.
  const std::size_t size = (n + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, size == 0 ? align : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

uint64_t bench::allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
int64_t bench::liveAllocationCount() {
  // The two loads are separate, so the difference is exact only while no other thread allocates or
  // frees.
  return static_cast<int64_t>(g_allocations.load(std::memory_order_relaxed)) -
         static_cast<int64_t>(g_frees.load(std::memory_order_relaxed));
}

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
// This form reports failure as null; the exception must be caught here, since leaving a noexcept
// function would terminate the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return countedAlignedAlloc(n, a); }

// The delete forms here all end in countedFree, whatever size or alignment they receive, because
// free needs neither. A form that bypassed it would leave its blocks counted as live.
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
