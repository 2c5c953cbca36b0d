// ImageView (engine::ui): a widget showing one image; its content size follows the image unless
// ignoreContentAdaptWithSize(false).
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

class ImageView : public Widget {
 public:
  static ImageView* create();
  static ImageView* create(const std::string& imageName);
  bool init() override;
  void loadTexture(const std::string& imageName);
  const std::string& getTextureName() const { return image_; }
  bool drawsInsideBox() const override { return true; }

 protected:
  ImageView() = default;
  std::string image_;
};

}  // namespace engine::ui
