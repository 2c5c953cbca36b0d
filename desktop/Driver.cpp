/*
 * Runs a script one command at a time against the app and turns the outcome into an exit code.
 * runFile() reads the text; runSource() parses it, starts the app if no line does, and hands the
 * commands in order to execute() until one fails. Input steps send touches and keys to the
 * director and run frames so that the app can react, while vehicle steps act on the virtual
 * vehicles. Expectations go to check(), asked again after each frame until it holds or its time is
 * up. A failure text grows on its way up: fail() adds the line number, runSource() the script
 * name.
 */
#include "desktop/Driver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <cstring>
#include <optional>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppConfig.h"
#include "desktop/DesktopApp.h"
#include "desktop/Options.h"
#include "engine/Director.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"

namespace desktop {

using engine::Node;
using engine::Vec2;

namespace {

engine::Director* director() { return engine::Director::getInstance(); }

// Rounds to the nearest whole frame. At 1/60 s a frame, 0.5 s gives 30 frames, and 0.005 s (0.3 of
// a frame) gives none.
long framesFor(double seconds) { return std::lround(seconds / appconfig::kFrameInterval); }

// Why a finger could not reach point p of node: off the design surface, or outside a clipping
// ancestor (a list scrolled past the row). Empty when it can. Without this a tap on a row that the
// list has scrolled away would silently hit whatever lies there instead.
std::string unreachable(const Node* node, Vec2 p) {
  // Both edges count as on the screen, so a point exactly at the design width or height still
  // passes.
  if (p.x < 0 || p.y < 0 || p.x > engine::Director::kDesignWidth || p.y > engine::Director::kDesignHeight)
    return "its centre is off the screen";
  // The walk starts at the parent: the node's own clipping cannot hide its own centre. Ancestors
  // that are not layouts, or do not clip, are passed over.
  for (const Node* a = node->getParent(); a; a = a->getParent()) {
    auto* layout = dynamic_cast<const engine::ui::Layout*>(a);
    if (!layout || !layout->isClippingEnabled()) continue;
    const engine::Size s = a->getContentSize();
    // The box starts inside out, so the first corner sets all four limits. All four corners are
    // converted because a scaled, flipped or turned ancestor can put any of them at an extreme;
    // for a turned one the upright box is wider than the real clip area.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (const Vec2& c : {Vec2{0, 0}, Vec2{s.width, 0}, Vec2{0, s.height}, Vec2{s.width, s.height}}) {
      const Vec2 w = a->convertToWorldSpace(c);
      x0 = std::min(x0, w.x), x1 = std::max(x1, w.x), y0 = std::min(y0, w.y), y1 = std::max(y1, w.y);
    }
    if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) return "its centre is clipped away by '" + a->getName() + "' (scroll first)";
  }
  // Only the screen and clipping ancestors were examined. Whether another node lies on top of this
  // one is not looked at.
  return {};
}

