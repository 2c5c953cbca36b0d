// Scene: the root of what is shown; Director::runWithScene makes one running. Its content size is
// the design surface (640 x 1136).
#pragma once

#include "engine/Node.h"

namespace engine {

class Scene : public Node {
 public:
  static Scene* create();
  bool init() override;

 protected:
  Scene() = default;
};

}  // namespace engine
