/*
 * Feeds touches and keys in through the director's dispatch calls and checks which listeners and
 * widgets hear them, in what order and with what result. A touch first goes out as began, front to
 * back, and the answer to that call settles who gets its later phases, so each test sends began
 * before moved, ended or cancelled. Plain listeners write label and phase to a vector owned by the
 * test; buttons and the slider report through their own callbacks. Apart from the key test's last
 * check, no frame has to run, since dispatch calls the handlers directly.
 */
#include <string>
#include <vector>

#include "engine/Event.h"
#include "engine/Layer.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Slider.h"
#include "engine_fixture.h"

using namespace engine;
using ui::TouchEventType;

namespace {
// A listener that journals the phases it hears under a label.
EventListenerTouchOneByOne* journalListener(Node* node, std::vector<std::string>* journal, const std::string& label,
                                            bool claims, bool swallow) {
  auto* l = EventListenerTouchOneByOne::create();
  l->setSwallowTouches(swallow);
  // The lambdas copy the label and the journal pointer, so they stay valid after this function
  // returns; the journal itself must outlive the listener. The position is ignored, so the points
  // used with these listeners don't matter.
  l->onTouchBegan = [=](Touch*, Event*) {
    journal->push_back(label + ":began");
    // True keeps the listener on this touch for its later phases; false drops it until the next
    // began.
    return claims;
  };
  l->onTouchMoved = [=](Touch*, Event*) { journal->push_back(label + ":moved"); };
  l->onTouchEnded = [=](Touch*, Event*) { journal->push_back(label + ":ended"); };
  l->onTouchCancelled = [=](Touch*, Event*) { journal->push_back(label + ":cancelled"); };
  // Tying the listener to the node gives it the node's place in the drawing order, and lets it
  // hear touches just while the node is visible in the running scene.
  Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, node);
  return l;
}

// The position is where the anchor goes, which for these buttons is the centre: 100 x 60 at (100,
// 100) covers x 50 to 150 and y 70 to 130.
ui::Button* makeButton(Node* parent, float x, float y, float w, float h) {
  auto* b = ui::Button::create();
  b->setContentSize(Size(w, h));
  b->setPosition(x, y);
  parent->addChild(b);
  return b;
}
}  // namespace

class TouchTest : public EngineTest {};

TEST_F(TouchTest, BeganGoesFrontMostFirstAndOnlyClaimersHearTheRest) {
  std::vector<std::string> j;
  Node* back = Node::create();
  Node* front = Node::create();
  Node* child = Node::create();
  Node* behindParent = Node::create();
  scene->addChild(back, 0);
  scene->addChild(front, 0);         // later sibling at equal z: in front of `back`
  back->addChild(child, 5);          // a child with z >= 0 is in front of its parent
  back->addChild(behindParent, -1);  // z < 0: drawn before (behind) its parent
  journalListener(back, &j, "back", true, false);
  journalListener(front, &j, "front", false, false);
  journalListener(child, &j, "child", true, false);
  journalListener(behindParent, &j, "behind", false, false);

  director()->dispatchTouchBegan(Vec2(10, 10));
  director()->dispatchTouchMoved(Vec2(12, 10));
  director()->dispatchTouchEnded(Vec2(12, 10));
  // Nobody swallows, so all four hear began. Of these, child and back claimed, and they get the
  // later phases in the same front-to-back order.
  EXPECT_EQ(j, (std::vector<std::string>{"front:began", "child:began", "back:began", "behind:began",
                                         "child:moved", "back:moved", "child:ended", "back:ended"}));
}

TEST_F(TouchTest, SwallowingClaimStopsTheBeganAndHiddenNodesHearNothing) {
  std::vector<std::string> j;
  Node* a = Node::create();
  Node* b = Node::create();
  Node* hidden = Node::create();
  scene->addChild(a, 1);
  scene->addChild(b, 2);
  scene->addChild(hidden, 3);
  // At z 3 this node would be asked first and would swallow the touch, so a journal without it
  // shows that hidden nodes are passed over.
  hidden->setVisible(false);
  journalListener(a, &j, "a", true, false);
  journalListener(b, &j, "b", true, true);
  journalListener(hidden, &j, "hidden", true, true);
  director()->dispatchTouchBegan(Vec2(1, 1));
  director()->dispatchTouchCancelled(Vec2(1, 1));
  // b is in front of a and swallows what it claims, so a is not even asked.
  EXPECT_EQ(j, (std::vector<std::string>{"b:began", "b:cancelled"}));

  // Never added to a parent, so its listener is registered but has no place in the running scene.
  Node* offScene = Node::create();
  journalListener(offScene, &j, "off", true, true);
  j.clear();
  director()->dispatchTouchBegan(Vec2(1, 1));
  director()->dispatchTouchEnded(Vec2(1, 1));
  EXPECT_EQ(j, (std::vector<std::string>{"b:began", "b:ended"}));
}