// Gives two upper-case digits a byte with single spaces between: the bytes 1 and 171 become "01
// AB". The buffer holds exactly a space, two digits and the closing zero.
std::string hexBytes(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

std::string quote(const std::string& s) { return "\"" + s + "\""; }

// Tries each kind of node that carries text. A node of one of these kinds with an empty string
// still returns true; false means the node is of another kind, and *out is then left alone.
bool textOf(Node* n, std::string* out) {
  namespace ui = engine::ui;
  if (auto* l = dynamic_cast<engine::Label*>(n)) return *out = l->getString(), true;
  if (auto* t = dynamic_cast<ui::Text*>(n)) return *out = t->getString(), true;
  if (auto* b = dynamic_cast<ui::TextBMFont*>(n)) return *out = b->getString(), true;
  if (auto* f = dynamic_cast<ui::TextField*>(n)) return *out = f->getString(), true;
  if (auto* b = dynamic_cast<ui::Button*>(n)) return *out = b->getTitleText(), true;
  return false;
}

// Maps a key name of the script to a key code. The named keys must be in lower case, while a
// single letter works in either case.
std::optional<engine::KeyCode> keyNamed(const std::string& k) {
  using engine::KeyCode;
  if (k == "back") return KeyCode::KEY_BACK;
  if (k == "enter") return KeyCode::KEY_ENTER;
  if (k == "menu") return KeyCode::KEY_MENU;
  if (k == "space") return KeyCode::KEY_SPACE;
  if (k == "tab") return KeyCode::KEY_TAB;
  if (k == "left") return KeyCode::KEY_LEFT_ARROW;
  if (k == "right") return KeyCode::KEY_RIGHT_ARROW;
  if (k == "up") return KeyCode::KEY_UP_ARROW;
  if (k == "down") return KeyCode::KEY_DOWN_ARROW;
  // Counts on the digit codes following KEY_0 in order: "7" becomes KEY_0 + 7. The letters below
  // count from KEY_A in the same way, so "c" is KEY_A + 2.
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') return static_cast<KeyCode>(int(KeyCode::KEY_0) + (k[0] - '0'));
  // The cast to unsigned char is needed because isalpha() and toupper() are undefined for negative
  // values, which a non-ASCII byte can be where char is signed.
  if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0]))) {
    return static_cast<KeyCode>(int(KeyCode::KEY_A) + (std::toupper(static_cast<unsigned char>(k[0])) - 'A'));
  }
  return std::nullopt;
}

// Drops any fraction and keeps the low 16 bits as a signed number, so a script may write a
// register either way: 65535 and -1 both give -1, and 40000 gives -25536.
int16_t asRegister(double v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<long>(v) & 0xFFFF)); }

// The page view the user sees: "rootPageView_4" for app type 3, else "rootPageView".
engine::ui::PageView* currentPageView() {
  auto* four = dynamic_cast<engine::ui::PageView*>(Driver::findNode("rootPageView_4"));
  auto* main = dynamic_cast<engine::ui::PageView*>(Driver::findNode("rootPageView"));
  // Both page views can be in the scene at once. The "_4" one wins only when it is visible and the
  // other is not; otherwise the plain one is taken even if hidden. The result is null when neither
  // exists.
  if (four && four->isVisibleInTree() && !(main && main->isVisibleInTree())) return four;
  return main ? main : four;
}

}  // namespace

// Vehicles from the options come first, in their order, and add-vehicle lines append to the same
// list. A vehicle's place in it is the number by which a script can address it. The app is held by
// reference and must outlive the driver.
Driver::Driver(DesktopApp& app) : app_(app) {
  for (const VehicleOption& v : app.options().vehicles) vehicleNames_.push_back(v.name);
}

Node* Driver::findNode(const std::string& path) {
  Node* scene = director()->getRunningScene();
  if (!scene || path.empty()) return nullptr;
  std::vector<std::string> parts;
  std::stringstream ss(path);
  for (std::string p; std::getline(ss, p, '/');) {
    // Empty parts are dropped, so "a//b" means "a/b", and a path of slashes alone names the scene.
    if (!p.empty()) parts.push_back(p);
  }
  if (parts.empty()) return scene;
  Node* n = nullptr;
  if (path[0] == '/') {
    n = scene->getChildByName(parts[0]);
  } else {
    // Breadth first means the match nearest the scene wins when a name occurs at several depths.
    // The scene's own name is not compared, only those of its descendants.
    std::deque<Node*> queue{scene};
    while (!queue.empty() && !n) {
      Node* cur = queue.front();
      queue.pop_front();
      for (Node* ch : cur->getChildren()) {
        if (ch->getName() == parts[0]) {
          n = ch;
          break;
        }
        queue.push_back(ch);
      }
    }
  }
  // There is no going back to another match for the first part: if the first "List" found has no
  // child "Row", then "List/Row" gives null even if a later "List" has one.
  for (size_t i = 1; n && i < parts.size(); ++i) n = n->getChildByName(parts[i]);
  return n;
}

