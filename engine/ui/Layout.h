// Layout (engine::ui): a panel with an optional background colour or image and a clipping flag.
// With clipping on, the renderer cuts children to the panel and touches outside it miss them.
#pragma once

#include <string>
#include <vector>

#include "engine/ui/Widget.h"

namespace engine::ui {

class Layout : public Widget {
 public:
  enum class BackGroundColorType { NONE, SOLID };

  static Layout* create();
  bool init() override;

  void setBackGroundColorType(BackGroundColorType t) { setDrawn(bgType_, t); }
  BackGroundColorType getBackGroundColorType() const { return bgType_; }
  // Also switches the colour type to SOLID.
  void setBackGroundColor(const Color3B& c);
  const Color3B& getBackGroundColor() const { return bgColor_; }
  void setBackGroundColorOpacity(uint8_t o) { setDrawn(bgOpacity_, o); }
  uint8_t getBackGroundColorOpacity() const { return bgOpacity_; }
  void setBackGroundImage(const std::string& name) { setDrawn(bgImage_, name); }
  const std::string& getBackGroundImage() const { return bgImage_; }
  void setClippingEnabled(bool on) { setDrawn(clipping_, on); }
  bool isClippingEnabled() const { return clipping_; }

 protected:
  Layout() = default;
  BackGroundColorType bgType_ = BackGroundColorType::NONE;
  Color3B bgColor_;
  uint8_t bgOpacity_ = 255;
  std::string bgImage_;
  bool clipping_ = false;
};

// A panel that scrolls when dragged (list view, page view): it sees its own touches and those of
// the widgets inside it, and hands every phase to handleDrag.
class DragContainer : public Layout {
 public:
  bool interceptsChildTouches() const override { return true; }
  void interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch) override;
  bool onTouchBegan(Touch* touch, Event* event) override;
  void onTouchMoved(Touch* touch, Event* event) override;
  void onTouchEnded(Touch* touch, Event* event) override;
  void onTouchCancelled(Touch* touch, Event* event) override;

  // Makes the inner container ("innerContainer"); clipping and touches on.
  bool init() override;
  // The node that holds the items or pages and moves when the container scrolls.
  Node* getInnerContainer() const { return inner_; }

 protected:
  DragContainer() = default;
  // sender: the widget touched (this container itself for touches on its own area).
  virtual void handleDrag(TouchEventType type, Widget* sender, Touch* touch) = 0;
  // A look-up by name for getChildByName: the items or pages `held` first (those still in the
  // inner container), then the inner container's other children, then the container's own.
  Node* childByName(const std::vector<Widget*>& held, const std::string& name) const;

  Node* inner_ = nullptr;
};

}  // namespace engine::ui
