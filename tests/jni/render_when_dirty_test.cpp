// Render-when-dirty on the phone, without JNI: what nativeStepFrame and nativeRenderFrame do
// (HostSession::stepFrame, renderFrame). Each tick runs the frame's work whether or not a frame
// is drawn, and answers "draw" only when the scene changed since the last frame drawn, or the
// surface is new, has a new size, or the app came back to the foreground.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "engine/Action.h"
#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/Layer.h"
#include "engine/Redraw.h"
#include "engine/Scene.h"
#include "hosts/android/HostSession.h"
#include "render/Viewport.h"

namespace {

using androidhost::HostSession;

// The app: a layer that counts its steps and ends the app on the back key.
class StepLayer : public engine::Layer {
 public:
  static StepLayer* create() {
    auto* l = new StepLayer();
    l->init();
    l->autorelease();
    return l;
  }
  bool init() override {
    if (!engine::Layer::init()) return false;
    label = engine::Label::createWithTTF("0 km/h", "msyh.ttf", 20);
    label->setPosition(320, 568);
    addChild(label);
    auto* keys = engine::EventListenerKeyboard::create();
    // Acts on release, not press. The ended-app test gets here through session->key(false,
    // kAndroidKeyBack).
    keys->onKeyReleased = [](engine::KeyCode k, engine::Event*) {
      if (k == engine::KeyCode::KEY_BACK) engine::Director::getInstance()->end();
    };
    engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);
    // Without this, update() is not called and dts stays empty, so the tests that count steps or
    // read dts.back() have nothing to go on.
    scheduleUpdate();
    return true;
  }
  // One entry per step, in seconds, so the size of dts is the number of steps run and back() is
  // the latest interval.
  void update(float dt) override { dts.push_back(dt); }

  engine::Label* label = nullptr;
  std::vector<float> dts;
};

// Counts draws in an int that the fixture owns. The session creates the surface through a factory
// and holds it, so the tests read the count without reaching into the session.
class CountingSurface : public androidhost::SurfaceRenderer {
 public:
  explicit CountingSurface(int* draws) : draws_(draws) {}
  render::Viewport& viewport() override { return viewport_; }
  void contextLost() override {}
  void drawRunningScene() override { ++*draws_; }

 private:
  int* draws_;
  render::Viewport viewport_;
};

class RenderWhenDirtyTest : public ::testing::Test {
 protected:
  // The clock and the draw switch are process-wide, so both are set before the session exists. The
  // second callback starts the app and fills in layer, which stays null until the session runs it.
  // Building the session does not.
  void SetUp() override {
    engine::Director::getInstance()->resetForTests();
    engine::setClock(&clock);
    engine::setDrawEveryFrame(false);
    session = std::make_unique<HostSession>([this] { return std::make_unique<CountingSurface>(&draws); },
                                            [this] {
                                              engine::Scene* scene = engine::Scene::create();
                                              layer = StepLayer::create();
                                              scene->addChild(layer);
                                              engine::Director::getInstance()->runWithScene(scene);
                                            });
  }
  // The session goes first, while the director and the manual clock it ran on are still in place.
  // The global clock is then detached, because it points at a fixture member that is about to be
  // destroyed.
  void TearDown() override {
    session.reset();
    engine::Director::getInstance()->resetForTests();
    engine::setClock(nullptr);
  }
  void surface(int w = 1080, int h = 2340) {
    session->surfaceCreated();
    session->surfaceChanged(w, h);
  }
  // One vsync as the reference glue runs it: a tick, and a frame drawn when the tick asks for one.
  int vsync() {
    // Time moves before the step, so the tick sees a full interval. 16667 us is 1/60 s rounded up,
    // well within the 1e-4 s tolerance of the dt checks.
    clock.advanceUs(16667);
    const int answer = session->stepFrame();
    if (answer == HostSession::kFrameWanted) session->renderFrame();
    return answer;
  }
  // Returns only the frames drawn during these ticks, so earlier draws do not matter to the
  // caller.
  int framesOver(int ticks) {
    const int before = draws;
    for (int i = 0; i < ticks; ++i) vsync();
    return draws - before;
  }

  engine::ManualClock clock{1'000'000};
  std::unique_ptr<HostSession> session;
  StepLayer* layer = nullptr;
  int draws = 0;
};

}  // namespace

