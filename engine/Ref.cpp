/*
 * Counts references inside each object and keeps one shared list of pending releases, which
 * autorelease() fills and drain() empties.
 */
#include "engine/Ref.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/Log.h"

namespace engine {
namespace {
std::vector<Ref*>& pool() {
  static std::vector<Ref*> objects;
  return objects;
}
}  // namespace

Ref::Ref() = default;
Ref::~Ref() = default;

void Ref::retain() {
  assert(referenceCount_ > 0);
  ++referenceCount_;
}

void Ref::release() {
  assert(referenceCount_ > 0);
  if (--referenceCount_ == 0) delete this;
}

Ref* Ref::autorelease() {
  // Adds no reference: an object added twice is released twice.
  pool().push_back(this);
  return this;
}

void AutoreleasePool::drain() {
  std::vector<Ref*> batch;
  // Swapping first empties the pool, so an autorelease() from a destructor in the loop waits for
  // the next drain.
  batch.swap(pool());
  for (Ref* obj : batch) obj->release();
}

bool AutoreleasePool::contains(const Ref* obj) {
  const auto& p = pool();
  return std::find(p.begin(), p.end(), obj) != p.end();
}

size_t AutoreleasePool::size() { return pool().size(); }

}  // namespace engine
