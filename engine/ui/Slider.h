// Slider (engine::ui): an integer percent 0..maxPercent along a horizontal track.
//
// Touch: began and every move set the percent from the finger's x along the track (nearest whole
// step, clamped), fire the event call-back with code 0 (percent changed), then the touch call-back
// with the phase. Ending: ENDED when lifted inside the slider, CANCELED elsewhere (Widget rules).
// setPercent does not fire the event.
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

class Slider : public Widget {
 public:
  static constexpr int EVENT_PERCENT_CHANGED = 0;

  static Slider* create();
  bool init() override;

  void loadBarTexture(const std::string& name);
  void loadProgressBarTexture(const std::string& name) { setDrawn(progress_, name); }
  void loadSlidBallTextures(const std::string& normal) { setDrawn(ball_, normal); }
  const std::string& getBarTextureName() const { return bar_; }
  const std::string& getProgressBarTextureName() const { return progress_; }
  const std::string& getBallTextureName() const { return ball_; }

  void setPercent(int percent);
  int getPercent() const { return percent_; }
  // At least 1; the percent is clamped into the new range.
  void setMaxPercent(int max);
  int getMaxPercent() const { return maxPercent_; }
  // Knob centre in the slider's own space.
  Vec2 getBallPosition() const;
  // The percent a finger at `worldPoint` selects.
  int percentAt(const Vec2& worldPoint) const;

  bool hitTest(const Vec2& worldPoint) const override;
  bool onTouchBegan(Touch* touch, Event* event) override;
  void onTouchMoved(Touch* touch, Event* event) override;

 protected:
  Slider() = default;
  std::string bar_, progress_, ball_;
  int percent_ = 0;
  int maxPercent_ = 100;
};

}  // namespace engine::ui