TEST_F(RenderWhenDirtyTest, BeforeTheFirstSurfaceNothingRunsOrDraws) {
  EXPECT_EQ(session->stepFrame(), HostSession::kNoFrame);
  // Called directly because vsync() would skip it without a wanted frame. True here means the app
  // has not ended, not that something was drawn.
  EXPECT_TRUE(session->renderFrame());
  EXPECT_EQ(draws, 0);
  EXPECT_EQ(layer, nullptr);
}

TEST_F(RenderWhenDirtyTest, AnIdleSceneIsDrawnOnceWhileItsStepsKeepTheirTiming) {
  surface();
  EXPECT_EQ(vsync(), HostSession::kFrameWanted) << "the first frame";
  EXPECT_EQ(draws, 1);
  const size_t stepsBefore = layer->dts.size();
  EXPECT_EQ(framesOver(120), 0);
  EXPECT_EQ(layer->dts.size(), stepsBefore + 120) << "every tick ran the frame's work";
  for (size_t i = stepsBefore; i < layer->dts.size(); ++i) EXPECT_NEAR(layer->dts[i], 1.0f / 60, 1e-4f);
}

TEST_F(RenderWhenDirtyTest, ChangesAndSurfaceEventsEachAskForAFrame) {
  surface();
  vsync();
  // A frame still pending here would be counted in the first case below.
  ASSERT_EQ(framesOver(5), 0);
  struct Case {
    const char* name;
    std::function<void()> act;
    int frames;  // drawn over the next 30 ticks
  };
  // The cases share one session and their order matters: the second repeats the first one's text,
  // and the new surface keeps the size set before it, so only its newness can ask for the frame.
  // The fade lasts 0.25 s, which 15 ticks of 16667 us cover (250005 us), so the other 15 of the 30
  // ticks draw nothing.
  const Case cases[] = {
      {"a changed text", [this] { layer->label->setString("12 km/h"); }, 1},
      {"the same text again", [this] { layer->label->setString("12 km/h"); }, 0},
      {"a fade of 0.25 s", [this] { layer->label->runAction(engine::FadeTo::create(0.25f, 40)); }, 15},
      {"a new size", [this] { session->surfaceChanged(2340, 1080); }, 1},
      {"the same size again", [this] { session->surfaceChanged(2340, 1080); }, 0},
      {"a new surface", [this] { surface(2340, 1080); }, 1},
      {"a pause and a resume",
       [this] {
         session->pause();
         session->resume();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(framesOver(30), c.frames);
  }
}

TEST_F(RenderWhenDirtyTest, AResumeStepsOneFrameIntervalNotTheTimeAway) {
  surface();
  framesOver(3);
  session->pause();
  // 30 s pass while paused. If they reached the step, its dt would be about 30.017 instead of
  // 1/60.
  clock.advanceUs(30'000'000);
  session->resume();
  EXPECT_EQ(vsync(), HostSession::kFrameWanted);
  EXPECT_NEAR(layer->dts.back(), 1.0f / 60, 1e-4f);
}

TEST_F(RenderWhenDirtyTest, NoSurfaceSizeNoFrameAndTheSwitchAsksForEveryFrame) {
  session->surfaceCreated();  // no size yet
  EXPECT_EQ(vsync(), HostSession::kNoFrame);
  EXPECT_EQ(draws, 0);
  session->surfaceChanged(1080, 2340);
  EXPECT_EQ(framesOver(10), 1);
  engine::setDrawEveryFrame(true);
  EXPECT_EQ(framesOver(10), 10);
  engine::setDrawEveryFrame(false);
  // Nothing changed since the last forced frame, so switching back leaves no frame owed.
  EXPECT_EQ(framesOver(10), 0);
}

TEST_F(RenderWhenDirtyTest, AnEndedAppAnswersEndedAndDrawsNoMore) {
  surface();
  vsync();
  session->key(false, androidhost::kAndroidKeyBack);
  EXPECT_EQ(session->stepFrame(), HostSession::kAppEnded);
  EXPECT_FALSE(session->renderFrame());
  const int before = draws;
  // The ended state lasts: a further tick gives the same answer instead of going back to kNoFrame.
  EXPECT_EQ(session->stepFrame(), HostSession::kAppEnded);
  EXPECT_EQ(draws, before);
}
