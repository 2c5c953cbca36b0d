/*
 * Turns elapsed frame time into changes on nodes, with a manager driving a tree of actions. Each
 * frame the manager steps its entries. Interval actions turn summed time into a progress value for
 * update, instants run their effect once, and composites forward step to their parts. The value
 * returned by step is unused time, which lets a composite start its next part within the same
 * frame. An action must be started before it is stepped, because starting clears the done flag and
 * captures the target's current values. Removal during a tick only marks entries, and their
 * references are dropped when the tick ends.
 */
#include "engine/Action.h"

#include <algorithm>
#include <cmath>

#include "engine/Node.h"

namespace engine {
namespace {
// See the contract: frame times summed in float fall a hair short of the duration they add up to.
constexpr double kTimeEpsilon = 1e-6;

template <typename T>
T* autoreleased(T* obj) {
  // The creator's reference is given up through autorelease, so anyone who keeps the result past
  // that must retain it, as the composites and the manager do.
  obj->autorelease();
  return obj;
}

float lerp(float a, float b, float t) { return a + (b - a) * t; }
}  // namespace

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

// ---------- Sequence ----------
Sequence* Sequence::createWithVector(const std::vector<FiniteTimeAction*>& actions) {
  auto* s = new Sequence();
  for (FiniteTimeAction* a : actions) {
    if (!a) continue;
    a->retain();
    s->actions_.push_back(a);
    // Instants add 0 here, since their duration stays at its default.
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
  // Only the first part starts now. Later parts start when their turn comes, so they capture the
  // values their predecessors left behind.
  if (!actions_.empty()) actions_[0]->startWithTarget(target);
}

double Sequence::step(double dt) {
  if (done_) return dt;
  retain();  // a call-back may stop this sequence and drop the last outside reference
  double left = dt;
  while (current_ < actions_.size()) {
    FiniteTimeAction* cur = actions_[current_];
    // A 0.1 s delay followed by a 0.5 s move, stepped by 0.25, gives 0.15 back from the delay; the
    // move then starts and reaches t = 0.3 in the same frame. An empty sequence skips the loop and
    // returns all of dt.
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
  // The release may destroy this object, so done_ is written before it and only the local is read
  // after it.
  release();
  return left;
}

void Sequence::stop() {
  // Only the current part can be in progress: earlier ones have ended and later ones have not
  // started. Once the sequence has finished, the index equals the size and nothing is forwarded.
  if (current_ < actions_.size()) actions_[current_]->stop();
  Action::stop();
}

Sequence* Sequence::clone() const {
  std::vector<FiniteTimeAction*> copies;
  // The copies are autoreleased and the vector does not own them; createWithVector takes the
  // references that last. Progress and tag are not carried over to a clone.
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
    // Parts run side by side, so the longest one sets the duration.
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
    // Each unfinished part gets the whole dt, not what another part left over. For parts of 0.2
    // and 0.5 s and a step of 0.6, the leftovers are 0.4 and 0.1, and 0.1 is returned.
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
  // With nothing to repeat, the action ends at once and passes on all its time, so a surrounding
  // sequence carries on in the same frame.
  if (!inner_ || times_ == 0) {
    done_ = true;
    return dt;
  }
  retain();
  double left = dt;
  while (timesDone_ < times_) {
    // Three rounds of 0.2 s stepped by 0.5 leave 0.3, then 0.1; the third round uses that 0.1 and
    // stays unfinished, with timesDone_ at 2.
    left = inner_->step(left);
    if (done_ || !inner_->isDone()) {
      release();
      return 0;
    }
    ++timesDone_;
    // Restarting captures the start values again, so a MoveBy of 10 repeated three times travels
    // 30 in total.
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
  // This type has no duration and is not a FiniteTimeAction, so it cannot be a part of a Sequence,
  // Spawn or Repeat.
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
    // Kept to detect a round that used no time: an instant returns exactly what it was given, so
    // the loop ends after one round. An inner action of 0.1 s stepped by 0.25 completes two rounds
    // and begins a third.
    double before = left;
    left = inner_->step(left);
    if (done_ || !inner_->isDone()) break;
    // The restart comes before the loop's exit test, so the next frame always finds an inner
    // action that is ready to step.
    inner_->startWithTarget(target_);
    // An inner action that took no time would spin for ever within one frame.
    if (left <= 0 || left >= before) break;
  }
  release();
  // No time is ever left over, because only stop() ends this action.
  return 0;
}

void RepeatForever::stop() {
  if (inner_ && !inner_->isDone()) inner_->stop();
  Action::stop();
}

RepeatForever* RepeatForever::clone() const {
  return RepeatForever::create(inner_ ? static_cast<FiniteTimeAction*>(inner_->clone()) : nullptr);
}

// ---------- Ease ----------
EaseIn* EaseIn::create(ActionInterval* action, float rate) {
  auto* e = new EaseIn();
  e->inner_ = action;
  if (action) action->retain();
  e->rate_ = rate;
  // The ease takes over the inner duration and does the timekeeping itself. It calls the inner
  // action's update but not its step, so the inner elapsed time and done flag do not advance.
  e->initWithDuration(action ? action->getDuration() : 0);
  return autoreleased(e);
}

EaseIn::~EaseIn() {
  if (inner_) inner_->release();
}

void EaseIn::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  if (inner_) inner_->startWithTarget(target);
}

void EaseIn::update(float t) {
  // With rate 2, t = 0.5 becomes 0.25, a slow start. The last step passes exactly 1, which inner
  // actions test for to set their exact end value.
  if (inner_) inner_->update(t >= 1 ? 1.0f : std::pow(t, rate_));
}

void EaseIn::stop() {
  // No isDone test is needed: the inner action is never marked done by stepping, and it may have
  // state to restore, as Blink does.
  if (inner_) inner_->stop();
  ActionInterval::stop();
}

EaseIn* EaseIn::clone() const {
  return EaseIn::create(inner_ ? static_cast<ActionInterval*>(inner_->clone()) : nullptr, rate_);
}

EaseOut* EaseOut::create(ActionInterval* action, float rate) {
  auto* e = new EaseOut();
  e->inner_ = action;
  if (action) action->retain();
  e->rate_ = rate;
  e->initWithDuration(action ? action->getDuration() : 0);
  return autoreleased(e);
}

void EaseOut::update(float t) {
  // The inverse exponent gives a fast start: with rate 2, t = 0.5 becomes about 0.707. Starting,
  // stopping and the release of the inner action are inherited from EaseIn.
  if (inner_) inner_->update(t >= 1 ? 1.0f : std::pow(t, 1.0f / rate_));
}

EaseOut* EaseOut::clone() const {
  return EaseOut::create(inner_ ? static_cast<ActionInterval*>(inner_->clone()) : nullptr, rate_);
}

// ---------- timing and call-backs ----------
DelayTime* DelayTime::create(float seconds) {
  auto* d = new DelayTime();
  d->initWithDuration(seconds);
  return autoreleased(d);
}
DelayTime* DelayTime::clone() const { return DelayTime::create(duration_); }

CallFunc* CallFunc::create(std::function<void()> fn) {
  auto* c = new CallFunc();
  c->fn_ = std::move(fn);
  return autoreleased(c);
}
void CallFunc::execute() {
  // Calling an empty std::function throws, so an unset call-back is simply skipped.
  if (fn_) fn_();
}
CallFunc* CallFunc::clone() const { return CallFunc::create(fn_); }

CallFuncN* CallFuncN::create(std::function<void(Node*)> fn) {
  auto* c = new CallFuncN();
  c->fn_ = std::move(fn);
  return autoreleased(c);
}
void CallFuncN::execute() {
  if (fn_) fn_(target_);
}
CallFuncN* CallFuncN::clone() const { return CallFuncN::create(fn_); }

// ---------- movement ----------
MoveTo* MoveTo::create(float duration, const Vec2& position) {
  auto* m = new MoveTo();
  m->initWithDuration(duration);
  m->end_ = position;
  return autoreleased(m);
}
void MoveTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getPosition();
}
void MoveTo::update(float t) {
  // The end is assigned rather than interpolated because float rounding can miss it: from 1e8 to
  // 1, lerp at t = 1 yields 0.
  if (t >= 1) {
    target_->setPosition(end_);
  } else {
    target_->setPosition(lerp(start_.x, end_.x, t), lerp(start_.y, end_.y, t));
  }
}
MoveTo* MoveTo::clone() const { return MoveTo::create(duration_, end_); }

MoveBy* MoveBy::create(float duration, const Vec2& delta) {
  auto* m = new MoveBy();
  m->initWithDuration(duration);
  m->delta_ = delta;
  return autoreleased(m);
}
void MoveBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getPosition();
}
// Computed from the captured start, not added to the current position, so rounding does not build
// up; a position set by other code during the move is overwritten.
void MoveBy::update(float t) { target_->setPosition(start_ + delta_ * t); }
MoveBy* MoveBy::clone() const { return MoveBy::create(duration_, delta_); }

