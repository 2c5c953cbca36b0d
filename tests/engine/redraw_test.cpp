// Whether a frame would differ: every setter of something drawn raises the scene version when it
// stores a new value and leaves it alone when it stores the value held; nodes outside the running
// scene and hidden subtrees count nothing until they are shown; actions and scheduled steps count
// through the setters they call; each consumer's tracker sees every change.
#include <functional>
#include <string>
#include <vector>

#include "engine/Action.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/ProgressTimer.h"
#include "engine/Redraw.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "engine_fixture.h"

using namespace engine;

namespace {

// The nodes of every kind, in the running scene, visible and on screen.
struct Kinds {
  Node* node;
  Sprite* sprite;
  Label* label;
  DrawNode* draw;
  ProgressTimer* progress;
  ui::Text* text;
  ui::TextField* field;
  ui::TextBMFont* bmText;
  ui::Button* button;
  ui::Slider* slider;
  ui::ImageView* image;
  ui::LoadingBar* bar;
  ui::Layout* layout;
  Node* child;  // of `node`
};

// One row of the setter table. The nodes come in by reference when the row runs, because build()
// replaces them before each row. The value a row stores must differ from the one build() leaves,
// or its first call would raise nothing.
struct SetterCase {
  const char* name;
  std::function<void(Kinds&)> change;  // stores a new value; applied twice, the second time is the same value
};

// A triangle. drawPolygon gets the count 3 separately, so the two must stay in step.
const Vec2 kPolygon[3] = {{0, 0}, {10, 0}, {0, 10}};

// Each row starts from the state build() leaves: the text goes from "off" to "on", the bitmap text
// from "0" to "88". The z-order row changes `child` and not `node`: `child` is added ahead of a
// sibling of the same z, so z 5 moves it behind that sibling in the list and the drawing order
// really changes.
const SetterCase kSetters[] = {
    {"position", [](Kinds& k) { k.node->setPosition(12, 34); }},
    {"anchor point", [](Kinds& k) { k.node->setAnchorPoint({0.25f, 0.75f}); }},
    {"content size", [](Kinds& k) { k.node->setContentSize({50, 60}); }},
    {"scale x", [](Kinds& k) { k.node->setScaleX(2); }},
    {"scale y", [](Kinds& k) { k.node->setScaleY(3); }},
    {"rotation", [](Kinds& k) { k.node->setRotation(30); }},
    {"opacity", [](Kinds& k) { k.node->setOpacity(100); }},
    {"colour", [](Kinds& k) { k.node->setColor({1, 2, 3}); }},
    {"visibility", [](Kinds& k) { k.node->setVisible(false); }},
    {"z-order", [](Kinds& k) { k.child->setLocalZOrder(5); }},
    {"name", [](Kinds& k) { k.node->setName("renamed"); }},
    {"sprite image", [](Kinds& k) { k.sprite->setTexture("other.png", {10, 10}); }},
    {"sprite flip", [](Kinds& k) { k.sprite->setFlippedX(true); }},
    {"label text", [](Kinds& k) { k.label->setString("12 km/h"); }},
    {"label colour", [](Kinds& k) { k.label->setTextColor({10, 20, 30, 255}); }},
    {"label font", [](Kinds& k) { k.label->setTTF("other.ttf", 30); }},
    {"label alignment", [](Kinds& k) { k.label->setAlignment(TextHAlignment::RIGHT, TextVAlignment::BOTTOM); }},
    {"label dimensions", [](Kinds& k) { k.label->setDimensions(200, 40); }},
    {"progress percentage", [](Kinds& k) { k.progress->setPercentage(42); }},
    {"progress type", [](Kinds& k) { k.progress->setType(ProgressTimer::Type::BAR); }},
    {"progress midpoint", [](Kinds& k) { k.progress->setMidpoint({0, 0.5f}); }},
    {"text string", [](Kinds& k) { k.text->setString("on"); }},
    {"text font size", [](Kinds& k) { k.text->setFontSize(33); }},
    {"text colour", [](Kinds& k) { k.text->setTextColor({1, 1, 1, 255}); }},
    {"text area", [](Kinds& k) { k.text->setTextAreaSize({300, 50}); }},
    {"text field string", [](Kinds& k) { k.field->setString("abc"); }},
    {"text field placeholder", [](Kinds& k) { k.field->setPlaceHolder("name"); }},
    {"bitmap text", [](Kinds& k) { k.bmText->setString("88"); }},
    {"button images", [](Kinds& k) { k.button->loadTextures("n.png", "p.png", "d.png"); }},
    {"button title", [](Kinds& k) { k.button->setTitleText("OK"); }},
    {"button title colour", [](Kinds& k) { k.button->setTitleColor({9, 9, 9}); }},
    {"button enabled", [](Kinds& k) { k.button->setEnabled(false); }},
    {"button pressed", [](Kinds& k) { k.button->setHighlighted(true); }},
    {"slider percent", [](Kinds& k) { k.slider->setPercent(70); }},
    {"slider maximum", [](Kinds& k) { k.slider->setMaxPercent(8); }},
    {"slider knob image", [](Kinds& k) { k.slider->loadSlidBallTextures("ball.png"); }},
    {"image view image", [](Kinds& k) { k.image->loadTexture("icon.png"); }},
    {"loading bar percent", [](Kinds& k) { k.bar->setPercent(55); }},
    {"loading bar direction", [](Kinds& k) { k.bar->setDirection(ui::LoadingBar::Direction::RIGHT); }},
    {"layout background colour", [](Kinds& k) { k.layout->setBackGroundColor({5, 6, 7}); }},
    {"layout background opacity", [](Kinds& k) { k.layout->setBackGroundColorOpacity(80); }},
    {"layout background image", [](Kinds& k) { k.layout->setBackGroundImage("bg.png"); }},
    {"layout clipping", [](Kinds& k) { k.layout->setClippingEnabled(true); }},
};

}  // namespace

