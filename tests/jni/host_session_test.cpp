// The natives' behaviour without JNI: the Android life cycle in its allowed orders, touches from
// screen pixels to the design surface, the one-finger rule, keys, the time step after a resume
// and the settings the host hands over. The app is a stand-in scene whose layer records what the
// director delivers to it; the renderer a stand-in that records its calls.
#include "hosts/android/HostSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Event.h"
#include "engine/Layer.h"
#include "support/QuietBridge.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/System.h"
#include "link/HostBridge.h"
#include "render/Viewport.h"

namespace {

using androidhost::HostSession;
using androidhost::TouchPhase;

struct Seen {
  std::vector<std::string> events;  // "began 320,568", "key+ 6", ...
  std::vector<float> dts;
};

std::string point(const char* what, const engine::Vec2& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %.1f,%.1f", what, p.x, p.y);
  return text;
}

// The app: one layer that records touches and keys, and ends the app on the back key's release.
class RecordingLayer : public engine::Layer {
 public:
  static RecordingLayer* create(Seen* seen) {
    auto* l = new RecordingLayer(seen);
    l->init();
    l->autorelease();
    return l;
  }
  explicit RecordingLayer(Seen* seen) : seen_(seen) {}
  bool init() override {
    if (!engine::Layer::init()) return false;
    auto* touches = engine::EventListenerTouchOneByOne::create();
    touches->onTouchBegan = [this](engine::Touch* t, engine::Event*) {
      seen_->events.push_back(point("began", t->getLocation()));
      return true;
    };
    touches->onTouchMoved = [this](engine::Touch* t, engine::Event*) { seen_->events.push_back(point("moved", t->getLocation())); };
    touches->onTouchEnded = [this](engine::Touch* t, engine::Event*) { seen_->events.push_back(point("ended", t->getLocation())); };
    touches->onTouchCancelled = [this](engine::Touch* t, engine::Event*) {
      seen_->events.push_back(point("cancelled", t->getLocation()));
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(touches, this);
    auto* keys = engine::EventListenerKeyboard::create();
    keys->onKeyPressed = [this](engine::KeyCode k, engine::Event*) { seen_->events.push_back("key+ " + std::to_string(static_cast<int>(k))); };
    keys->onKeyReleased = [this](engine::KeyCode k, engine::Event*) {
      seen_->events.push_back("key- " + std::to_string(static_cast<int>(k)));
      if (k == engine::KeyCode::KEY_BACK) engine::Director::getInstance()->end();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);
    scheduleUpdate();
    return true;
  }
  void update(float dt) override { seen_->dts.push_back(dt); }

 private:
  Seen* seen_;
};

struct RendererLog {
  int made = 0;
  int contextLost = 0;
  int draws = 0;
};

class FakeSurface : public androidhost::SurfaceRenderer {
 public:
  explicit FakeSurface(RendererLog* log) : log_(log) { ++log_->made; }
  render::Viewport& viewport() override { return viewport_; }
  void contextLost() override { ++log_->contextLost; }
  void drawRunningScene() override { ++log_->draws; }

 private:
  RendererLog* log_;
  render::Viewport viewport_;  // stretched, as the phone's
};

class HostSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Director::getInstance()->resetForTests();
    engine::setClock(&clock);
    searchPaths = engine::FileUtils::getInstance()->getSearchPaths();
  }
  void TearDown() override {
    session.reset();
    engine::Director::getInstance()->resetForTests();
    engine::setClock(nullptr);
    engine::FileUtils::getInstance()->setSearchPaths(searchPaths);
  }

  void makeSession() {
    session = std::make_unique<HostSession>([this] { return std::make_unique<FakeSurface>(&renderer); },
                                            [this] {
                                              ++starts;
                                              pathsAtStart = engine::FileUtils::getInstance()->getSearchPaths();
                                              engine::Scene* scene = engine::Scene::create();
                                              scene->addChild(RecordingLayer::create(&seen));
                                              engine::Director::getInstance()->runWithScene(scene);
                                            });
  }

  // The host's surface, sized, and one frame so the scene is entered.
  void startWithSurface(int w, int h) {
    session->surfaceCreated();
    session->surfaceChanged(w, h);
    frame();
  }

  bool frame(float realSeconds = 1.0f / 60) {
    clock.advanceUs(static_cast<int64_t>(realSeconds * 1e6));
    return session->drawFrame();
  }