bool Driver::nodeCentre(Node* node, float* x, float* y) {
  if (!node) return false;
  const engine::Size s = node->getContentSize();
  // The middle is taken in the node's own space and then converted, so the scale and position of
  // the node and its ancestors are included.
  const Vec2 p = node->convertToWorldSpace({s.width / 2, s.height / 2});
  *x = p.x;
  *y = p.y;
  return true;
}

int Driver::runFile(const std::string& path) {
  std::string source, error;
  if (!readScript(path, &source, &error)) {
    // Set here because runSource(), which otherwise records the failure, is not reached when the
    // file cannot be read.
    failure_ = error;
    std::fprintf(stderr, "ridedeck: %s\n", error.c_str());
    return 2;
  }
  return runSource(source, path);
}

bool Driver::readScript(const std::string& path, std::string* source, std::string* error) {
  // Opened without blocking (a FIFO would wait for a writer), then looked at through the open
  // descriptor, so that what is checked is what is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return *error = "can't read script " + path + ": " + std::strerror(errno), false;
  struct stat st;
  // From here on errors only clear ok instead of returning, so that every path reaches the one
  // close() below.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    *error = "can't read script " + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    *error = "script " + path + " is a directory, not a file";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    *error = "script " + path + " is not a regular file";
    ok = false;
  } else if (st.st_size > static_cast<off_t>(kMaxScriptBytes)) {
    *error = "script " + path + " is " + std::to_string(st.st_size) + " bytes, more than the " +
             std::to_string(kMaxScriptBytes) + " a script may have";
    ok = false;
  }
  if (ok) {
    // At most one byte past the cap: a file that grew meanwhile is refused as well.
    source->resize(kMaxScriptBytes + 1);
    size_t n = 0;
    // read() may deliver less than asked, so it is repeated until the end of the file or a full
    // buffer. With a cap of 1048576 bytes the buffer has 1048577, and filling it proves the file
    // too long.
    while (n < source->size()) {
      const ssize_t got = ::read(fd, source->data() + n, source->size() - n);
      // A signal interrupted the call before any byte arrived; nothing is lost by asking again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *error = "can't read script " + path + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      if (got == 0) break;
      n += static_cast<size_t>(got);
    }
    if (ok && n > kMaxScriptBytes) {
      *error = "script " + path + " is more than the " + std::to_string(kMaxScriptBytes) + " bytes a script may have";
      ok = false;
    }
    // Cuts the buffer to the bytes really read. After a failed read it becomes empty, so the
    // caller does not get half a script.
    source->resize(ok ? n : 0);
  }
  ::close(fd);
  return ok;
}

int Driver::runSource(const std::string& source, const std::string& name) {
  failure_.clear();
  ParsedScript script = parseScript(source);
  if (!script.ok()) {
    failure_ = name + ":" + std::to_string(script.errorLine) + ": " + script.error;
    std::fprintf(stderr, "%s\n", failure_.c_str());
    return 2;
  }
  // A real radio has no virtual vehicles to add or steer: said before anything runs.
  for (const Command& c : script.commands) {
    // These three kinds of step go through DesktopApp::host(), whose pointer stays empty with a
    // real radio. They must be stopped here, before execute() would follow it.
    const bool sent = c.verb == Verb::Expect && c.expect == ExpectKind::Sent;
    if (!app_.realRadio() || (c.verb != Verb::AddVehicle && c.verb != Verb::Vehicle && !sent)) continue;
    const char* what = c.verb == Verb::AddVehicle ? "add-vehicle lines steer" : c.verb == Verb::Vehicle ? "vehicle lines steer"
                                                                                                    : "expect sent reads the air of";
    failure_ = name + ":" + std::to_string(c.line) + ": " + what +
               " virtual vehicles, and --radio bluez reaches real ones (use --radio virtual)";
    std::fprintf(stderr, "%s\n", failure_.c_str());
    return 2;
  }
  bool hasStart = false;
  for (const Command& c : script.commands) hasStart = hasStart || c.verb == Verb::Start;
  // A script without a start line finds the app running at its first command. One that uses
  // add-vehicle or lang therefore needs its own start line after them, as execute() refuses both
  // once the app has started.
  if (!hasStart) app_.start();
  for (const Command& c : script.commands) {
    if (!execute(c)) {
      engine::flushLog();
      // fail() has left "12: message" here; with the script's name in front it reads "name:12:
      // message".
      failure_ = name + ":" + failure_;
      std::printf("FAIL %s\n", failure_.c_str());
      std::fflush(stdout);
      return 1;
    }
  }
  engine::flushLog();
  std::printf("PASS %s (%zu steps, %.2f s %s)\n", name.c_str(), script.commands.size(), app_.simulatedSeconds(),
              app_.realRadio() ? "of real time" : "simulated");
  return 0;
}

