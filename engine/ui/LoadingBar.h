// LoadingBar (engine::ui): an image filled to a percent 0..100 from the left or from the right.
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

class LoadingBar : public Widget {
 public:
  enum class Direction { LEFT, RIGHT };

  static LoadingBar* create();
  static LoadingBar* create(const std::string& imageName, float percent = 0);
  bool init() override;
  void loadTexture(const std::string& imageName);
  const std::string& getTextureName() const { return image_; }
  // Clamped to 0..100.
  void setPercent(float percent);
  float getPercent() const { return percent_; }
  void setDirection(Direction d) { setDrawn(direction_, d); }
  Direction getDirection() const { return direction_; }

 protected:
  LoadingBar() = default;
  std::string image_;
  float percent_ = 0;
  Direction direction_ = Direction::LEFT;
};

}  // namespace engine::ui
