// Script: the driver's line-oriented script language (docs/driver.md), parsed into commands.
// Parsing checks every line (verb, argument count, number formats) before anything runs, so a
// bad script fails with its line number and nothing half done. No dependencies: fuzzable.
#pragma once

#include <string>
#include <vector>

namespace desktop {

enum class Verb {
  AddVehicle,  // add-vehicle NAME [REG=VALUE ...]        (before start)
  Lang,        // lang en|zh                              (before start)
  Start,       // start
  Wait,        // wait SECONDS
  Frames,      // frames N
  Tap,         // tap X Y
  TapNode,     // tap-node PATH
  Press,       // press X Y
  Move,        // move X Y
  Release,     // release X Y
  Drag,        // drag X1 Y1 X2 Y2 [SECONDS]
  DragNode,    // drag-node PATH DX DY [SECONDS]
  Key,         // key back|0..9|enter|menu|A..Z
  Tilt,        // tilt X Y
  Vehicle,     // vehicle N ACTION [ARGS]
  Screenshot,  // screenshot NAME.png
  Print,       // print "TEXT"
  Expect,      // expect KIND ARGS [within SECONDS]
  Route,       // route FILE|loop: the linked vehicle rides it, the app records its position
};

// What `vehicle N ...` does.
enum class VehicleAction { Set, Fault, ClearFault, Warning, ClearWarning, Drop, Restore, Speed, BlackBox };

// What `expect ...` checks.
enum class ExpectKind { Text, Visible, Position, Page, Register, Sent, Log, Ended };

struct Command {
  int line = 0;
  Verb verb = Verb::Wait;
  std::vector<double> numbers;  // coordinates, seconds, counts, register values
  std::string path;             // node path, file name, key name, vehicle name or index
  std::string text;             // quoted text; for add-vehicle the register list
  std::vector<std::string> words;  // add-vehicle register arguments
  VehicleAction action = VehicleAction::Set;
  ExpectKind expect = ExpectKind::Text;
  bool flag = false;           // expect visible/ended: the value expected
  std::vector<int> bytes;      // expect sent: bytes, -1 = any byte ("..")
  bool prefix = false;         // expect sent: the frame only starts with these bytes
  double within = 0;           // expect: keep running frames up to this long for it to hold
  std::string board = "main";  // vehicle set: the register bank
};

struct ParsedScript {
  std::vector<Command> commands;
  int errorLine = 0;  // 0: no error
  std::string error;
  bool ok() const { return error.empty(); }
};

ParsedScript parseScript(const std::string& source);

// Splits a line into words; "double quoted" words keep their blanks (\" and \\ escape). False
// on an unterminated quote.
bool splitWords(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted);

}  // namespace desktop
