#include "hosts/android/HostSession.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/System.h"
#include "link/HostBridge.h"
#include "render/Viewport.h"
#include "trips/RideLog.h"
#include "update/UpdateSettings.h"

namespace androidhost {

std::optional<engine::KeyCode> engineKeyFor(int androidKeyCode) {
  if (androidKeyCode == kAndroidKeyBack) return engine::KeyCode::KEY_BACK;
  if (androidKeyCode >= kAndroidKey0 && androidKeyCode <= kAndroidKey9)
    return static_cast<engine::KeyCode>(static_cast<int>(engine::KeyCode::KEY_0) + androidKeyCode - kAndroidKey0);
  return std::nullopt;
}

void routeAddressesToHost() {
  engine::setURLHandler([](const std::string& url) {
    // The bridge logs itself when the host cannot open it ("not find openURL"): one line.
    if (HostBridge* bridge = hostBridge()) return bridge->openURL(url);
    engine::log("openURL: no host bridge for \"%s\"", url.c_str());
    return false;
  });
}

HostSession::HostSession(RendererFactory makeRenderer, StartEntry start)
    : makeRenderer_(std::move(makeRenderer)), start_(std::move(start)) {}

HostSession::~HostSession() {
  // The library never destroys its session; a test that does must not leave the clock dangling.
  // The link's threads wait on the stepped clock for the life of the process, so it stays.
  if (steppedClock_ && &engine::clock() == steppedClock_.get()) static_cast<void>(steppedClock_.release());
}

void HostSession::setWritableDirectory(const std::string& dir) {
  // The writable path may be set from any thread; the store reads it when it first loads.
  engine::FileUtils::getInstance()->setWritablePath(dir);
}

void HostSession::setResourceDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  resourceDir_ = dir;
  pending_.store(true, std::memory_order_release);
}

void HostSession::setUpdateServer(const std::string& base) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  updateServer_ = base;
  pending_.store(true, std::memory_order_release);
}

void HostSession::setLocale(const std::string& languageTag) {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  locale_ = languageTag;
  pending_.store(true, std::memory_order_release);
}

bool HostSession::useSteppedTime() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) {
    engine::log("stepped time: too late, the app has started");
    return false;
  }
  if (!steppedClock_) {
    steppedClock_ = std::make_unique<engine::ManualClock>();
    engine::setClock(steppedClock_.get());
  }
  return true;
}

// Search paths and the update settings are frame-thread state.
void HostSession::applyPendingLocked() {
  if (!pending_.exchange(false, std::memory_order_acq_rel)) return;
  std::optional<std::string> resourceDir;
  std::optional<std::string> updateServer;
  std::optional<std::string> locale;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    resourceDir.swap(resourceDir_);
    updateServer.swap(updateServer_);
    locale.swap(locale_);
  }
  if (locale) applyLocaleLocked(*locale);
  if (resourceDir) {
    engine::FileUtils* files = engine::FileUtils::getInstance();
    std::vector<std::string> paths{*resourceDir};
    const std::string old = appliedResourceDir_.empty() || appliedResourceDir_.back() == '/' ? appliedResourceDir_
                                                                                             : appliedResourceDir_ + '/';
    for (const std::string& p : files->getSearchPaths()) {
      if (p != old) paths.push_back(p);
    }
    files->setSearchPaths(paths);
    appliedResourceDir_ = *resourceDir;
  }
  if (updateServer) UpdateSettings::setServerBase(*updateServer);
}

// The scene and the text tables are chosen once, at the start: a language that came later would
// mix the two.
void HostSession::applyLocaleLocked(const std::string& languageTag) {
  if (started_) {
    engine::log("locale \"%s\" after the start: the pages keep their language", languageTag.c_str());
    return;
  }
  engine::setHostLocale(languageTag);
  engine::log("locale from the host: \"%s\"", languageTag.c_str());
}

void HostSession::surfaceCreated() {
  std::lock_guard<std::mutex> lock(mutex_);
  applyPendingLocked();
  if (steppedClock_) steppedClock_->setDriverThread(std::this_thread::get_id());
  resetDt_ = true;
  ++surfaceSerial_;
  if (!renderer_) renderer_ = makeRenderer_();
  if (started_ && engine::Director::getInstance()->isEnded()) {
    // The singletons live as long as the process, so an ended app cannot start again in it.
    engine::log("surface after the app ended: the host must end the process");
  }
  if (started_) {
    // A second creation: the context of the first surface is gone with it.
    cancelTouchLocked();
    renderer_->contextLost();
    return;
  }
  if (appliedResourceDir_.empty()) engine::log("no resource directory from the host; looking in \"res\"");
  started_ = true;
  start_();
}

void HostSession::surfaceChanged(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!renderer_) return;  // a size without a surface: the next creation brings its own
  renderer_->viewport().setOutputSize(std::max(width, 0), std::max(height, 0));
  surface_ = width > 0 && height > 0;
}

