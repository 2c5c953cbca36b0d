/*
 * Checks how the list and page containers place their items and how touches and calls scroll them.
 * Items come from row() and page(), the container is put in the running scene, and touches go
 * through the Director in world coordinates as began, moved and ended. Results are read from
 * scroll offsets, page indices and, for list items, topInList(). List drags take effect at once,
 * while page turns are animated, so the page tests step frames before they read the final offset.
 */
#include <vector>

#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine_fixture.h"

using namespace engine;
using ui::TouchEventType;

namespace {
ui::ImageView* row(const std::string& name, float h) {
  auto* r = ui::ImageView::create();
  r->setName(name);
  // The row has no image to take a size from; its height must be the one given in the next call.
  r->ignoreContentAdaptWithSize(false);
  r->setContentSize(Size(600, h));
  return r;
}

ui::Layout* page(const std::string& name) {
  auto* p = ui::Layout::create();
  p->setName(name);
  p->setContentSize(Size(640, 1136));
  return p;
}

// Top edge of an item in the list's own space.
float topInList(ui::ListView* list, Node* item) {
  // The box is in the inner container's space, and scrolling moves that container. Adding its y
  // gives the list's space, where the top of the view is the view's height: 300 at rest, 395 after
  // scrolling by 95.
  Rect box = item->getBoundingBox();
  return box.getMaxY() + list->getInnerContainer()->getPositionY();
}
}  // namespace

class ContainerTest : public EngineTest {
 protected:
  ui::ListView* makeList() {
    auto* list = ui::ListView::create();
    list->setContentSize(Size(600, 300));
    list->setPosition(20, 100);
    scene->addChild(list);
    return list;
  }
};

TEST_F(ContainerTest, ListViewLaysItemsOutTopDownAndInsertsAtTheFront) {
  ui::ListView* list = makeList();
  list->setItemsMargin(10);
  list->pushBackCustomItem(row("a", 50));
  list->pushBackCustomItem(row("b", 70));
  // Each insert at 0 pushes the earlier items down, so the row inserted last ends up on top.
  list->insertCustomItem(row("first", 40), 0);
  list->insertCustomItem(row("newest", 40), 0);
  ASSERT_EQ(list->getItems().size(), 4u);
  const char* order[] = {"newest", "first", "a", "b"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list->getItem(i)->getName(), order[i]);
  // An index one past the end gives null, so callers can probe without checking the size first.
  EXPECT_EQ(list->getItem(4), nullptr);
  EXPECT_FLOAT_EQ(topInList(list, list->getItem(0)), 300);
  EXPECT_FLOAT_EQ(topInList(list, list->getItem(1)), 300 - 40 - 10);
  // Heights and margins above the last item: 40 + 10 + 40 + 10 + 50 + 10 = 160, so its top is at
  // 140.
  EXPECT_FLOAT_EQ(topInList(list, list->getItem(3)), 300 - 40 - 10 - 40 - 10 - 50 - 10);
  EXPECT_EQ(list->getChildByName("a"), list->getItem(2)) << "items are found by name like children";
  EXPECT_EQ(list->getChildByPath("a"), list->getItem(2));

  list->removeAllItems();
  EXPECT_TRUE(list->getItems().empty());
  EXPECT_EQ(list->getChildByName("a"), nullptr);
  EXPECT_EQ(list->getInnerContainer()->getChildrenCount(), 0u);
  // An emptied list starts afresh: nothing left of the old heights or margins may shift the new
  // first item.
  list->insertCustomItem(row("again", 40), 0);
  EXPECT_FLOAT_EQ(topInList(list, list->getItem(0)), 300);
}

TEST_F(ContainerTest, ListViewScrollsByDragAndClampsAtBothEnds) {
  ui::ListView* list = makeList();
  for (int i = 0; i < 10; ++i) list->pushBackCustomItem(row("r" + std::to_string(i), 60));
  EXPECT_FLOAT_EQ(list->getMaxScrollOffset(), 600 - 300);
  // Drag up by 100 (the first 10 units only arm the drag).
  director()->dispatchTouchBegan(Vec2(300, 200));
  director()->dispatchTouchMoved(Vec2(300, 205));
  EXPECT_FLOAT_EQ(list->getScrollOffset(), 0) << "a wobble below the threshold does not scroll";
  // 15 units from the start, so the drag is armed and this move counts from the previous point:
  // 205 to 215 gives 10, then 215 to 300 gives 85, together 95. The first 5 units are lost.
  director()->dispatchTouchMoved(Vec2(300, 215));
  director()->dispatchTouchMoved(Vec2(300, 300));
  director()->dispatchTouchEnded(Vec2(300, 300));
  EXPECT_FLOAT_EQ(list->getScrollOffset(), 95) << "the moves from the one that passes the threshold on";
  EXPECT_FLOAT_EQ(topInList(list, list->getItem(0)), 395);
  // Far up: clamped to the end; far down: back to the top.
  director()->dispatchTouchBegan(Vec2(300, 150));
  director()->dispatchTouchMoved(Vec2(300, 170));
  director()->dispatchTouchMoved(Vec2(300, 2000));
  EXPECT_FLOAT_EQ(list->getScrollOffset(), 300);
  director()->dispatchTouchMoved(Vec2(300, -3000));
  director()->dispatchTouchEnded(Vec2(300, -3000));
  EXPECT_FLOAT_EQ(list->getScrollOffset(), 0);
}

