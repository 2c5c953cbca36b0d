/*
 * Implements the tree, life cycle and geometry of scene nodes. Scheduling and actions are passed
 * on to the scheduler and action manager of the one Director, with the node as the key. Tree
 * changes go through insertChild, which keeps children_ sorted by z, and through the remove
 * methods, which run onExit, then clean-up, then let go of the parent's reference. Setters and
 * tree changes report to Redraw only while the node is running and shown. Transforms are worked
 * out afresh on each call by walking up the parents.
 */
#include "engine/Node.h"

#include <algorithm>
#include <cmath>

#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/Redraw.h"
#include "engine/Scheduler.h"

namespace engine {
namespace {
// Gives every added child a rank, so that equal z-orders keep the order of arrival.
unsigned g_arrivalCounter = 0;
constexpr float kDegToRad = 3.14159265358979f / 180.0f;
}  // namespace

Node::Node() = default;

// Children may outlive this node if something else retains them, so each loses its parent pointer
// before the release that may free it.
Node::~Node() {
  Director* d = Director::getInstance();
  d->getScheduler()->unscheduleAllForTarget(this);
  d->getActionManager()->removeAllActionsFromTarget(this);
  d->getEventDispatcher()->removeEventListenersForTarget(this);
  for (Node* child : children_) {
    child->parent_ = nullptr;
    child->release();
  }
  children_.clear();
}

// The caller gets an autoreleased node: one that is to stay must be added to a parent or retained.
Node* Node::create() {
  auto* n = new Node();
  n->init();
  n->autorelease();
  return n;
}

bool Node::init() { return true; }
void Node::update(float) {}

void Node::scheduleUpdate(int priority) {
  Director::getInstance()->getScheduler()->scheduleUpdate(this, priority);
}
void Node::unscheduleUpdate() { Director::getInstance()->getScheduler()->unscheduleUpdate(this); }
bool Node::isUpdateScheduled() const {
  return Director::getInstance()->getScheduler()->isUpdateScheduled(this);
}
void Node::schedule(std::function<void(float)> fn, float interval, const std::string& key) {
  Director::getInstance()->getScheduler()->schedule(this, key, std::move(fn), interval);
}
void Node::scheduleOnce(std::function<void(float)> fn, float delay, const std::string& key) {
  Director::getInstance()->getScheduler()->schedule(this, key, std::move(fn), 0, 0, delay);
}
void Node::unschedule(const std::string& key) {
  Director::getInstance()->getScheduler()->unschedule(this, key);
}
void Node::unscheduleAllCallbacks() {
  Director::getInstance()->getScheduler()->unscheduleAllForTarget(this);
}
bool Node::isScheduled(const std::string& key) const {
  return Director::getInstance()->getScheduler()->isScheduled(this, key);
}

Action* Node::runAction(Action* action) {
  if (action) Director::getInstance()->getActionManager()->addAction(action, this);
  return action;
}
void Node::stopAllActions() {
  Director::getInstance()->getActionManager()->removeAllActionsFromTarget(this);
}
void Node::stopAction(Action* action) {
  Director::getInstance()->getActionManager()->removeAction(action);
}
void Node::stopActionByTag(int tag) {
  Director::getInstance()->getActionManager()->removeActionByTag(tag, this);
}
Action* Node::getActionByTag(int tag) const {
  return Director::getInstance()->getActionManager()->getActionByTag(tag, this);
}
size_t Node::getNumberOfRunningActions() const {
  return Director::getInstance()->getActionManager()->getNumberOfRunningActionsInTarget(this);
}

// Neither retains the child nor sets its parent; callers do. upper_bound finds the first larger z,
// so a child goes behind its equals: z 0 put into 0, 0, 5 lands at index 2. This needs children_
// sorted already.
void Node::insertChild(Node* child, int localZOrder) {
  child->localZOrder_ = localZOrder;
  child->orderOfArrival_ = ++g_arrivalCounter;
  auto pos = std::upper_bound(children_.begin(), children_.end(), localZOrder,
                              [](int z, const Node* n) { return z < n->localZOrder_; });
  children_.insert(pos, child);
}

void Node::addChild(Node* child) { addChild(child, child ? child->localZOrder_ : 0); }

void Node::addChild(Node* child, int localZOrder) {
  if (!child || child == this) return;
  if (child->parent_) {
    // Moving a node between parents: keep it alive through the hand-over.
    child->retain();
    // No clean-up here, so a moved node keeps its actions and scheduled steps; it still gets
    // onExit if it was running.
    child->parent_->removeChild(child, false);
    child->parent_ = nullptr;
  } else {
    child->retain();
  }
  insertChild(child, localZOrder);
  child->parent_ = this;
  if (child->listenersInTree_ != 0) addListenersInTree(child->listenersInTree_);
  noteDrawnChange();
  // Entering comes last, so that the child's onEnter finds its parent, its place among the
  // siblings and the listener counts already set.
  if (running_) child->onEnter();
}

// The delta is signed and wider than the counts so that the same walk can subtract: 5 with a delta
// of -2 becomes 3.
void Node::addListenersInTree(int64_t delta) {
  for (Node* n = this; n; n = n->parent_) n->listenersInTree_ = static_cast<uint32_t>(n->listenersInTree_ + delta);
}

// Must run while parent_ still points here, since the parent check is what keeps a child that has
// already left from being subtracted again.
void Node::dropChildListeners(Node* child) {
  if (child->parent_ == this && child->listenersInTree_ != 0)
    addListenersInTree(-static_cast<int64_t>(child->listenersInTree_));
}

void Node::addChild(Node* child, int localZOrder, int tag) {
  if (child) child->setTag(tag);
  addChild(child, localZOrder);
}

void Node::addChild(Node* child, int localZOrder, const std::string& name) {
  // Named before it is added, so the child's onEnter can already rely on the name.
  if (child) child->setName(name);
  addChild(child, localZOrder);
}

void Node::removeFromParent() { removeFromParentAndCleanup(true); }

void Node::removeFromParentAndCleanup(bool cleanupToo) {
  if (parent_) parent_->removeChild(this, cleanupToo);
}

void Node::removeChild(Node* child, bool cleanupToo) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  noteDrawnChange();
  if (child->running_) child->onExit();
  if (cleanupToo) child->cleanup();
  // The iterator may be stale if onExit changed the children.
  it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
  dropChildListeners(child);
  child->parent_ = nullptr;
  ++childRemovals_;
  // Gives back the reference taken in addChild. It comes last because it may delete the child.
  child->release();
}

