// MissingContent: what the app shows when its content (scene and text files) is not where the
// start-up looks, as after an asset copy that failed on the phone. Everything on the screen is
// drawn from code, since no image or text file can be relied on: a warning sign and a message in
// the rider's language, in the system font. The app stays up (frames go on) until the rider
// leaves it with the back key.
#pragma once

#include <string>
#include <vector>

#include "engine/Layer.h"

namespace engine {
class Label;
class Scene;
}  // namespace engine

// The content files the start-up needs for the current language, in the order they are checked.
std::vector<std::string> RequiredContentFiles();

// The first required file that the search paths do not find; "" when all are there.
std::string FirstMissingContentFile();

// The search paths as folders a person can look into (relative ones against the working
// directory, "res" against the resource root), joined by ", ".
std::string ContentFoldersLookedIn();

class MissingContentLayer : public engine::Layer {
 public:
  // A plain scene holding one MissingContentLayer.
  static engine::Scene* createScene(bool chinese);
  static MissingContentLayer* create(bool chinese);

  engine::Label* title() const { return _title; }
  engine::Label* message() const { return _message; }

 private:
  explicit MissingContentLayer(bool chinese) : _chinese(chinese) {}
  bool init() override;

  bool _chinese;
  engine::Label* _title = nullptr;
  engine::Label* _message = nullptr;
};
