// Action: timed changes of a node, run by Node::runAction and advanced once per frame by the
// Director's ActionManager (after the scheduler).
//
// Index
//   base            Action (step/isDone/stop, tag), FiniteTimeAction (duration), ActionInterval
//                   (update(t) with t in 0..1), ActionInstant
//   composition     Sequence, Spawn, Repeat, RepeatForever, EaseIn, EaseOut
//   timing          DelayTime
//   call-backs      CallFunc (std::function<void()>), CallFuncN (std::function<void(Node*)>)
//   movement        MoveTo, MoveBy, ScaleTo, ScaleBy, RotateTo, RotateBy
//   look            FadeTo, FadeIn, FadeOut, TintTo, Blink, Show, Hide, RemoveSelf
//   manager         ActionManager
//
// Contract:
//  1. Time is the frame dt, counted from the first frame after runAction: an action of duration d
//     ends in the frame in which the summed dt reaches d (within 1 microsecond, so 6 frames of
//     1/60 s make 0.1 s). It then sets its end value exactly (MoveTo lands on its target).
//  2. Composite actions pass on leftover time: in a Sequence, a step that ends mid-frame hands the
//     rest of that frame to the next step, so "delay 0.1 s, then call" calls in the frame the delay
//     ends. Instant steps take no time.
//  3. A RepeatForever whose inner action takes no time runs it once per frame.
//  4. The ActionManager retains each action and its target until the action ends or is stopped.
//     Actions of a target that is not running are paused.
//  5. Stopping an action (or its target's actions) from inside a call-back is safe.
//  6. create() functions return autoreleased objects; composites retain their parts.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "engine/Ref.h"
#include "engine/Types.h"

namespace engine {

class Node;

class Action : public Ref {
 public:
  static constexpr int INVALID_TAG = -1;

  // Starts (or restarts) the action on `target`: captures the start values.
  virtual void startWithTarget(Node* target);
  // Advances by dt seconds; returns the part of dt left over once the action has finished (0 while
  // it is still running). Calling it on a finished action returns dt unchanged.
  virtual double step(double dt) = 0;
  virtual bool isDone() const { return done_; }
  // Ends the action where it is; it will not step again.
  virtual void stop();
  virtual Action* clone() const = 0;

  Node* getTarget() const { return target_; }
  void setTag(int tag) { tag_ = tag; }
  int getTag() const { return tag_; }

 protected:
  Action() = default;
  Node* target_ = nullptr;
  bool done_ = false;
  int tag_ = INVALID_TAG;
};

class FiniteTimeAction : public Action {
 public:
  float getDuration() const { return duration_; }

 protected:
  float duration_ = 0;
};

class ActionInterval : public FiniteTimeAction {
 public:
  void startWithTarget(Node* target) override;
  double step(double dt) override;
  // t in 0..1; 1 exactly on the last step.
  virtual void update(float t) = 0;
  double getElapsed() const { return elapsed_; }

 protected:
  bool initWithDuration(float d);
  double elapsed_ = 0;
};

class ActionInstant : public FiniteTimeAction {
 public:
  double step(double dt) override;
  // The instant's effect.
  virtual void execute() = 0;
};

// ---------- composition ----------
class Sequence : public FiniteTimeAction {
 public:
  // Null pointers are skipped, so the common trailing nullptr is allowed.
  template <typename... A>
  static Sequence* create(A... actions) {
    return createWithVector(std::vector<FiniteTimeAction*>{actions...});
  }
  static Sequence* createWithVector(const std::vector<FiniteTimeAction*>& actions);
  void startWithTarget(Node* target) override;
  double step(double dt) override;
  void stop() override;
  Sequence* clone() const override;
  ~Sequence() override;

 private:
  std::vector<FiniteTimeAction*> actions_;
  size_t current_ = 0;
};

class Spawn : public FiniteTimeAction {
 public:
  template <typename... A>
  static Spawn* create(A... actions) {
    return createWithVector(std::vector<FiniteTimeAction*>{actions...});
  }
  static Spawn* createWithVector(const std::vector<FiniteTimeAction*>& actions);
  void startWithTarget(Node* target) override;
  double step(double dt) override;
  void stop() override;
  Spawn* clone() const override;
  ~Spawn() override;

 private:
  std::vector<FiniteTimeAction*> actions_;
};

class Repeat : public FiniteTimeAction {
 public:
  static Repeat* create(FiniteTimeAction* action, unsigned times);
  void startWithTarget(Node* target) override;
  double step(double dt) override;
  void stop() override;
  Repeat* clone() const override;
  ~Repeat() override;
  unsigned getTimesDone() const { return timesDone_; }

 private:
  FiniteTimeAction* inner_ = nullptr;
  unsigned times_ = 0;
  unsigned timesDone_ = 0;
};

class RepeatForever : public Action {
 public:
  static RepeatForever* create(FiniteTimeAction* action);
  void startWithTarget(Node* target) override;
  double step(double dt) override;
  void stop() override;
  RepeatForever* clone() const override;
  ~RepeatForever() override;

