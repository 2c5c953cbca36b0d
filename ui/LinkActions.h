// Timed command sequences run on the link node, so that they follow the link's life and not the
// page's. Until the link is a scene node they run on the fallback node instead.
#pragma once

#include <type_traits>

#include "engine/Action.h"
#include "engine/Node.h"
#include "link/Bluetooth.h"

template <typename Link = Bluetooth>
void runOnLinkNode(engine::Action* action, engine::Node* fallback) {
  Link* link = Bluetooth::existingInstance();
  if constexpr (std::is_base_of_v<engine::Node, Link>) {
    if (link) {
      link->runAction(action);
      return;
    }
  }
  if (fallback) fallback->runAction(action);
}
