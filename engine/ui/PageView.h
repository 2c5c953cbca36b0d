// PageView (engine::ui): pages side by side, one shown at a time.
//
//  1. Pages live in an inner container (getInnerContainer()); getChildByName finds pages by name.
//     addPage places page i with its bottom-left corner at (i x width, 0); callers may move pages
//     afterwards (the app parks pages itself).
//  2. Showing a page brings the page's current left edge to the view's left edge: the scroll offset
//     is that edge's x in the inner container.
//  3. scrollToPage(i) makes i the current index at once and slides there over kScrollSeconds
//     (ease-out), ending exactly on the page; setCurrentPageIndex(i) jumps. Invalid indices are ignored.
//  4. Swipe: a drag past kSwipeDistance to the left goes to the nearest visible page to the right of
//     the current one (to the left: the nearest on the left); a shorter drag returns to the current
//     page. A change of page by swipe fires the event call-back with code 0.
//  5. Clipping is on by default.
#pragma once

#include <vector>

#include "engine/ui/Layout.h"

namespace engine::ui {

class PageView : public DragContainer {
 public:
  static constexpr int EVENT_PAGE_TURNED = 0;
  static constexpr float kScrollSeconds = 0.3f;
  static constexpr float kSwipeDistance = 60;
  static constexpr float kScrollThreshold = 10;

  static PageView* create();
  ~PageView() override;

  void addPage(Widget* page);
  void insertPage(Widget* page, int index);
  void removePage(Widget* page);
  void removePageAtIndex(int index);
  void removeAllPages();
  const std::vector<Widget*>& getPages() const { return pages_; }
  const std::vector<Widget*>& getItems() const { return pages_; }
  Widget* getItem(int index) const;  // nullptr when out of range
  int getIndex(const Widget* page) const;

  int getCurrentPageIndex() const { return current_; }
  void setCurrentPageIndex(int index);
  void scrollToPage(int index);
  void scrollToPage(int index, float seconds);
  bool isScrolling() const { return animating_; }
  float getScrollOffset() const { return offset_; }

  Node* getChildByName(const std::string& name) const override;

 protected:
  PageView() = default;
  float pageLeft(int index) const;
  void setOffset(float offset);
  void handleDrag(TouchEventType type, Widget* sender, Touch* touch) override;
  void layoutPages();
  std::vector<Widget*> pages_;  // retained
  int current_ = -1;
  float offset_ = 0;
  bool animating_ = false;
  float animFrom_ = 0, animTo_ = 0, animTime_ = 0, animElapsed_ = 0;
  bool dragging_ = false;
};

}  // namespace engine::ui
