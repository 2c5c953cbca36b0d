// HostSession: what the Android host's natives do, without JNI. The exported natives
// (JniEntry.cpp) only convert their arguments and call one of these operations, so the whole
// life cycle (surface, frames, touches, keys, pause and resume, settings) is plain C++ that the
// tests drive directly.
//
// Contract:
//  1. Threads. surfaceCreated, surfaceChanged, drawFrame, touch and key run on the GL thread (the
//     host queues them there); they are serialised by the session's mutex, so a host that gets
//     this wrong is slow, not corrupt. The settings (directories, update server, locale, stepped
//     time) and pause/resume may come on any thread; what must happen on the frame thread is
//     noted and done at the next GL-thread call.
//  2. Order. Every operation is safe in any order the Android life cycle allows: frames, touches
//     and keys before the first surface do nothing; the first surfaceCreated starts the app
//     (rdStartApplication) exactly once; a later surfaceCreated means the old context is gone,
//     and the renderer forgets its GL objects (contextLost) and builds them again on the next frame.
//  3. Time. A frame's dt is the clock time since the previous frame, at most the director's cap;
//     the first frame, the first frame after resume and the first frame on a new surface use one
//     frame interval instead, so the time spent away never reaches animations or timers.
//     With stepped time (host tests) every frame advances a simulated clock by one interval.
//  4. Touches. Pointer ids and screen pixels (top-left origin) come from the host and are mapped
//     to the design surface through the renderer's viewport (stretched both ways). The engine
//     takes one touch at a time: the first finger down is the touch until it is lifted or
//     cancelled; other fingers are ignored for as long as they stay down, even after the first is
//     lifted. A touch still down when the app pauses or the surface is made again is cancelled
//     at its last point, so no widget stays pressed.
//  5. Keys are Android key codes: KEYCODE_BACK is the engine's back key, KEYCODE_0..9 the digit
//     keys (a test aid of the UI controller); other keys are ignored.
//  6. Ending. drawFrame answers false once the app has ended; later frames, touches and keys do
//     nothing. The link and the UI controller live as long as the process, so the app cannot start
//     again in it: the host finishes its activity and ends the process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Event.h"
#include "engine/Redraw.h"
#include "engine/Types.h"

namespace engine {
class ManualClock;
}
namespace render {
class Viewport;
}

namespace androidhost {

// What draws frames on the host's surface: the GL ES renderer on the phone (GlesSurface.h), a
// stand-in in the session's own tests. Made on the GL thread at the first surface; never destroyed
// while the app runs.
class SurfaceRenderer {
 public:
  virtual ~SurfaceRenderer() = default;
  // Output size and fit; touches are mapped back through it too.
  virtual render::Viewport& viewport() = 0;
  virtual void contextLost() = 0;
  virtual void drawRunningScene() = 0;
};

// Android's key codes (android.view.KeyEvent) that the core knows.
constexpr int kAndroidKeyBack = 4;
constexpr int kAndroidKey0 = 7;
constexpr int kAndroidKey9 = 16;
std::optional<engine::KeyCode> engineKeyFor(int androidKeyCode);

enum class TouchPhase { Began, Moved, Ended, Cancelled };

// Addresses the app opens (the app-update page's store link) go to the host bridge's openURL: a
// phone has no program that opens them. Called once by JNI_OnLoad.
void routeAddressesToHost();

class HostSession {
 public:
  using RendererFactory = std::function<std::unique_ptr<SurfaceRenderer>()>;
  using StartEntry = std::function<void()>;

  // start: the app's start-up entry (rdStartApplication in the library).
  HostSession(RendererFactory makeRenderer, StartEntry start);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // ---- settings, any thread ----
  // The folder for saved files (the host's files directory).
  void setWritableDirectory(const std::string& dir);
  // The folder holding the extracted content of res/ (scenes, texts, images, fonts). Searched
  // before the relative "res" of the start-up entry.
  void setResourceDirectory(const std::string& dir);
  // The update server's base address; "" keeps the default.
  void setUpdateServer(const std::string& base);
  // The activity's locale as a language tag ("zh-CN"): Chinese tags choose the Chinese scene and
  // texts, others the English ones; "" leaves the choice to the environment. Before the first
  // surface; later it is logged and ignored (the pages keep the language they started in).
  void setLocale(const std::string& languageTag);
  // Host tests: every frame advances a simulated clock by one frame interval, and the link's
  // threads run in lockstep with it. Only before the first surface; false (and logged) after.
  bool useSteppedTime();

  // ---- GL thread ----
  void surfaceCreated();
  void surfaceChanged(int width, int height);
  bool drawFrame();
  // Render-when-dirty (the view draws only on request): the two halves of drawFrame.
  // stepFrame runs one frame tick (link dispatch, UI step, actions) without drawing, on the host's
  // vsync, and answers whether the view should draw: kFrameWanted when what the surface shows
  // changed since the last frame drawn (engine/Redraw.h), after a new surface, a new size or a
  // resume, and for every frame with RIDEDECK_DRAW_EVERY_FRAME=1; kNoFrame when nothing changed
  // (and before the first surface); kAppEnded once the app has ended.
  // renderFrame draws what the scene shows now, without a tick (the view asked for a frame: on
  // request, or because its surface is new); false once the app has ended.
  static constexpr int kAppEnded = -1;
  static constexpr int kNoFrame = 0;
  static constexpr int kFrameWanted = 1;
  int stepFrame();
  bool renderFrame();
  void touch(TouchPhase phase, int pointerId, float x, float y);
  void key(bool down, int androidKeyCode);

  // ---- any thread (the activity's onPause/onResume) ----
  void pause();
  void resume();

  bool started() const;
  bool ended() const;

 private:
  void applyPendingLocked();
  void applyLocaleLocked(const std::string& languageTag);
  void cancelTouchLocked();
  float nextDtLocked();
  bool runningLocked() const;

  RendererFactory makeRenderer_;
  StartEntry start_;

  mutable std::mutex mutex_;
  std::unique_ptr<SurfaceRenderer> renderer_;
  bool started_ = false;
  bool surface_ = false;  // a surface exists and has a size
  int64_t lastFrameUs_ = -1;
  bool resetDt_ = true;
  std::unique_ptr<engine::ManualClock> steppedClock_;
  // Render-when-dirty: what the surface shows, and the surface it was drawn on.
  engine::RedrawTracker redraw_;
  unsigned surfaceSerial_ = 0;     // grows with each surface
  unsigned drawnSurface_ = 0;      // the serial of the surface last drawn on
  int drawnWidth_ = -1, drawnHeight_ = -1;

  int activePointer_ = -1;
  engine::Vec2 lastTouch_;

  // Settings handed over from other threads, applied on the GL thread.
  std::atomic<bool> pending_{false};
  std::atomic<bool> cancelTouch_{false};
  std::atomic<bool> resumed_{false};
  std::mutex pendingMutex_;
  std::optional<std::string> resourceDir_;
  std::optional<std::string> updateServer_;
  std::optional<std::string> locale_;
  std::string appliedResourceDir_;
};

}  // namespace androidhost
