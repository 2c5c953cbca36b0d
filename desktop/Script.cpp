/*
 * Turns the text of a test script into a list of commands that are checked before anything runs.
 * parseScript cuts the source into lines, splitWords cuts a line into words and notes which were
 * quoted, and a LineParser made for that line matches the first word to a verb, checks the
 * arguments and fills one Command. Errors travel as a false return with the message left in the
 * parser, and parseScript adds the line number. Parsing stops at the first bad line and drops the
 * commands read so far, so a caller gets a whole script or none.
 */
#include "desktop/Script.h"

#include "desktop/Options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace desktop {

namespace {

constexpr double kDefaultDragSeconds = 0.3;
constexpr double kDefaultPositionTolerance = 0.5;
// Bounds the register of "expect register", which is one flat number. The register of "vehicle N
// set" is held to 0..511 instead, with the board named apart from it.
constexpr int kMaxRegister = 5631;  // the link's register map
constexpr double kMaxSeconds = 24 * 3600;          // as --run-for
constexpr long kMaxFrames = 24L * 3600 * 60;       // 24 h of frames
constexpr double kMaxCoordinate = 100000;          // far beyond the 640 x 1136 design surface
constexpr double kMaxTolerance = 100000;

// Reads a whole word as a finite number and leaves *out untouched on failure. Decimal, exponent
// and 0x forms pass: "1e3" gives 1000 and "-0x10" gives -16.
bool toNumber(const std::string& s, double* out) {
  if (s.empty()) return false;
  const char* begin = s.c_str();
  char* end = nullptr;
  double v;
  const bool hex = s.size() > 2 && (s.rfind("0x", 0) == 0 || s.rfind("-0x", 0) == 0);
  if (hex) {
    // strtoll clamps a value too long for 64 bits instead of failing, so an oversized hex word
    // still comes back as a huge number. The range checks in the callers are what turn it down.
    v = static_cast<double>(std::strtoll(begin, &end, 16));
  } else {
    v = std::strtod(begin, &end);
  }
  // The end pointer must reach the end of the word, which rejects trailing characters such as
  // "5s". strtod also accepts "inf" and "nan", hence the finite test.
  if (end != begin + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The test is on the value, not the spelling, so "5.0" and "0x5" both count as the whole number 5.
// The limits are inclusive.
bool toInt(const std::string& s, long lo, long hi, double* out) {
  double v;
  if (!toNumber(s, &v) || v != std::floor(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool isKeyName(const std::string& k) {
  static const char* named[] = {"back", "enter", "menu", "space", "tab", "left", "right", "up", "down"};
  for (const char* n : named) {
    if (k == n) return true;
  }
  // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
  return k.size() == 1 && std::isalnum(static_cast<unsigned char>(k[0]));
}

// Returns 0..255, or -2 for a bad word. The failure value differs from -1, which parseExpect
// stores for a byte that may be anything. Checking both digits first keeps out forms strtol would
// accept, such as "+5".
int hexByte(const std::string& w) {
  if (w.size() != 2 || !std::isxdigit(static_cast<unsigned char>(w[0])) ||
      !std::isxdigit(static_cast<unsigned char>(w[1]))) {
    return -2;
  }
  return static_cast<int>(std::strtol(w.c_str(), nullptr, 16));
}

// Holds one line while it is parsed. w and quoted run in parallel, one flag per word, and w[0] is
// the verb. The helpers append to c.numbers in the order they are called, so the order of checks
// in a verb's case fixes the meaning of each number. They index w without a bounds check, so the
// word count has to be tested first.
struct LineParser {
  int line;
  std::vector<std::string> w;
  std::vector<bool> quoted;
  Command c;
  std::string error;

  // Returns false so that a caller can record the message and give up in one return statement.
  bool fail(const std::string& e) {
    error = e;
    return false;
  }
  // Counts arguments without the verb, so w must hold at least one word or the subtraction wraps.
  // parseScript skips lines without words before it calls parse.
  bool count(size_t lo, size_t hi, const char* usage) {
    const size_t n = w.size() - 1;
    if (n < lo || n > hi) return fail(std::string("usage: ") + usage);
    return true;
  }
  bool integer(size_t i, long lo, long hi, const char* what) {
    double v;
    if (!toInt(w[i], lo, hi, &v)) {
      return fail(std::string("'") + w[i] + "' is not a whole number in " + std::to_string(lo) + ".." +
                  std::to_string(hi) + " (" + what + ")");
    }
    c.numbers.push_back(v);
    return true;
  }
  bool seconds(size_t i) {
    double v;
    if (!toNumber(w[i], &v) || v < 0 || v > kMaxSeconds) return fail("'" + w[i] + "' is not a duration in seconds");
    c.numbers.push_back(v);
    return true;
  }
  bool boolean(size_t i) {
    // The comma operator makes the return value true whatever was assigned; returning the
    // assignment itself would report "false" as a parse failure.
    if (w[i] == "true") return c.flag = true, true;
    if (w[i] == "false") return c.flag = false, true;
    return fail("'" + w[i] + "' is not true or false");
  }

  // A number in [lo, hi]: a float conversion of anything larger would be infinite.
  bool bounded(size_t i, double lo, double hi, const char* what) {
    double v;
    if (!toNumber(w[i], &v) || v < lo || v > hi) {
      char range[64];
      std::snprintf(range, sizeof range, "%g..%g", lo, hi);
      return fail("'" + w[i] + "' is not a number in " + range + " (" + what + ")");
    }
    c.numbers.push_back(v);
    return true;
  }
  bool points(size_t first, size_t n) {
    for (size_t i = first; i < first + n; ++i) {
      if (!bounded(i, -kMaxCoordinate, kMaxCoordinate, "design coordinate")) return false;
    }
    return true;
  }

  bool parse();
  bool parseVehicle();
  bool parseExpect();
};

bool LineParser::parse() {
  static const std::map<std::string, Verb> verbs = {
      {"add-vehicle", Verb::AddVehicle}, {"lang", Verb::Lang},       {"start", Verb::Start},
      {"wait", Verb::Wait},              {"frames", Verb::Frames},   {"tap", Verb::Tap},
      {"tap-node", Verb::TapNode},       {"press", Verb::Press},     {"move", Verb::Move},
      {"release", Verb::Release},        {"drag", Verb::Drag},       {"drag-node", Verb::DragNode},
      {"key", Verb::Key},                {"tilt", Verb::Tilt},       {"vehicle", Verb::Vehicle},
      {"screenshot", Verb::Screenshot},  {"print", Verb::Print},     {"expect", Verb::Expect},
      {"route", Verb::Route},
  };
  c.line = line;
  auto it = verbs.find(w[0]);
  // A quoted first word is refused even when it spells a verb.
  if (it == verbs.end() || quoted[0]) return fail("unknown command '" + w[0] + "'");
  c.verb = it->second;
  switch (c.verb) {
    case Verb::AddVehicle:
      if (w.size() < 2) return fail("usage: add-vehicle NAME [REG=VALUE ...]");
      c.path = w[1];
      // Just the presence of '=' is checked here; the register and value pass on as text,
      // unparsed.
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i].find('=') == std::string::npos) return fail("'" + w[i] + "' is not REG=VALUE");
        c.words.push_back(w[i]);
      }
      return true;
    case Verb::Lang:
      if (!count(1, 1, "lang en|zh")) return false;
      if (w[1] != "en" && w[1] != "zh") return fail("lang takes en or zh, not '" + w[1] + "'");
      c.path = w[1];
      return true;
    case Verb::Start: return count(0, 0, "start");
    case Verb::Wait: return count(1, 1, "wait SECONDS") && seconds(1);
    case Verb::Frames: return count(1, 1, "frames N") && integer(1, 0, kMaxFrames, "frame count");
    case Verb::Tap: return count(2, 2, "tap X Y") && points(1, 2);
    case Verb::Press: return count(2, 2, "press X Y") && points(1, 2);
    case Verb::Move: return count(2, 2, "move X Y") && points(1, 2);
    case Verb::Release: return count(2, 2, "release X Y") && points(1, 2);
    case Verb::TapNode:
      if (!count(1, 1, "tap-node PATH")) return false;
      c.path = w[1];
      return true;
    case Verb::Route:
      if (!count(1, 1, "route FILE|loop")) return false;
      c.path = w[1];
      return true;
    case Verb::Drag:
      if (!count(4, 5, "drag X1 Y1 X2 Y2 [SECONDS]") || !points(1, 4)) return false;
      // Six words are the verb, four coordinates and a duration. Without the sixth the default is
      // appended, so a parsed drag has five numbers either way.
      if (w.size() == 6) return seconds(5);
      c.numbers.push_back(kDefaultDragSeconds);
      return true;
    case Verb::DragNode:
      // The path is word 1, so the two offsets start at word 2. The numbers end up as DX, DY,
      // seconds.
      if (!count(3, 4, "drag-node PATH DX DY [SECONDS]") || !points(2, 2)) return false;
      c.path = w[1];
      if (w.size() == 5) return seconds(4);
      c.numbers.push_back(kDefaultDragSeconds);
      return true;
    case Verb::Key:
      if (!count(1, 1, "key back|enter|menu|0..9|A..Z")) return false;
      if (!isKeyName(w[1])) return fail("unknown key '" + w[1] + "'");
      c.path = w[1];
      return true;
    case Verb::Tilt:
      return count(2, 2, "tilt X Y") && integer(1, -100000, 100000, "tilt x") && integer(2, -100000, 100000, "tilt y");
    case Verb::Vehicle: return parseVehicle();
    case Verb::Screenshot:
      if (!count(1, 1, "screenshot NAME.png")) return false;
      c.path = w[1];
      return true;
    case Verb::Print:
      // Words are joined again with single blanks, so runs of blanks survive only inside quotes. A
      // bare "print" is valid and gives an empty text.
      for (size_t i = 1; i < w.size(); ++i) c.text += (i > 1 ? " " : "") + w[i];
      return true;
    case Verb::Expect: return parseExpect();
  }
  // Not reached by the verbs in the map, since each has a case that returns.
  return fail("unknown command");
}

// The vehicle stays a string in c.path, and its existence is not checked here. Word 2 picks the
// action and extra counts what follows it: "vehicle 0 set ble:0x20 5" has extra 2.
bool LineParser::parseVehicle() {
  const char* usage =
      "vehicle N set [BOARD:]REG VALUE | fault CODE | clear-fault | warning CODE | clear-warning | drop | "
      "restore | speed METRES_PER_HOUR | black-box TIME CODE VALUE";
  if (w.size() < 3) return fail(std::string("usage: ") + usage);
  c.path = w[1];  // index or device name
  const std::string& a = w[2];
  const size_t extra = w.size() - 3;
  auto need = [&](size_t n) { return extra == n ? true : fail(std::string("usage: ") + usage); };
  if (a == "set") {
    if (!need(2)) return false;
    std::string reg = w[3];
    const size_t colon = reg.find(':');
    if (colon != std::string::npos) {
      c.board = reg.substr(0, colon);
      reg = reg.substr(colon + 1);
      if (!isBoardName(c.board)) {
        return fail("unknown board '" + c.board + "' (main, ble, battery, gokart, follow)");
      }
    }
    c.action = VehicleAction::Set;
    // The board prefix is cut off and the bare register put back, because integer() reads from w.
    // With "ble:0x20" the board becomes "ble" and word 3 becomes "0x20", read as 32.
    w[3] = reg;
    // The value may be written signed or unsigned: -1 and 65535 both pass, and each is stored as
    // written.
    return integer(3, 0, 511, "register") && integer(4, -32768, 65535, "16-bit value");
  }
  if (a == "fault" || a == "warning") {
    c.action = a == "fault" ? VehicleAction::Fault : VehicleAction::Warning;
    return need(1) && integer(3, 0, 65535, "code");
  }
  if (a == "black-box") {
    c.action = VehicleAction::BlackBox;
    return need(3) && integer(3, 0, 4294967295L, "record time") && integer(4, 0, 65535, "event code") &&
           integer(5, 0, 65535, "event value");
  }
  if (a == "speed") {
    c.action = VehicleAction::Speed;
    return need(1) && integer(3, -100000, 100000, "metres per hour");
  }
  static const std::map<std::string, VehicleAction> bare = {{"clear-fault", VehicleAction::ClearFault},
                                                            {"clear-warning", VehicleAction::ClearWarning},
                                                            {"drop", VehicleAction::Drop},
                                                            {"restore", VehicleAction::Restore}};
  auto it = bare.find(a);
  if (it == bare.end()) return fail("unknown vehicle action '" + a + "'; " + usage);
  c.action = it->second;
  // The bare actions take no argument, so "drop now" is a usage error.
  return need(0);
}

bool LineParser::parseExpect() {
  // A trailing "within SECONDS" applies to every kind.
  if (w.size() >= 3 && w[w.size() - 2] == "within" && !quoted[w.size() - 2]) {
    double s;
    if (!toNumber(w.back(), &s) || s < 0 || s > kMaxSeconds) return fail("'" + w.back() + "' is not a duration in seconds");
    c.within = s;
    w.resize(w.size() - 2);
    quoted.resize(w.size());
  }
  if (w.size() < 2) return fail("usage: expect text|visible|position|page|register|sent|log|ended ...");
  const std::string& k = w[1];
  if (k == "text") {
    if (w.size() != 4) return fail("usage: expect text PATH \"TEXT\"");
    c.expect = ExpectKind::Text;
    c.path = w[2];
    c.text = w[3];
    return true;
  }
  if (k == "visible") {
    if (w.size() != 4) return fail("usage: expect visible PATH true|false");
    c.expect = ExpectKind::Visible;
    c.path = w[2];
    return boolean(3);
  }
  if (k == "position") {
    if (w.size() != 5 && w.size() != 6) return fail("usage: expect position PATH X Y [TOLERANCE]");
    c.expect = ExpectKind::Position;
    c.path = w[2];
    if (!points(3, 2)) return false;
    if (w.size() == 6) return bounded(5, 0, kMaxTolerance, "tolerance");
    // Keeps the list at three numbers, X, Y and tolerance, whether or not the last was given.
    c.numbers.push_back(kDefaultPositionTolerance);
    return true;
  }
  if (k == "page") {
    if (w.size() != 3) return fail("usage: expect page N");
    c.expect = ExpectKind::Page;
    return integer(2, -1, 1000, "page index");
  }
  if (k == "register") {
    if (w.size() != 4) return fail("usage: expect register REG VALUE");
    c.expect = ExpectKind::Register;
    return integer(2, 0, kMaxRegister, "register") && integer(3, -32768, 65535, "16-bit value");
  }
  if (k == "sent") {
    if (w.size() < 3) return fail("usage: expect sent 55 AA ... [..]");
    c.expect = ExpectKind::Sent;
    for (size_t i = 2; i < w.size(); ++i) {
      // ".." is accepted as the last word only; earlier it falls through to hexByte and fails. "55
      // AA .." gives the bytes 85 and 170 with prefix set.
      if (w[i] == ".." && i + 1 == w.size()) {
        c.prefix = true;
      } else if (w[i] == "??") {
        c.bytes.push_back(-1);
      } else {
        const int b = hexByte(w[i]);
        if (b < 0) return fail("'" + w[i] + "' is not a hex byte (two digits, ?? for any, .. at the end)");
        c.bytes.push_back(b);
      }
    }
    // Catches "expect sent .." too, which passes the word count but names no byte.
    if (c.bytes.empty()) return fail("expect sent needs at least one byte");
    return true;
  }
  if (k == "log") {
    if (w.size() != 3) return fail("usage: expect log \"TEXT\"");
    c.expect = ExpectKind::Log;
    c.text = w[2];
    return true;
  }
  if (k == "ended") {
    if (w.size() != 3) return fail("usage: expect ended true|false");
    c.expect = ExpectKind::Ended;
    return boolean(2);
  }
  return fail("unknown expectation '" + k + "' (text, visible, position, page, register, sent, log, ended)");
}

}  // namespace

// Returns false for an unclosed quote, with the words before it already stored. Quotes open a word
// only at its start: a"b is one word with a literal quote, while "a"b is two words. An empty pair
// of quotes gives an empty word.
bool splitWords(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted) {
  words->clear();
  quoted->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char ch = line[i++];
        if (ch == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
          word += line[i++];
        } else if (ch == '"') {
          closed = true;
          break;
        } else {
          word += ch;
        }
      }
      if (!closed) return false;
      words->push_back(word);
      quoted->push_back(true);
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) word += line[i++];
      words->push_back(word);
      quoted->push_back(false);
    }
  }
  return true;
}

// On success errorLine and error keep their initial values. Line numbers start at 1 and count
// blank and comment lines, so they match an editor's.
ParsedScript parseScript(const std::string& source) {
  ParsedScript out;
  int lineNo = 0;
  size_t pos = 0;
  while (pos <= source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    // A '#' starts a comment only as the first non-blank character. Further along it is a word
    // like any other, so "tap 1 2 # x" fails on its argument count.
    if (first == std::string::npos || line[first] == '#') {
      if (end == source.size()) break;
      continue;
    }
    LineParser p{lineNo, {}, {}, {}, {}};
    if (!splitWords(line, &p.w, &p.quoted)) {
      out.errorLine = lineNo;
      out.error = "unterminated quote";
      out.commands.clear();
      return out;
    }
    // Only other blanks (a form feed, a vertical tab): a blank line, with no verb to read.
    if (p.w.empty()) {
      if (end == source.size()) break;
      continue;
    }
    if (!p.parse()) {
      out.errorLine = lineNo;
      out.error = p.error;
      out.commands.clear();
      return out;
    }
    out.commands.push_back(std::move(p.c));
    if (end == source.size()) break;
  }
  return out;
}

}  // namespace desktop
