// HelloWorld: the start layer. Shows the start logo, loads the text tables, and on its first frame
// brings up the link and the UI controller and hands the screen over to them. Without a link it
// shows the red error box and ends the app 21 s later.
#pragma once

#include "engine/Layer.h"

namespace engine {
class Scene;
class Sprite;
class DrawNode;
}  // namespace engine

class HelloWorld : public engine::Layer {
 public:
  // A plain scene holding one HelloWorld layer: the first scene of the app.
  static engine::Scene* createScene();
  static HelloWorld* create();

  bool init() override;
  // The first frame step: runs exactly once, then cancels itself.
  void update(float dt) override;

  void LoadGameString();
  void ExitApp();

  engine::Sprite* startLogo() const { return _startLogo; }
  engine::DrawNode* errorBox() const { return _errorBox; }
  int firstStepRuns() const { return _firstStepRuns; }

 private:
  void ShowLinkError();

  engine::Sprite* _startLogo = nullptr;
  engine::DrawNode* _errorBox = nullptr;  // only on the error path
  int _firstStepRuns = 0;
};
