/*
 * Keeps the registered listeners and delivers touch and key input to them. Registration updates a
 * flat list, a per-node index and counters on the nodes; a dispatch walks the running scene with
 * these counters to build a front-to-back order. A touch began fills the claimed list, and the
 * later phases read that list and do not walk the scene again. Handlers may add or remove
 * listeners during a dispatch, so each loop runs over a retained snapshot and checks registration
 * before it calls.
 */
#include "engine/Event.h"

#include <algorithm>

#include "engine/Director.h"
#include "engine/Node.h"
#include "engine/Scene.h"

namespace engine {

void Touch::setTouchInfo(const Vec2& p, bool isStart) {
  if (isStart) {
    start_ = p;
    previous_ = p;
  } else {
    // The old location must be saved before it is overwritten: a began at (10, 10) and a move to
    // (15, 10) give a delta of (5, 0).
    previous_ = location_;
  }
  location_ = p;
}

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create() {
  auto* l = new EventListenerTouchOneByOne();
  l->autorelease();
  return l;
}

EventListenerKeyboard* EventListenerKeyboard::create() {
  auto* l = new EventListenerKeyboard();
  l->autorelease();
  return l;
}

EventDispatcher::EventDispatcher() = default;
EventDispatcher::~EventDispatcher() = default;

void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node) {
  // A listener belongs to one node at a time; adding it again, even to another node, changes
  // nothing until it is removed.
  if (!listener || !node || listener->registered_) return;
  listener->retain();
  listener->registered_ = true;
  listener->node_ = node;
  listeners_.push_back(listener);
  byNode_[node].push_back(listener);
  // listenersHere_ counts this node's own listeners and lets the look-up be skipped; the tree
  // count lets whole subtrees be skipped. Both must change together with byNode_.
  ++node->listenersHere_;
  node->addListenersInTree(1);
}

void EventDispatcher::removeEventListener(EventListener* listener) {
  if (!listener || !listener->registered_) return;
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  Node* node = listener->node_;
  auto at = byNode_.find(node);
  if (at != byNode_.end()) {
    std::erase(at->second, listener);
    if (at->second.empty()) byNode_.erase(at);
  }
  --node->listenersHere_;
  node->addListenersInTree(-1);
  listener->registered_ = false;
  listener->node_ = nullptr;
  // A claim holds its own reference besides the registration's, so a listener removed in mid-touch
  // gives up two. The registration's release comes last because it may destroy the listener.
  auto c = std::find(claimed_.begin(), claimed_.end(), listener);
  if (c != claimed_.end()) {
    claimed_.erase(c);
    listener->release();
  }
  listener->release();
}

void EventDispatcher::removeEventListenersForTarget(Node* node) {
  // Every node's destructor comes here: most have no listener, and that answer is one load.
  if (!node || node->listenersHere_ == 0) return;
  auto at = byNode_.find(node);
  if (at == byNode_.end()) return;
  // A copy is needed: removeEventListener() erases from this vector and drops the map entry with
  // the last listener.
  std::vector<EventListener*> doomed = at->second;
  for (EventListener* l : doomed) removeEventListener(l);
}

void EventDispatcher::removeAllEventListeners() {
  std::vector<EventListener*> all = listeners_;
  for (EventListener* l : all) removeEventListener(l);
  touchDown_ = false;
}

// Front-most first is drawing order reversed: children with z >= 0 from the last, the node itself,
// then children with z < 0 from the last. Subtrees without a listener are skipped.
void EventDispatcher::collectFrontToBack(const Node* n, EventListener::Kind kind,
                                         std::vector<EventListener*>* out) const {
  const bool touch = kind == EventListener::Kind::TOUCH_ONE_BY_ONE;
  // An invisible node hides its whole subtree from touches, while keys still reach listeners below
  // it.
  if (n->listenersInTree_ == 0 || (touch && !n->isVisible())) return;
  const auto& kids = n->getChildren();
  size_t firstFront = 0;  // the first child with z >= 0
  while (firstFront < kids.size() && kids[firstFront]->getLocalZOrder() < 0) ++firstFront;
  // This relies on the children being sorted by local z. With z values -1, 0, 2, firstFront is 1:
  // the visit goes to the child at 2, the child at 0, the node itself, then the child at -1.
  for (size_t i = kids.size(); i > firstFront; --i) collectFrontToBack(kids[i - 1], kind, out);
  if (n->listenersHere_ != 0) {
    auto at = byNode_.find(n);
    if (at != byNode_.end())
      for (EventListener* l : at->second)
        if (l->kind_ == kind && l->isEnabled()) out->push_back(l);
  }
  for (size_t i = firstFront; i > 0; --i) collectFrontToBack(kids[i - 1], kind, out);
}