  engine::ManualClock clock;
  std::vector<std::string> searchPaths;
  std::vector<std::string> pathsAtStart;
  Seen seen;
  RendererLog renderer;
  int starts = 0;
  std::unique_ptr<HostSession> session;
};

TEST_F(HostSessionTest, NothingRunsBeforeTheFirstSurfaceAndTheAppStartsOnce) {
  makeSession();
  // Before any surface: frames, touches and keys are dropped and report a live app.
  EXPECT_TRUE(session->drawFrame());
  session->surfaceChanged(720, 1280);
  session->touch(TouchPhase::Began, 0, 10, 10);
  session->key(false, androidhost::kAndroidKeyBack);
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(renderer.made, 0);
  EXPECT_FALSE(session->started());

  // Created but not sized yet: the app runs, nothing is drawn, touches have no surface to land on.
  session->surfaceCreated();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(frame());
  session->touch(TouchPhase::Began, 0, 10, 10);
  EXPECT_EQ(renderer.draws, 0);
  EXPECT_TRUE(seen.events.empty());

  session->surfaceChanged(720, 1280);
  EXPECT_TRUE(frame());
  EXPECT_EQ(renderer.draws, 1);

  // The surface made again (after a pause): the same app, its GL objects rebuilt.
  session->surfaceCreated();
  session->surfaceChanged(720, 1280);
  EXPECT_TRUE(frame());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(renderer.made, 1);
  EXPECT_EQ(renderer.contextLost, 1);
  EXPECT_EQ(renderer.draws, 2);
}

TEST_F(HostSessionTest, TouchesMapFromScreenPixelsToTheStretchedDesignSurface) {
  makeSession();
  startWithSurface(720, 1600);  // 9:20, not the design's 9:16: stretched, not letterboxed
  struct Case {
    float x, y;
    const char* expected;
  } cases[] = {
      {0, 0, "began 0.0,1136.0"},       // top left of the screen: top left of the design
      {720, 1600, "began 640.0,0.0"},   // bottom right
      {360, 800, "began 320.0,568.0"},  // centre
      {180, 1200, "began 160.0,284.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    seen.events.clear();
    session->touch(TouchPhase::Began, 0, c.x, c.y);
    session->touch(TouchPhase::Ended, 0, c.x, c.y);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0], c.expected);
  }
}

TEST_F(HostSessionTest, OnlyTheFirstFingerDownIsFollowed) {
  makeSession();
  startWithSurface(640, 1136);  // one pixel per design unit: y flips only
  session->touch(TouchPhase::Began, 3, 100, 136);
  session->touch(TouchPhase::Began, 5, 500, 636);  // a second finger
  session->touch(TouchPhase::Moved, 5, 510, 646);
  session->touch(TouchPhase::Moved, 3, 110, 146);
  session->touch(TouchPhase::Ended, 5, 510, 646);
  session->touch(TouchPhase::Began, 7, 300, 300);  // a third, while the first is still down
  session->touch(TouchPhase::Ended, 3, 120, 156);
  // The first is lifted: fingers that were already down stay ignored, a new one is followed.
  session->touch(TouchPhase::Moved, 7, 310, 310);
  session->touch(TouchPhase::Ended, 7, 310, 310);
  session->touch(TouchPhase::Began, 8, 40, 1036);
  session->touch(TouchPhase::Cancelled, 8, 40, 1036);
  EXPECT_EQ(seen.events, (std::vector<std::string>{"began 100.0,1000.0", "moved 110.0,990.0", "ended 120.0,980.0",
                                                   "began 40.0,100.0", "cancelled 40.0,100.0"}));
}

TEST_F(HostSessionTest, ATouchDownWhenTheAppPausesOrTheSurfaceIsMadeAgainIsCancelled) {
  makeSession();
  startWithSurface(640, 1136);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "pause" : "surface made again");
    seen.events.clear();
    session->touch(TouchPhase::Began, 0, 100, 136);
    session->touch(TouchPhase::Moved, 0, 200, 236);
    if (way == 0) {
      session->pause();
      session->resume();
      frame();
    } else {
      session->surfaceCreated();
      session->surfaceChanged(640, 1136);
    }
    // The finger's own end arrives late and is not delivered twice.
    session->touch(TouchPhase::Ended, 0, 200, 236);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"began 100.0,1000.0", "moved 200.0,900.0", "cancelled 200.0,900.0"}));
  }
}

