/*
 * Turns the argument list into an Options value, prints the help and probes the data directory.
 * parseOptions walks the arguments once, left to right, hands values to small parsers that must
 * consume the whole text, and stops at the first problem with a message in ParseResult.error.
 * Rules that span several options are checked after the walk, so their order on the command line
 * does not matter. usageText prints the option table, while the parser has its own chain of names,
 * so the two have to be changed together. Nothing here prints or exits: callers get strings back.
 */
#include "desktop/Options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/Log.h"

namespace desktop {

namespace {

constexpr int kMaxRegister = 511;  // every register bank of a virtual vehicle has 512 entries

// Reads a decimal or 0x number that must fill the whole string: "-0x10" sets negative, skips to
// index 3, reads "10" in base 16 and gives -16. *out is written only on success, so a caller can
// pass a field that holds a default.
bool parseInt(const std::string& s, int* out) {
  if (s.empty()) return false;
  int base = 10;
  size_t start = 0;
  bool negative = false;
  if (s[0] == '-') negative = true, start = 1;
  // from_chars does not take a 0x prefix itself, so it is skipped here. The size test wants at
  // least one character after it: a bare "0x" stays decimal and fails at the x.
  if (s.size() > start + 2 && s[start] == '0' && (s[start + 1] == 'x' || s[start + 1] == 'X')) base = 16, start += 2;
  long v = 0;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || start == s.size()) return false;
  v = negative ? -v : v;
  // long can be wider than int, so the range is checked before the cast. The limits are symmetric,
  // which refuses -2147483648.
  if (v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // end stops short on trailing text such as "5s". strtod also reads inf and nan and turns an
  // overflow into infinity; these must go here, because nan compares false with everything and
  // would slip through the caller's range test.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "[board:]address=value" with address 0..511 and a signed 16-bit value (0x.. accepted).
bool parseRegister(const std::string& s, RegisterValue* out, std::string* error) {
  // There are three outcomes. False means no '=' at all, so the argument is not a register and the
  // caller reads it as something else. True with *error filled means it was meant as a register
  // but is wrong. True with *error untouched means *out is set, so the caller must pass in an
  // empty error.
  const size_t eq = s.find('=');
  if (eq == std::string::npos) return false;
  std::string addr = s.substr(0, eq);
  RegisterValue r;
  const size_t colon = addr.find(':');
  if (colon != std::string::npos) {
    r.board = addr.substr(0, colon);
    addr = addr.substr(colon + 1);
    bool known = false;
    known = isBoardName(r.board);
    if (!known) {
      *error = "unknown board '" + r.board + "' in '" + s + "' (main, ble, battery, gokart, follow)";
      return true;
    }
  }
  if (!parseInt(addr, &r.address) || r.address < 0 || r.address > kMaxRegister) {
    *error = "bad register address in '" + s + "' (0.." + std::to_string(kMaxRegister) + ")";
    return true;
  }
  // Both readings of 16 bits are accepted, so -1 and 0xFFFF name the same value: 65535 - 65536 =
  // -1 below, and 32768 becomes -32768.
  if (!parseInt(s.substr(eq + 1), &r.value) || r.value < -32768 || r.value > 65535) {
    *error = "bad register value in '" + s + "' (a 16-bit number)";
    return true;
  }
  if (r.value > 32767) r.value -= 65536;  // 0xFFFF and friends as their signed form
  *out = r;
  return true;
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An update server base: http:// or https:// (either case), a host name, an IPv4 or a bracketed
// IPv6 address, an optional port 1..65535 and an optional path. No credentials, query or
// fragment: every request appends its own path to the base. The scheme comes back in lower case.
bool parseServerBase(const std::string& s, std::string* out) {
  std::string scheme;
  for (const char* prefix : {"https://", "http://"}) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (s.size() < n) continue;
    bool same = true;
    for (size_t i = 0; i < n; ++i) same = same && std::tolower(static_cast<unsigned char>(s[i])) == prefix[i];
    if (same) {
      scheme = prefix;
      break;
    }
  }
  if (scheme.empty()) return false;
  // Tested on the whole string before it is split, so the path is covered too. After a '?' or '#',
  // a path appended to the base would land in the query or fragment, and an '@' would bring in
  // credentials.
  for (char c : s) {
    if (c <= ' ' || c == 0x7F || c == '?' || c == '#' || c == '@' || c == '\\') return false;
  }
  const std::string rest = s.substr(scheme.size());
  // Without a path, find gives npos and substr takes all of rest.
  const std::string authority = rest.substr(0, rest.find('/'));
  std::string host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    // close is the index of ']', so 3 means two characters inside, as in the shortest address
    // "[::]".
    if (close == std::string::npos || close < 3) return false;
    for (size_t i = 1; i < close; ++i) {
      const char c = authority[i];
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    // The first colon starts the port. An IPv6 address without brackets therefore leaves more
    // colons in port and fails the digit test below.
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (host.empty() || host.find_first_not_of('.') == std::string::npos) return false;
    for (char c : host) {
      if (!isHostCharacter(c)) return false;
    }
  }
  if (!port.empty()) {
    int p = 0;
    // The digit test comes first because parseInt would also take "0x50" or a minus sign. A number
    // too long for parseInt fails there, and p is compared only after a successful parse.
    if (port.find_first_not_of("0123456789") != std::string::npos || !parseInt(port, &p) || p < 1 || p > 65535) {
      return false;
    }
  }
  *out = scheme + rest;
  return true;
}

// Splits at the first 'x', so "540x960" gives 540 and 960. Each half is stored as soon as it
// parses, so after false *w and *h may hold rejected numbers; parseOptions then returns an error
// at once.
bool parseSize(const std::string& s, int* w, int* h) {
  const size_t x = s.find('x');
  return x != std::string::npos && parseInt(s.substr(0, x), w) && parseInt(s.substr(x + 1), h) && *w > 0 &&
         *h > 0 && *w <= 8192 && *h <= 8192;
}

}  // namespace

// Rows appear in the help in this order. Continuation lines carry no indent, since usageText adds
// it after each '\n'. Limits quoted in the help, such as 511, 8192 and 24 h, are plain text and
// have to follow the parser's checks by hand.
const std::vector<OptionInfo>& optionTable() {
  static const std::vector<OptionInfo> table = {
      {"--vehicle", "NAME [REG=VALUE ...]",
       "a virtual vehicle in range, by device name; repeatable. Register values\n"
       "may follow as separate arguments: 34=80, 0x22=0x50, or with a board:\n"
       "ble:12=3 (boards main, ble, battery, gokart, follow; registers 0..511,\n"
       "values 16 bits)."},
      {"--lang", "en|zh", "the system language the app sees (default: from the environment)"},
      {"--data-dir", "DIR",
       "the writable directory (saved settings, downloads); a fresh one is a\n"
       "first start; created when missing, refused when it can't be written.\n"
       "Default: $RIDEDECK_DATA_DIR or ~/.local/share/ridedeck"},
      {"--update-server", "URL",
       "base address of the update server: http:// or https://, a host, an\n"
       "optional port and path (default https://update.ridedeck.org)"},
      {"--headless", "", "no window: frames run in simulated time and render only into PNGs"},
      {"--run-for", "SECONDS",
       "headless: run this much simulated time (60 frames a second, at most\n"
       "24 h), then end; a window: end after this much real time (0: once\n"
       "its first frame is shown)"},
      {"--script", "FILE",
       "run a driver script (docs/driver.md), headless in simulated time; exit\n"
       "code 0 pass, 1 a step failed, 2 the script is unreadable or has a bad line"},
      {"--screens", "DIR",
       "where screenshots go (default: out/): F12 in the window, the script's\n"
       "screenshot lines, and DIR/final.png at the end of a headless run\n"
       "without a script"},
      {"--radio-thread", "",
       "replies arrive on a radio thread in pieces of random size instead of\n"
       "at frame boundaries"},
      {"--route", "FILE|loop",
       "the connected vehicle rides this route and the app records where it\n"
       "went: a GPX file's track, or loop (a built-in loop of about 2.4 km)"},
      {"--radio", "virtual|bluez",
       "virtual: the vehicles of --vehicle; bluez: real vehicles through BlueZ\n"
       "on the system bus, on the wall clock (headless and scripts too).\n"
       "Default: bluez when there is no --vehicle or --script and BlueZ has an\n"
       "adapter, else virtual"},
      {"--ble-adapter", "NAME",
       "bluez: the adapter to scan with, e.g. hci1 (default: store key\n"
       "rd_bleAdapter, else the first powered one)"},
      {"--ble-uuids", "SERVICE,NOTIFY,WRITE",
       "bluez: the vehicle's serial service and its characteristics (default:\n"
       "store keys rd_bleService, rd_bleNotify, rd_bleWrite, else found by\n"
       "their properties; docs/linux-ble.md)"},
      {"--ble-acquire-notify", "",
       "bluez: notifications through AcquireNotify instead of StartNotify\n"
       "(store key rd_bleAcquireNotify)"},
      {"--size", "WxH", "window or frame size in pixels (default 540x960, each side 1..8192)"},
      {"--log-level", "LEVEL",
       "what standard error shows: error, warn, info (default) or debug (every\n"
       "frame). Default: $RIDEDECK_LOG, else info"},
      {"--version", "", "prints the version"},
      {"--help", "", "this text"},
  };
  return table;
}

// A repeated option overwrites the earlier value, except --vehicle, which adds another vehicle.
// --help and --version only set flags, so a bad argument after them is still an error.
ParseResult parseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  // Returns a copy of r, which still holds the options read before the failure; the error text is
  // what marks it as failed.
  auto fail = [&](std::string e) {
    r.error = std::move(e);
    return r;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i onto it, so the loop's own ++i then goes on to the
    // following option. It fails only when the arguments have run out.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--radio-thread") {
      o.radioThread = true;
    } else if (a == "--radio") {
      if (!value(&v) || (v != "virtual" && v != "bluez")) return fail("--radio takes virtual or bluez");
      o.radio = v;
    } else if (a == "--ble-adapter") {
      // A value starting with "--" is taken as the next option, meaning the name was left out.
      if (!value(&v) || v.empty() || v.rfind("--", 0) == 0) return fail("--ble-adapter needs an adapter name, e.g. hci0");
      o.bleAdapter = v;
    } else if (a == "--ble-uuids") {
      if (!value(&v)) return fail("--ble-uuids needs SERVICE,NOTIFY,WRITE");
      // Starts with one empty part and adds one per comma, so empty fields keep their place:
      // "a,,b" gives "a", "" and "b", while "a,b" gives two parts and is refused.
      std::vector<std::string> parts{""};
      for (char ch : v) {
        if (ch == ',') parts.emplace_back();
        else parts.back() += ch;
      }
      if (parts.size() != 3) return fail("--ble-uuids needs three UUIDs, SERVICE,NOTIFY,WRITE (one may be empty)");
      o.bleService = parts[0];
      o.bleNotify = parts[1];
      o.bleWrite = parts[2];
    } else if (a == "--ble-acquire-notify") {
      o.bleAcquireNotify = true;
    } else if (a == "--vehicle") {
      if (!value(&v) || v.empty() || v.rfind("--", 0) == 0) return fail("--vehicle needs a device name");
      VehicleOption veh{v, {}};
      // Register values follow the name as separate arguments: 34=80 ble:12=3.
      while (i + 1 < args.size()) {
        RegisterValue reg;
        std::string error;
        // An argument without '=' ends the list and stays unconsumed for the outer loop, as i
        // moves only after a good register. One with '=' must be valid: "--vehicle A 34=80 600=1"
        // fails because 600 is above 511.
        if (!parseRegister(args[i + 1], &reg, &error)) break;
        if (!error.empty()) return fail(error);
        veh.registers.push_back(reg);
        ++i;
      }
      o.vehicles.push_back(std::move(veh));
    } else if (a == "--lang") {
      if (!value(&v) || (v != "en" && v != "zh")) return fail("--lang takes en or zh");
      o.lang = v;
    } else if (a == "--data-dir") {
      if (!value(&v) || v.empty()) return fail("--data-dir needs a directory");
      o.dataDir = v;
    } else if (a == "--update-server") {
      if (!value(&v) || !parseServerBase(v, &o.updateServer)) {
        return fail("--update-server takes an absolute http:// or https:// address with a host, e.g. "
                    "https://update.example.org or http://127.0.0.1:8080 (not '" + v + "')");
      }
    } else if (a == "--run-for") {
      if (!value(&v) || !parseDouble(v, &o.runFor) || o.runFor < 0 || o.runFor > kMaxRunSeconds) {
        // The cast makes the message say 86400 instead of 86400.000000.
        return fail("--run-for needs seconds from 0 to " + std::to_string(static_cast<int>(kMaxRunSeconds)) +
                    " (24 h)");
      }
    } else if (a == "--script") {
      if (!value(&v) || v.empty()) return fail("--script needs a file");
      o.script = v;
    } else if (a == "--screens") {
      if (!value(&v) || v.empty()) return fail("--screens needs a directory");
      o.screensDir = v;
    } else if (a == "--route") {
      if (!value(&v) || v.empty()) return fail("--route needs a GPX file or loop");
      o.route = v;
    } else if (a == "--size") {
      if (!value(&v) || !parseSize(v, &o.width, &o.height)) {
        return fail("--size takes WIDTHxHEIGHT with each side 1..8192, e.g. 540x960");
      }
    } else if (a == "--log-level") {
      engine::LogLevel level;
      // level has no initial value, so it may be read only after parseLogLevel succeeds. The
      // option keeps the name that logLevelName gives for it.
      if (!value(&v) || !engine::parseLogLevel(v, &level)) return fail("--log-level takes error, warn, info or debug");
      o.logLevel = engine::logLevelName(level);
    } else {
      return fail("unknown option '" + a + "' (see --help)");
    }
  }
  // Real vehicles and virtual ones do not mix in one run.
  if (o.radio == "bluez" && !o.vehicles.empty())
    return fail("--radio bluez reaches real vehicles; --vehicle adds virtual ones: choose one");
  if (o.radio == "bluez" && o.radioThread) return fail("--radio-thread is for virtual vehicles, not --radio bluez");
  return r;
}

