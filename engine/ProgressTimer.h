// ProgressTimer: shows part of a sprite, as a pie (RADIAL, clockwise from 12 o'clock, turned with
// the node's rotation) or a bar (BAR, growing from the midpoint along the change rate). Percent 0..100.
#pragma once

#include "engine/Node.h"
#include "engine/Sprite.h"

namespace engine {

class ProgressTimer : public Node {
 public:
  enum class Type { RADIAL, BAR };

  static ProgressTimer* create(Sprite* sprite);
  ~ProgressTimer() override;

  void setType(Type t) { setDrawn(type_, t); }
  Type getType() const { return type_; }
  // Clamped to 0..100.
  void setPercentage(float p);
  float getPercentage() const { return percentage_; }
  // The sprite is drawn through the timer and is not in the scene itself: its own setters count
  // no change of the frame (engine/Redraw.h); give the timer a new sprite instead.
  Sprite* getSprite() const { return sprite_; }
  void setSprite(Sprite* sprite);
  void setReverseDirection(bool r) { setDrawn(reverse_, r); }
  bool isReverseDirection() const { return reverse_; }
  // Radial: the centre; bar: where the bar starts (0..1 in the sprite).
  void setMidpoint(const Vec2& m) { setDrawn(midpoint_, m); }
  const Vec2& getMidpoint() const { return midpoint_; }
  // Bar only: (1, 0) grows horizontally, (0, 1) vertically.
  void setBarChangeRate(const Vec2& r) { setDrawn(barChangeRate_, r); }
  const Vec2& getBarChangeRate() const { return barChangeRate_; }

 protected:
  ProgressTimer() = default;

 private:
  Sprite* sprite_ = nullptr;  // retained, not a child
  Type type_ = Type::RADIAL;
  float percentage_ = 0;
  bool reverse_ = false;
  Vec2 midpoint_{0.5f, 0.5f};
  Vec2 barChangeRate_{1, 1};
};

}  // namespace engine
