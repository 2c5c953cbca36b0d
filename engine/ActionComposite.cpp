// Actions made of actions: sequence, spawn, repeat, repeat forever.
#include "engine/Action.h"

#include <algorithm>

#include "engine/ActionDetail.h"
#include "engine/Node.h"

namespace engine {

using namespace actiondetail;

// ---------- Sequence ----------
Sequence* Sequence::createWithVector(const std::vector<FiniteTimeAction*>& actions) {
  auto* s = new Sequence();
  for (FiniteTimeAction* a : actions) {
    if (!a) continue;
    a->retain();
    s->actions_.push_back(a);
    s->duration_ += a->getDuration();
  }
  return autoreleased(s);
}

Sequence::~Sequence() {
  for (auto* a : actions_) a->release();
}

void Sequence::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  current_ = 0;
  if (!actions_.empty()) actions_[0]->startWithTarget(target);
}

double Sequence::step(double dt) {
  if (done_) return dt;
  retain();  // a call-back may stop this sequence and drop the last outside reference
  double left = dt;
  while (current_ < actions_.size()) {
    FiniteTimeAction* cur = actions_[current_];
    left = cur->step(left);
    if (done_) {  // stopped from inside
      release();
      return 0;
    }
    if (!cur->isDone()) {
      release();
      return 0;
    }
    ++current_;
    if (current_ < actions_.size()) actions_[current_]->startWithTarget(target_);
  }
  done_ = true;
  release();
  return left;
}

void Sequence::stop() {
  if (current_ < actions_.size()) actions_[current_]->stop();
  Action::stop();
}

Sequence* Sequence::clone() const {
  std::vector<FiniteTimeAction*> copies;
  for (auto* a : actions_) copies.push_back(static_cast<FiniteTimeAction*>(a->clone()));
  return createWithVector(copies);
}

// ---------- Spawn ----------
Spawn* Spawn::createWithVector(const std::vector<FiniteTimeAction*>& actions) {
  auto* s = new Spawn();
  for (FiniteTimeAction* a : actions) {
    if (!a) continue;
    a->retain();
    s->actions_.push_back(a);
    s->duration_ = std::max(s->duration_, a->getDuration());
  }
  return autoreleased(s);
}

Spawn::~Spawn() {
  for (auto* a : actions_) a->release();
}

void Spawn::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  for (auto* a : actions_) a->startWithTarget(target);
}

double Spawn::step(double dt) {
  if (done_) return dt;
  retain();
  double left = dt;
  bool all = true;
  for (auto* a : actions_) {
    if (a->isDone()) continue;
    double l = a->step(dt);
    if (done_) {
      release();
      return 0;
    }
    if (a->isDone()) {
      left = std::min(left, l);  // the part that ends last leaves the least time over
    } else {
      all = false;
    }
  }
  release();
  if (!all) return 0;
  done_ = true;
  return left;
}

void Spawn::stop() {
  for (auto* a : actions_)
    if (!a->isDone()) a->stop();
  Action::stop();
}

Spawn* Spawn::clone() const {
  std::vector<FiniteTimeAction*> copies;
  for (auto* a : actions_) copies.push_back(static_cast<FiniteTimeAction*>(a->clone()));
  return createWithVector(copies);
}

// ---------- Repeat ----------
Repeat* Repeat::create(FiniteTimeAction* action, unsigned times) {
  auto* r = new Repeat();
  r->inner_ = action;
  if (action) action->retain();
  r->times_ = times;
  r->duration_ = action ? action->getDuration() * static_cast<float>(times) : 0;
  return autoreleased(r);
}

Repeat::~Repeat() {
  if (inner_) inner_->release();
}

void Repeat::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  timesDone_ = 0;
  if (inner_ && times_ > 0) inner_->startWithTarget(target);
}

double Repeat::step(double dt) {
  if (done_) return dt;
  if (!inner_ || times_ == 0) {
    done_ = true;
    return dt;
  }
  retain();
  double left = dt;
  while (timesDone_ < times_) {
    left = inner_->step(left);
    if (done_ || !inner_->isDone()) {
      release();
      return 0;
    }
    ++timesDone_;
    if (timesDone_ < times_) inner_->startWithTarget(target_);
  }
  done_ = true;
  release();
  return left;
}

void Repeat::stop() {
  if (inner_ && !inner_->isDone()) inner_->stop();
  Action::stop();
}

Repeat* Repeat::clone() const {
  return Repeat::create(inner_ ? static_cast<FiniteTimeAction*>(inner_->clone()) : nullptr, times_);
}

// ---------- RepeatForever ----------
RepeatForever* RepeatForever::create(FiniteTimeAction* action) {
  auto* r = new RepeatForever();
  r->inner_ = action;
  if (action) action->retain();
  return autoreleased(r);
}

RepeatForever::~RepeatForever() {
  if (inner_) inner_->release();
}

void RepeatForever::startWithTarget(Node* target) {
  Action::startWithTarget(target);
  if (inner_) inner_->startWithTarget(target);
}

double RepeatForever::step(double dt) {
  if (done_ || !inner_) return 0;
  retain();
  double left = dt;
  for (;;) {
    double before = left;
    left = inner_->step(left);
    if (done_ || !inner_->isDone()) break;
    inner_->startWithTarget(target_);
    // An inner action that took no time would spin for ever within one frame.
    if (left <= 0 || left >= before) break;
  }
  release();
  return 0;
}

void RepeatForever::stop() {
  if (inner_ && !inner_->isDone()) inner_->stop();
  Action::stop();
}

RepeatForever* RepeatForever::clone() const {
  return RepeatForever::create(inner_ ? static_cast<FiniteTimeAction*>(inner_->clone()) : nullptr);
}

}  // namespace engine
