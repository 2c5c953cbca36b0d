#include "engine/Event.h"

#include <algorithm>
#include <functional>

#include "engine/Director.h"
#include "engine/Node.h"
#include "engine/Scene.h"

namespace engine {

void Touch::setTouchInfo(const Vec2& p, bool isStart) {
  if (isStart) {
    start_ = p;
    previous_ = p;
  } else {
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
  if (!listener || !node || listener->registered_) return;
  listener->retain();
  listener->registered_ = true;
  listener->node_ = node;
  listeners_.push_back(listener);
}

void EventDispatcher::removeEventListener(EventListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  listener->registered_ = false;
  listener->node_ = nullptr;
  auto c = std::find(claimed_.begin(), claimed_.end(), listener);
  if (c != claimed_.end()) {
    claimed_.erase(c);
    listener->release();
  }
  listener->release();
}

void EventDispatcher::removeEventListenersForTarget(Node* node) {
  std::vector<EventListener*> doomed;
  for (EventListener* l : listeners_)
    if (l->node_ == node) doomed.push_back(l);
  for (EventListener* l : doomed) removeEventListener(l);
}

void EventDispatcher::removeAllEventListeners() {
  std::vector<EventListener*> all = listeners_;
  for (EventListener* l : all) removeEventListener(l);
  touchDown_ = false;
}

std::vector<EventListener*> EventDispatcher::listenersFrontToBack(bool touch) const {
  std::vector<EventListener*> out;
  Scene* scene = Director::getInstance()->getRunningScene();
  if (!scene || listeners_.empty()) return out;
  // Drawing order: children with z < 0, the node, then children with z >= 0. Reverse it for touches.
  std::vector<const Node*> drawOrder;
  std::function<void(const Node*)> visit = [&](const Node* n) {
    if (touch && !n->isVisible()) return;
    const auto& kids = n->getChildren();
    size_t i = 0;
    for (; i < kids.size() && kids[i]->getLocalZOrder() < 0; ++i) visit(kids[i]);
    drawOrder.push_back(n);
    for (; i < kids.size(); ++i) visit(kids[i]);
  };
  visit(scene);
  for (auto it = drawOrder.rbegin(); it != drawOrder.rend(); ++it) {
    for (EventListener* l : listeners_) {
      if (l->node_ != *it || !l->isEnabled()) continue;
      bool isTouch = dynamic_cast<EventListenerTouchOneByOne*>(l) != nullptr;
      if (isTouch == touch) out.push_back(l);
    }
  }
  return out;
}

void EventDispatcher::dispatchTouch(TouchPhase phase, const Vec2& point) {
  if (phase == TouchPhase::BEGAN) {
    if (touchDown_) dispatchTouch(TouchPhase::CANCELLED, touch_.getLocation());
    touchDown_ = true;
    touch_.setTouchInfo(point, true);
    auto order = listenersFrontToBack(true);
    for (EventListener* l : order) l->retain();
    for (EventListener* l : order) {
      auto* t = static_cast<EventListenerTouchOneByOne*>(l);
      if (!t->registered_ || !t->onTouchBegan) continue;
      Event ev(Event::Type::TOUCH);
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
  std::vector<EventListener*> targets = claimed_;
  for (EventListener* l : targets) l->retain();
  if (phase != TouchPhase::MOVED) {
    for (EventListener* l : claimed_) l->release();
    claimed_.clear();
    touchDown_ = false;
  }
  for (EventListener* l : targets) {
    auto* t = static_cast<EventListenerTouchOneByOne*>(l);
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
  auto order = listenersFrontToBack(false);
  for (EventListener* l : order) l->retain();
  for (EventListener* l : order) {
    auto* k = static_cast<EventListenerKeyboard*>(l);
    if (!k->registered_) continue;
    Event ev(Event::Type::KEYBOARD);
    auto& fn = pressed ? k->onKeyPressed : k->onKeyReleased;
    if (fn) fn(code, &ev);
    if (ev.isStopped()) break;
  }
  for (EventListener* l : order) l->release();
}

}  // namespace engine
