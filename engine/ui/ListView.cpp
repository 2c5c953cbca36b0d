/*
 * Keeps a retained vector of items in step with the children of one inner node, places them in a
 * column or row, and scrolls by moving that node alone. Insertions, removals and setting changes
 * lead to doLayout, which drops items that have left the inner node, positions the rest, records
 * contentLength_ and ends in setScrollOffset, where the offset is clamped against that length. An
 * insertion on top of a long vertical list can take the shorter path through placeOnTop. Drags
 * come in through handleDrag and go straight to setScrollOffset.
 */
#include "engine/ui/ListView.h"

#include <algorithm>
#include <cmath>

namespace engine::ui {
namespace {
// The absolute scale lets a mirrored item still take up room: a width of 100 at scale -0.5 gives
// 50.
Size extentOf(const Node* n) {
  const Size& s = n->getContentSize();
  return Size(s.width * std::fabs(n->getScaleX()), s.height * std::fabs(n->getScaleY()));
}
}  // namespace

ListView* ListView::create() {
  auto* l = new ListView();
  l->init();
  l->autorelease();
  return l;
}


ListView::~ListView() {
  for (Widget* w : items_) w->release();
}

void ListView::setDirection(Direction d) {
  direction_ = d;
  // An offset along the old axis means nothing on the new one, and doLayout applies offset_ again,
  // so it is reset first.
  offset_ = 0;
  doLayout();
}

void ListView::pushBackCustomItem(Widget* item) { insertCustomItem(item, static_cast<int>(items_.size())); }

void ListView::insertCustomItem(Widget* item, int index) {
  if (!item) return;
  // Runs before the duplicate check and the clamp, so an item taken out with removeFromParent can
  // be inserted again and index counts only the items left.
  const bool dropped = dropDetachedItems();
  // Every item left is a child of the inner container, so anything else is not an item yet.
  if (item->getParent() == inner_ && getIndex(item) >= 0) return;
  index = std::clamp(index, 0, static_cast<int>(items_.size()));
  // The list's own reference keeps a detached item valid until dropDetachedItems has looked at its
  // parent.
  item->retain();
  items_.insert(items_.begin() + index, item);
  inner_->addChild(item);
  // Taking a child of the inner container that was no item counts as a removal, but no item left.
  removalsSeen_ = inner_->getChildRemovalCount();
  // After a drop the remaining items have a gap to close, which only the full layout does.
  if (index == 0 && !dropped && placeOnTop(item)) return;
  doLayout();
}

bool ListView::placeOnTop(Widget* item) {
  const Size view = getContentSize();
  // A list shorter than its view was lifted by doLayout, so its items do not start at 0 and the
  // new one cannot simply go above contentLength_.
  if (direction_ != Direction::VERTICAL || items_.size() < 2 || contentLength_ < view.height) return false;
  // The same steps doLayout takes for the first item, continued from the old top.
  const Size e = extentOf(item);
  const Vec2& a = item->getAnchorPoint();
  // With content 400, margin 10 and an item 50 tall, the item spans 410 to 460, and 460 becomes
  // the new length.
  const float bottom = contentLength_ + margin_;
  item->setPosition((view.width - e.width) / 2 + a.x * e.width, bottom + a.y * e.height);
  contentLength_ = bottom + e.height;
  inner_->setContentSize(Size(view.width, contentLength_));
  // The offset counts from the top, so the inner node has to move down by the added length even
  // when offset_ stays the same.
  setScrollOffset(offset_);
  return true;
}

void ListView::removeItem(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) return;
  Widget* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  item->removeFromParentAndCleanup(true);
  item->release();
  doLayout();
}

// On an empty list this passes -1, which removeItem ignores.
void ListView::removeLastItem() { removeItem(static_cast<int>(items_.size()) - 1); }

void ListView::removeAllItems() {
  std::vector<Widget*> old;
  old.swap(items_);
  for (Widget* w : old) {
    w->removeFromParentAndCleanup(true);
    w->release();
  }
  offset_ = 0;
  doLayout();
}

Widget* ListView::getItem(int index) const {
  if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(index)];
}

