// Button (engine::ui): normal / pressed / disabled image names and a title. The renderer shows
// getDisplayedTextureName(): disabled image when disabled, pressed image while held (highlighted),
// else the normal one (an empty name falls back to the normal image).
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

class Button : public Widget {
 public:
  static Button* create();
  static Button* create(const std::string& normal, const std::string& pressed = "",
                        const std::string& disabled = "");
  bool init() override;

  void loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled);
  void loadTextureNormal(const std::string& name);
  void loadTexturePressed(const std::string& name) { setDrawn(pressed_, name); }
  void loadTextureDisabled(const std::string& name) { setDrawn(disabled_, name); }
  const std::string& getNormalTextureName() const { return normal_; }
  const std::string& getPressedTextureName() const { return pressed_; }
  const std::string& getDisabledTextureName() const { return disabled_; }
  const std::string& getDisplayedTextureName() const;

  void setTitleText(const std::string& t) { setDrawn(title_, t); }
  const std::string& getTitleText() const { return title_; }
  void setTitleFontName(const std::string& f) { setDrawn(titleFont_, f); }
  const std::string& getTitleFontName() const { return titleFont_; }
  void setTitleFontSize(float s) { setDrawn(titleSize_, s); }
  float getTitleFontSize() const { return titleSize_; }
  void setTitleColor(const Color3B& c) { setDrawn(titleColor_, c); }
  const Color3B& getTitleColor() const { return titleColor_; }

 protected:
  Button() = default;
  std::string normal_, pressed_, disabled_;
  std::string title_, titleFont_;
  float titleSize_ = 20;
  Color3B titleColor_;
};

}  // namespace engine::ui
