// Driver: runs a script (Script.h, docs/driver.md) against a headless DesktopApp in simulated
// time. Prints each step with its simulated time on standard output; the first failed
// expectation (or a step that cannot be done, such as a tap on a missing node) stops the script
// with its line number and what was seen instead.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/Script.h"

namespace engine {
class Node;
}

namespace desktop {

class DesktopApp;

class Driver {
 public:
  explicit Driver(DesktopApp& app);

  // Scripts are small text files: a larger file (or a device such as /dev/zero) is refused.
  static constexpr size_t kMaxScriptBytes = 1 << 20;

  // 0: every expectation held; 1: a failure (printed); 2: the script could not be read (missing,
  // a directory, not a regular file, over the size cap, a read error) or parsed.
  int runFile(const std::string& path);
  // The whole script file, or false with the reason in *error.
  static bool readScript(const std::string& path, std::string* source, std::string* error);
  int runSource(const std::string& source, const std::string& name);
  // The failure report of the last run ("" after a pass).
  const std::string& failure() const { return failure_; }

  // Node lookup of the scripts: the first part is searched anywhere in the running scene
  // (breadth first), the rest by name below it ("rootPageView/MainPage/T_Limit"). A leading '/'
  // starts at the scene itself.
  static engine::Node* findNode(const std::string& path);
  // Where a tap on the node lands: the centre of its rectangle, in design coordinates.
  static bool nodeCentre(engine::Node* node, float* x, float* y);

 private:
  bool execute(const Command& c);
  bool vehicleCommand(const Command& c);
  // True when the expectation holds now; otherwise *seen says what was there instead.
  bool check(const Command& c, std::string* seen);
  bool fail(const Command& c, const std::string& message);
  void frames(long n);
  void say(const Command& c, const std::string& what);

  DesktopApp& app_;
  std::vector<std::string> vehicleNames_;
  std::string failure_;
};

}  // namespace desktop