TEST_F(HostSessionTest, AndroidKeyCodesBecomeEngineKeys) {
  struct Case {
    int android;
    int engine;  // 0: ignored
  } cases[] = {
      {androidhost::kAndroidKeyBack, static_cast<int>(engine::KeyCode::KEY_BACK)},
      {7, static_cast<int>(engine::KeyCode::KEY_0)},
      {16, static_cast<int>(engine::KeyCode::KEY_9)},
      {12, static_cast<int>(engine::KeyCode::KEY_5)},
      {111, 0},  // KEYCODE_ESCAPE
      {0, 0},
      {17, 0},  // KEYCODE_STAR, just past the digits
  };
  makeSession();
  startWithSurface(640, 1136);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.android);
    const auto code = androidhost::engineKeyFor(c.android);
    EXPECT_EQ(code ? static_cast<int>(*code) : 0, c.engine);
    if (c.android == androidhost::kAndroidKeyBack) continue;  // ends the stand-in app; below
    seen.events.clear();
    session->key(true, c.android);
    session->key(false, c.android);
    const std::vector<std::string> expected =
        c.engine ? std::vector<std::string>{"key+ " + std::to_string(c.engine), "key- " + std::to_string(c.engine)}
                 : std::vector<std::string>{};
    EXPECT_EQ(seen.events, expected);
  }
}

TEST_F(HostSessionTest, WhenTheAppEndsFramesReportItAndInputIsDropped) {
  makeSession();
  startWithSurface(640, 1136);
  session->key(true, androidhost::kAndroidKeyBack);
  session->key(false, androidhost::kAndroidKeyBack);  // the stand-in app ends here
  EXPECT_FALSE(frame());
  EXPECT_TRUE(session->ended());
  const size_t frames = seen.dts.size();
  const int draws = renderer.draws;
  seen.events.clear();
  session->touch(TouchPhase::Began, 0, 10, 10);
  session->key(false, androidhost::kAndroidKeyBack);
  EXPECT_FALSE(frame());
  EXPECT_TRUE(seen.events.empty());
  EXPECT_EQ(seen.dts.size(), frames);
  EXPECT_EQ(renderer.draws, draws);
}

TEST_F(HostSessionTest, TheTimeStepFollowsTheClockButNeverJumpsAfterAnAbsence) {
  makeSession();
  startWithSurface(640, 1136);
  const float interval = engine::Director::getInstance()->getAnimationInterval();
  struct Step {
    const char* what;
    float realSeconds;
    bool resumeFirst;
    bool newSurfaceFirst;
    float expectedDt;
  } steps[] = {
      {"a steady frame", 0.020f, false, false, 0.020f},
      {"a slow frame", 0.1f, false, false, 0.1f},
      {"a stall is capped", 3.0f, false, false, engine::Director::kMaxFrameDt},
      {"ten seconds away, then resume", 10.0f, true, false, interval},
      {"the frame after", 0.016f, false, false, 0.016f},
      {"a new surface after a minute", 60.0f, false, true, interval},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.resumeFirst) {
      session->pause();
      session->resume();
    }
    if (s.newSurfaceFirst) {
      session->surfaceCreated();
      session->surfaceChanged(640, 1136);
    }
    frame(s.realSeconds);
    ASSERT_FALSE(seen.dts.empty());
    EXPECT_NEAR(seen.dts.back(), s.expectedDt, 1e-4);
  }
}

TEST_F(HostSessionTest, SteppedTimeAdvancesOneIntervalPerFrameAndIsRefusedOnceStarted) {
  engine::setClock(nullptr);
  makeSession();
  ASSERT_TRUE(session->useSteppedTime());
  const int64_t t0 = engine::clock().nowUs();
  // The GL thread drives the simulated clock.
  std::thread gl([&] {
    session->surfaceCreated();
    session->surfaceChanged(640, 1136);
    for (int i = 0; i < 60; ++i) session->drawFrame();
  });
  gl.join();
  const int64_t frameUs = static_cast<int64_t>((1.0f / 60) * 1e6 + 0.5);  // as the director rounds it
  EXPECT_EQ(engine::clock().nowUs() - t0, 60 * frameUs);
  ASSERT_EQ(seen.dts.size(), 60u);
  for (float dt : seen.dts) EXPECT_FLOAT_EQ(dt, 1.0f / 60);
  EXPECT_FALSE(session->useSteppedTime());
  engine::setClock(nullptr);
}

