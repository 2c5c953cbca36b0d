// Director: the frame loop, the running scene, input entry points and the end of the app.
//
// Frame (mainLoop(dt)), in this order:
//   1. MainQueue::drain() (work posted from other threads: HTTP completions, host callbacks)
//   2. scheduler: per-node updates by priority, then periodic steps
//   3. actions
//   4. the autorelease pool is drained
// mainLoop never touches the clock. Time drivers:
//   - stepFrames(n, dt) (tests): n times { advance the installed ManualClock by dt, then mainLoop(dt) };
//     with another clock installed it only runs the frames.
//   - runFrame() (front ends): dt = clock time since the previous runFrame (the animation interval on
//     the first call, at most kMaxFrameDt so a stall does not fling animations), then mainLoop(dt).
//
// Input: dispatchTouchBegan/Moved/Ended/Cancelled(designPoint) and dispatchKeyPressed/Released(code)
// go to the EventDispatcher (Event.h) at once, outside mainLoop.
//
// Design surface: 640 x 1136 (getWinSize == getVisibleSize, origin (0, 0)); the front end stretches it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/Event.h"
#include "engine/Types.h"

namespace engine {

class Scene;
class Scheduler;
class ActionManager;

class Director {
 public:
  static Director* getInstance();

  static constexpr float kDesignWidth = 640;
  static constexpr float kDesignHeight = 1136;
  static constexpr float kMaxFrameDt = 0.25f;

  // Makes `scene` the running scene at once (the previous one exits, is cleaned up and released).
  void runWithScene(Scene* scene);
  void replaceScene(Scene* scene) { runWithScene(scene); }
  Scene* getRunningScene() const { return runningScene_; }

  void mainLoop(float dt);
  void stepFrames(int n, float dt);
  void runFrame();
  uint64_t getTotalFrames() const { return totalFrames_; }
  float getDeltaTime() const { return lastDt_; }

  void setAnimationInterval(float seconds) { animationInterval_ = seconds; }
  float getAnimationInterval() const { return animationInterval_; }

  Size getWinSize() const { return {kDesignWidth, kDesignHeight}; }
  Size getVisibleSize() const { return getWinSize(); }
  Vec2 getVisibleOrigin() const { return {0, 0}; }

  // Ends the application: sets the flag the front end checks and calls the end hook once.
  void end();
  bool isEnded() const { return ended_; }
  void setEndCallback(std::function<void()> fn) { endCallback_ = std::move(fn); }

  void dispatchTouchBegan(const Vec2& designPoint);
  void dispatchTouchMoved(const Vec2& designPoint);
  void dispatchTouchEnded(const Vec2& designPoint);
  void dispatchTouchCancelled(const Vec2& designPoint);
  void dispatchKeyPressed(KeyCode code);
  void dispatchKeyReleased(KeyCode code);

  Scheduler* getScheduler() const { return scheduler_.get(); }
  ActionManager* getActionManager() const { return actionManager_.get(); }
  EventDispatcher* getEventDispatcher() const { return eventDispatcher_.get(); }

  // Tests: tears down the running scene, every scheduled step, action and listener, the queued
  // main-thread work, the autorelease pool, the scene loader's readers and the end state.
  void resetForTests();

 private:
  Director();
  ~Director();
  std::unique_ptr<Scheduler> scheduler_;
  std::unique_ptr<ActionManager> actionManager_;
  std::unique_ptr<EventDispatcher> eventDispatcher_;
  Scene* runningScene_ = nullptr;
  float animationInterval_ = 1.0f / 60.0f;
  float lastDt_ = 0;
  uint64_t totalFrames_ = 0;
  int64_t lastFrameUs_ = -1;
  bool ended_ = false;
  std::function<void()> endCallback_;
};

}  // namespace engine
