// MainQueue: hands work from other threads (HTTP completions, tilt values from the host) to the
// frame thread. The director drains it once per frame, before the scheduler runs.
#pragma once

#include <functional>

namespace engine {

class MainQueue {
 public:
  // Any thread. The task runs later on the frame thread, in posting order.
  static void post(std::function<void()> task);
  // Frame thread. Runs every task posted before the call; tasks posted meanwhile wait a frame.
  static void drain();
  // Frame thread, tests: drops what is queued.
  static void clear();
};

}  // namespace engine