// Always returns false, so that a step can record its reason and give up in one return statement.
bool Driver::fail(const Command& c, const std::string& message) {
  failure_ = std::to_string(c.line) + ": " + message;
  return false;
}

void Driver::say(const Command& c, const std::string& what) {
  std::printf("[%8.3f s] %d: %s\n", app_.simulatedSeconds(), c.line, what.c_str());
  // Flushed at each step so that the line is out at once even when standard output is a pipe or
  // file, which would otherwise hold it back.
  std::fflush(stdout);
}

void Driver::frames(long n) {
  // Stops early when the app ends, so a wait in a script does not run frames on an ended app.
  for (long i = 0; i < n && !app_.ended(); ++i) app_.stepFrame();
}

namespace {
// Steps that act on the app as a person would: after it has ended there is nothing to act on.
bool touchesTheApp(Verb v) {
  // Waiting, printing, vehicle steps and expectations are left out on purpose: a script must still
  // be able to check how the app ended.
  switch (v) {
    case Verb::Tap:
    case Verb::TapNode:
    case Verb::Press:
    case Verb::Move:
    case Verb::Release:
    case Verb::Drag:
    case Verb::DragNode:
    case Verb::Key:
    case Verb::Tilt:
    case Verb::Screenshot: return true;
    default: return false;
  }
}
}  // namespace

