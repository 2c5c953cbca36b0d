// ListView (engine::ui): a scrolling list of widget items.
//
//  1. Items live in an inner container node (getInnerContainer()); getChildByName finds items by
//     name as if they were direct children. Items added with addChild are not items.
//  2. Vertical (default): items top-down from the top edge, itemsMargin apart, centred
//     horizontally. Horizontal: left to right, centred vertically. Item extent = content size x scale.
//  3. Scroll offset 0 shows the first item at the top (left); dragging moves the content with the
//     finger, from the move that takes the finger past kScrollThreshold from where it went down
//     (smaller wobbles are not applied, so taps stay taps); the offset is
//     clamped to 0..getMaxScrollOffset() (0 when the items fit). No inertia.
//  4. Clipping is on by default. Layout runs after every item change and size change; call
//     doLayout() after changing an item's size.
#pragma once

#include <vector>

#include "engine/ui/Layout.h"

namespace engine::ui {

class ListView : public DragContainer {
 public:
  enum class Direction { VERTICAL, HORIZONTAL };
  static constexpr float kScrollThreshold = 10;

  static ListView* create();
  ~ListView() override;

  void setDirection(Direction d);
  Direction getDirection() const { return direction_; }
  void pushBackCustomItem(Widget* item);
  // index is clamped to 0..item count; 0 puts the item first.
  void insertCustomItem(Widget* item, int index);
  void removeItem(int index);
  void removeLastItem();
  void removeAllItems();
  Widget* getItem(int index) const;  // nullptr when out of range
  const std::vector<Widget*>& getItems() const { return items_; }
  int getIndex(const Widget* item) const;  // -1 when not an item
  void setItemsMargin(float m);
  float getItemsMargin() const { return margin_; }

  void doLayout();
  float getScrollOffset() const { return offset_; }
  void setScrollOffset(float offset);  // clamped
  float getMaxScrollOffset() const;
  void jumpToTop() { setScrollOffset(0); }
  void jumpToBottom() { setScrollOffset(getMaxScrollOffset()); }

  Node* getChildByName(const std::string& name) const override;
  void setContentSize(const Size& s) override;

 protected:
  ListView() = default;
  bool dropDetachedItems();  // true when some were dropped
  void handleDrag(TouchEventType type, Widget* sender, Touch* touch) override;
  std::vector<Widget*> items_;  // retained
  Direction direction_ = Direction::VERTICAL;
  float margin_ = 0;
  float offset_ = 0;
  float contentLength_ = 0;
  unsigned removalsSeen_ = 0;  // the inner container's child removals when detached items were last dropped
  // Inserting at the top of a vertical list longer than its view moves no other item: items are
  // placed from the bottom up, so only the new one is placed.
  bool placeOnTop(Widget* item);
  bool scrolling_ = false;
};

}  // namespace engine::ui