// Measures by differences: a test reads the version before and after a step, so whatever building
// the nodes or earlier steps added to it does not matter.
class RedrawTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // While every frame is drawn, a tracker wants a frame even when nothing changed, which would
    // hide the answers the tracker test looks for.
    setDrawEveryFrame(false);
    // build() adds its nodes to `scene`, which belongs to the base fixture, so the base set-up has
    // to come first.
    build();
  }
  // A fresh node of each kind (a case may hide or rename what the next one uses).
  void build() {
    k.node = Node::create();
    k.child = Node::create();
    k.node->addChild(k.child);
    k.node->addChild(Node::create());  // a sibling, so that a new z moves the child
    k.sprite = Sprite::create();
    k.label = Label::createWithTTF("", "msyh.ttf", 20);
    k.draw = DrawNode::create();
    // The timer gets a sprite of its own, so the rows that change `sprite` and those that change
    // `progress` stay independent.
    k.progress = ProgressTimer::create(Sprite::create());
    k.text = ui::Text::create("off", "msyh.ttf", 20);
    k.field = ui::TextField::create("", "msyh.ttf", 20);
    k.bmText = ui::TextBMFont::create("0", "digits.fnt");
    k.button = ui::Button::create();
    k.slider = ui::Slider::create();
    k.image = ui::ImageView::create();
    k.bar = ui::LoadingBar::create();
    k.layout = ui::Layout::create();
    // `child` is left out on purpose: it already hangs under `node` and reaches the scene through
    // it.
    for (Node* n : std::vector<Node*>{k.node, k.sprite, k.label, k.draw, k.progress, k.text, k.field, k.bmText, k.button,
                                      k.slider, k.image, k.bar, k.layout}) {
      // On the screen, and different from the (12, 34) that the position row stores.
      n->setPosition(320, 568);
      // Nodes from an earlier build() stay in the scene; `k` just stops pointing at them. They do
      // not disturb the counts, which are differences.
      scene->addChild(n);
    }
  }
  void TearDown() override {
    // The watcher holds a raw pointer to a vector local to a test, and that vector is gone by now.
    // It is dropped before the base tear-down, so that no node changing there can reach it.
    setSceneChangeWatcher(nullptr, nullptr);
    EngineTest::TearDown();
  }
  // How much the version grew while fn ran.
  uint64_t changes(const std::function<void()>& fn) {
    // Callers ask whether the growth is zero or more, not for an exact figure, so one setter may
    // raise the version more than once.
    const uint64_t before = sceneVersion();
    fn();
    return sceneVersion() - before;
  }
  // Frames among the next n in which the version grew.
  int changedFrames(int n) {
    int changed = 0;
    // A frame counts once however many changes fall in it, so the result is at most n.
    for (int i = 0; i < n; ++i) changed += changes([&] { frames(1); }) > 0 ? 1 : 0;
    return changed;
  }

  // All pointers are null until build() runs.
  Kinds k{};
};