 private:
  FiniteTimeAction* inner_ = nullptr;
};

// Rate-shaped timing of an interval action: EaseIn t^rate, EaseOut t^(1/rate).
class EaseIn : public ActionInterval {
 public:
  static EaseIn* create(ActionInterval* action, float rate);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  void stop() override;
  EaseIn* clone() const override;
  ~EaseIn() override;

 protected:
  ActionInterval* inner_ = nullptr;
  float rate_ = 2;
};

class EaseOut : public EaseIn {
 public:
  static EaseOut* create(ActionInterval* action, float rate);
  void update(float t) override;
  EaseOut* clone() const override;
};

// ---------- timing and call-backs ----------
class DelayTime : public ActionInterval {
 public:
  static DelayTime* create(float seconds);
  void update(float) override {}
  DelayTime* clone() const override;
};

class CallFunc : public ActionInstant {
 public:
  static CallFunc* create(std::function<void()> fn);
  void execute() override;
  CallFunc* clone() const override;

 private:
  std::function<void()> fn_;
};

class CallFuncN : public ActionInstant {
 public:
  static CallFuncN* create(std::function<void(Node*)> fn);
  void execute() override;
  CallFuncN* clone() const override;

 private:
  std::function<void(Node*)> fn_;
};

// ---------- movement ----------
class MoveTo : public ActionInterval {
 public:
  static MoveTo* create(float duration, const Vec2& position);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  MoveTo* clone() const override;

 protected:
  Vec2 start_, end_;
};

class MoveBy : public ActionInterval {
 public:
  static MoveBy* create(float duration, const Vec2& delta);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  MoveBy* clone() const override;

 private:
  Vec2 start_, delta_;
};

class ScaleTo : public ActionInterval {
 public:
  static ScaleTo* create(float duration, float scale);
  static ScaleTo* create(float duration, float sx, float sy);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  ScaleTo* clone() const override;

 private:
  float startX_ = 1, startY_ = 1, endX_ = 1, endY_ = 1;
};

class ScaleBy : public ActionInterval {
 public:
  static ScaleBy* create(float duration, float factor);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  ScaleBy* clone() const override;

 private:
  float factor_ = 1, startX_ = 1, startY_ = 1;
};

class RotateBy : public ActionInterval {
 public:
  static RotateBy* create(float duration, float deltaDegrees);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  RotateBy* clone() const override;

 private:
  float start_ = 0, delta_ = 0;
};

// Turns the short way round to the target angle; the node ends exactly on `degrees`.
class RotateTo : public ActionInterval {
 public:
  static RotateTo* create(float duration, float degrees);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  RotateTo* clone() const override;

 private:
  float start_ = 0, delta_ = 0, end_ = 0;
};

// ---------- look ----------
class FadeTo : public ActionInterval {
 public:
  static FadeTo* create(float duration, uint8_t opacity);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  FadeTo* clone() const override;

 protected:
  uint8_t start_ = 255, end_ = 255;
};

class FadeIn : public FadeTo {
 public:
  static FadeIn* create(float duration);
  FadeIn* clone() const override;
};

class FadeOut : public FadeTo {
 public:
  static FadeOut* create(float duration);
  FadeOut* clone() const override;
};

class TintTo : public ActionInterval {
 public:
  static TintTo* create(float duration, const Color3B& color);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  TintTo* clone() const override;

 private:
  Color3B start_, end_;
};

// Toggles visibility `times` times over the duration; ends with the visibility it started with.
class Blink : public ActionInterval {
 public:
  static Blink* create(float duration, unsigned times);
  void startWithTarget(Node* target) override;
  void update(float t) override;
  void stop() override;
  Blink* clone() const override;

 private:
  unsigned times_ = 1;
  bool originalVisible_ = true;
};

class Show : public ActionInstant {
 public:
  static Show* create();
  void execute() override;
  Show* clone() const override;
};

class Hide : public ActionInstant {
 public:
  static Hide* create();
  void execute() override;
  Hide* clone() const override;
};

// Removes the target from its parent (with clean-up).
class RemoveSelf : public ActionInstant {
 public:
  static RemoveSelf* create();
  void execute() override;
  RemoveSelf* clone() const override;
};

// ---------- manager ----------
class ActionManager {
 public:
  ActionManager();
  ~ActionManager();
  void addAction(Action* action, Node* target);
  void removeAction(Action* action);
  void removeAllActionsFromTarget(Node* target);
  void removeActionByTag(int tag, Node* target);
  Action* getActionByTag(int tag, const Node* target) const;
  size_t getNumberOfRunningActionsInTarget(const Node* target) const;
  void removeAllActions();
  // One frame: advances every action of every running target by dt.
  void update(float dt);

 private:
  struct Entry;
  void compact();
  std::vector<std::shared_ptr<Entry>> entries_;
  int tickDepth_ = 0;
};

}  // namespace engine
