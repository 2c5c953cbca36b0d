/*
 * Runs timed and instant actions on nodes of the running scene and checks the frame in which they
 * act, the values they end on and when they stop. Each test gives an action to a node from
 * addNode(), moves simulated time on with stepFrames() or the fixture's frames(), then reads the
 * node's state. Call-backs note the running frame through frameNo(), so an expectation is tied to
 * an exact frame number. Nodes belong to the scene, and a test that detaches one and goes on using
 * it holds its own reference.
 */
#include <cmath>
#include <vector>

#include "engine/Action.h"
#include "engine/Node.h"
#include "engine_fixture.h"

using namespace engine;

class ActionTest : public EngineTest {
 protected:
  Node* addNode() {
    Node* n = Node::create();
    scene->addChild(n);
    return n;
  }
  // 1-based number of the frame now running.
  uint64_t frameNo() const { return director()->getTotalFrames() + 1; }
};

TEST_F(ActionTest, SequenceCallbackRunsInTheFrameItsDelayEnds) {
  struct Case {
    float delay;
    float dt;
    uint64_t expectedFrame;
  };
  const Case cases[] = {
      {0.1f, 1.0f / 60, 6},    // 6 x 1/60 = 0.1 exactly: not a frame late because of float sums
      {0.11f, 1.0f / 60, 7},   // 0.1 < 0.11 <= 0.1167
      {0.01f, 1.0f / 60, 1},   // shorter than a frame: the first frame
      {0.0f, 1.0f / 60, 1},    // no delay: still the first frame after runAction, not at once
      {3.0f, 1.0f / 30, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " dt " << c.dt);
    Node* n = addNode();
    uint64_t calledIn = 0;
    int calls = 0;
    n->runAction(Sequence::create(DelayTime::create(c.delay), CallFunc::create([&] {
                                    calledIn = frameNo();
                                    ++calls;
                                  }),
                                  nullptr));
    EXPECT_EQ(calls, 0);
    // Total frames add up over the cases, so each case counts from its own start. The first case
    // steps 6 + 3 = 9 frames; the second is then called in frame 16, and 16 - 9 = 7.
    uint64_t start = director()->getTotalFrames();
    // Three frames more than needed, so that a second call or an action that never ends would
    // show.
    director()->stepFrames(static_cast<int>(c.expectedFrame) + 3, c.dt);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(calledIn - start, c.expectedFrame);
    EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
    n->removeFromParent();
  }
}

TEST_F(ActionTest, LeftoverTimeCarriesIntoTheNextStep) {
  Node* n = addNode();
  n->setPosition(0, 0);
  // 0.25 s of move, then a move of 1 s; at dt = 0.1 the second move has had 0.05 s after frame 3.
  n->runAction(Sequence::create(MoveTo::create(0.25f, Vec2(100, 0)), MoveTo::create(1.0f, Vec2(100, 100)), nullptr));
  director()->stepFrames(3, 0.1f);
  EXPECT_FLOAT_EQ(n->getPositionX(), 100);
  // 0.05 s of a 1 s move is 5 of its 100 units. If the second move began only in the next frame, y
  // would still be 0.
  EXPECT_NEAR(n->getPositionY(), 5, 1e-3);
}

TEST_F(ActionTest, IntervalActionsEndExactlyOnTheirTarget) {
  Node* n = addNode();
  n->setPosition(3, 7);
  n->setScale(0.001f);
  n->setOpacity(102);
  n->setRotation(10);
  n->runAction(Spawn::create(MoveTo::create(0.7f, Vec2(320.3f, 500.7f)), ScaleTo::create(0.3f, 1.1f),
                             FadeTo::create(0.2f, 255), RotateTo::create(0.5f, 350), nullptr));
  frames(15);  // 0.25 s: scale and fade still running
  EXPECT_GT(n->getScaleX(), 0.5f);
  EXPECT_LT(n->getScaleX(), 1.1f);
  // The 0.2 s fade has reached its target at 0.25 s, while the 0.3 s scale is still on its way.
  EXPECT_EQ(n->getOpacity(), 255);
  frames(30);
  // 45 frames are 0.75 s, past the longest action (0.7 s). The comparison is exact: adding a
  // rounded difference to the start value could miss the target by a last bit.
  EXPECT_EQ(n->getPosition(), Vec2(320.3f, 500.7f));
  EXPECT_EQ(n->getScaleX(), 1.1f);
  EXPECT_EQ(n->getScaleY(), 1.1f);
  EXPECT_EQ(n->getRotation(), 350) << "RotateTo goes the short way (-20 degrees) and lands on 350";
  EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
}