TEST_F(HostSessionTest, TheResourceDirectoryIsSearchedFirstFromTheStartOnAndReplacedWhenChanged) {
  makeSession();
  std::thread ui([&] { session->setResourceDirectory("/sdcard/app/res-v1"); });  // from another thread
  ui.join();
  startWithSurface(640, 1136);
  ASSERT_FALSE(pathsAtStart.empty());
  EXPECT_EQ(pathsAtStart.front(), "/sdcard/app/res-v1/");

  session->setResourceDirectory("/sdcard/app/res-v2");
  frame();
  std::vector<std::string> paths = engine::FileUtils::getInstance()->getSearchPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "/sdcard/app/res-v2/");
  EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string("/sdcard/app/res-v1/")), 0);
  EXPECT_EQ(paths.size(), pathsAtStart.size());
}

// The phone's locale reaches the app only through the host: the language at the start is the
// host's, whatever the environment says, and a locale that comes after the start changes nothing.
TEST_F(HostSessionTest, TheHostsLocaleChoosesTheLanguageAtTheStartOnly) {
  struct Case {
    const char* tag;
    engine::LanguageType atStart;
  } cases[] = {
      {"zh-CN", engine::LanguageType::CHINESE},
      {"zh-Hant-TW", engine::LanguageType::CHINESE},
      {"en-US", engine::LanguageType::ENGLISH},
      {"fr-FR", engine::LanguageType::FRENCH},  // not Chinese: the English pages
  };
  const char* lang = std::getenv("LANG");
  const std::string savedLang = lang ? lang : "";
  setenv("LANG", "de_DE.UTF-8", 1);  // what the environment would choose instead
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    engine::Director::getInstance()->resetForTests();
    std::optional<engine::LanguageType> atStart;
    session = std::make_unique<HostSession>([this] { return std::make_unique<FakeSurface>(&renderer); },
                                            [&] {
                                              atStart = engine::getCurrentLanguage();
                                              engine::Scene* scene = engine::Scene::create();
                                              scene->addChild(RecordingLayer::create(&seen));
                                              engine::Director::getInstance()->runWithScene(scene);
                                            });
    std::thread ui([&] { session->setLocale(c.tag); });  // the activity's thread
    ui.join();
    startWithSurface(640, 1136);
    ASSERT_TRUE(atStart.has_value());
    EXPECT_EQ(*atStart, c.atStart);

    session->setLocale(std::string(c.tag) == "zh-CN" ? "en-US" : "zh-CN");
    frame();
    EXPECT_EQ(engine::getCurrentLanguage(), c.atStart) << "a locale after the start was taken";
    session.reset();
  }
  engine::setHostLocale("");
  if (lang) {
    setenv("LANG", savedLang.c_str(), 1);
  } else {
    unsetenv("LANG");
  }
}

// A host bridge that records the addresses it is asked to open.
class AddressHost : public testsupport::QuietBridge {
 public:
  bool IsConnected() override { return false; }
  bool openURL(const std::string& url) override {
    opened.push_back(url);
    return answer;
  }
  std::vector<std::string> opened;
  bool answer = true;
};

// The phone starts no program: the store link goes to the host, and only a well-formed address.
TEST_F(HostSessionTest, AddressesGoToTheHostAndNoProgramIsStarted) {
  AddressHost host;
  HostBridge* before = hostBridge();
  setHostBridge(&host);
  std::vector<std::vector<std::string>> started;
  engine::setOpenURLHookForTests([&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return true;
  });
  androidhost::routeAddressesToHost();

  const std::string store = "https://play.google.com/store/apps/details?id=org.ridedeck.app";
  EXPECT_TRUE(engine::openURL(store));
  EXPECT_FALSE(engine::openURL("file:///data/data/org.ridedeck.app/files/UserDefault.xml"));
  host.answer = false;  // a host without the method, or one that threw
  EXPECT_FALSE(engine::openURL("http://example.com/a b"));
  EXPECT_FALSE(engine::openURL("http://example.com/"));
  EXPECT_EQ(host.opened, (std::vector<std::string>{store, "http://example.com/"}));
  EXPECT_TRUE(started.empty()) << "an opener program was started";

  setHostBridge(nullptr);
  EXPECT_FALSE(engine::openURL(store));
  engine::setURLHandler(nullptr);
  engine::setOpenURLHookForTests(nullptr);
  setHostBridge(before);
}

}  // namespace