bool Driver::execute(const Command& c) {
  if (touchesTheApp(c.verb) && app_.started() && app_.ended()) {
    return fail(c, "the app has ended: nothing is left to touch, press, tilt or shoot (a script that means to "
                   "end the app says 'expect ended true')");
  }
  const bool setupVerb = c.verb == Verb::AddVehicle || c.verb == Verb::Lang;
  if (setupVerb && app_.started()) return fail(c, "add-vehicle and lang must come before start");
  // Print and route are neither set-up nor bound to a running app, so they may stand on either
  // side of start. Everything else needs a started app.
  if (!setupVerb && c.verb != Verb::Start && c.verb != Verb::Print && c.verb != Verb::Route && !app_.started()) {
    return fail(c, "the app is not started yet: put 'start' before this line");
  }
  const auto& n = c.numbers;
  switch (c.verb) {
    case Verb::AddVehicle: {
      // The line is rebuilt as command-line arguments and given to the same parser as --vehicle,
      // so both accept the same words and report the same errors.
      std::vector<std::string> args{"--vehicle", c.path};
      args.insert(args.end(), c.words.begin(), c.words.end());
      ParseResult r = parseOptions(args);
      if (!r.ok()) return fail(c, r.error);
      app_.addVehicle(r.options.vehicles[0]);
      vehicleNames_.push_back(c.path);
      say(c, "vehicle " + std::to_string(vehicleNames_.size() - 1) + " in range: " + c.path);
      return true;
    }
    case Verb::Lang: app_.setLanguage(c.path); return true;
    case Verb::Route: {
      std::string error;
      if (!app_.setRoute(c.path, &error)) return fail(c, error);
      say(c, "route " + c.path);
      return true;
    }
    case Verb::Start:
      // DesktopApp::start() would silently ignore a second call; the script is told instead.
      if (app_.started()) return fail(c, "the app is already started");
      say(c, "start");
      app_.start();
      return true;
    case Verb::Wait: frames(framesFor(n[0])); return true;
    case Verb::Frames: frames(static_cast<long>(n[0])); return true;
    case Verb::Tap:
    case Verb::TapNode: {
      // tap-node carries no numbers, so the size checks keep the indexing in range; the zeros are
      // then replaced by the node's centre.
      float x = float(n.empty() ? 0 : n[0]), y = float(n.size() < 2 ? 0 : n[1]);
      if (c.verb == Verb::TapNode) {
        Node* node = findNode(c.path);
        if (!node) return fail(c, "no node '" + c.path + "' to tap");
        if (!node->isVisibleInTree()) return fail(c, "node '" + c.path + "' is hidden: a user could not tap it");
        nodeCentre(node, &x, &y);
        if (const std::string why = unreachable(node, {x, y}); !why.empty())
          return fail(c, "node '" + c.path + "' can't be tapped: " + why);
        say(c, "tap " + c.path + " at (" + std::to_string(int(std::lround(x))) + ", " +
                   std::to_string(int(std::lround(y))) + ")");
      }
      // The finger is down for one whole frame, so the app runs once with the touch held, and a
      // second frame lets it react to the release. A tap thus takes two frames.
      director()->dispatchTouchBegan({x, y});
      frames(1);
      director()->dispatchTouchEnded({x, y});
      frames(1);
      return true;
    }
    // Press, move and release run no frame themselves. A script that wants the app to run between
    // them puts a wait or frames line there.
    case Verb::Press: director()->dispatchTouchBegan({float(n[0]), float(n[1])}); return true;
    case Verb::Move: director()->dispatchTouchMoved({float(n[0]), float(n[1])}); return true;
    case Verb::Release: director()->dispatchTouchEnded({float(n[0]), float(n[1])}); return true;
    case Verb::Drag:
    case Verb::DragNode: {
      Vec2 from, to;
      double seconds;
      if (c.verb == Verb::Drag) {
        from = {float(n[0]), float(n[1])}, to = {float(n[2]), float(n[3])}, seconds = n[4];
      } else {
        Node* node = findNode(c.path);
        if (!node) return fail(c, "no node '" + c.path + "' to drag");
        if (!node->isVisibleInTree()) return fail(c, "node '" + c.path + "' is hidden: a user could not drag it");
        nodeCentre(node, &from.x, &from.y);
        if (const std::string why = unreachable(node, from); !why.empty())
          return fail(c, "node '" + c.path + "' can't be dragged: " + why);
        // For a node the numbers are an offset from its centre and a duration, not two points.
        // Only the starting point has to be reachable; the finger may end anywhere.
        to = from + Vec2{float(n[0]), float(n[1])};
        seconds = n[2];
      }
      // At least one step, or a very short drag would send no move at all. A drag of 0.5 s has 30
      // steps: from x = 100 to 400, step 15 is at 250 and step 30 at 400. With the frame after the
      // release it takes 31 frames.
      const long steps = std::max(1L, framesFor(seconds));
      director()->dispatchTouchBegan(from);
      for (long i = 1; i <= steps; ++i) {
        frames(1);
        director()->dispatchTouchMoved(from + (to - from) * (float(i) / steps));
      }
      director()->dispatchTouchEnded(to);
      frames(1);
      return true;
    }
    case Verb::Key: {
      const auto k = keyNamed(c.path);
      // Pressed and released before the frame runs, so no frame sees the key held down.
      director()->dispatchKeyPressed(*k);
      director()->dispatchKeyReleased(*k);
      frames(1);
      return true;
    }
    case Verb::Tilt: rdDeliverAccuracyChanged(int(n[0]), int(n[1])); return true;
    case Verb::Vehicle: return vehicleCommand(c);
    case Verb::Screenshot: {
      std::string path;
      if (!app_.screenshot(c.path, &path)) return fail(c, "can't write the screenshot " + c.path);
      say(c, "screenshot " + path);
      return true;
    }
    case Verb::Print: say(c, c.text); return true;
    case Verb::Expect: {
      std::string seen;
      const long limit = framesFor(c.within);
      // Checks first and steps afterwards, so a limit of 0 means one check now, and 30 frames
      // allow 31 checks. The check after the last frame still counts, also when that frame ended
      // the app.
      for (long i = 0;; ++i) {
        if (check(c, &seen)) return true;
        if (i >= limit || app_.ended()) break;
        app_.stepFrame();
      }
      return fail(c, seen + (c.within > 0 ? " (waited " + std::to_string(c.within) + " s)" : ""));
    }
  }
  return fail(c, "unknown command");
}

