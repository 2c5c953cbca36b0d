/*
 * Turns the touches of one dispatcher listener into highlight changes, notices to a container and
 * call-backs. onTouchBegan decides whether a touch is claimed, moves keep highlighted_ in step
 * with the finger, and onTouchEnded reads that flag to choose between a click and a cancel. Unless
 * propagation is off, the nearest intercepting ancestor hears of a touch before the widget's own
 * call-back runs, so it can still change the outcome.
 */
#include "engine/ui/Widget.h"

#include "engine/Director.h"
#include "engine/ImageSize.h"
#include "engine/ui/Layout.h"

namespace engine::ui {

Widget::Widget() = default;
// The Node destructor removes the touch listener from the dispatcher.
Widget::~Widget() = default;

Widget* Widget::create() {
  auto* w = new Widget();
  w->init();
  w->autorelease();
  return w;
}

bool Widget::init() { return true; }

void Widget::setEnabled(bool on) {
  setDrawn(enabled_, on);
  // onTouchEnded clicks only while highlighted, so the flag must not outlive the enabled state
  // here.
  if (!on) setDrawn(highlighted_, false);
}

void Widget::setTouchEnabled(bool on) {
  // The listener pointer doubles as the enabled flag; without this return a second call would
  // register a second listener.
  if (on == isTouchEnabled()) return;
  EventDispatcher* d = Director::getInstance()->getEventDispatcher();
  if (!on) {
    d->removeEventListener(touchListener_);
    touchListener_ = nullptr;
    return;
  }
  touchListener_ = EventListenerTouchOneByOne::create();
  touchListener_->setSwallowTouches(swallowTouches_);
  touchListener_->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
  touchListener_->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
  touchListener_->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
  touchListener_->onTouchCancelled = [this](Touch* t, Event* e) { onTouchCancelled(t, e); };
  d->addEventListenerWithSceneGraphPriority(touchListener_, this);
}

void Widget::setSwallowTouches(bool on) {
  swallowTouches_ = on;
  // With no listener yet, the stored flag is applied when setTouchEnabled creates one.
  if (touchListener_) touchListener_->setSwallowTouches(on);
}

void Widget::setHighlighted(bool on) { setDrawn(highlighted_, on); }

bool Widget::hitTest(const Vec2& worldPoint) const {
  Vec2 p = convertToNodeSpace(worldPoint);
  return Rect(0, 0, getContentSize().width, getContentSize().height).containsPoint(p);
}

bool Widget::isClippingParentContainsPoint(const Vec2& worldPoint) const {
  // Starts at the parent, so the widget's own clipping plays no part; one clipping ancestor that
  // misses the point is enough to refuse it.
  for (const Node* n = getParent(); n; n = n->getParent()) {
    auto* layout = dynamic_cast<const Layout*>(n);
    if (layout && layout->isClippingEnabled() && !layout->hitTest(worldPoint)) return false;
  }
  return true;
}

void Widget::fireTouchEvent(TouchEventType type) {
  if (touchCallback_) {
    auto cb = touchCallback_;  // the call-back may replace itself
    cb(this, type);
  }
}

void Widget::fireClick() {
  if (clickCallback_) {
    auto cb = clickCallback_;
    cb(this);
  }
}

void Widget::fireEvent(int code) {
  if (eventCallback_) {
    auto cb = eventCallback_;
    cb(this, code);
  }
}

void Widget::adaptContentSize(const Size& s) {
  if (adaptSize_) setContentSize(s);
}

void Widget::adaptContentSizeToImage(const std::string& name) {
  if (!adaptSize_) return;
  Size s;
  // An image whose size cannot be read leaves the content size as it was.
  if (readPngSize(name, &s)) setContentSize(s);
}

void Widget::propagateTouch(TouchEventType type, Touch* touch) {
  if (!propagateTouches_) return;
  for (Node* n = getParent(); n; n = n->getParent()) {
    auto* w = dynamic_cast<Widget*>(n);
    if (w && w->interceptsChildTouches()) {
      // Only the nearest intercepting ancestor is told; the walk ends there.
      w->interceptTouchEvent(type, this, touch);
      return;
    }
  }
}

void Widget::interceptTouchEvent(TouchEventType, Widget*, Touch*) {}

bool Widget::onTouchBegan(Touch* touch, Event*) {
  Vec2 p = touch->getLocation();
  if (!enabled_ || !isVisibleInTree() || !hitTest(p) || !isClippingParentContainsPoint(p)) return false;
  retain();  // a call-back may remove this widget from the scene
  touchBegan_ = p;
  setDrawn(highlighted_, true);
  propagateTouch(TouchEventType::BEGAN, touch);
  fireTouchEvent(TouchEventType::BEGAN);
  release();
  return true;
}

void Widget::onTouchMoved(Touch* touch, Event*) {
  retain();
  touchMoved_ = touch->getLocation();
  // Set before propagateTouch, so a container that clears the highlight during this move is not
  // overruled until the next one.
  setDrawn(highlighted_, hitTest(touchMoved_));
  propagateTouch(TouchEventType::MOVED, touch);
  fireTouchEvent(TouchEventType::MOVED);
  release();
}

void Widget::onTouchEnded(Touch* touch, Event*) {
  retain();
  touchEnded_ = touch->getLocation();
  propagateTouch(TouchEventType::ENDED, touch);
  // Read after propagateTouch, so a container can still turn the lift into a cancel; the lift
  // point itself is not hit-tested again.
  bool inside = highlighted_;
  setDrawn(highlighted_, false);
  if (inside) {
    fireTouchEvent(TouchEventType::ENDED);
    fireClick();
  } else {
    fireTouchEvent(TouchEventType::CANCELED);
  }
  release();
}

void Widget::onTouchCancelled(Touch* touch, Event*) {
  retain();
  touchEnded_ = touch->getLocation();
  setDrawn(highlighted_, false);
  propagateTouch(TouchEventType::CANCELED, touch);
  fireTouchEvent(TouchEventType::CANCELED);
  release();
}

}  // namespace engine::ui
