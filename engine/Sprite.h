// Sprite: an image node. The engine keeps only the image name; its content size comes from the
// PNG header found through FileUtils (0 x 0 when the file is missing, unless a size is given).
#pragma once

#include <string>

#include "engine/Node.h"

namespace engine {

class Sprite : public Node {
 public:
  static Sprite* create();
  // A missing image still gives a sprite (drawn as a placeholder by the renderer), 0 x 0.
  static Sprite* create(const std::string& imageName);
  bool init() override;

  // Loads the image name; the content size follows the image when it is found.
  void setTexture(const std::string& imageName);
  // The image name with a content size of the caller's: the image's header is not read now (a
  // scene names dozens of sized sprites), only when hasImageSize() is first asked.
  void setTexture(const std::string& imageName, const Size& size);
  const std::string& getTextureName() const { return imageName_; }
  // Whether the image file was found (and its size read).
  bool hasImageSize() const;
  bool drawsInsideBox() const override { return true; }

  void setFlippedX(bool f) { setDrawn(flippedX_, f); }
  bool isFlippedX() const { return flippedX_; }
  void setFlippedY(bool f) { setDrawn(flippedY_, f); }
  bool isFlippedY() const { return flippedY_; }

 protected:
  Sprite();
  std::string imageName_;
  // Worked out on the first hasImageSize() after setTexture(name, size).
  mutable bool hasImageSize_ = false;
  mutable bool imageLookedAt_ = true;
  bool flippedX_ = false, flippedY_ = false;
};

}  // namespace engine