ScaleTo* ScaleTo::create(float duration, float scale) { return create(duration, scale, scale); }
ScaleTo* ScaleTo::create(float duration, float sx, float sy) {
  auto* s = new ScaleTo();
  s->initWithDuration(duration);
  s->endX_ = sx;
  s->endY_ = sy;
  return autoreleased(s);
}
void ScaleTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  startX_ = target->getScaleX();
  startY_ = target->getScaleY();
}
void ScaleTo::update(float t) {
  if (t >= 1) {
    target_->setScale(endX_, endY_);
  } else {
    target_->setScale(lerp(startX_, endX_, t), lerp(startY_, endY_, t));
  }
}
ScaleTo* ScaleTo::clone() const { return ScaleTo::create(duration_, endX_, endY_); }

ScaleBy* ScaleBy::create(float duration, float factor) {
  auto* s = new ScaleBy();
  s->initWithDuration(duration);
  s->factor_ = factor;
  return autoreleased(s);
}
void ScaleBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  startX_ = target->getScaleX();
  startY_ = target->getScaleY();
}
void ScaleBy::update(float t) {
  // The factor grows from 1: a start scale of 2 with factor 3 gives 4 at the halfway point and 6
  // at the end.
  float f = lerp(1.0f, factor_, t);
  target_->setScale(startX_ * f, startY_ * f);
}
ScaleBy* ScaleBy::clone() const { return ScaleBy::create(duration_, factor_); }