std::vector<EventListener*> EventDispatcher::listenersFrontToBack(EventListener::Kind kind) const {
  std::vector<EventListener*> out;
  Scene* scene = Director::getInstance()->getRunningScene();
  if (!scene || listeners_.empty()) return out;
  collectFrontToBack(scene, kind, &out);
  return out;
}

void EventDispatcher::dispatchTouch(TouchPhase phase, const Vec2& point) {
  if (phase == TouchPhase::BEGAN) {
    // The nested call ends the old touch at its last known location and empties claimed_, so the
    // new touch starts with no claims.
    if (touchDown_) dispatchTouch(TouchPhase::CANCELLED, touch_.getLocation());
    touchDown_ = true;
    touch_.setTouchInfo(point, true);
    auto order = listenersFrontToBack(EventListener::Kind::TOUCH_ONE_BY_ONE);
    for (EventListener* l : order) l->retain();
    for (EventListener* l : order) {
      auto* t = static_cast<EventListenerTouchOneByOne*>(l);
      if (!t->registered_ || !t->onTouchBegan) continue;
      Event ev(Event::Type::TOUCH);
      // Registration is checked again after the call, because a handler that removes its own
      // listener and returns true must not leave a claim behind.
      if (t->onTouchBegan(&touch_, &ev) && t->registered_) {
        t->retain();
        claimed_.push_back(t);
        if (t->isSwallowTouches() || ev.isStopped()) break;
      } else if (ev.isStopped()) {
        break;
      }
    }
    for (EventListener* l : order) l->release();
    return;
  }
  if (!touchDown_) return;
  touch_.setTouchInfo(point, false);
  // For an end or a cancel, the claims and touchDown_ are cleared before any handler runs, so a
  // handler that starts a new touch does not have its claims wiped afterwards. The snapshot's own
  // references keep the targets alive meanwhile.
  std::vector<EventListener*> targets = claimed_;
  for (EventListener* l : targets) l->retain();
  if (phase != TouchPhase::MOVED) {
    for (EventListener* l : claimed_) l->release();
    claimed_.clear();
    touchDown_ = false;
  }
  for (EventListener* l : targets) {
    auto* t = static_cast<EventListenerTouchOneByOne*>(l);
    // A claim does not outlast the scene: a listener whose node has stopped running since the
    // began hears nothing more of this touch.
    if (!t->registered_ || !t->node_ || !t->node_->isRunning()) continue;
    Event ev(Event::Type::TOUCH);
    switch (phase) {
      case TouchPhase::MOVED:
        if (t->onTouchMoved) t->onTouchMoved(&touch_, &ev);
        break;
      case TouchPhase::ENDED:
        if (t->onTouchEnded) t->onTouchEnded(&touch_, &ev);
        break;
      default:
        if (t->onTouchCancelled) t->onTouchCancelled(&touch_, &ev);
        break;
    }
    if (ev.isStopped()) break;
  }
  for (EventListener* l : targets) l->release();
}

void EventDispatcher::dispatchKey(bool pressed, KeyCode code) {
  auto order = listenersFrontToBack(EventListener::Kind::KEYBOARD);
  for (EventListener* l : order) l->retain();
  for (EventListener* l : order) {
    auto* k = static_cast<EventListenerKeyboard*>(l);
    // An earlier handler may have removed this listener; the snapshot keeps the object alive but
    // it must no longer be called.
    if (!k->registered_) continue;
    Event ev(Event::Type::KEYBOARD);
    auto& fn = pressed ? k->onKeyPressed : k->onKeyReleased;
    if (fn) fn(code, &ev);
    if (ev.isStopped()) break;
  }
  for (EventListener* l : order) l->release();
}

}  // namespace engine
