// Instant actions: call-backs, show, hide, remove.
#include "engine/Action.h"

#include "engine/ActionDetail.h"
#include "engine/Node.h"

namespace engine {

using namespace actiondetail;

// ---------- call-backs ----------
CallFunc* CallFunc::create(std::function<void()> fn) {
  auto* c = new CallFunc();
  c->fn_ = std::move(fn);
  return autoreleased(c);
}
// An empty std::function would throw std::bad_function_call when invoked, so a missing call-back
// makes this a no-op.
void CallFunc::execute() {
  if (fn_) fn_();
}
// Copies the std::function: state captured by value is duplicated as it stands now, while captured
// pointers still refer to the same objects.
CallFunc* CallFunc::clone() const { return CallFunc::create(fn_); }

CallFuncN* CallFuncN::create(std::function<void(Node*)> fn) {
  auto* c = new CallFuncN();
  c->fn_ = std::move(fn);
  return autoreleased(c);
}
void CallFuncN::execute() {
  // Unlike CallFunc, hands over the node the action runs on, so one function can serve several
  // targets.
  if (fn_) fn_(target_);
}
CallFuncN* CallFuncN::clone() const { return CallFuncN::create(fn_); }

// ---------- visibility and removal ----------
Show* Show::create() { return autoreleased(new Show()); }
// target_ is used unchecked here, in Hide and in RemoveSelf, so it must be set before execute().
void Show::execute() { target_->setVisible(true); }
Show* Show::clone() const { return Show::create(); }

Hide* Hide::create() { return autoreleased(new Hide()); }
void Hide::execute() { target_->setVisible(false); }
Hide* Hide::clone() const { return Hide::create(); }

RemoveSelf* RemoveSelf::create() { return autoreleased(new RemoveSelf()); }
void RemoveSelf::execute() { target_->removeFromParentAndCleanup(true); }
RemoveSelf* RemoveSelf::clone() const { return RemoveSelf::create(); }

}  // namespace engine