void Node::removeChildByName(const std::string& name, bool cleanupToo) {
  // Removal goes through the found node's own parent, because an overriding getChildByName may
  // return a node that sits deeper than this one's direct children.
  if (Node* c = getChildByName(name)) c->removeFromParentAndCleanup(cleanupToo);
}

void Node::removeAllChildren() { removeAllChildrenWithCleanup(true); }

void Node::removeAllChildrenWithCleanup(bool cleanupToo) {
  if (!children_.empty()) noteDrawnChange();
  std::vector<Node*> old;
  // The list is emptied before any callback runs, so onExit and cleanup see no children here, and
  // a child they add goes into the new list and stays.
  old.swap(children_);
  for (Node* child : old) {
    if (child->running_) child->onExit();
    if (cleanupToo) child->cleanup();
    dropChildListeners(child);
    child->parent_ = nullptr;
    ++childRemovals_;
    child->release();
  }
}

Node* Node::getChildByName(const std::string& name) const {
  for (Node* c : children_)
    if (c->name_ == name) return c;
  return nullptr;
}

Node* Node::getChildByPath(const std::string& path) const {
  const Node* cur = this;
  size_t start = 0;
  // The bound includes path.size(), so a trailing slash counts as one more, empty part: "a/" looks
  // under "a" for a child whose name is empty.
  while (cur && start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    cur = cur->getChildByName(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return const_cast<Node*>(cur);
}

Node* Node::getChildByTag(int tag) const {
  for (Node* c : children_)
    if (c->tag_ == tag) return c;
  return nullptr;
}

void Node::reorderChild(Node* child, int localZOrder) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  const auto before = it - children_.begin();
  const int oldZ = child->localZOrder_;
  // The parent's reference stays with the child throughout, so nothing is retained or released
  // here.
  children_.erase(it);
  insertChild(child, localZOrder);
  // The same z again moves it behind its equals, which changes the drawing only if it moved.
  const auto after = std::find(children_.begin(), children_.end(), child) - children_.begin();
  if (oldZ != localZOrder || before != after) noteDrawnChange();
}

// A child's z must change through its parent, or the sorted order insertChild relies on would
// break. Without a parent the value just waits for addChild(child).
void Node::setLocalZOrder(int z) {
  if (parent_) {
    parent_->reorderChild(this, z);
  } else {
    localZOrder_ = z;
  }
}

// running_ is set first, so a child added during the loop is entered by addChild itself; the
// running_ test below then keeps it from entering twice.
void Node::onEnter() {
  running_ = true;
  // Copy: a child's onEnter may add or remove siblings.
  std::vector<Node*> kids = children_;
  for (Node* c : kids) c->retain();
  for (Node* c : kids) {
    if (c->parent_ == this && !c->running_) c->onEnter();
    c->release();
  }
}

void Node::onExit() {
  running_ = false;
  std::vector<Node*> kids = children_;
  // Holds each child until its turn is over, as a sibling's onExit may remove and release it.
  for (Node* c : kids) c->retain();
  for (Node* c : kids) {
    if (c->parent_ == this && c->running_) c->onExit();
    c->release();
  }
}

void Node::cleanup() {
  stopAllActions();
  unscheduleAllCallbacks();
  // Walks the live list, not a copy, so an override of cleanup() must not add or remove siblings.
  for (Node* c : children_) c->cleanup();
}

void Node::setPosition(const Vec2& p) { setDrawn(position_, p); }

namespace {
// A null node counts as shown, which lets setVisible pass the parent of a root.
bool shownInTree(const Node* n) {
  for (; n; n = n->getParent())
    if (!n->isVisible()) return false;
  return true;
}
}  // namespace

void Node::noteDrawnChange() const {
  // A hidden subtree draws nothing: showing it again counts.
  if (running_ && shownInTree(this)) noteSceneChange(this);
}

void Node::setVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  // Asks about the parent, not this node: visible_ has already changed, so noteDrawnChange would
  // miss the step from shown to hidden.
  if (running_ && shownInTree(parent_)) noteSceneChange(this);
}

