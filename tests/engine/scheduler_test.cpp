/*
 * Runs small scenes for a counted number of frames and checks which scheduled steps ran, in what
 * order and how often. Recorder nodes append their label to a vector owned by the test, so one
 * vector shows the order across nodes, while named steps count in captured locals. Nodes come
 * autoreleased, so a test adds them to the scene or retains them before it lets frames pass. The
 * expected counts rest on a frame of 1/60 second.
 */
#include <string>
#include <vector>

#include "engine/Node.h"
#include "engine/Scheduler.h"
#include "engine_fixture.h"

using engine::Node;

namespace {
// A node whose per-frame step appends its label to a shared journal.
class Recorder : public Node {
 public:
  // The journal is borrowed, so it must outlive every frame in which the node can still be
  // stepped.
  static Recorder* create(std::vector<std::string>* journal, std::string label) {
    auto* r = new Recorder();
    r->journal_ = journal;
    r->label_ = std::move(label);
    r->autorelease();
    return r;
  }
  void update(float dt) override {
    journal_->push_back(label_);
    lastDt = dt;
    // The hook comes last because it may unschedule or remove this very node; no member is used
    // after it.
    if (onUpdate) onUpdate();
  }
  std::function<void()> onUpdate;
  float lastDt = 0;

 private:
  std::vector<std::string>* journal_ = nullptr;
  std::string label_;
};
}  // namespace

class SchedulerTest : public EngineTest {};

TEST_F(SchedulerTest, UpdatesRunByPriorityThenRegistrationOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> registrations;  // label, priority, in order
    std::vector<std::string> expected;
  };
  // In the last case b and d share priority 0, a and c share priority 1, and each pair keeps its
  // registration order: b, d, a, c.
  const Case cases[] = {
      {"equal priorities keep registration order", {{"link", 0}, {"ui", 0}, {"third", 0}}, {"link", "ui", "third"}},
      {"lower priority first", {{"late", 5}, {"early", -1}, {"mid", 0}}, {"early", "mid", "late"}},
      {"ties inside a priority band", {{"a", 1}, {"b", 0}, {"c", 1}, {"d", 0}}, {"b", "d", "a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    std::vector<Recorder*> nodes;
    for (auto& [label, prio] : c.registrations) {
      auto* r = Recorder::create(&journal, label);
      scene->addChild(r);
      r->scheduleUpdate(prio);
      nodes.push_back(r);
    }
    frames(1);
    EXPECT_EQ(journal, c.expected);
    // The nodes point at this pass's journal, which is about to be destroyed, so they must not be
    // stepped in the next case.
    for (auto* r : nodes) r->removeFromParent();
  }
}

TEST_F(SchedulerTest, UnscheduleInsideAStepIsSafeAndTakesEffectAtOnce) {
  std::vector<std::string> journal;
  auto* a = Recorder::create(&journal, "a");
  auto* b = Recorder::create(&journal, "b");
  auto* c = Recorder::create(&journal, "c");
  for (auto* r : {a, b, c}) {
    scene->addChild(r);
    r->scheduleUpdate();
  }
  // a stops itself and b within its own step; c registers a new node that must wait a frame.
  std::vector<std::string> lateJournal;
  Recorder* late = Recorder::create(&lateJournal, "late");
  scene->addChild(late);
  a->onUpdate = [&] {
    a->unscheduleUpdate();
    b->unscheduleUpdate();
    // Even priority -10 does not bring the new step into the tick already under way.
    late->scheduleUpdate(-10);
  };
  frames(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(lateJournal.empty()) << "scheduled during a tick runs from the next tick";
  frames(1);
  EXPECT_EQ(journal, (std::vector<std::string>{"a", "c", "c"}));
  EXPECT_EQ(lateJournal.size(), 1u);
}

TEST_F(SchedulerTest, NodeRemovingItselfWithCleanupInsideItsStep) {
  std::vector<std::string> journal;
  auto* a = Recorder::create(&journal, "a");
  scene->addChild(a);
  a->scheduleUpdate();
  a->onUpdate = [a] { a->removeFromParent(); };  // last reference goes: freed after the step
  frames(3);
  EXPECT_EQ(journal.size(), 1u);
}

TEST_F(SchedulerTest, PeriodicStepFiresOncePerElapsedInterval) {
  Node* n = Node::create();
  scene->addChild(n);
  std::vector<uint64_t> firedAt;
  std::vector<float> args;
  n->schedule(
      [&](float dt) {
        // The counter still holds the number of finished frames while a step runs, so the current
        // frame is one more.
        firedAt.push_back(director()->getTotalFrames() + 1);  // 1-based frame number
        args.push_back(dt);
      },
      0.1f, "tick");
  EXPECT_TRUE(n->isScheduled("tick"));
  frames(30);
  EXPECT_EQ(firedAt, (std::vector<uint64_t>{6, 12, 18, 24, 30}));
  ASSERT_FALSE(args.empty());
  // The step is handed the time gathered since it last fired, six frames of 1/60 second, not the
  // length of one frame.
  EXPECT_NEAR(args[0], 0.1f, 1e-5);

  n->unschedule("tick");
  EXPECT_FALSE(n->isScheduled("tick"));
  frames(12);
  EXPECT_EQ(firedAt.size(), 5u);
}

TEST_F(SchedulerTest, StepShorterThanAFrameFiresOncePerFrame) {
  Node* n = Node::create();
  scene->addChild(n);
  int count = 0;
  // Ten frames last about 0.167 seconds and hold sixteen whole intervals of 0.01, yet the step may
  // not catch up on the extra ones.
  n->schedule([&](float) { ++count; }, 0.01f, "sender");
  frames(10);
  EXPECT_EQ(count, 10) << "at most once per frame, without a backlog";
}

TEST_F(SchedulerTest, StepCanUnscheduleItselfAndScheduleOnceFiresOnce) {
  Node* n = Node::create();
  scene->addChild(n);
  int periodic = 0, once = 0;
  // Interval 0 means every frame, so without the unschedule the count would reach 10.
  n->schedule([&](float) {
    if (++periodic == 2) n->unschedule("p");
  }, 0, "p");
  // A delay of 0.05 is three frames; ten frames would leave room for three firings if the step
  // repeated.
  n->scheduleOnce([&](float) { ++once; }, 0.05f, "o");
  frames(10);
  EXPECT_EQ(periodic, 2);
  EXPECT_EQ(once, 1);
  EXPECT_FALSE(n->isScheduled("o"));
}

TEST_F(SchedulerTest, StepsPauseOffSceneAndStopWithCleanup) {
  std::vector<std::string> journal;
  auto* r = Recorder::create(&journal, "r");
  // The node has no parent while the first frames run and again after each removal, so this
  // reference keeps it alive until the release at the end.
  r->retain();
  r->scheduleUpdate();
  frames(2);
  EXPECT_TRUE(journal.empty()) << "not in the running scene: no step";
  scene->addChild(r);
  frames(2);
  EXPECT_EQ(journal.size(), 2u);
  r->removeFromParentAndCleanup(false);
  frames(2);
  EXPECT_EQ(journal.size(), 2u) << "removed without cleanup: paused";
  scene->addChild(r);
  frames(1);
  EXPECT_EQ(journal.size(), 3u) << "resumed when back in the scene";
  r->removeFromParentAndCleanup(true);
  // Being back in the scene does not revive the step: after a cleanup it would need a new
  // scheduleUpdate.
  scene->addChild(r);
  frames(2);
  EXPECT_EQ(journal.size(), 3u) << "cleanup dropped the step";
  r->release();
}
