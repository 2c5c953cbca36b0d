// Layer: a full-screen node with overridable touch and key handlers. The handlers receive nothing by
// themselves: a subclass registers a listener that forwards to them (see Event.h), e.g.
//   auto* l = EventListenerTouchOneByOne::create();
//   l->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
//   Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(l, this);
#pragma once

#include "engine/Event.h"
#include "engine/Node.h"

namespace engine {

class Layer : public Node {
 public:
  static Layer* create();
  bool init() override;

  virtual bool onTouchBegan(Touch* touch, Event* event);
  virtual void onTouchMoved(Touch* touch, Event* event);
  virtual void onTouchEnded(Touch* touch, Event* event);
  virtual void onTouchCancelled(Touch* touch, Event* event);
  virtual void onKeyPressed(KeyCode code, Event* event);
  virtual void onKeyReleased(KeyCode code, Event* event);

 protected:
  Layer() = default;
};

}  // namespace engine