// Creates missing parent directories too. An existing directory gets the same write probe as a new
// one, and the probe file is removed again.
std::string checkDataDirectory(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path path(dir);
  if (!std::filesystem::exists(path, ec)) {
    std::filesystem::create_directories(path, ec);
    if (ec) return "can't create it: " + ec.message();
  }
  if (!std::filesystem::is_directory(path, ec)) return "it is not a directory";
  // Permission bits do not tell (root, read-only mounts, ACLs): writing a file does.
  const std::string probe = (path / (".ridedeck-write-check-" + std::to_string(::getpid()))).string();
  // O_EXCL makes open fail if the name exists, so the probe can't open and then delete a file that
  // was already there. The process id keeps two runs starting together from colliding.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string("can't write in it: ") + std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return "";
}

std::string usageText(const std::string& program) {
  // Help starts at this column, and a head needs at least one space before it, so 21 characters is
  // the longest that shares the line. "  --update-server URL" just fits with one space; "
  // --ble-acquire-notify" has 22 and puts its help on the next line.
  constexpr size_t kHelpColumn = 22;
  std::string out = "Usage: " + program + " [options]\n"
                    "Runs RideDeck against virtual vehicles, or real ones over BlueZ (--radio): in a window (mouse =\n"
                    "touch, Escape/Backspace = back, digits = the black-box test rows, F12 = a screenshot), or\n"
                    "headless in simulated time (in real time with a real radio).\n"
                    "\n";
  for (const OptionInfo& opt : optionTable()) {
    std::string head = std::string("  ") + opt.name + (opt.argument[0] ? std::string(" ") + opt.argument : "");
    const std::string indent(kHelpColumn, ' ');
    // A long head gets its help on the next line.
    if (head.size() + 1 > kHelpColumn) {
      out += head + "\n" + indent;
    } else {
      out += head + std::string(kHelpColumn - head.size(), ' ');
    }
    // Copies character by character so that each line break in the help is followed by the indent,
    // which keeps later lines under the first.
    for (const char* p = opt.help; *p; ++p) {
      out += *p;
      if (*p == '\n') out += indent;
    }
    out += "\n";
  }
  out += "\n"
         "Content (scenes, texts, art) comes from $RIDEDECK_RES, else <program folder>/share/ridedeck\n"
         "(a build tree) or <program folder>/../share/ridedeck (an install). Missing content, a bad\n"
         "option, an unreadable script, or no display for a window (none named by DISPLAY,\n"
         "WAYLAND_DISPLAY or SDL_VIDEODRIVER): exit code 2. The log goes to standard error.\n";
  return out;
}

}  // namespace desktop