RotateBy* RotateBy::create(float duration, float deltaDegrees) {
  auto* r = new RotateBy();
  r->initWithDuration(duration);
  r->delta_ = deltaDegrees;
  return autoreleased(r);
}
void RotateBy::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getRotation();
}
void RotateBy::update(float t) { target_->setRotation(start_ + delta_ * t); }
RotateBy* RotateBy::clone() const { return RotateBy::create(duration_, delta_); }

RotateTo* RotateTo::create(float duration, float degrees) {
  auto* r = new RotateTo();
  r->initWithDuration(duration);
  r->end_ = degrees;
  return autoreleased(r);
}
void RotateTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getRotation();
  // fmod keeps the sign of the difference, so d lies between -360 and 360, and the two corrections
  // bring it into -180..180. From 350 to 10, -340 becomes +20. A difference of exactly 180 keeps
  // its sign and thus its direction.
  float d = std::fmod(end_ - start_, 360.0f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  delta_ = d;
}
// From 350 to 10 the turn runs up towards 370, so the final step writes the requested angle
// itself.
void RotateTo::update(float t) { target_->setRotation(t >= 1 ? end_ : start_ + delta_ * t); }
RotateTo* RotateTo::clone() const { return RotateTo::create(duration_, end_); }

// ---------- look ----------
FadeTo* FadeTo::create(float duration, uint8_t opacity) {
  auto* f = new FadeTo();
  f->initWithDuration(duration);
  f->end_ = opacity;
  return autoreleased(f);
}
void FadeTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getOpacity();
}
void FadeTo::update(float t) {
  float v = lerp(start_, end_, t);
  // Rounded to nearest instead of truncated: fading from 255 to 0 gives 127.5 halfway, stored as
  // 128. The clamp keeps the value in range before it is narrowed to a byte.
  target_->setOpacity(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))));
}
FadeTo* FadeTo::clone() const { return FadeTo::create(duration_, end_); }