TEST_F(ContainerTest, DraggingAButtonRowScrollsTheListAndCancelsTheButton) {
  ui::ListView* list = makeList();
  for (int i = 0; i < 10; ++i) {
    auto* r = row("r" + std::to_string(i), 60);
    list->pushBackCustomItem(r);
  }
  auto* b = ui::Button::create();
  b->setContentSize(Size(100, 40));
  // The middle of the 600 x 60 row.
  b->setPosition(300, 30);
  list->getItem(2)->addChild(b);  // a middle row: still inside the list after a short scroll
  std::vector<TouchEventType> phases;
  int clicks = 0;
  b->addTouchEventListener([&](Ref*, TouchEventType t) { phases.push_back(t); });
  b->addClickEventListener([&](Ref*) { ++clicks; });
  Vec2 onButton = b->convertToWorldSpace(Vec2(50, 20));
  director()->dispatchTouchBegan(onButton);
  // This first move is already past the threshold, so none of it is lost: 20 + 20 = 40 units of
  // scroll.
  director()->dispatchTouchMoved(onButton + Vec2(0, 20));
  director()->dispatchTouchMoved(onButton + Vec2(0, 40));
  director()->dispatchTouchEnded(onButton + Vec2(0, 40));
  EXPECT_FLOAT_EQ(list->getScrollOffset(), 40);
  ASSERT_FALSE(phases.empty());
  // Once the list takes the drag, the button's last phase is the cancel. The release over it
  // brings neither ENDED nor a click.
  EXPECT_EQ(phases.back(), TouchEventType::CANCELED);
  EXPECT_EQ(clicks, 0);
  // A plain tap still clicks.
  phases.clear();
  // The list has scrolled by 40, and the button with it. The old point now lies 40 below its
  // centre, outside its half height of 20, so the point is worked out again.
  onButton = b->convertToWorldSpace(Vec2(50, 20));
  director()->dispatchTouchBegan(onButton);
  director()->dispatchTouchEnded(onButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(phases.back(), TouchEventType::ENDED);
}

TEST_F(ContainerTest, PageViewIndexAndAnimatedScrollEndingOnThePage) {
  auto* pv = ui::PageView::create();
  pv->setContentSize(Size(640, 1136));
  scene->addChild(pv);
  for (const char* n : {"MainPage", "detailedInfo", "Setting"}) pv->addPage(page(n));
  EXPECT_EQ(pv->getCurrentPageIndex(), 0);
  EXPECT_EQ(pv->getChildByName("Setting"), pv->getItem(2));
  EXPECT_FLOAT_EQ(pv->getItem(2)->getPositionX(), 1280);

  // The app parks page 2 right next to page 0 and scrolls there.
  pv->getItem(2)->setPosition(640, 0);
  // The target is the page's real position, 640, and not index times width, which would be 1280.
  pv->scrollToPage(2);
  EXPECT_EQ(pv->getCurrentPageIndex(), 2) << "the index changes when the scroll starts";
  EXPECT_TRUE(pv->isScrolling());
  frames(9);
  float mid = pv->getScrollOffset();
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 640);
  frames(9);  // 18 frames = 0.3 s
  EXPECT_FALSE(pv->isScrolling());
  EXPECT_FLOAT_EQ(pv->getScrollOffset(), 640);
  EXPECT_FLOAT_EQ(pv->getItem(2)->convertToWorldSpace(Vec2(0, 0)).x, 0) << "the page is on screen";

  // Unlike scrollToPage, this jumps: the offset is 0 without a single frame being stepped.
  pv->setCurrentPageIndex(0);
  EXPECT_EQ(pv->getCurrentPageIndex(), 0);
  EXPECT_FLOAT_EQ(pv->getScrollOffset(), 0);
  // An index without a page is ignored and the current page stays.
  pv->scrollToPage(7);  // no such page
  EXPECT_EQ(pv->getCurrentPageIndex(), 0);
}

