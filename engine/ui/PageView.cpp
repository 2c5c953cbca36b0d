/*
 * Shows one page at a time by moving the inner node to minus the x of that page's left edge.
 * current_ names the chosen page and offset_ tells where the view stands; the two disagree during
 * a slide or a drag. scrollToPage starts a scheduled call-back that feeds setOffset until the page
 * is reached. A drag stops that slide, moves the offset itself, and on release picks a page and
 * hands it back to scrollToPage.
 */
#include "engine/ui/PageView.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {
namespace {
const char* const kScrollKey = "PageView.scroll";
}

PageView* PageView::create() {
  auto* p = new PageView();
  p->init();
  p->autorelease();
  return p;
}


PageView::~PageView() {
  // Gives back the reference taken in insertPage.
  for (Widget* w : pages_) w->release();
}

void PageView::addPage(Widget* page) { insertPage(page, static_cast<int>(pages_.size())); }

void PageView::insertPage(Widget* page, int index) {
  if (!page || getIndex(page) >= 0) return;
  index = std::clamp(index, 0, static_cast<int>(pages_.size()));
  page->retain();
  pages_.insert(pages_.begin() + index, page);
  inner_->addChild(page);
  // Puts every page back into its slot, so callers that move pages themselves must do so after the
  // last insertion.
  layoutPages();
  if (current_ < 0) current_ = 0;
  setOffset(pageLeft(current_));
}

void PageView::layoutPages() {
  float w = getContentSize().width;
  for (size_t i = 0; i < pages_.size(); ++i) {
    Widget* p = pages_[i];
    const Size& s = p->getContentSize();
    const Vec2& a = p->getAnchorPoint();
    // With a view 800 wide, page 2 of the same width, anchor 0.5 and scale 1 goes to x = 1600 +
    // 400 = 2000, from which pageLeft gets 1600 again.
    p->setPosition(static_cast<float>(i) * w + a.x * s.width * p->getScaleX(), a.y * s.height * p->getScaleY());
  }
}

void PageView::removePage(Widget* page) { removePageAtIndex(getIndex(page)); }

void PageView::removePageAtIndex(int index) {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return;
  Widget* p = pages_[static_cast<size_t>(index)];
  pages_.erase(pages_.begin() + index);
  p->removeFromParentAndCleanup(true);
  p->release();
  if (pages_.empty()) {
    current_ = -1;
    setOffset(0);
  } else {
    // Removing the last of three pages while it is shown turns index 2 into 1.
    current_ = std::min(current_, static_cast<int>(pages_.size()) - 1);
    setOffset(pageLeft(current_));
  }
}

void PageView::removeAllPages() {
  std::vector<Widget*> old;
  old.swap(pages_);
  for (Widget* p : old) {
    p->removeFromParentAndCleanup(true);
    p->release();
  }
  current_ = -1;
  animating_ = false;
  // A slide left running would go on moving the offset towards a page that is gone.
  unschedule(kScrollKey);
  setOffset(0);
}

Widget* PageView::getItem(int index) const {
  if (index < 0 || index >= static_cast<int>(pages_.size())) return nullptr;
  return pages_[static_cast<size_t>(index)];
}

int PageView::getIndex(const Widget* page) const {
  auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

float PageView::pageLeft(int index) const {
  Widget* p = getItem(index);
  if (!p) return 0;
  // Worked out from the page's actual position, not index times width, because callers may have
  // moved it.
  return p->getPositionX() - p->getAnchorPoint().x * p->getContentSize().width * p->getScaleX();
}

void PageView::setOffset(float offset) {
  offset_ = offset;
  inner_->setPosition(-offset_, 0);
}

void PageView::setCurrentPageIndex(int index) {
  if (!getItem(index)) return;
  current_ = index;
  animating_ = false;
  unschedule(kScrollKey);
  setOffset(pageLeft(index));
}

void PageView::scrollToPage(int index) { scrollToPage(index, kScrollSeconds); }

void PageView::scrollToPage(int index, float seconds) {
  if (!getItem(index)) return;
  current_ = index;
  if (seconds <= 0) {
    setCurrentPageIndex(index);
    return;
  }
  // Starts from where the view stands now, so a call in the middle of a slide or after a drag
  // causes no jump.
  animFrom_ = offset_;
  animTo_ = pageLeft(index);
  animTime_ = seconds;
  animElapsed_ = 0;
  animating_ = true;
  schedule(
      [this](float dt) {
        animElapsed_ += dt;
        // The same 1 us tolerance as actions, so 18 frames of 1/60 s end a 0.3 s scroll.
        if (animElapsed_ + 1e-6f >= animTime_) {
          animating_ = false;
          setOffset(animTo_);
          unschedule(kScrollKey);
          return;
        }
        float t = animElapsed_ / animTime_;
        // Fast at first, then slowing: at half the time eased is 0.75, so a slide from 0 to 800 is
        // at 600.
        float eased = 1 - (1 - t) * (1 - t);
        setOffset(animFrom_ + (animTo_ - animFrom_) * eased);
      },
      0, kScrollKey);
}

Node* PageView::getChildByName(const std::string& name) const { return childByName(pages_, name); }

void PageView::handleDrag(TouchEventType type, Widget* sender, Touch* touch) {
  switch (type) {
    case TouchEventType::BEGAN:
      dragging_ = false;
      break;
    case TouchEventType::MOVED:
      if (!dragging_ && touch->getLocation().distance(touch->getStartLocation()) > kScrollThreshold) {
        dragging_ = true;
        animating_ = false;
        // Otherwise the slide would overwrite the offset set by the finger.
        unschedule(kScrollKey);
      }
      if (!dragging_) break;
      if (sender && sender != this) sender->setHighlighted(false);
      // Not clamped, so the first and last pages can be pulled past their edge until release.
      setOffset(offset_ - touch->getDelta().x);
      break;
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED: {
      // A tap that never became a drag leaves a running slide alone.
      if (!dragging_) break;
      dragging_ = false;
      float dx = touch->getLocation().x - touch->getStartLocation().x;
      int target = current_;
      float here = pageLeft(current_);
      float best = 0;
      for (int i = 0; i < static_cast<int>(pages_.size()); ++i) {
        if (i == current_ || !pages_[static_cast<size_t>(i)]->isVisible()) continue;
        float left = pageLeft(i);
        bool ahead = dx < -kSwipeDistance && left > here;
        bool behind = dx > kSwipeDistance && left < here;
        if (!ahead && !behind) continue;
        float dist = std::fabs(left - here);
        // target == current_ means no candidate yet, so the first one is taken whatever best
        // holds. With pages at 0, 800 and 1600, page 0 current and dx = -100, page 1 wins at
        // distance 800; with dx = -40 none qualifies and the view slides back.
        if (target == current_ || dist < best) {
          target = i;
          best = dist;
        }
      }
      // Saved first because scrollToPage changes current_ at once; the event therefore fires as
      // the slide starts, not when it ends.
      int before = current_;
      scrollToPage(target);
      if (target != before) fireEvent(EVENT_PAGE_TURNED);
      break;
    }
  }
}


}  // namespace engine::ui