TEST_F(RedrawTest, EverySetterCountsANewValueAndNotTheSameOneAgain) {
  for (const SetterCase& c : kSetters) {
    SCOPED_TRACE(c.name);
    // Fresh nodes for each row: the visibility row, for one, leaves `node` hidden, and changes to
    // a hidden node count nothing.
    build();
    EXPECT_GT(changes([&] { c.change(k); }), 0u) << "a new value drew nothing new";
    // The same lambda runs again on the same nodes, so it stores exactly the value already held.
    EXPECT_EQ(changes([&] { c.change(k); }), 0u) << "the same value again counted as a change";
  }
}

TEST_F(RedrawTest, ChildrenAddedRemovedAndDrawNodeContentsCount) {
  Node* extra = Node::create();
  EXPECT_GT(changes([&] { scene->addChild(extra); }), 0u);
  EXPECT_GT(changes([&] { extra->removeFromParent(); }), 0u);
  EXPECT_GT(changes([&] { k.draw->drawPolygon(kPolygon, 3, {1, 0, 0, 1}, 0, {1, 0, 0, 1}); }), 0u);
  EXPECT_GT(changes([&] { k.draw->clear(); }), 0u);
  EXPECT_EQ(changes([&] { k.draw->clear(); }), 0u) << "clearing an empty draw node";
  // build() gave `node` two children, so the first call has something to remove. The second finds
  // none and must leave the version alone.
  EXPECT_GT(changes([&] { k.node->removeAllChildren(); }), 0u);
  EXPECT_EQ(changes([&] { k.node->removeAllChildren(); }), 0u);
}

TEST_F(RedrawTest, ReorderingAmongEqualsCountsOnlyWhenTheDrawingOrderChanges) {
  Node* parent = Node::create();
  Node* a = Node::create();
  Node* b = Node::create();
  parent->addChild(a, 1);
  parent->addChild(b, 1);
  scene->addChild(parent);
  // The same z again puts a node behind its equals: b is last already, a is not.
  EXPECT_EQ(changes([&] { b->setLocalZOrder(1); }), 0u);
  // The order goes from a, b to b, a, which is why the last child is `a` below.
  EXPECT_GT(changes([&] { a->setLocalZOrder(1); }), 0u);
  EXPECT_EQ(parent->getChildren().back(), a);
}

TEST_F(RedrawTest, NodesOutsideTheRunningSceneCountOnlyWhenTheyJoinIt) {
  Sprite* loose = Sprite::create();
  // The three setters are measured together: a single one that counted would make the sum differ
  // from zero.
  EXPECT_EQ(changes([&] {
              loose->setPosition(1, 2);
              loose->setTexture("a.png", {4, 4});
              loose->setOpacity(9);
            }),
            0u);
  // Joining the scene is itself the change, and it covers everything stored while the node was
  // loose.
  EXPECT_GT(changes([&] { scene->addChild(loose); }), 0u);
  // 10 and not 9, because 9 is already held and would count nothing even in the scene.
  EXPECT_GT(changes([&] { loose->setOpacity(10); }), 0u);
}

TEST_F(RedrawTest, HiddenSubtreesCountNothingButHidingAndShowingCount) {
  Node* page = Node::create();
  auto* label = Label::createWithTTF("a", "msyh.ttf", 20);
  page->addChild(label);
  scene->addChild(page);
  EXPECT_GT(changes([&] { page->setVisible(false); }), 0u) << "hiding a page";
  // The label's own visibility is switched off and on again, so it ends visible and the last check
  // of this test can count a change to it.
  EXPECT_EQ(changes([&] {
              label->setString("b");
              label->setPosition(3, 4);
              label->setVisible(false);
              label->setVisible(true);
            }),
            0u);
  // Showing the page has to count, because the changes made to the label while it was hidden
  // raised nothing and appear only now.
  EXPECT_GT(changes([&] { page->setVisible(true); }), 0u) << "showing it again";
  EXPECT_GT(changes([&] { label->setString("c"); }), 0u);
}

