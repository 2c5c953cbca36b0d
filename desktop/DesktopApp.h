// DesktopApp: one run of `ridedeck`. Sets the process up (clock, writable directory, language,
// update server, virtual vehicles as the host bridge), starts the app through
// rdStartApplication(), and runs it: in a window in real time, or headless in simulated time.
// The scripted driver (Driver.h) steers a headless run through the calls below.
//
// Frame order (both modes): synchronous replies of the virtual vehicles are delivered at the
// frame boundary (SimHost::pump), then the director runs one frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/Options.h"
#include "desktop/RadioChoice.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "engine/Redraw.h"
#include "sim/RouteFollower.h"

namespace sim {
class SimHost;
class VirtualVehicle;
enum class Board : uint8_t;
}  // namespace sim

namespace render {
class SoftwareRenderer;
}

namespace desktop {

// The board of a name that isBoardName() accepts (Options.h); "main" for any other.
sim::Board boardNamed(const std::string& name);

class DesktopApp {
 public:
  explicit DesktopApp(Options options);
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // The whole run as the options ask for it; the process exit code.
  int run();

  // ---- for the driver (headless, simulated time) ----
  // Before start(): more vehicles in range and the language.
  sim::VirtualVehicle* addVehicle(const VehicleOption& v);
  void setLanguage(const std::string& lang);  // "en" or "zh"
  // The route the linked vehicle rides from now on: a GPX file or "loop" (--route, `route`).
  bool setRoute(const std::string& route, std::string* error);
  // Set-up and rdStartApplication(); once. Later calls do nothing.
  void start();
  bool started() const { return started_; }
  // One simulated frame of 1/60 s.
  void stepFrame();
  bool ended() const;
  double simulatedSeconds() const;
  sim::SimHost& host() { return *host_; }
  // Renders the current frame into screensDir/name; the written path in *path. Drawn in software
  // into memory, so a headless run never loads SDL.
  bool screenshot(const std::string& name, std::string* path);
  // The newest log lines of the run, every level (the sink copies them into a book of fixed size;
  // standard error shows them by its own level).
  const engine::LogBook& logBook() const {
    engine::collectLogLines();
    return logBook_;
  }
  std::vector<std::string> logLines() const { return logBook().lines(); }

  // Finds the resource root (FileUtils::findResourceRoot) and checks that the files every run
  // reads are there and readable. False with one message that names where it looked.
  static bool locateResources(std::string* error);
  // The file names whose absence makes a run pointless: scenes and text tables.
  static const std::vector<std::string>& requiredResources();
  const Options& options() const { return options_; }
  // True when the run reaches real vehicles (BlueZ): the wall clock, no virtual vehicles.
  bool realRadio() const { return radio_.radio == Radio::Bluez; }

 private:
  int runWindow();
  // The window's frame loop in real time: events, vehicles' replies, a frame, drawing, F12. With
  // firstFrameRun the first frame has run already and is only drawn.
  int runFrames(const std::function<bool(bool* screenshot)>& pumpEvents, const std::function<void()>& draw,
                bool firstFrameRun);
  int runHeadless();
  // F12 in the window: the next free screen-NNN.png in the screens folder.
  void saveWindowScreenshot();
  void setUp();
  // The connected vehicle's place on the route, to the app's position feed once a second.
  void feedRoute();

  Options options_;
  RadioDecision radio_;
  std::unique_ptr<HostBridge> realHost_;  // with a real radio; host_ then stays empty
  std::string realHostError_;
  int64_t nextFrameUs_ = -1;              // a real radio's headless frames keep to the wall clock
  std::unique_ptr<engine::ManualClock> manualClock_;
  std::unique_ptr<sim::SimHost> host_;
  std::unique_ptr<render::SoftwareRenderer> frame_;
  engine::RedrawTracker shotRedraw_;  // of frame_
  bool setUp_ = false;
  bool started_ = false;
  uint64_t frames_ = 0;

  engine::LogBook logBook_;
  std::unique_ptr<sim::RouteFollower> route_;
  double routeFromMetres_ = -1;
  int64_t nextFixMs_ = 0;
};

}  // namespace desktop
