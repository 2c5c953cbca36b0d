// Scheduler: per-node frame steps and periodic steps. The Director owns one and ticks it once per
// frame (Director::getScheduler()). Nodes use it through Node::scheduleUpdate / schedule.
//
// Contract:
//  1. Per-frame updates run in ascending priority; equal priorities in the order of registration.
//     Then the periodic steps run, in the order they were scheduled.
//  2. Only targets that are running (in the running scene) are served; others are paused, and a
//     paused periodic step does not accumulate time.
//  3. Scheduling and unscheduling from inside a step is safe. What is scheduled during a tick
//     first runs in the next tick; what is unscheduled during a tick does not run again, not even
//     later in the same tick.
//  4. A periodic step fires at most once per tick: when its accumulated time reaches its interval
//     (within 1 microsecond, so that six frames of 1/60 s make 0.1 s). The remainder below one
//     interval is carried over; a backlog of several intervals is not replayed.
//  5. The scheduler does not own its targets; a node's destructor unschedules it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Node;

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();

  void scheduleUpdate(Node* target, int priority);
  void unscheduleUpdate(Node* target);
  bool isUpdateScheduled(const Node* target) const;

  // repeat: how many times after the first firing (kRepeatForever for endless); delay: time before
  // the first firing (the first interval when negative).
  static constexpr unsigned kRepeatForever = 0xFFFFFFFFu;
  void schedule(Node* target, const std::string& key, std::function<void(float)> fn, float interval,
                unsigned repeat = kRepeatForever, float delay = -1.0f);
  void unschedule(Node* target, const std::string& key);
  bool isScheduled(const Node* target, const std::string& key) const;
  void unscheduleAllForTarget(Node* target);
  void unscheduleAll();

  // One tick: updates, then periodic steps.
  void update(float dt);

 private:
  struct UpdateEntry;
  struct TimerEntry;
  void compact();
  std::vector<std::shared_ptr<UpdateEntry>> updates_;  // sorted by (priority, sequence)
  std::vector<std::shared_ptr<TimerEntry>> timers_;    // in scheduling order
  uint64_t nextSequence_ = 0;
  int tickDepth_ = 0;
};

}  // namespace engine
