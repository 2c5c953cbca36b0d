// Options: the command line of `ridedeck`. usageText() documents every option; keep both in step.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace desktop {

// One register value a virtual vehicle starts with: board "main" (default), "ble", "battery",
// "gokart" or "follow".
struct RegisterValue {
  std::string board = "main";
  int address = 0;
  int value = 0;
};

struct VehicleOption {
  std::string name;
  std::vector<RegisterValue> registers;
};

struct Options {
  std::vector<VehicleOption> vehicles;
  std::string lang;  // "", "en" or "zh"
  std::string dataDir;
  std::string updateServer;
  bool headless = false;
  double runFor = -1;  // simulated seconds; < 0: not given
  std::string script;
  std::string screensDir;
  bool radioThread = false;  // replies on a radio thread in pieces, instead of at frame boundaries
  int width = 540, height = 960;  // window, or headless frame size
  bool help = false;
};

struct ParseResult {
  Options options;
  std::string error;  // empty: parsed
  bool ok() const { return error.empty(); }
};

// args excludes the program name.
ParseResult parseOptions(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

}  // namespace desktop
