// Widget: base of the UI widgets (namespace engine::ui): enabled state, touch handling with
// began/moved/ended/canceled call-backs, click and event call-backs, hit testing in world space.
//
// Touch rules (one touch at a time):
//  1. A widget with touch enabled (and enabled, visible, in the running scene) claims a touch that
//     begins inside it and is not clipped away by a clipping ancestor; it swallows the touch unless
//     setSwallowTouches(false). Widgets take part in the front-most-first order of Event.h.
//  2. While held, the widget is highlighted when the finger is inside it (Button shows "pressed").
//  3. Lifting the finger while highlighted gives ENDED and then the click call-back; lifting it
//     elsewhere (or after a scroll container took the drag over) gives CANCELED and no click.
//  4. A widget inside a ListView or PageView passes its touches to that container, so dragging on a
//     row still scrolls; once the drag passes the container's threshold the widget loses its
//     highlight (rule 3). Sliders keep their drags to themselves.
//  5. Call-backs get the widget as sender. Event codes of addEventListener: Slider 0 = percent
//     changed; PageView 0 = page turned by a swipe.
#pragma once

#include <functional>

#include "engine/Event.h"
#include "engine/Node.h"

namespace engine::ui {

enum class TouchEventType { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELED = 3 };
using TouchCallback = std::function<void(Ref* sender, TouchEventType type)>;
using ClickCallback = std::function<void(Ref* sender)>;
using EventCallback = std::function<void(Ref* sender, int eventCode)>;

class Widget : public Node {
 public:
  using TouchEventType = ui::TouchEventType;

  static Widget* create();
  bool init() override;

  void setEnabled(bool on);
  bool isEnabled() const { return enabled_; }
  void setTouchEnabled(bool on);
  bool isTouchEnabled() const { return touchListener_ != nullptr; }
  void setSwallowTouches(bool on);
  bool isSwallowTouches() const { return swallowTouches_; }
  void setPropagateTouchEvents(bool on) { propagateTouches_ = on; }
  bool isPropagateTouchEvents() const { return propagateTouches_; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool on);

  // Inside the widget's content rectangle (edges included), in world (design) coordinates.
  virtual bool hitTest(const Vec2& worldPoint) const;
  // False when a clipping ancestor (Layout with clipping on) does not contain the point.
  bool isClippingParentContainsPoint(const Vec2& worldPoint) const;

  void addTouchEventListener(TouchCallback cb) { touchCallback_ = std::move(cb); }
  void addClickEventListener(ClickCallback cb) { clickCallback_ = std::move(cb); }
  void addEventListener(EventCallback cb) { eventCallback_ = std::move(cb); }
  const TouchCallback& getTouchEventListener() const { return touchCallback_; }
  const ClickCallback& getClickEventListener() const { return clickCallback_; }
  const EventCallback& getEventListener() const { return eventCallback_; }

  // true (the default): the content size follows the image/text; false: it stays as set. While it
  // is false, loading an image does not read the image's header at all (its size would be unused).
  void ignoreContentAdaptWithSize(bool ignore) { adaptSize_ = ignore; }
  bool isIgnoreContentAdaptWithSize() const { return adaptSize_; }

  const Vec2& getTouchBeganPosition() const { return touchBegan_; }
  const Vec2& getTouchMovePosition() const { return touchMoved_; }
  const Vec2& getTouchEndPosition() const { return touchEnded_; }

  // Touch handling; subclasses extend these.
  virtual bool onTouchBegan(Touch* touch, Event* event);
  virtual void onTouchMoved(Touch* touch, Event* event);
  virtual void onTouchEnded(Touch* touch, Event* event);
  virtual void onTouchCancelled(Touch* touch, Event* event);
  // Scroll containers hear their descendants' touches here (rule 4).
  virtual bool interceptsChildTouches() const { return false; }
  virtual void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch);

 protected:
  Widget();
  ~Widget() override;
  void fireTouchEvent(TouchEventType type);
  void fireClick();
  void fireEvent(int code);
  void propagateTouch(TouchEventType type, Touch* touch);
  // Sets the content size from an image or text size, unless adaptation is off.
  void adaptContentSize(const Size& s);
  // adaptContentSize with the size of the image `name`; the header is read only when adaptation is
  // on, so a widget of a fixed size opens no image file while it is built.
  void adaptContentSizeToImage(const std::string& name);

 private:
  EventListenerTouchOneByOne* touchListener_ = nullptr;  // owned by the dispatcher
  bool enabled_ = true;
  bool swallowTouches_ = true;
  bool propagateTouches_ = true;
  bool highlighted_ = false;
  bool adaptSize_ = true;
  Vec2 touchBegan_, touchMoved_, touchEnded_;
  TouchCallback touchCallback_;
  ClickCallback clickCallback_;
  EventCallback eventCallback_;
};

}  // namespace engine::ui