int ListView::getIndex(const Widget* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void ListView::setItemsMargin(float m) {
  margin_ = m;
  doLayout();
}

bool ListView::dropDetachedItems() {
  // An item removed through removeFromParent is no longer an item. Items leave only through the
  // inner container's removals, so while it has had none there is nothing to look for.
  if (!inner_ || inner_->getChildRemovalCount() == removalsSeen_) return false;
  removalsSeen_ = inner_->getChildRemovalCount();
  // Gathered before the erase, since items_ loses the pointers there, and released after it, since
  // the predicate still calls getParent on them.
  std::vector<Widget*> detached;
  for (Widget* w : items_)
    if (w->getParent() != inner_) detached.push_back(w);
  if (detached.empty()) return false;
  std::erase_if(items_, [this](Widget* w) { return w->getParent() != inner_; });
  for (Widget* w : detached) w->release();
  return true;
}

float ListView::getMaxScrollOffset() const {
  const Size& view = getContentSize();
  float viewLength = direction_ == Direction::VERTICAL ? view.height : view.width;
  return std::max(0.0f, contentLength_ - viewLength);
}

void ListView::setScrollOffset(float offset) {
  offset_ = std::clamp(offset, 0.0f, getMaxScrollOffset());
  const Size& view = getContentSize();
  if (direction_ == Direction::VERTICAL) {
    float innerHeight = std::max(view.height, contentLength_);
    // With a view of 300 and content of 460, offset 0 gives y = -160 (tops meet) and the maximum
    // offset 160 gives y = 0 (bottoms meet).
    inner_->setPosition(0, view.height - innerHeight + offset_);
  } else {
    inner_->setPosition(-offset_, 0);
  }
}

void ListView::setContentSize(const Size& s) {
  Layout::setContentSize(s);
  // The base call comes first because doLayout reads the size back.
  if (inner_) doLayout();
}

void ListView::doLayout() {
  if (!inner_) return;
  dropDetachedItems();
  const Size view = getContentSize();
  if (direction_ == Direction::VERTICAL) {
    // Placed from the bottom up, so that an item added on top moves none of the others
    // (placeOnTop); a list shorter than its view is then moved up to its top.
    float bottom = 0;
    for (size_t i = items_.size(); i > 0; --i) {
      Widget* w = items_[i - 1];
      // The margin goes between items only: three items 50 tall with margin 10 start at 120, 60
      // and 0, for a length of 170.
      if (i < items_.size()) bottom += margin_;
      Size e = extentOf(w);
      const Vec2& a = w->getAnchorPoint();
      w->setPosition((view.width - e.width) / 2 + a.x * e.width, bottom + a.y * e.height);
      bottom += e.height;
    }
    contentLength_ = bottom;
    const float innerHeight = std::max(view.height, bottom);
    inner_->setContentSize(Size(view.width, innerHeight));
    // In a view of 300, content of 170 is lifted by 130 so that the first item touches the top
    // edge.
    if (innerHeight > bottom)
      for (Widget* w : items_) w->setPosition(w->getPosition().x, w->getPosition().y + (innerHeight - bottom));
  } else {
    float length = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      Size e = extentOf(items_[i]);
      length += e.width;
      if (i + 1 < items_.size()) length += margin_;
    }
    contentLength_ = length;
    float innerWidth = std::max(view.width, length);
    inner_->setContentSize(Size(innerWidth, view.height));
    float left = 0;
    for (Widget* w : items_) {
      Size e = extentOf(w);
      const Vec2& a = w->getAnchorPoint();
      w->setPosition(left + a.x * e.width, (view.height - e.height) / 2 + a.y * e.height);
      // This adds a margin after the last item too, which is why the length was summed separately
      // above.
      left += e.width + margin_;
    }
  }
  // The content may have shrunk, so the old offset is clamped again.
  setScrollOffset(offset_);
}

Node* ListView::getChildByName(const std::string& name) const { return childByName(items_, name); }

void ListView::handleDrag(TouchEventType type, Widget* sender, Touch* touch) {
  switch (type) {
    case TouchEventType::BEGAN:
      scrolling_ = false;
      break;
    case TouchEventType::MOVED: {
      // Once past the threshold, scrolling_ stays set until the touch ends, even if the finger
      // comes back to its start.
      if (!scrolling_ && touch->getLocation().distance(touch->getStartLocation()) > kScrollThreshold) {
        scrolling_ = true;
        if (sender && sender != this) sender->setHighlighted(false);
      }
      if (!scrolling_) break;
      if (sender && sender != this) sender->setHighlighted(false);
      Vec2 d = touch->getDelta();
      // The signs differ because y grows upwards: a finger moving up or left raises the offset.
      setScrollOffset(direction_ == Direction::VERTICAL ? offset_ + d.y : offset_ - d.x);
      break;
    }
    default:
      scrolling_ = false;
      break;
  }
}


}  // namespace engine::ui
