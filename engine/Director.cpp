/*
 * Ties frames, scenes and input together in one process-wide object. runFrame() and stepFrames()
 * each settle on a time step and pass it to mainLoop(), which does the work of one frame. Scene
 * changes and input act at once, outside that sequence if called from outside it. As the object
 * outlives every test, resetForTests() has to bring its state back by hand.
 */
#include "engine/Director.h"

#include <algorithm>

#include "engine/Action.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "engine/Redraw.h"
#include "engine/Scene.h"
#include "engine/SceneLoader.h"
#include "engine/Scheduler.h"
#include "engine/platform/MainQueue.h"

namespace engine {

Director* Director::getInstance() {
  // Never destroyed: node destructors at process exit still reach it.
  static Director* instance = new Director();
  return instance;
}

Director::Director()
    : scheduler_(std::make_unique<Scheduler>()),
      actionManager_(std::make_unique<ActionManager>()),
      eventDispatcher_(std::make_unique<EventDispatcher>()) {}

Director::~Director() = default;

void Director::runWithScene(Scene* scene) {
  if (scene == runningScene_) return;
  // Retained before the old scene is released, in case the old one holds the last other reference
  // to it.
  if (scene) scene->retain();
  Scene* old = runningScene_;
  // Switched before the call-backs below, so onExit() and cleanup() already see the new scene, or
  // null, in getRunningScene().
  runningScene_ = scene;
  if (old) {
    if (old->isRunning()) old->onExit();
    old->cleanup();
    old->release();
  }
  if (scene) scene->onEnter();
  noteSceneChange();
}

void Director::mainLoop(float dt) {
  lastDt_ = dt;
  MainQueue::drain();
  scheduler_->update(dt);
  actionManager_->update(dt);
  // Drained last, so objects autoreleased during the frame stay alive until its work is done.
  AutoreleasePool::drain();
  ++totalFrames_;
}

void Director::stepFrames(int n, float dt) {
  auto* manual = dynamic_cast<ManualClock*>(&clock());
  // ended_ is checked before each frame: if frame 3 of 10 calls end(), the other 7 do not run.
  for (int i = 0; i < n && !ended_; ++i) {
    // Time moves before the frame, so the frame sees the new time. Adding 0.5 rounds to the
    // nearest microsecond: 1/60 s gives 16667, not 16666.
    if (manual) manual->advanceUs(static_cast<int64_t>(dt * 1e6 + 0.5));
    mainLoop(dt);
  }
}

void Director::runFrame() {
  int64_t now = clock().nowUs();
  float dt = animationInterval_;
  if (lastFrameUs_ >= 0) dt = static_cast<float>(now - lastFrameUs_) / 1e6f;
  lastFrameUs_ = now;
  // After a 2 s stall the frame gets 0.25 s and the rest is dropped, as lastFrameUs_ has already
  // moved on. The lower bound covers a clock that reads earlier than before.
  dt = std::clamp(dt, 0.0f, kMaxFrameDt);
  mainLoop(dt);
}

void Director::end() {
  if (ended_) return;
  // Set before the call-back, so a nested end() returns at once.
  ended_ = true;
  log("Director: end");
  if (endCallback_) endCallback_();
}

void Director::dispatchTouchBegan(const Vec2& p) {
  eventDispatcher_->dispatchTouch(EventDispatcher::TouchPhase::BEGAN, p);
}
void Director::dispatchTouchMoved(const Vec2& p) {
  eventDispatcher_->dispatchTouch(EventDispatcher::TouchPhase::MOVED, p);
}
void Director::dispatchTouchEnded(const Vec2& p) {
  eventDispatcher_->dispatchTouch(EventDispatcher::TouchPhase::ENDED, p);
}
void Director::dispatchTouchCancelled(const Vec2& p) {
  eventDispatcher_->dispatchTouch(EventDispatcher::TouchPhase::CANCELLED, p);
}
void Director::dispatchKeyPressed(KeyCode code) { eventDispatcher_->dispatchKey(true, code); }
void Director::dispatchKeyReleased(KeyCode code) { eventDispatcher_->dispatchKey(false, code); }

void Director::resetForTests() {
  // Goes first, so that work, listeners or actions added while the scene exits are cleared by the
  // steps below.
  runWithScene(nullptr);
  MainQueue::clear();
  eventDispatcher_->removeAllEventListeners();
  actionManager_->removeAllActions();
  scheduler_->unscheduleAll();
  // Objects freed here may release others into the pool; drain until it stays empty.
  for (int i = 0; i < 8 && AutoreleasePool::size() > 0; ++i) AutoreleasePool::drain();
  SceneLoader::getInstance()->clearCustomReaders();
  ended_ = false;
  endCallback_ = nullptr;
  lastDt_ = 0;
  totalFrames_ = 0;
  lastFrameUs_ = -1;
  animationInterval_ = 1.0f / 60.0f;
}

}  // namespace engine
