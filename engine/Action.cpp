// Actions: the base classes and the action manager that steps them every frame. The kinds are in
// ActionComposite.cpp (sequence, spawn, repeats), ActionIntervals.cpp (easing, movement, look)
// and ActionInstant.cpp (call-backs, show, hide, remove).
#include "engine/Action.h"

#include <algorithm>

#include "engine/ActionDetail.h"
#include "engine/Node.h"

namespace engine {

using namespace actiondetail;

// ---------- base ----------
void Action::startWithTarget(Node* target) {
  target_ = target;
  // Clearing the flag lets a composite run the same part again; without it a restarted part would
  // hand back its dt untouched.
  done_ = false;
}

void Action::stop() { done_ = true; }

bool ActionInterval::initWithDuration(float d) {
  // A negative duration becomes 0, and an action of duration 0 completes on its first step with
  // update(1).
  duration_ = std::max(0.0f, d);
  return true;
}

void ActionInterval::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  elapsed_ = 0;
}

double ActionInterval::step(double dt) {
  if (done_) return dt;
  // With duration 0.5 and 0.4 already elapsed, a step of 0.3 makes 0.7, so update receives 1 and
  // 0.2 is returned for the next action.
  elapsed_ += dt;
  bool finished = elapsed_ + kTimeEpsilon >= duration_;
  // The division runs only when the action is unfinished, which cannot be the case for duration 0,
  // so there is no division by zero.
  float t = finished ? 1.0f : static_cast<float>(elapsed_ / duration_);
  update(t);
  if (!finished || done_) return 0;  // done_ here: stopped from inside update
  done_ = true;
  // If the epsilon ended the action slightly early, the difference is negative; the clamp keeps a
  // composite from passing negative time on.
  return std::max(0.0, elapsed_ - duration_);
}

double ActionInstant::step(double dt) {
  if (done_) return dt;
  // Marked done before the effect runs, so a call-back that removes this action finds it finished
  // and does not stop it again.
  done_ = true;
  execute();
  return dt;
}

// ---------- ActionManager ----------
struct ActionManager::Entry {
  Action* action;
  Node* target;
  // Entries are shared between entries_ and the snapshot in update, so a mark set through either
  // is seen by both.
  bool dead = false;
};

ActionManager::ActionManager() = default;
ActionManager::~ActionManager() = default;  // the Director is never destroyed while nodes live

void ActionManager::addAction(Action* action, Node* target) {
  if (!action || !target) return;
  // These two references belong to the entry, and compact() gives them back once the entry is
  // dead.
  action->retain();
  target->retain();
  entries_.push_back(std::make_shared<Entry>(Entry{action, target}));
  action->startWithTarget(target);
}

void ActionManager::compact() {
  // Release after erasing: a release may destroy a node whose destructor calls back in here.
  std::vector<std::shared_ptr<Entry>> dead;
  for (auto& e : entries_)
    if (e->dead) dead.push_back(e);
  if (dead.empty()) return;
  // The dead entries leave the list before anything is released, so a nested call into the manager
  // cannot find them and release them twice.
  std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return e->dead; });
  for (auto& e : dead) {
    e->action->release();
    e->target->release();
  }
}

void ActionManager::removeAction(Action* action) {
  for (auto& e : entries_) {
    if (e->action == action && !e->dead) {
      // Marked before stop() is called, so code reached from stop no longer sees this entry as
      // live.
      e->dead = true;
      if (!action->isDone()) action->stop();
    }
  }
  // During a tick the action being removed may be the one whose step is still on the stack, so the
  // release waits for the end of update.
  if (tickDepth_ == 0) compact();
}

void ActionManager::removeAllActionsFromTarget(Node* target) {
  for (auto& e : entries_) {
    if (e->target == target && !e->dead) {
      e->dead = true;
      if (!e->action->isDone()) e->action->stop();
    }
  }
  if (tickDepth_ == 0) compact();
}

void ActionManager::removeActionByTag(int tag, Node* target) {
  for (auto& e : entries_) {
    if (e->target == target && !e->dead && e->action->getTag() == tag) {
      e->dead = true;
      if (!e->action->isDone()) e->action->stop();
      // At most one action is removed per call: the earliest added one that matches.
      break;
    }
  }
  if (tickDepth_ == 0) compact();
}

Action* ActionManager::getActionByTag(int tag, const Node* target) const {
  // The pointer is borrowed, not retained for the caller. Entries already marked dead are ignored
  // even while they are still in the list.
  for (auto& e : entries_)
    if (e->target == target && !e->dead && e->action->getTag() == tag) return e->action;
  return nullptr;
}

size_t ActionManager::getNumberOfRunningActionsInTarget(const Node* target) const {
  size_t n = 0;
  // Paused actions count too, as the target's running state is not checked here.
  for (auto& e : entries_)
    if (e->target == target && !e->dead) ++n;
  return n;
}

void ActionManager::removeAllActions() {
  for (auto& e : entries_) {
    if (!e->dead) {
      e->dead = true;
      if (!e->action->isDone()) e->action->stop();
    }
  }
  if (tickDepth_ == 0) compact();
}

void ActionManager::update(float dt) {
  // A depth rather than a flag, so that a nested update does not compact while the outer one is
  // still walking its snapshot.
  ++tickDepth_;
  auto snapshot = entries_;  // actions started during the tick first step next frame
  for (auto& e : snapshot) {
    // The mark is read at each entry's turn, so an action removed earlier in this tick is not
    // stepped. A paused target's actions receive no time and resume where they were.
    if (e->dead || !e->target->isRunning()) continue;
    // Time left over at this level is dropped, as top-level actions have no successor.
    e->action->step(dt);
    if (!e->dead && e->action->isDone()) e->dead = true;
  }
  --tickDepth_;
  if (tickDepth_ == 0) compact();
}

}  // namespace engine