void Node::setRotation(float degrees) {
  if (rotation_ == degrees) return;
  rotation_ = degrees;
  if (!running_ || !shownInTree(this)) return;
  // Only a node without children qualifies, as a child could reach outside the box.
  if (children_.empty() && drawsInsideBox() && contentSize_.width > 0 && contentSize_.height > 0) {
    // Turned about its anchor, the box stays inside the disc around the anchor that reaches its
    // farthest corner, whatever the angle: a disc wholly off the design surface shows nothing
    // now and showed nothing before (the spinners of parked pages).
    const float ax = anchor_.x * contentSize_.width, ay = anchor_.y * contentSize_.height;
    const float fx = std::max(ax, contentSize_.width - ax), fy = std::max(ay, contentSize_.height - ay);
    const AffineTransform t = getNodeToWorldTransform();
    // The Frobenius norm bounds how far the transform stretches any length.
    const float stretch = std::sqrt(t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d);
    // A 100 by 100 box with a centred anchor and no scaling has a corner distance of 70.7 and a
    // stretch of 1.414, so r is 102. With its anchor at x -103 the turn is not counted.
    const float r = std::sqrt(fx * fx + fy * fy) * stretch + 2;  // and a pixel or two of edge
    const Vec2 c = t.apply({ax, ay});
    const Size design = Director::getInstance()->getWinSize();
    if (c.x + r < 0 || c.y + r < 0 || c.x - r > design.width || c.y - r > design.height) return;
  }
  noteSceneChange(this);
}

uint8_t Node::getDisplayedOpacity() const {
  int o = opacity_;
  // Integer division rounds down at every level: 128 under a parent of 128 gives 64, and under one
  // more such parent 32.
  for (const Node* p = parent_; p; p = p->parent_) o = o * p->opacity_ / 255;
  return static_cast<uint8_t>(o);
}

bool Node::isVisibleInTree() const {
  for (const Node* n = this; n; n = n->parent_)
    if (!n->visible_) return false;
  return true;
}

AffineTransform Node::getNodeToParentTransform() const {
  // parent = T(position) * R(-rotation) * S(scale) * T(-anchor * size); rotation is clockwise.
  float rad = -rotation_ * kDegToRad;
  float cs = std::cos(rad), sn = std::sin(rad);
  float ax = anchor_.x * contentSize_.width, ay = anchor_.y * contentSize_.height;
  AffineTransform t;
  t.a = cs * scaleX_;
  t.b = sn * scaleX_;
  t.c = -sn * scaleY_;
  t.d = cs * scaleY_;
  // The translation is chosen so that the anchor point lands exactly on position_. Unturned and
  // unscaled, a 100 by 50 node with anchor (0.5, 0.5) at (200, 100) gets tx 150 and ty 75.
  t.tx = position_.x - (t.a * ax + t.c * ay);
  t.ty = position_.y - (t.b * ax + t.d * ay);
  return t;
}

AffineTransform Node::getNodeToWorldTransform() const {
  AffineTransform t = getNodeToParentTransform();
  // Each ancestor is put on the outside, so a point passes through the nearest parent first and
  // the root last.
  for (const Node* p = parent_; p; p = p->parent_) t = p->getNodeToParentTransform().concat(t);
  return t;
}

Vec2 Node::convertToWorldSpace(const Vec2& p) const { return getNodeToWorldTransform().apply(p); }

Vec2 Node::convertToNodeSpace(const Vec2& p) const {
  return getNodeToWorldTransform().inverse().apply(p);
}

// Here p is measured from the anchor, so (0, 0) gives the anchor's own place in the world.
Vec2 Node::convertToWorldSpaceAR(const Vec2& p) const {
  Vec2 ap(anchor_.x * contentSize_.width, anchor_.y * contentSize_.height);
  return convertToWorldSpace(p + ap);
}

Rect Node::getBoundingBox() const {
  AffineTransform t = getNodeToParentTransform();
  // Once turned, any corner can be the outermost, so all four are compared: a 100 by 50 box at 90
  // degrees becomes 50 wide and 100 high. Children are not included.
  Vec2 corners[4] = {t.apply({0, 0}), t.apply({contentSize_.width, 0}),
                     t.apply({0, contentSize_.height}),
                     t.apply({contentSize_.width, contentSize_.height})};
  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const Vec2& c : corners) {
    minX = std::min(minX, c.x);
    maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y);
    maxY = std::max(maxY, c.y);
  }
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace engine
