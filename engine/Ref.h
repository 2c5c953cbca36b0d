// Ref: intrusive reference counting for every engine object (nodes, actions, listeners).
//
// Contract:
//  1. A new Ref has a count of 1. release() to 0 deletes it.
//  2. autorelease() hands that first reference to the frame's pool: the Director releases it at
//     the end of the current frame (mainLoop), so whoever wants to keep it retains it (addChild,
//     runAction and the listener registration do). create() functions return autoreleased objects.
//  3. Frame thread only.
#pragma once

#include <cstddef>

namespace engine {

class Ref {
 public:
  void retain();
  void release();
  // Returns this, so that `return obj->autorelease()` style code stays short.
  Ref* autorelease();
  int getReferenceCount() const { return referenceCount_; }

 protected:
  Ref();
  virtual ~Ref();

 private:
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  int referenceCount_ = 1;
};

// The pool behind autorelease(). The Director drains it once per frame.
class AutoreleasePool {
 public:
  // Releases every object added before the call (objects autoreleased meanwhile wait a frame).
  static void drain();
  static bool contains(const Ref* obj);
  static size_t size();
};

}  // namespace engine