bool Driver::vehicleCommand(const Command& c) {
  int index = -1;
  for (size_t i = 0; i < vehicleNames_.size(); ++i) {
    // Accepts a name or a position in the list. The loop goes on after a match, so the last one
    // wins: with the names "1" and "B", the word "1" means B, at position 1.
    if (vehicleNames_[i] == c.path || std::to_string(i) == c.path) index = int(i);
  }
  sim::VirtualVehicle* v = index >= 0 ? app_.host().vehicle(vehicleNames_[index]) : nullptr;
  if (!v) return fail(c, "no vehicle '" + c.path + "' (" + std::to_string(vehicleNames_.size()) + " in range)");
  const auto& n = c.numbers;
  // Drop and restore need this: the host must take part for the linked vehicle, while any other
  // vehicle is told directly.
  const bool linked = app_.host().linkedVehicle() == v;
  // No frame runs in this function. Synchronous replies of the vehicle reach the app at the next
  // frame boundary, so a script has to let frames pass, or use an expectation with a time limit.
  switch (c.action) {
    case VehicleAction::Set: v->setReg(boardNamed(c.board), int(n[0]), asRegister(n[1])); break;
    case VehicleAction::Fault: v->raiseFault(int(n[0])); break;
    case VehicleAction::ClearFault: v->clearFault(); break;
    case VehicleAction::Warning: v->raiseWarning(int(n[0])); break;
    case VehicleAction::ClearWarning: v->clearWarning(); break;
    case VehicleAction::Speed: v->setRiderSpeed(int(n[0])); break;
    case VehicleAction::BlackBox:
      v->addBlackBoxRecord({static_cast<uint32_t>(n[0]), static_cast<uint16_t>(n[1]), static_cast<uint16_t>(n[2])});
      break;
    case VehicleAction::Drop:
      // Through the host when it is the linked one, so replies in the air are lost too.
      if (linked) app_.host().dropLink(); else v->dropLink();
      say(c, v->name() + ": link dropped");
      break;
    case VehicleAction::Restore:
      if (linked) app_.host().restoreLink(); else v->restoreLink();
      say(c, v->name() + ": link restored");
      break;
  }
  return true;
}