TEST_F(TouchTest, ButtonClaimsInsideAndClicksOnlyWhenReleasedInside) {
  struct Case {
    const char* name;
    Vec2 down, up;
    bool claimed;
    std::vector<TouchEventType> phases;
    int clicks;
  };
  // The moved phase is reported even when the finger has left the button; where it is lifted
  // decides between ENDED with a click and CANCELED without one. In the last case the finger is
  // lifted inside, but the claim was already lost at began.
  const Case cases[] = {
      {"tap inside", {100, 100}, {101, 101}, true, {TouchEventType::BEGAN, TouchEventType::MOVED, TouchEventType::ENDED}, 1},
      {"slide off before lifting", {100, 100}, {300, 300}, true,
       {TouchEventType::BEGAN, TouchEventType::MOVED, TouchEventType::CANCELED}, 0},
      {"down outside", {10, 10}, {100, 100}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A button 100 x 60 centred on (100, 100), in front of a catch-all listener.
    std::vector<std::string> j;
    // Sits behind the button and claims whatever reaches it, so its journal tells whether the
    // button let the began through.
    Node* catcher = Node::create();
    scene->addChild(catcher, -5);
    journalListener(catcher, &j, "behind", true, false);
    ui::Button* b = makeButton(scene, 100, 100, 100, 60);
    b->loadTextures("n.png", "p.png", "d.png");
    std::vector<TouchEventType> phases;
    int clicks = 0;
    b->addTouchEventListener([&](Ref* sender, TouchEventType t) {
      EXPECT_EQ(sender, b);
      phases.push_back(t);
    });
    b->addClickEventListener([&](Ref*) { ++clicks; });
    director()->dispatchTouchBegan(c.down);
    if (c.claimed) {
      EXPECT_TRUE(b->isHighlighted());
      EXPECT_EQ(b->getDisplayedTextureName(), "p.png") << "pressed image while held";
    }
    director()->dispatchTouchMoved(c.up);
    director()->dispatchTouchEnded(c.up);
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(clicks, c.clicks);
    EXPECT_EQ(!j.empty() && j[0] == "behind:began", !c.claimed) << "a claiming button swallows the touch";
    // The normal image must be back after a click, after a cancelled press and when there was no
    // press at all.
    EXPECT_EQ(b->getDisplayedTextureName(), "n.png");
    // The callbacks capture this pass's locals, and a button left in place would take the next
    // case's touch.
    b->removeFromParent();
    catcher->removeFromParent();
  }
}

TEST_F(TouchTest, DisabledButtonShowsDisabledImageAndTakesNoTouch) {
  ui::Button* b = makeButton(scene, 100, 100, 100, 60);
  b->loadTextures("n.png", "p.png", "d.png");
  b->setEnabled(false);
  int phases = 0;
  b->addTouchEventListener([&](Ref*, TouchEventType) { ++phases; });
  director()->dispatchTouchBegan(Vec2(100, 100));
  director()->dispatchTouchEnded(Vec2(100, 100));
  EXPECT_EQ(phases, 0);
  EXPECT_EQ(b->getDisplayedTextureName(), "d.png");
}

TEST_F(TouchTest, HitTestFollowsScaleRotationAndParents) {
  Node* parent = Node::create();
  parent->setPosition(200, 300);
  parent->setScale(2);
  scene->addChild(parent);
  ui::Button* b = makeButton(parent, 0, 0, 20, 10);  // anchor 0.5: world box 40 x 20 around (200, 300)
  // The box spans x 180 to 220 and y 290 to 310, so these two points lie one unit inside and one
  // unit outside its right edge.
  EXPECT_TRUE(b->hitTest(Vec2(219, 309)));
  EXPECT_FALSE(b->hitTest(Vec2(221, 300)));
  b->setRotation(90);  // now 20 wide, 40 high
  // After the turn the box spans x 190 to 210 and y 280 to 320. Both answers differ from those of
  // the unturned box, where y 319 would miss and x 215 would hit.
  EXPECT_TRUE(b->hitTest(Vec2(200, 319)));
  EXPECT_FALSE(b->hitTest(Vec2(215, 300)));
}

TEST_F(TouchTest, ClippingPanelHidesTouchesOutsideIt) {
  auto* panel = ui::Layout::create();
  panel->setContentSize(Size(100, 100));
  panel->setClippingEnabled(true);
  scene->addChild(panel);
  // The button spans x 60 to 140 while the panel ends at x 100. The touch at 130 is thus on the
  // button but clipped away, and the one at 90 is on the visible part.
  ui::Button* b = makeButton(panel, 100, 50, 80, 40);  // half of it sticks out to the right
  int began = 0;
  b->addTouchEventListener([&](Ref*, TouchEventType t) { began += t == TouchEventType::BEGAN; });
  director()->dispatchTouchBegan(Vec2(130, 50));
  director()->dispatchTouchEnded(Vec2(130, 50));
  EXPECT_EQ(began, 0);
  director()->dispatchTouchBegan(Vec2(90, 50));
  director()->dispatchTouchEnded(Vec2(90, 50));
  EXPECT_EQ(began, 1);
}

TEST_F(TouchTest, SliderDragSetsPercentThenReportsThePhase) {
  auto* s = ui::Slider::create();
  s->setContentSize(Size(400, 20));
  // With the anchor at the left end, the track runs from x 100 to 500 and y 490 to 510, and the
  // percent is (x - 100) / 400 * 8, rounded and clamped.
  s->setAnchorPoint(Vec2(0, 0.5f));
  s->setPosition(100, 500);
  s->setMaxPercent(8);
  scene->addChild(s);
  std::vector<std::pair<TouchEventType, int>> seen;  // phase and the percent the handler reads
  int changed = 0;
  s->addTouchEventListener([&](Ref* sender, TouchEventType t) {
    // Reading the percent inside the handler proves the order: the slider stores the new value
    // before it reports the phase.
    seen.emplace_back(t, static_cast<ui::Slider*>(sender)->getPercent());
  });
  s->addEventListener([&](Ref*, int code) {
    EXPECT_EQ(code, ui::Slider::EVENT_PERCENT_CHANGED);
    ++changed;
  });
  director()->dispatchTouchBegan(Vec2(150, 500));  // 50 / 400 * 8 = 1
  director()->dispatchTouchMoved(Vec2(330, 505));  // 230 / 400 * 8 = 4.6 -> 5
  director()->dispatchTouchMoved(Vec2(900, 500));  // beyond the end: clamped to 8
  director()->dispatchTouchMoved(Vec2(490, 500));  // 390 / 400 * 8 = 7.8 -> 8
  director()->dispatchTouchEnded(Vec2(490, 500));
  using T = TouchEventType;
  EXPECT_EQ(seen, (std::vector<std::pair<T, int>>{{T::BEGAN, 1}, {T::MOVED, 5}, {T::MOVED, 8}, {T::MOVED, 8}, {T::ENDED, 8}}));
  // The percent takes just three values here (1, 5 and 8) but four events arrive, so an event does
  // not need a changed value.
  EXPECT_EQ(changed, 4);
  EXPECT_EQ(s->getPercent(), 8);

  // Lifted away from the track: the drag still set the percent, the phase is CANCELED.
  seen.clear();
  director()->dispatchTouchBegan(Vec2(100, 500));
  director()->dispatchTouchMoved(Vec2(300, 700));
  director()->dispatchTouchEnded(Vec2(300, 700));
  ASSERT_FALSE(seen.empty());
  // The drag follows x alone: (300 - 100) / 400 * 8 = 4. The lift at y 700 is off the track, which
  // makes the phase CANCELED without undoing the percent.
  EXPECT_EQ(seen.back(), std::make_pair(T::CANCELED, 4));
}

TEST_F(TouchTest, KeyListenersHearPressAndReleaseWhileInTheScene) {
  struct KeyLayer : Layer {
    std::vector<int> released;
    void onKeyReleased(KeyCode code, Event*) override { released.push_back(static_cast<int>(code)); }
  };
  auto* layer = new KeyLayer();
  layer->init();
  layer->autorelease();
  scene->addChild(layer);
  auto* l = EventListenerKeyboard::create();
  // Holding the bare layer pointer is fine because the listener goes away with the layer it is
  // registered on.
  l->onKeyReleased = [layer](KeyCode c, Event* e) { layer->onKeyReleased(c, e); };
  int pressed = 0;
  l->onKeyPressed = [&](KeyCode, Event*) { ++pressed; };
  director()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, layer);

  director()->dispatchKeyPressed(KeyCode::KEY_BACK);
  director()->dispatchKeyReleased(KeyCode::KEY_BACK);
  // This key was never pressed here; a release is passed on without a matching press.
  director()->dispatchKeyReleased(KeyCode::KEY_7);
  EXPECT_EQ(pressed, 1);
  // The code of KEY_7 equals the character '7', so key codes can be compared with characters.
  EXPECT_EQ(layer->released, (std::vector<int>{static_cast<int>(KeyCode::KEY_BACK), '7'}));
  layer->removeFromParent();
  director()->dispatchKeyPressed(KeyCode::KEY_BACK);
  EXPECT_EQ(pressed, 1) << "out of the scene: no keys";
  frames(1);  // the autorelease pool lets go of the layer
  // The count covers the whole dispatcher, and the layer's listener was the one registered in this
  // test.
  EXPECT_EQ(director()->getEventDispatcher()->getListenerCount(), 0u) << "a freed node takes its listeners along";
}

TEST_F(TouchTest, ListenerNodeRemovedDuringTheTouchIsSkipped) {
  std::vector<std::string> j;
  Node* n = Node::create();
  scene->addChild(n);
  // This listener claims the touch, so the moved and ended phases would reach it if the removal
  // did not end the claim.
  journalListener(n, &j, "n", true, true);
  director()->dispatchTouchBegan(Vec2(1, 1));
  n->removeFromParent();  // freed: its listener goes too
  director()->dispatchTouchMoved(Vec2(2, 2));
  director()->dispatchTouchEnded(Vec2(2, 2));
  EXPECT_EQ(j, (std::vector<std::string>{"n:began"}));
}
