// Layout (engine::ui): a panel with an optional background colour or image and a clipping flag.
// With clipping on, the renderer cuts children to the panel and touches outside it miss them.
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

class Layout : public Widget {
 public:
  enum class BackGroundColorType { NONE, SOLID };

  static Layout* create();
  bool init() override;

  void setBackGroundColorType(BackGroundColorType t) { bgType_ = t; }
  BackGroundColorType getBackGroundColorType() const { return bgType_; }
  // Also switches the colour type to SOLID.
  void setBackGroundColor(const Color3B& c);
  const Color3B& getBackGroundColor() const { return bgColor_; }
  void setBackGroundColorOpacity(uint8_t o) { bgOpacity_ = o; }
  uint8_t getBackGroundColorOpacity() const { return bgOpacity_; }
  void setBackGroundImage(const std::string& name) { bgImage_ = name; }
  const std::string& getBackGroundImage() const { return bgImage_; }
  void setClippingEnabled(bool on) { clipping_ = on; }
  bool isClippingEnabled() const { return clipping_; }

 protected:
  Layout() = default;
  BackGroundColorType bgType_ = BackGroundColorType::NONE;
  Color3B bgColor_;
  uint8_t bgOpacity_ = 255;
  std::string bgImage_;
  bool clipping_ = false;
};

}  // namespace engine::ui