// Runs no frame, so execute() can call it again and again. Each failed call replaces *seen, and
// the report shows the state at the last check.
bool Driver::check(const Command& c, std::string* seen) {
  const auto& n = c.numbers;
  switch (c.expect) {
    case ExpectKind::Text: {
      Node* node = findNode(c.path);
      std::string text;
      if (!node) return *seen = "no node '" + c.path + "'", false;
      if (!textOf(node, &text)) return *seen = "node '" + c.path + "' shows no text", false;
      // The whole text must be equal, including case and spaces.
      if (text == c.text) return true;
      *seen = "text of '" + c.path + "' is " + quote(text) + ", expected " + quote(c.text);
      return false;
    }
    case ExpectKind::Visible: {
      Node* node = findNode(c.path);
      // A missing node fails even when the script expects it to be hidden: hidden means present
      // but not shown.
      if (!node) return *seen = "no node '" + c.path + "'", false;
      const bool vis = node->isVisibleInTree();
      if (vis == c.flag) return true;
      *seen = "'" + c.path + "' is " + (vis ? "visible" : "hidden");
      return false;
    }
    case ExpectKind::Position: {
      Node* node = findNode(c.path);
      if (!node) return *seen = "no node '" + c.path + "'", false;
      const Vec2 p = node->getPosition();
      // Compares the node's own position, not the converted centre that a tap uses. The tolerance
      // applies to each axis by itself and includes its limit: 100.5 passes for 100 with 0.5.
      if (std::fabs(p.x - n[0]) <= n[2] && std::fabs(p.y - n[1]) <= n[2]) return true;
      char buf[160];
      std::snprintf(buf, sizeof buf, "'%s' is at (%g, %g), expected (%g, %g)", c.path.c_str(), p.x, p.y, n[0], n[1]);
      *seen = buf;
      return false;
    }
    case ExpectKind::Page: {
      engine::ui::PageView* pv = currentPageView();
      // Without a page view the page counts as -1.
      const int page = pv ? pv->getCurrentPageIndex() : -1;
      if (page == int(n[0])) return true;
      *seen = std::string("current page is ") + std::to_string(page) + (pv ? " of " + pv->getName() : " (no page view)");
      return false;
    }
    case ExpectKind::Register: {
      Bluetooth* link = Bluetooth::existingInstance();
      if (!link) return *seen = "the link does not exist yet", false;
      const int16_t have = static_cast<int16_t>(link->getMapData(int(n[0])));
      // Both sides are brought to signed 16 bits, so an expected 65535 matches a register that
      // reads -1.
      if (have == asRegister(n[1])) return true;
      *seen = "_DataMap[" + std::to_string(int(n[0])) + "] is " + std::to_string(have);
      return false;
    }
    case ExpectKind::Sent: {
      size_t count = 0;
      std::vector<std::string> last;
      // Looks through all frames the host holds, so one sent before this step counts too, and a
      // match does not use the frame up.
      for (const sim::TracedFrame& f : app_.host().frames()) {
        if (f.dir != sim::Direction::AppToVehicle) continue;
        ++count;
        // A prefix may be followed by more bytes; otherwise the lengths must be equal. The length
        // test comes first and keeps the byte loop inside the frame.
        bool match = c.prefix ? f.bytes.size() >= c.bytes.size() : f.bytes.size() == c.bytes.size();
        // A negative byte in the pattern matches anything: {1, -1, 3} accepts 01 7F 03 but not 01
        // 7F 04.
        for (size_t i = 0; match && i < c.bytes.size(); ++i) match = c.bytes[i] < 0 || c.bytes[i] == f.bytes[i];
        if (match) return true;
        last.push_back(hexBytes(f.bytes));
        // Keeps the three newest frames that did not match, oldest first, for the report.
        if (last.size() > 3) last.erase(last.begin());
      }
      *seen = "no such frame among " + std::to_string(count) + " sent";
      for (const auto& l : last) *seen += "\n    sent: " + l;
      return false;
    }
    case ExpectKind::Log: {
      // logBook() collects the waiting lines first, so what the last frame logged is included. The
      // book has a fixed size, and a line from long ago may have left it.
      const engine::LogBook& book = app_.logBook();
      if (book.contains(c.text)) return true;
      const size_t count = book.lineCount();
      *seen = quote(c.text) + " is not in the log (" + std::to_string(count) + " lines" +
              (count == 0 ? ")" : "; last: " + quote(book.lastLine()) + ")");
      return false;
    }
    case ExpectKind::Ended:
      if (app_.ended() == c.flag) return true;
      *seen = app_.ended() ? "the app has ended" : "the app is still running";
      return false;
  }
  return false;
}

}  // namespace desktop