bool HostSession::runningLocked() const {
  return started_ && !engine::Director::getInstance()->isEnded();
}

float HostSession::nextDtLocked() {
  engine::Director* director = engine::Director::getInstance();
  const float interval = director->getAnimationInterval();
  const int64_t now = engine::clock().nowUs();
  float dt = interval;
  if (!resetDt_ && lastFrameUs_ >= 0) dt = std::clamp(static_cast<float>(now - lastFrameUs_) / 1e6f, 0.0f, engine::Director::kMaxFrameDt);
  resetDt_ = false;
  lastFrameUs_ = now;
  return dt;
}

bool HostSession::drawFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return true;  // no surface yet: the app has not started and has not ended
  if (!runningLocked()) return false;
  applyPendingLocked();
  if (cancelTouch_.exchange(false, std::memory_order_acq_rel)) cancelTouchLocked();
  if (resumed_.exchange(false, std::memory_order_acq_rel)) resetDt_ = true;
  engine::Director* director = engine::Director::getInstance();
  if (steppedClock_) {
    nextDtLocked();
    director->stepFrames(1, director->getAnimationInterval());
  } else {
    director->mainLoop(nextDtLocked());
  }
  if (surface_) renderer_->drawRunningScene();
  return !director->isEnded();
}

int HostSession::stepFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return kNoFrame;
  if (!runningLocked()) return kAppEnded;
  applyPendingLocked();
  if (cancelTouch_.exchange(false, std::memory_order_acq_rel)) cancelTouchLocked();
  if (resumed_.exchange(false, std::memory_order_acq_rel)) {
    resetDt_ = true;
    redraw_.invalidate();  // back in the foreground: show the present, not the frame left behind
  }
  engine::Director* director = engine::Director::getInstance();
  if (steppedClock_) {
    nextDtLocked();
    director->stepFrames(1, director->getAnimationInterval());
  } else {
    director->mainLoop(nextDtLocked());
  }
  if (director->isEnded()) return kAppEnded;
  if (!surface_) return kNoFrame;
  const render::Viewport& view = renderer_->viewport();
  if (drawnSurface_ != surfaceSerial_ || view.outputWidth() != drawnWidth_ || view.outputHeight() != drawnHeight_) {
    redraw_.invalidate();
  }
  return redraw_.wanted() ? kFrameWanted : kNoFrame;
}

bool HostSession::renderFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) return true;
  if (!runningLocked()) return false;
  if (!surface_) return true;
  renderer_->drawRunningScene();
  redraw_.drawn();
  drawnSurface_ = surfaceSerial_;
  drawnWidth_ = renderer_->viewport().outputWidth();
  drawnHeight_ = renderer_->viewport().outputHeight();
  return true;
}

void HostSession::cancelTouchLocked() {
  if (activePointer_ < 0) return;
  activePointer_ = -1;
  if (runningLocked()) engine::Director::getInstance()->dispatchTouchCancelled(lastTouch_);
}

void HostSession::touch(TouchPhase phase, int pointerId, float x, float y) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runningLocked() || !surface_) return;
  if (cancelTouch_.exchange(false, std::memory_order_acq_rel)) cancelTouchLocked();
  engine::Director* director = engine::Director::getInstance();
  const engine::Vec2 p = renderer_->viewport().outputToDesign({x, y});
  if (phase == TouchPhase::Began) {
    if (activePointer_ >= 0) return;  // one touch at a time: a second finger is ignored
    activePointer_ = pointerId;
    lastTouch_ = p;
    director->dispatchTouchBegan(p);
    return;
  }
  if (pointerId != activePointer_) return;
  lastTouch_ = p;
  switch (phase) {
    case TouchPhase::Moved: director->dispatchTouchMoved(p); break;
    case TouchPhase::Ended:
      activePointer_ = -1;
      director->dispatchTouchEnded(p);
      break;
    case TouchPhase::Cancelled:
      activePointer_ = -1;
      director->dispatchTouchCancelled(p);
      break;
    case TouchPhase::Began: break;
  }
}

void HostSession::key(bool down, int androidKeyCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!runningLocked()) return;
  const std::optional<engine::KeyCode> code = engineKeyFor(androidKeyCode);
  if (!code) return;
  engine::Director* director = engine::Director::getInstance();
  if (down) {
    director->dispatchKeyPressed(*code);
  } else {
    director->dispatchKeyReleased(*code);
  }
}

// Nothing is paused: the host simply stops calling for frames until it resumes. Android may end a
// paused app without a word, so the open ride reaches the disk before this returns.
void HostSession::pause() {
  cancelTouch_.store(true, std::memory_order_release);
  trips::RideLog::syncForPause();
}

void HostSession::resume() { resumed_.store(true, std::memory_order_release); }

bool HostSession::started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

bool HostSession::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && engine::Director::getInstance()->isEnded();
}

}  // namespace androidhost
