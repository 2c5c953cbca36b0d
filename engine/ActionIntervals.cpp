// Actions over time: easing, delays, movement, scale, rotation, fades, tints, blinks.
#include "engine/Action.h"

#include <algorithm>
#include <cmath>

#include "engine/ActionDetail.h"
#include "engine/Node.h"

namespace engine {

using namespace actiondetail;

// ---------- Ease ----------
EaseIn* EaseIn::create(ActionInterval* action, float rate) {
  auto* e = new EaseIn();
  e->inner_ = action;
  // The ease shares ownership of the inner action; the destructor gives this reference back.
  if (action) action->retain();
  e->rate_ = rate;
  // Takes over the inner duration, because update() passes on only a fraction of it. A null action
  // gives a duration of zero.
  e->initWithDuration(action ? action->getDuration() : 0);
  return autoreleased(e);
}

EaseIn::~EaseIn() {
  if (inner_) inner_->release();
}

void EaseIn::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // The inner action has to record its own start values from the node before the first update()
  // reaches it.
  if (inner_) inner_->startWithTarget(target);
}

void EaseIn::update(float t) {
  // Raises progress to the power rate_: with rate 2, t = 0.5 becomes 0.25, a slow start. From t =
  // 1 on, exactly 1 is passed, so inner actions such as MoveTo take their exact-end branch.
  if (inner_) inner_->update(t >= 1 ? 1.0f : std::pow(t, rate_));
}

void EaseIn::stop() {
  // Forwarded so that an inner action with clean-up of its own gets to do it, as Blink does when
  // it restores visibility.
  if (inner_) inner_->stop();
  ActionInterval::stop();
}

EaseIn* EaseIn::clone() const {
  // The inner action is cloned too: it holds per-run state such as the start position, which two
  // running eases must not share.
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
  // The inverse exponent mirrors EaseIn: with rate 2, t = 0.25 becomes 0.5, so the motion starts
  // fast and slows towards the end.
  if (inner_) inner_->update(t >= 1 ? 1.0f : std::pow(t, 1.0f / rate_));
}

EaseOut* EaseOut::clone() const {
  return EaseOut::create(inner_ ? static_cast<ActionInterval*>(inner_->clone()) : nullptr, rate_);
}

// ---------- delays ----------
DelayTime* DelayTime::create(float seconds) {
  auto* d = new DelayTime();
  d->initWithDuration(seconds);
  return autoreleased(d);
}
DelayTime* DelayTime::clone() const { return DelayTime::create(duration_); }

// ---------- movement ----------
MoveTo* MoveTo::create(float duration, const Vec2& position) {
  auto* m = new MoveTo();
  m->initWithDuration(duration);
  m->end_ = position;
  return autoreleased(m);
}
void MoveTo::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // Read when the action starts, not in create(), so movement begins wherever the node is by then.
  start_ = target->getPosition();
}
void MoveTo::update(float t) {
  if (t >= 1) {
    // Sets the stored end itself, since the float interpolation may miss it by a rounding error.
    // Before that, going from x = 100 to 300 gives 150 at t = 0.25.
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
    // Exact end values, for the same reason as in MoveTo.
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
  // The factor grows from 1 to factor_ and multiplies both start scales, which keeps their ratio.
  // With factor 3, t = 0.5 gives f = 2, so a start scale of 1.5 becomes 3.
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
// The delta is not reduced to one turn: 720 degrees spins the node twice.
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
  // Picks the shorter way round. fmod keeps the sign and leaves d between -360 and 360, so one
  // correction brings it into -180 to 180. From 350 to 10, d is -340 and becomes 20; from 10 to
  // 350, it is 340 and becomes -20.
  float d = std::fmod(end_ - start_, 360.0f);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  delta_ = d;
}
// Turning from 350 to 10 runs up towards 370; the last step stores 10, the same angle, so the node
// ends with the value asked for.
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
  // Rounds to the nearest step: from 255 to 0, t = 0.5 gives 127.5 and so 128. The clamp comes
  // before the cast because 256 would wrap to 0 in a uint8_t.
  target_->setOpacity(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))));
}
FadeTo* FadeTo::clone() const { return FadeTo::create(duration_, end_); }

FadeIn* FadeIn::create(float duration) {
  auto* f = new FadeIn();
  f->initWithDuration(duration);
  // Fixes only the end value; the node is not forced to opacity 0 first.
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
  // Blends one colour channel with the rounding and clamping of FadeTo: from 100 to 200, t = 0.25
  // gives 125.
  auto ch = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::lround(std::clamp(lerp(a, b, t), 0.0f, 255.0f)));
  };
  target_->setColor(Color3B(ch(start_.r, end_.r), ch(start_.g, end_.g), ch(start_.b, end_.b)));
}
TintTo* TintTo::clone() const { return TintTo::create(duration_, end_); }

Blink* Blink::create(float duration, unsigned times) {
  auto* b = new Blink();
  b->initWithDuration(duration);
  // At least one blink, because update() divides by times_.
  b->times_ = std::max(1u, times);
  return autoreleased(b);
}
void Blink::startWithTarget(Node* target) {
  ActionInterval::startWithTarget(target);
  // Remembered so that a node hidden before the blink is hidden again after it.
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
  // 0.5: t = 0.1 hides, 0.3 shows, 0.6 hides and 0.8 shows.
  target_->setVisible(m > slice / 2);
}
void Blink::stop() {
  // A blink cut short may be in a hidden phase, so visibility is put back. Once done, update() has
  // already restored it, and a change made since then must stand.
  if (target_ && !done_) target_->setVisible(originalVisible_);
  ActionInterval::stop();
}
Blink* Blink::clone() const { return Blink::create(duration_, times_); }

}  // namespace engine
