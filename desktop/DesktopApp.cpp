#include "desktop/DesktopApp.h"

#include "update/UpdateSettings.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "app/AppConfig.h"
#include "desktop/Driver.h"
#include "desktop/WindowFrames.h"
#include "desktop/Window.h"
#include "desktop/X11Window.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/platform/HttpClient.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"
#include "render/SoftwareRenderer.h"
#include "trips/PositionFeed.h"
#include "trips/RideLog.h"

namespace desktop {

namespace {

constexpr double kDefaultHeadlessSeconds = 10;  // --headless without --run-for or a script
constexpr int kMaxWindowScreenshots = 999;      // screen-001.png .. screen-999.png
// What a run without a display can do instead; the end of the one line that says so.
constexpr const char* kRunHeadlessAdvice =
    "run without a window with --headless (and --screens DIR for screenshots) or --script FILE";

// Set by the SDL event watch when F12 goes down in the window; taken by the frame loop.
std::atomic<bool> g_screenshotAsked{false};

// SDL may call a watch from whichever thread adds the event, hence the atomic flag instead of a
// direct screenshot. The repeat test makes a held key count once, and SDL ignores a watch's return
// value.
int watchForScreenshotKey(void*, SDL_Event* e) {
  if (e->type == SDL_KEYDOWN && e->key.keysym.sym == SDLK_F12 && e->key.repeat == 0) {
    g_screenshotAsked.store(true, std::memory_order_relaxed);
  }
  return 1;
}

// SIGTERM and SIGINT end the run as the back key would: the frame loop sees the flag and ends the
// director, which closes and syncs the open ride. A second signal ends the process at once.
std::atomic<bool> g_stopAsked{false};
void askStop(int) { g_stopAsked.store(true, std::memory_order_relaxed); }

void endWhenAsked() {
  if (g_stopAsked.load(std::memory_order_relaxed) && !engine::Director::getInstance()->isEnded()) {
    engine::log("desktop: stop asked by a signal");
    engine::Director::getInstance()->end();
  }
}

}  // namespace

DesktopApp::DesktopApp(Options options) : options_(std::move(options)) {
  // --help and --version look at nothing; every other run chooses its radio first.
  if (!options_.help && !options_.version) radio_ = chooseRadio(options_);
  // The host binds to the clock installed when it is made: simulated runs install theirs first.
  // A real radio keeps the wall clock, since D-Bus and the vehicle do.
  if ((options_.headless || !options_.script.empty()) && !realRadio()) {
    manualClock_ = std::make_unique<engine::ManualClock>();
    engine::setClock(manualClock_.get());
  }
  host_ = std::make_unique<sim::SimHost>(options_.radioThread ? sim::SimHost::Mode::RadioThread
                                                              : sim::SimHost::Mode::Synchronous);
  for (const VehicleOption& v : options_.vehicles) addVehicle(v);
  // Every line, whatever standard error shows, for `expect log`; no allocation or lock per line.
  engine::setLogBook(&logBook_);
}

DesktopApp::~DesktopApp() {
  engine::setLogBook(nullptr);
  if (realHost_) {
    if (hostBridge() == realHost_.get()) setHostBridge(nullptr);
    realHost_.reset();  // ends its event loop and closes the bus
  }
  host_.reset();  // stops its radio thread before the clock goes
  if (manualClock_) {
    engine::setClock(nullptr);
    // The link is never torn down, and its sender (and upload worker) wait on this clock until
    // the process ends: the clock must outlive them.
    if (Bluetooth::existingInstance() != nullptr) static_cast<void>(manualClock_.release());
  }
}

sim::VirtualVehicle* DesktopApp::addVehicle(const VehicleOption& v) {
  sim::VirtualVehicle& vehicle = host_->addVehicle(v.name);
  // Values are cut to 16 signed bits, so 65535 is stored as -1. An unknown board name lands on the
  // main board.
  for (const RegisterValue& r : v.registers) vehicle.setReg(boardNamed(r.board), r.address, static_cast<int16_t>(r.value));
  return &vehicle;
}

// Records the choice in the options as well, because setUp() applies options_.lang again. A value
// other than "zh" or "en" leaves the current override as it is.
void DesktopApp::setLanguage(const std::string& lang) {
  options_.lang = lang;
  if (lang == "zh") engine::setLanguageOverride(engine::LanguageType::CHINESE);
  if (lang == "en") engine::setLanguageOverride(engine::LanguageType::ENGLISH);
}

void DesktopApp::setUp() {
  if (setUp_) return;
  setUp_ = true;
  if (!options_.dataDir.empty()) engine::FileUtils::getInstance()->setWritablePath(options_.dataDir);
  setLanguage(options_.lang);
  // Naming the update server here is what allows a plain-http address (a local test server).
  if (!options_.updateServer.empty()) UpdateSettings::setServerBase(options_.updateServer);
  if (realRadio()) {
    // Made here, once the store can be read: its keys are settings of the host.
    realHost_ = makeBluezHost(options_, &realHostError_);
    setHostBridge(realHost_.get());
    return;
  }
  setHostBridge(host_.get());
}

void DesktopApp::start() {
  if (started_) return;
  setUp();
  started_ = true;
  if (!radio_.note.empty()) engine::log("%s", radio_.note.c_str());
  if (realRadio())
    engine::log("desktop: starting with BlueZ: real vehicles, on the wall clock");
  else
    engine::log("desktop: starting with %zu virtual vehicle(s) in range", options_.vehicles.size());
  rdStartApplication();
}

void DesktopApp::stepFrame() {
  if (realRadio()) {
    // Headless and scripted runs against a real radio: each frame waits for its time.
    const int64_t now = engine::clock().nowUs();
    const int64_t frameUs = static_cast<int64_t>(appconfig::kFrameInterval * 1e6);
    if (nextFrameUs_ < 0 || nextFrameUs_ < now - frameUs) nextFrameUs_ = now;
    if (nextFrameUs_ > now) std::this_thread::sleep_for(std::chrono::microseconds(nextFrameUs_ - now));
    nextFrameUs_ += frameUs;
  }
  // The network's time is real: a frame with an update-server answer on its way takes its own
  // length in real time, so a script's simulated seconds are the server's seconds too.
  engine::HttpClient::paceWithNetwork(static_cast<int>(appconfig::kFrameInterval * 1000));
  endWhenAsked();
  feedRoute();
  host_->pump();
  engine::Director::getInstance()->stepFrames(1, appconfig::kFrameInterval);
  ++frames_;
}

bool DesktopApp::ended() const { return engine::Director::getInstance()->isEnded(); }

double DesktopApp::simulatedSeconds() const { return frames_ * double(appconfig::kFrameInterval); }

bool DesktopApp::screenshot(const std::string& name, std::string* path) {
  if (!frame_) frame_ = std::make_unique<render::SoftwareRenderer>(options_.width, options_.height);
  // Headless frames follow the window's rule: an unchanged scene is not drawn again.
  if (shotRedraw_.wanted()) {
    frame_->renderRunningScene();
    shotRedraw_.drawn();
  }
  const std::string dir = options_.screensDir.empty() ? "out" : options_.screensDir;
  const std::string out = name.empty() || name[0] == '/' ? name : dir + "/" + name;
  if (path) *path = out;
  return frame_->savePng(out);
}

const std::vector<std::string>& DesktopApp::requiredResources() {
  // The first entry is also the marker locateResources() searches for, so the order matters.
  static const std::vector<std::string> files = {"CarScene_EN.csb", "CarScene_CH_KDC.csb", "gameStringEN.xml",
                                                 "gameStringCN.xml"};
  return files;
}

bool DesktopApp::locateResources(std::string* error) {
  std::vector<std::string> looked;
  const std::string marker = requiredResources().front();
  const std::string root = engine::findResourceRoot(engine::programDirectory(), marker, &looked);
  if (root.empty()) {
    std::string where;
    for (const std::string& dir : looked) where += (where.empty() ? "" : ", ") + dir;
    if (where.empty()) where = "nowhere (the program's own folder is unknown)";
    *error = "can't find the app's resources (scenes, texts, art): no " + marker + " in " + where +
             (std::getenv("RIDEDECK_RES") ? " (from RIDEDECK_RES)" : "") +
             "; set RIDEDECK_RES to the folder that holds them";
    return false;
  }
  // Opening each file, instead of testing that it exists, also catches files without read
  // permission. The name is appended directly, so the root has to end with a separator.
  for (const std::string& name : requiredResources()) {
    const std::string path = root + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      *error = "can't read the app's resource " + path + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(f);
  }
  // Set only after every required file could be opened; a failed check leaves the previous root in
  // force.
  engine::FileUtils::getInstance()->setResourceRoot(root);
  engine::log("desktop: resources in %s", root.c_str());
  return true;
}

sim::Board boardNamed(const std::string& name) {
  if (name == "ble") return sim::Board::Ble;
  if (name == "battery") return sim::Board::Battery;
  if (name == "gokart") return sim::Board::GoKart;
  if (name == "follow") return sim::Board::Follow;
  return sim::Board::Main;
}

int DesktopApp::run() {
  if (options_.help) {
    std::fputs(usageText("ridedeck").c_str(), stdout);
    return 0;
  }
  std::string error;
  if (!locateResources(&error)) {
    std::fprintf(stderr, "ridedeck: %s\n", error.c_str());
    return 2;
  }
  if (!radio_.error.empty()) {
    std::fprintf(stderr, "ridedeck: %s\n", radio_.error.c_str());
    return 2;
  }
  if (realRadio()) {
    setUp();
    if (!realHost_) {
      std::fprintf(stderr, "ridedeck: %s\n", realHostError_.c_str());
      return 2;
    }
  }
  if (!options_.route.empty() && !setRoute(options_.route, &error)) {
    std::fprintf(stderr, "ridedeck: %s\n", error.c_str());
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = askStop;
  stop.sa_flags = SA_RESETHAND;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  int code = 0;
  if (!options_.script.empty()) {
    Driver driver(*this);
    code = driver.runFile(options_.script);
  } else {
    code = options_.headless ? runHeadless() : runWindow();
  }
  // Every end keeps the whole ride: a script's or a run's end does not end the director.
  trips::RideLog::finishForExit();
  return code;
}

bool DesktopApp::setRoute(const std::string& route, std::string* error) {
  auto follower = std::make_unique<sim::RouteFollower>();
  if (!follower->load(route, error)) return false;
  route_ = std::move(follower);
  routeFromMetres_ = -1;
  nextFixMs_ = 0;
  return true;
}

void DesktopApp::feedRoute() {
  if (!route_) return;
  const int64_t now = engine::clock().nowMs();
  if (now < nextFixMs_) return;
  nextFixMs_ = now + 1000;
  sim::VirtualVehicle* v = host_->linkedVehicle();
  if (v == nullptr) return;
  const int low = v->profile().roles.totalLow;
  const double metres = static_cast<uint16_t>(v->mainReg(low)) + 65536.0 * static_cast<uint16_t>(v->mainReg(low + 1));
  if (routeFromMetres_ < 0 || metres < routeFromMetres_) routeFromMetres_ = metres;
  const sim::RoutePoint p = route_->at(metres - routeFromMetres_);
  constexpr double kAccuracyMetres = 4;
  trips::deliverPosition(p.lat, p.lon, p.hasEle ? p.ele : std::nan(""), kAccuracyMetres, 0);
}

int DesktopApp::runHeadless() {
  start();
  const double seconds = options_.runFor >= 0 ? options_.runFor : kDefaultHeadlessSeconds;
  const long frames = std::lround(seconds / appconfig::kFrameInterval);
  for (long i = 0; i < frames && !ended(); ++i) stepFrame();
  engine::flushLog();
  std::printf(realRadio() ? "ridedeck: ran %.2f s of real time (%llu frames)%s\n"
                          : "ridedeck: ran %.2f s of simulated time (%llu frames)%s\n",
              simulatedSeconds(),
              static_cast<unsigned long long>(frames_), ended() ? ", the app ended" : "");
  if (!options_.screensDir.empty()) {
    std::string path;
    if (!screenshot("final.png", &path)) return 1;
    std::printf("ridedeck: wrote %s\n", path.c_str());
  }
  return 0;
}

int DesktopApp::runWindow() {
  if (Window::displayDrivers().empty()) {
    engine::flushLog();  // the lines before it first
    std::fprintf(stderr, "ridedeck: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window "
                         "can open; %s\n", kRunHeadlessAdvice);
    return 2;
  }
  const char* choice = std::getenv("RIDEDECK_WINDOW_RENDERER");
  const std::string renderer = choice ? choice : "";
  engine::Director* director = engine::Director::getInstance();
  if (renderer != "sdl" && renderer != "gl" && std::getenv("DISPLAY") != nullptr) {
    // The software renderer in a plain X11 window: up in a few milliseconds, with what headless
    // frames and screenshots show. The display is connected to while the first frame builds the
    // app's pages.
    X11Window x11;
    render::growHeapsInLargeSteps(true);
    std::future<bool> opened = std::async(std::launch::async, [&] { return x11.open(options_.width, options_.height); });
    start();
    host_->pump();
    director->runFrame();
    if (opened.get()) {
      bool first = true;
      const int code = runFrames([&](bool* shot) { return x11.pumpEvents(shot); },
                                 [&] {
                                   x11.drawIfChanged();
                                   if (first) render::growHeapsInLargeSteps(false);
                                   first = false;
                                 },
                                 true);
      x11.leaveToProcessExit();  // run() returns to main(), which ends the program
      return code;
    }
    render::growHeapsInLargeSteps(false);
    engine::log("desktop: no X11 window; opening SDL's");
  }
  Window window;
  if (!window.open(options_.width, options_.height, renderer == "sdl" ? Window::Drawing::Sdl : Window::Drawing::Gles)) {
    engine::flushLog();
    std::string named;
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
      if (const char* v = std::getenv(var); v != nullptr && v[0] != '\0') named += std::string(named.empty() ? "" : ", ") + var + "=" + v;
    }
    std::fprintf(stderr, "ridedeck: can't open a window on the display (%s); %s\n", named.c_str(), kRunHeadlessAdvice);
    if (started_) director->end();
    return 2;
  }
  WindowFrames frames(window);  // GL ES as on the phone, else SDL
  SDL_AddEventWatch(watchForScreenshotKey, nullptr);
  const bool firstFrameRun = started_;
  start();
  const int code = runFrames(
      [&](bool* shot) {
        const bool running = window.pumpEvents();
        *shot = g_screenshotAsked.exchange(false, std::memory_order_relaxed);
        return running;
      },
      [&] { frames.presentIfChanged(); },
      firstFrameRun);
  SDL_DelEventWatch(watchForScreenshotKey, nullptr);
  return code;
}

int DesktopApp::runFrames(const std::function<bool(bool*)>& pumpEvents, const std::function<void()>& draw,
                          bool firstFrameRun) {
  using Clock = std::chrono::steady_clock;
  engine::Director* director = engine::Director::getInstance();
  const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(appconfig::kFrameInterval));
  const Clock::time_point begun = Clock::now();
  Clock::time_point next = begun;
  // --run-for in a window counts real time from the start, and always shows at least one frame.
  const Clock::time_point endAt =
      begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(0.0, options_.runFor)));
  bool frameRun = firstFrameRun;
  while (!director->isEnded()) {
    bool shot = false;
    if (!frameRun) {
      if (!pumpEvents(&shot)) {
        director->end();
        break;
      }
      endWhenAsked();
      feedRoute();
      host_->pump();
      director->runFrame();
    }
    frameRun = false;
    draw();
    if (shot) saveWindowScreenshot();
    if (options_.runFor >= 0 && Clock::now() >= endAt) {
      director->end();
      break;
    }
    next += frame;
    const Clock::time_point now = Clock::now();
    if (next > now) {
      std::this_thread::sleep_until(next);
    } else {
      next = now;  // late: do not try to catch up with a burst of frames
    }
  }
  return 0;
}

void DesktopApp::saveWindowScreenshot() {
  const std::string dir = options_.screensDir.empty() ? "out" : options_.screensDir;
  std::error_code ec;
  // An error here is not reported on its own; it shows up as the failed write below.
  std::filesystem::create_directories(dir, ec);
  for (int i = 1; i <= kMaxWindowScreenshots; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "screen-%03d.png", i);
    // Takes the lowest free number, so gaps are filled: with 001 and 003 present, the next is 002.
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) continue;
    std::string path;
    if (screenshot(name, &path)) {
      std::printf("ridedeck: wrote %s\n", path.c_str());
      // Shows the path at once even when standard output is a buffered pipe.
      std::fflush(stdout);
    } else {
      engine::logWarn("desktop: can't write the screenshot %s", path.c_str());
    }
    // One key press makes one attempt; a failed write does not move on to the next number.
    return;
  }
  engine::logWarn("desktop: %s already holds %d screenshots; move some away", dir.c_str(), kMaxWindowScreenshots);
}

}  // namespace desktop