TEST_F(ActionTest, RepeatedPulseEndsAfterSumOfItsSteps) {
  // The error box of start-up: seven pulses of 3 s, then a call: 21 s = 1260 frames at 60 fps.
  Node* box = addNode();
  uint64_t calledIn = 0;
  box->runAction(Sequence::create(
      Repeat::create(Sequence::create(ScaleTo::create(1.5f, 1.1f), ScaleTo::create(1.5f, 1.0f), nullptr), 7),
      CallFunc::create([&] { calledIn = frameNo(); }), nullptr));
  frames(90);  // 1.5 s: top of the first pulse
  EXPECT_FLOAT_EQ(box->getScaleX(), 1.1f);
  // 90 + 1169 = 1259 frames, one short of the end. calledIn is still 0, a value frameNo() cannot
  // give because it counts from 1.
  frames(1169);
  EXPECT_EQ(calledIn, 0u);
  frames(1);
  EXPECT_EQ(calledIn, 1260u);
  EXPECT_FLOAT_EQ(box->getScaleX(), 1.0f);
}

TEST_F(ActionTest, RepeatForeverSpinsWithoutEnding) {
  Node* spinner = addNode();
  spinner->runAction(RepeatForever::create(RotateBy::create(3.0f, 360)));
  frames(270);  // 4.5 s
  // 120 degrees a second for 4.5 s. The angle runs on past 360 into the second round and is not
  // wrapped.
  EXPECT_NEAR(spinner->getRotation(), 540, 0.01);
  EXPECT_EQ(spinner->getNumberOfRunningActions(), 1u);
  spinner->stopAllActions();
  frames(10);
  EXPECT_NEAR(spinner->getRotation(), 540, 0.01);
}

TEST_F(ActionTest, RepeatForeverOfAnInstantRunsOncePerFrame) {
  Node* n = addNode();
  int calls = 0;
  // The inner action takes no time, so a loop that repeated until the frame's time was used up
  // would never return.
  n->runAction(RepeatForever::create(CallFunc::create([&] { ++calls; })));
  frames(5);
  EXPECT_EQ(calls, 5);
}

TEST_F(ActionTest, BlinkTogglesAndRestoresVisibility) {
  Node* n = addNode();
  int hiddenFrames = 0;
  n->runAction(Blink::create(2.0f, 3));
  // Stops one frame before the 2 s are over. Hidden about half the time means some 60 frames, and
  // the bounds leave room for how the blinks fall.
  for (int i = 0; i < 119; ++i) {
    frames(1);
    if (!n->isVisible()) ++hiddenFrames;
  }
  EXPECT_GT(hiddenFrames, 40);
  EXPECT_LT(hiddenFrames, 80);
  frames(1);
  EXPECT_TRUE(n->isVisible());
}

TEST_F(ActionTest, StoppingFromInsideACallbackIsSafe) {
  Node* n = addNode();
  Node* m = addNode();
  int after = 0;
  n->runAction(Sequence::create(CallFunc::create([n] { n->stopAllActions(); }),
                                CallFunc::create([&] { ++after; }), nullptr));
  // m's sequence frees m (and itself) from inside its own call-back.
  m->runAction(Sequence::create(DelayTime::create(0.05f), CallFunc::create([m] { m->removeFromParent(); }),
                                CallFunc::create([&] { ++after; }), nullptr));
  frames(10);
  // n is taken out by hand, so the empty scene below proves that m removed itself.
  n->removeFromParent();
  EXPECT_EQ(after, 0) << "steps after a stop must not run";
  EXPECT_TRUE(scene->getChildren().empty());
}

TEST_F(ActionTest, ActionsPauseOffSceneAndAreDroppedByCleanup) {
  Node* n = addNode();
  // Without this reference the node could be freed while it has no parent; release() at the end
  // balances it.
  n->retain();
  n->runAction(MoveBy::create(1.0f, Vec2(60, 0)));
  frames(30);
  // Without cleanup the half-finished move stays with the node, stands still off the scene and
  // does its second half (30 to 60) once the node is back.
  n->removeFromParentAndCleanup(false);
  float x = n->getPositionX();
  frames(30);
  EXPECT_EQ(n->getPositionX(), x);
  scene->addChild(n);
  frames(30);
  EXPECT_FLOAT_EQ(n->getPositionX(), 60);
  n->runAction(MoveBy::create(1.0f, Vec2(60, 0)));
  n->removeFromParentAndCleanup(true);
  EXPECT_EQ(n->getNumberOfRunningActions(), 0u);
  n->release();
}

TEST_F(ActionTest, EaseOutKeepsTheEndpoints) {
  Node* n = addNode();
  n->runAction(EaseOut::create(MoveTo::create(0.5f, Vec2(100, 0)), 2));
  frames(15);
  EXPECT_GT(n->getPositionX(), 50) << "ease-out covers more than half the way in half the time";
  frames(15);
  EXPECT_EQ(n->getPositionX(), 100);
}
