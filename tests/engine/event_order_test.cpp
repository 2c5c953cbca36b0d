// The dispatcher skips subtrees where nobody listens. These tests change random trees in every way
// the engine allows (adding, moving, re-ordering, hiding, removing nodes; adding, disabling and
// removing listeners, also on nodes outside the scene) and compare the order in which listeners
// hear a touch and a key with a plain walk of the whole tree in drawing order.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/Event.h"
#include "engine_fixture.h"

using namespace engine;

namespace {

struct Tracked {
  EventListener* listener;
  Node* node;
  int id;
  bool touch;
};

class EventOrderTest : public EngineTest {
 protected:
  void TearDown() override {
    for (Node* n : nodes_) n->release();
    EngineTest::TearDown();
  }

  Node* newNode() {
    Node* n = Node::create();
    n->retain();  // kept alive while detached
    nodes_.push_back(n);
    return n;
  }

  void addListener(Node* n, bool touch) {
    const int id = nextId_++;
    EventListener* l = nullptr;
    if (touch) {
      auto* t = EventListenerTouchOneByOne::create();
      t->onTouchBegan = [this, id](Touch*, Event*) {
        heard_.push_back(id);
        return false;  // nobody claims: every listener hears the began
      };
      l = t;
    } else {
      auto* k = EventListenerKeyboard::create();
      k->onKeyPressed = [this, id](KeyCode, Event*) { heard_.push_back(id); };
      l = k;
    }
    director()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, n);
    tracked_.push_back({l, n, id, touch});
  }

  void removeListener(size_t i) {
    director()->getEventDispatcher()->removeEventListener(tracked_[i].listener);
    tracked_.erase(tracked_.begin() + static_cast<long>(i));
  }

  // The order a full walk gives: drawing order reversed, a node's own listeners in registration
  // order; touches skip hidden subtrees.
  std::vector<int> expected(bool touch) const {
    std::vector<const Node*> draw;
    std::vector<const Node*> stack;
    auto visit = [&](auto&& self, const Node* n) -> void {
      if (touch && !n->isVisible()) return;
      const auto& kids = n->getChildren();
      size_t i = 0;
      for (; i < kids.size() && kids[i]->getLocalZOrder() < 0; ++i) self(self, kids[i]);
      draw.push_back(n);
      for (; i < kids.size(); ++i) self(self, kids[i]);
    };
    visit(visit, scene);
    std::vector<int> out;
    for (auto it = draw.rbegin(); it != draw.rend(); ++it)
      for (const Tracked& t : tracked_)
        if (t.node == *it && t.touch == touch && t.listener->isEnabled()) out.push_back(t.id);
    return out;
  }

  std::vector<int> heardTouch() {
    heard_.clear();
    director()->dispatchTouchBegan(Vec2(1, 1));
    director()->dispatchTouchCancelled(Vec2(1, 1));
    return heard_;
  }
  std::vector<int> heardKey() {
    heard_.clear();
    director()->dispatchKeyPressed(KeyCode::KEY_A);
    return heard_;
  }

  std::vector<Node*> nodes_;
  std::vector<Tracked> tracked_;
  std::vector<int> heard_;
  int nextId_ = 0;
};

bool isInside(const Node* n, const Node* ancestor) {
  for (; n; n = n->getParent())
    if (n == ancestor) return true;
  return false;
}

TEST_F(EventOrderTest, RandomTreesHearInTheOrderOfAFullWalk) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<Node*> pool{scene};
    for (int step = 0; step < 150; ++step) {
      const size_t kind = pick(10);
      Node* some = pool[pick(pool.size())];
      if (kind <= 2) {  // a new node, in the tree or detached
        Node* n = newNode();
        if (kind != 2) some->addChild(n, static_cast<int>(pick(5)) - 2);
        pool.push_back(n);
      } else if (kind == 3) {  // a listener of either kind, wherever
        addListener(some, pick(3) != 0);
      } else if (kind == 4 && !tracked_.empty()) {
        removeListener(pick(tracked_.size()));
      } else if (kind == 5 && some != scene) {  // move a subtree under another node
        Node* to = pool[pick(pool.size())];
        if (!isInside(to, some)) to->addChild(some, static_cast<int>(pick(5)) - 2);
      } else if (kind == 6 && some != scene) {
        some->removeFromParentAndCleanup(pick(2) == 0);
      } else if (kind == 7 && some != scene) {
        some->setVisible(!some->isVisible());
      } else if (kind == 8 && some != scene) {
        some->setLocalZOrder(static_cast<int>(pick(5)) - 2);
      } else if (kind == 9 && !tracked_.empty()) {
        EventListener* l = tracked_[pick(tracked_.size())].listener;
        l->setEnabled(!l->isEnabled());
      }
      if (step % 10 == 9 && pick(8) == 0 && some != scene) some->removeAllChildren();
      ASSERT_EQ(heardTouch(), expected(true)) << "after step " << step;
      ASSERT_EQ(heardKey(), expected(false)) << "after step " << step;
    }
    while (!tracked_.empty()) removeListener(0);
    for (Node* n : pool)
      if (n != scene) n->removeFromParentAndCleanup(true);
  }
}

TEST_F(EventOrderTest, ListenersOfADestroyedSubtreeAreGoneAndOthersStillHear) {
  Node* keep = newNode();
  scene->addChild(keep);
  addListener(keep, true);
  Node* doomed = Node::create();
  Node* inner = Node::create();
  doomed->addChild(inner);
  scene->addChild(doomed, 1);
  for (int i = 0; i < 3; ++i) {
    auto* l = EventListenerTouchOneByOne::create();
    l->onTouchBegan = [this](Touch*, Event*) {
      heard_.push_back(-1);
      return false;
    };
    director()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, inner);
  }
  EXPECT_EQ(heardTouch(), (std::vector<int>{-1, -1, -1, 0}));
  doomed->removeFromParentAndCleanup(true);
  EXPECT_EQ(heardTouch(), (std::vector<int>{0}));
  frames(1);  // the autorelease pool drains: the subtree is freed
  EXPECT_EQ(director()->getEventDispatcher()->getListenerCount(), 1u);
}

}  // namespace
