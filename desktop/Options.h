// Options: the command line of `ridedeck`. One table (optionTable()) names every option with its
// argument and help; usageText() prints it, and a test checks that the README shows that text.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace desktop {

// The register boards of a virtual vehicle that options and scripts name; "main" is the default.
inline constexpr const char* kBoardNames[] = {"main", "ble", "battery", "gokart", "follow"};
inline bool isBoardName(const std::string& name) {
  for (const char* b : kBoardNames) {
    if (name == b) return true;
  }
  return false;
}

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
  std::string radio;         // "", "virtual" or "bluez" (desktop/RadioChoice.h)
  std::string bleAdapter;    // BlueZ: the adapter ("hci1"); "" = store key, else the first powered
  std::string bleService, bleNotify, bleWrite;  // BlueZ: the serial service's UUIDs; "" = store keys, else found
  bool bleAcquireNotify = false;                // BlueZ: AcquireNotify instead of StartNotify
  int width = 540, height = 960;  // window, or headless frame size
  std::string logLevel;           // "" = RIDEDECK_LOG, else info
  std::string route;              // "" none, "loop", or a GPX file the vehicles follow
  bool help = false;
  bool version = false;
};

// Longest simulated run a command line or a script may ask for.
constexpr double kMaxRunSeconds = 24 * 3600;

// One row of the option table: the spelling, its argument ("" for a flag) and its help, whose
// lines are joined by '\n'.
struct OptionInfo {
  const char* name;
  const char* argument;
  const char* help;
};
const std::vector<OptionInfo>& optionTable();

struct ParseResult {
  Options options;
  std::string error;  // empty: parsed
  bool ok() const { return error.empty(); }
};

// args excludes the program name.
ParseResult parseOptions(const std::vector<std::string>& args);
std::string usageText(const std::string& program);

// The writable directory of a run: created when missing, then proved writable by writing a file
// in it. "" when it can be used, else why not ("can't create it: Permission denied").
std::string checkDataDirectory(const std::string& dir);

}  // namespace desktop
