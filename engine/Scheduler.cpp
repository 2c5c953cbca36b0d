#include "engine/Scheduler.h"

#include <algorithm>

#include "engine/Node.h"

namespace engine {
namespace {
// Float frame times summed over several frames fall a hair short of the interval they add up to.
constexpr double kTimeEpsilon = 1e-6;
}  // namespace

struct Scheduler::UpdateEntry {
  Node* target;
  int priority;
  uint64_t sequence;
  bool dead = false;
};

struct Scheduler::TimerEntry {
  Node* target;
  std::string key;
  std::function<void(float)> fn;
  double interval;
  double delay;          // < 0: none; the first firing waits for it instead of the interval
  unsigned repeatsLeft;  // firings after the next one
  double elapsed = 0;    // towards the next firing
  double sinceFired = 0; // passed to the step
  bool dead = false;
  bool fresh = true;     // scheduled during the current tick: starts next tick
};

Scheduler::Scheduler() = default;
Scheduler::~Scheduler() = default;

void Scheduler::scheduleUpdate(Node* target, int priority) {
  for (auto& e : updates_) {
    if (e->target == target && !e->dead) {
      if (e->priority == priority) return;
      e->dead = true;  // re-registered with another priority: a new place in the order
    }
  }
  auto entry = std::make_shared<UpdateEntry>(UpdateEntry{target, priority, nextSequence_++});
  auto pos = std::upper_bound(updates_.begin(), updates_.end(), entry,
                              [](const std::shared_ptr<UpdateEntry>& a, const std::shared_ptr<UpdateEntry>& b) {
                                return a->priority < b->priority;
                              });
  updates_.insert(pos, entry);
  if (tickDepth_ == 0) compact();
}

void Scheduler::unscheduleUpdate(Node* target) {
  for (auto& e : updates_)
    if (e->target == target) e->dead = true;
  if (tickDepth_ == 0) compact();
}

bool Scheduler::isUpdateScheduled(const Node* target) const {
  for (auto& e : updates_)
    if (e->target == target && !e->dead) return true;
  return false;
}

void Scheduler::schedule(Node* target, const std::string& key, std::function<void(float)> fn,
                         float interval, unsigned repeat, float delay) {
  for (auto& t : timers_)
    if (t->target == target && t->key == key) t->dead = true;
  auto entry = std::make_shared<TimerEntry>();
  entry->target = target;
  entry->key = key;
  entry->fn = std::move(fn);
  entry->interval = std::max(0.0f, interval);
  entry->delay = delay;
  entry->repeatsLeft = repeat;
  entry->fresh = tickDepth_ > 0;
  timers_.push_back(entry);
  if (tickDepth_ == 0) compact();
}

void Scheduler::unschedule(Node* target, const std::string& key) {
  for (auto& t : timers_)
    if (t->target == target && t->key == key) t->dead = true;
  if (tickDepth_ == 0) compact();
}

bool Scheduler::isScheduled(const Node* target, const std::string& key) const {
  for (auto& t : timers_)
    if (t->target == target && t->key == key && !t->dead) return true;
  return false;
}

void Scheduler::unscheduleAllForTarget(Node* target) {
  for (auto& e : updates_)
    if (e->target == target) e->dead = true;
  for (auto& t : timers_)
    if (t->target == target) t->dead = true;
  if (tickDepth_ == 0) compact();
}

void Scheduler::unscheduleAll() {
  for (auto& e : updates_) e->dead = true;
  for (auto& t : timers_) t->dead = true;
  if (tickDepth_ == 0) compact();
}

void Scheduler::compact() {
  std::erase_if(updates_, [](const std::shared_ptr<UpdateEntry>& e) { return e->dead; });
  std::erase_if(timers_, [](const std::shared_ptr<TimerEntry>& t) { return t->dead; });
}

void Scheduler::update(float dtf) {
  const double dt = dtf;
  ++tickDepth_;
  for (auto& t : timers_) t->fresh = false;
  // Snapshots: entries added during the tick wait for the next one; dead flags are honoured at once.
  auto updates = updates_;
  for (auto& e : updates) {
    if (e->dead || !e->target->isRunning()) continue;
    Node* target = e->target;
    target->retain();  // a step may remove its own node from the scene
    target->update(dtf);
    target->release();
  }
  auto timers = timers_;
  for (auto& t : timers) {
    if (t->dead || t->fresh || !t->target->isRunning()) continue;
    t->elapsed += dt;
    t->sinceFired += dt;
    double due = t->delay >= 0 ? t->delay : t->interval;
    if (t->elapsed + kTimeEpsilon < due) continue;
    t->delay = -1;
    double fired = t->sinceFired;
    t->sinceFired = 0;
    // Keep the remainder so the step stays on its grid, but never a backlog of whole intervals.
    t->elapsed = t->interval > 0 ? std::max(0.0, t->elapsed - due) : 0;
    if (t->interval > 0 && t->elapsed + kTimeEpsilon >= t->interval) t->elapsed = 0;
    if (t->repeatsLeft == 0) {
      t->dead = true;
    } else if (t->repeatsLeft != kRepeatForever) {
      --t->repeatsLeft;
    }
    Node* target = t->target;
    auto fn = t->fn;  // the step may reschedule its own key and so replace t->fn
    target->retain();
    fn(static_cast<float>(fired));
    target->release();
  }
  --tickDepth_;
  if (tickDepth_ == 0) compact();
}

}  // namespace engine
