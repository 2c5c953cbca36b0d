// Timed command sequences run on the link node, so that they follow the link's life and not the
// page's. Without a link (a test without one) they run on the fallback node.
#pragma once

#include "engine/Action.h"
#include "engine/Node.h"
#include "link/Bluetooth.h"

inline void runOnLinkNode(engine::Action* action, engine::Node* fallback) {
  if (Bluetooth* link = Bluetooth::existingInstance()) {
    link->runAction(action);
  } else if (fallback) {
    fallback->runAction(action);
  }
}