TEST_F(RedrawTest, ASpinningImageCountsOnlyWhereItCanShow) {
  struct Case {
    const char* name;
    Vec2 at;
    bool withChild;
    bool counts;
  };
  // A 100 x 100 square has a diagonal of about 141, so no corner is farther than that from a pivot
  // inside it. At y -200 no angle reaches the screen; at x -10 part of it does.
  const Case cases[] = {
      {"on the screen", {320, 568}, false, true},
      {"across the left edge", {-10, 568}, false, true},
      {"below the screen", {320, -200}, false, false},
      {"beside the screen, a parked page", {640 * 3, 568}, false, false},
      {"beside the screen, with a child that may reach in", {640 * 3, 568}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sprite* spinner = Sprite::create();
    spinner->setTexture("circle.png", {100, 100});
    spinner->setPosition(c.at);
    // The spinner's own size says nothing about how far its children extend, so a child, even an
    // empty one, is enough to make the turn count.
    if (c.withChild) spinner->addChild(Node::create());
    scene->addChild(spinner);
    // 360 degrees a second is 6 degrees a frame at 60 frames a second, so the rotation takes a new
    // value in each of the 30 frames.
    spinner->runAction(RepeatForever::create(RotateBy::create(1, 360)));
    EXPECT_EQ(changedFrames(30), c.counts ? 30 : 0);
    // A spinner left on screen would go on raising the version and break the cases that expect 0.
    spinner->removeFromParent();
  }
  // A parent scaled up brings a far spinner's disc on screen.
  Node* zoom = Node::create();
  zoom->setScale(10);
  Sprite* spinner = Sprite::create();
  spinner->setTexture("circle.png", {100, 100});
  spinner->setPosition(80, 40);  // 800 x 400 once scaled: its 707-wide disc reaches the screen
  zoom->addChild(spinner);
  scene->addChild(zoom);
  // Both the place and the size must be scaled. The square's half diagonal is about 71, or 707
  // once scaled, and 800 - 707 = 93 lies within a screen 640 wide. With the unscaled 71 the
  // nearest point would be 729, off the screen.
  EXPECT_GT(changes([&] { spinner->setRotation(45); }), 0u);
}

TEST_F(RedrawTest, ActionsCountWhileTheyChangeSomethingAndStopWithIt) {
  Node* n = k.node;
  // 0.5 s is 30 frames at 60 a second, so the first count spans the whole move and the second
  // begins after its last step.
  n->runAction(MoveTo::create(0.5f, {100, 100}));
  EXPECT_EQ(changedFrames(30), 30) << "every frame of the move";
  EXPECT_EQ(changedFrames(30), 0) << "after it ended on its target";

  n->runAction(DelayTime::create(0.5f));
  // 40 frames outlast the delay's 30, so the frame in which it ends is covered too.
  EXPECT_EQ(changedFrames(40), 0) << "a delay moves nothing";

  // A blink of 1 s, 2 times: four toggles of the visibility, then nothing.
  n->runAction(Blink::create(1, 2));
  // 80 frames run past the 60 of the blink. Four toggles are an even number, so the node ends
  // visible, and the zero in the next step cannot come from it being hidden.
  EXPECT_EQ(changedFrames(80), 4);

  // A sequence that sets what is already there.
  n->runAction(Sequence::create(DelayTime::create(0.1f), CallFunc::create([n] { n->setPosition(100, 100); }), nullptr));
  EXPECT_EQ(changedFrames(20), 0);
}

TEST_F(RedrawTest, PageAndListScrollsCountUntilTheyRest) {
  auto* pages = ui::PageView::create();
  pages->setContentSize({640, 1136});
  for (int i = 0; i < 2; ++i) {
    auto* p = ui::Layout::create();
    p->setContentSize({640, 1136});
    pages->addPage(p);
  }
  scene->addChild(pages);
  pages->scrollToPage(1);
  // 0.3 s at 60 frames a second is 18 frames. The 10 after them show that the view raises nothing
  // once at rest.
  EXPECT_EQ(changedFrames(18), 18) << "the 0.3 s slide";
  EXPECT_EQ(changedFrames(10), 0);

  auto* list = ui::ListView::create();
  list->setContentSize({600, 300});
  // Ten rows of 100 make 1000 in a view 300 high, so an offset of 120 lies within the scrolling
  // range.
  for (int i = 0; i < 10; ++i) {
    auto* row = ui::ImageView::create();
    row->ignoreContentAdaptWithSize(false);
    row->setContentSize({600, 100});
    list->pushBackCustomItem(row);
  }
  scene->addChild(list);
  EXPECT_GT(changes([&] { list->setScrollOffset(120); }), 0u);
  EXPECT_EQ(changes([&] { list->setScrollOffset(120); }), 0u);
}

TEST_F(RedrawTest, ATouchOnAButtonCountsItsPressAndRelease) {
  auto* button = ui::Button::create();
  button->ignoreContentAdaptWithSize(false);
  button->setContentSize({100, 50});
  button->setPosition(100, 100);
  scene->addChild(button);
  EXPECT_GT(changes([&] { director()->dispatchTouchBegan({100, 100}); }), 0u) << "pressed";
  EXPECT_TRUE(button->isHighlighted());
  // The finger moves by (2, 1) and stays on the button, so the pressed state, and with it the
  // drawing, keeps its value.
  EXPECT_EQ(changes([&] { director()->dispatchTouchMoved({102, 101}); }), 0u) << "still pressed";
  EXPECT_GT(changes([&] { director()->dispatchTouchEnded({102, 101}); }), 0u) << "released";
}

TEST_F(RedrawTest, TrackersWantTheFirstFrameEveryChangeAndAnInvalidatedOutput) {
  // Two consumers of the same scene, each with its own record of what it has drawn.
  RedrawTracker window, shots;
  // Asking does not use up the answer: a tracker goes on wanting a frame until its own drawn() is
  // called.
  EXPECT_TRUE(window.wanted());
  window.drawn();
  EXPECT_FALSE(window.wanted());
  k.label->setString("new");
  EXPECT_TRUE(window.wanted());
  EXPECT_TRUE(shots.wanted());
  window.drawn();
  EXPECT_FALSE(window.wanted());
  EXPECT_TRUE(shots.wanted()) << "a frame drawn by one consumer is not another's";
  shots.drawn();
  // The scene has not changed here. Only the output of `window` is declared lost, so `shots` must
  // stay satisfied.
  window.invalidate();
  EXPECT_TRUE(window.wanted());
  EXPECT_FALSE(shots.wanted());
  frames(10);
  EXPECT_FALSE(shots.wanted()) << "frames that change nothing";
  setDrawEveryFrame(true);
  EXPECT_TRUE(shots.wanted()) << "the switch that draws every frame";
  // The switch overrides the answer without touching the tracker's record, so turning it off
  // brings back "not wanted" with no drawn() in between.
  setDrawEveryFrame(false);
  EXPECT_FALSE(shots.wanted());
}

TEST_F(RedrawTest, AWatcherIsToldWhichNodeChanged) {
  std::vector<const Node*> seen;
  // The lambda captures nothing and gets the vector through the untyped pointer, so `seen` must
  // live until the watcher is removed.
  setSceneChangeWatcher([](const Node* n, void* out) { static_cast<std::vector<const Node*>*>(out)->push_back(n); }, &seen);
  k.label->setString("x");
  k.slider->setPercent(3);
  setSceneChangeWatcher(nullptr, nullptr);
  // Changed after the watcher is gone. Had it still been reported, the last entry would be the
  // text and not the slider.
  k.text->setString("y");
  // At least two, since a setter may report more than once. The assertion also keeps front() and
  // back() off an empty vector.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), k.label);
  EXPECT_EQ(seen.back(), k.slider);
}