TEST_F(ContainerTest, PageViewSwipeTurnsToTheNextVisiblePage) {
  auto* pv = ui::PageView::create();
  pv->setContentSize(Size(640, 1136));
  scene->addChild(pv);
  for (const char* n : {"p0", "p1", "p2"}) pv->addPage(page(n));
  // A hidden page keeps its slot: page 2 is still at 1280, so the swipe that skips page 1 scrolls
  // by two widths.
  pv->getItem(1)->setVisible(false);
  int turned = 0;
  pv->addEventListener([&](Ref*, int code) { turned += code == ui::PageView::EVENT_PAGE_TURNED; });

  struct Swipe {
    const char* name;
    float dx;
    int expected;
  };
  // The swipes run in this order on one PageView, each starting from the page the one before it
  // left. Reordering the rows changes the expected indices.
  const Swipe swipes[] = {
      {"short drag snaps back", -40, 0},
      {"left swipe skips the hidden page", -200, 2},
      {"right swipe returns", 200, 0},
      {"right swipe on the first page stays", 200, 0},
  };
  for (const Swipe& s : swipes) {
    SCOPED_TRACE(s.name);
    director()->dispatchTouchBegan(Vec2(320, 500));
    director()->dispatchTouchMoved(Vec2(320 + s.dx / 2, 500));
    director()->dispatchTouchMoved(Vec2(320 + s.dx, 500));
    director()->dispatchTouchEnded(Vec2(320 + s.dx, 500));
    // The index is already final when the finger lifts; only the offset is animated. The 20 frames
    // that follow (0.33 s) outlast the 0.3 s scroll.
    EXPECT_EQ(pv->getCurrentPageIndex(), s.expected);
    frames(20);
    EXPECT_FLOAT_EQ(pv->getScrollOffset(), 640.0f * static_cast<float>(s.expected));
  }
  // Only the second and third swipes change the page. Snapping back and staying on the first page
  // send no page-turned event.
  EXPECT_EQ(turned, 2);
}

// Rows added on top of a long list are placed alone; every step must leave the list exactly as a
// whole layout would, also when rows differ in size and anchor, when the list is still shorter
// than its view, and when a row left through removeFromParent in between.
TEST_F(ContainerTest, RowsAddedOnTopSitWhereAWholeLayoutPutsThem) {
  struct Case {
    const char* name;
    float margin;
    float viewHeight;
    bool detachOne;
  };
  const Case cases[] = {
      {"no margin", 0, 300, false},
      {"margin", 7.5f, 300, false},
      {"short list, tall view", 3, 5000, false},
      {"a row detached", 2, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* list = ui::ListView::create();
    list->setContentSize(Size(640, c.viewHeight));
    list->setItemsMargin(c.margin);
    scene->addChild(list);
    std::vector<ui::ImageView*> rows;
    for (int i = 0; i < 40; ++i) {
      // Seven heights from 20 to 39.8, combined with three x and two y anchors, so neighbouring
      // rows differ. The 40 rows come to about 1200 units: far more than a view of 300, far less
      // than one of 5000.
      ui::ImageView* r = row("r" + std::to_string(i), 20.0f + static_cast<float>(i % 7) * 3.3f);
      r->setAnchorPoint(Vec2(i % 3 * 0.5f, i % 2 ? 0.25f : 1.0f));
      // The row leaves without the list being asked, and the insert right after it has to cope
      // with the gap. The pointer stays in rows but is not used again.
      if (c.detachOne && i == 20) rows[5]->removeFromParent();
      list->insertCustomItem(r, 0);
      rows.push_back(r);
      std::vector<Vec2> placed;
      // Positions, inner size and inner position are noted as the insert left them, before
      // doLayout() places everything anew.
      for (ui::Widget* w : list->getItems()) placed.push_back(w->getPosition());
      const Size inner = list->getInnerContainer()->getContentSize();
      const Vec2 innerAt = list->getInnerContainer()->getPosition();
      list->doLayout();
      // Must stop the test on failure, because the loop below uses the noted count to index the
      // list.
      ASSERT_EQ(list->getItems().size(), placed.size()) << "after row " << i;
      for (size_t k = 0; k < placed.size(); ++k) {
        // Compared exactly, not nearly: placing one row must round as the whole layout does, or
        // small errors would pile up row by row.
        EXPECT_EQ(list->getItems()[k]->getPosition().x, placed[k].x) << "row " << i << ", item " << k;
        EXPECT_EQ(list->getItems()[k]->getPosition().y, placed[k].y) << "row " << i << ", item " << k;
      }
      EXPECT_EQ(list->getInnerContainer()->getContentSize().height, inner.height) << "after row " << i;
      EXPECT_EQ(list->getInnerContainer()->getPosition().y, innerAt.y) << "after row " << i;
    }
    EXPECT_EQ(list->getItems().size(), c.detachOne ? 39u : 40u);
    EXPECT_EQ(list->getItem(0)->getName(), "r39");
    list->removeFromParent();
  }
}