FadeIn* FadeIn::create(float duration) {
  auto* f = new FadeIn();
  f->initWithDuration(duration);
  // Only the end is fixed; the fade starts from whatever opacity the target has when the action
  // starts.
  f->end_ = 255;
  return autoreleased(f);
}
FadeIn* FadeIn::clone() const { return FadeIn::create(duration_); }

FadeOut* FadeOut::create(float duration) {
  auto* f = new FadeOut();
  f->initWithDuration(duration);
  f->end_ = 0;
  return autoreleased(f);
}
FadeOut* FadeOut::clone() const { return FadeOut::create(duration_); }

TintTo* TintTo::create(float duration, const Color3B& color) {
  auto* a = new TintTo();
  a->initWithDuration(duration);
  a->end_ = color;
  return autoreleased(a);
}
void TintTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  start_ = target->getColor();
}
void TintTo::update(float t) {
  // Each channel is interpolated by itself, with the same clamp and rounding as FadeTo.
  auto ch = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(std::clamp(lerp(a, b, t), 0.0f, 255.0f)));
  };
  target_->setColor(Color3B(ch(start_.r, end_.r), ch(start_.g, end_.g), ch(start_.b, end_.b)));
}
TintTo* TintTo::clone() const { return TintTo::create(duration_, end_); }

Blink* Blink::create(float duration, unsigned times) {
  auto* b = new Blink();
  b->initWithDuration(duration);
  // At least one blink, because update divides by this count.
  b->times_ = std::max(1u, times);
  return autoreleased(b);
}
void Blink::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // When the action is repeated this still reads the right value, since the last update of a round
  // has put the visibility back.
  originalVisible_ = target->isVisible();
}
void Blink::update(float t) {
  if (t >= 1) {
    target_->setVisible(originalVisible_);
    return;
  }
  float slice = 1.0f / static_cast<float>(times_);
  float m = std::fmod(t, slice);
  // Each slice is hidden in its first half and visible in its second. With two blinks a slice is
  // 0.5, so the node is hidden up to t = 0.25, visible until 0.5, then hidden again.
  target_->setVisible(m > slice / 2);
}
void Blink::stop() {
  // Stopping midway could leave the node hidden, so its visibility is restored first. This must
  // precede the base call, which sets done_; a null target means the action was never started.
  if (target_ && !done_) target_->setVisible(originalVisible_);
  ActionInterval::stop();
}
Blink* Blink::clone() const { return Blink::create(duration_, times_); }

Show* Show::create() { return autoreleased(new Show()); }
void Show::execute() { target_->setVisible(true); }
Show* Show::clone() const { return Show::create(); }

Hide* Hide::create() { return autoreleased(new Hide()); }
void Hide::execute() { target_->setVisible(false); }
Hide* Hide::clone() const { return Hide::create(); }

RemoveSelf* RemoveSelf::create() { return autoreleased(new RemoveSelf()); }
// Under the manager the node outlives this call, because its entry holds a reference to the target
// until the tick has ended.
void RemoveSelf::execute() { target_->removeFromParentAndCleanup(true); }
RemoveSelf* RemoveSelf::clone() const { return RemoveSelf::create(); }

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
