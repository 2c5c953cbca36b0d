// AppSandbox: the process-wide state that one run of the app in a test or a benchmark touches,
// set up and put back in one place: the clock, a quiet standard error, a fresh writable directory,
// the search paths, the persisted store, the language and the director.
//
// Order of teardown: shutDownApp() (the controller, the link, the director, the host bridge)
// before the bridge and the host are freed; the destructor then puts the rest back. Plain C++ with
// no test framework, so benchmarks use it too.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"
#include "ui/UserInterface.h"

namespace testsupport {

class AppSandbox {
 public:
  // `dirName`: the writable directory's name under the system's temporary directory (emptied).
  // The process id is appended: copies of one test binary run at once must not share (and
  // empty) each other's directory.
  AppSandbox(engine::Clock& clock, const std::string& dirName, const std::vector<std::string>& searchPaths,
             engine::LanguageType language)
      : dataDir_(std::filesystem::temp_directory_path() / (dirName + "_" + std::to_string(::getpid()))) {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
    std::filesystem::remove_all(dataDir_);
    std::filesystem::create_directories(dataDir_);
    engine::FileUtils::getInstance()->setWritablePath(dataDir_.string());
    engine::FileUtils::getInstance()->setSearchPaths(searchPaths);
    engine::UserDefault::getInstance()->purgeForTests();
    engine::setLanguageOverride(language);
  }

  ~AppSandbox() {
    engine::setLanguageOverride(std::nullopt);
    engine::UserDefault::getInstance()->purgeForTests();
    engine::FileUtils::getInstance()->setWritablePath("");
    engine::setClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  AppSandbox(const AppSandbox&) = delete;
  AppSandbox& operator=(const AppSandbox&) = delete;

  // Installs the bridge the app will talk through, on a director with nothing running.
  static void useBridge(HostBridge* bridge) {
    setHostBridge(bridge);
    engine::Director::getInstance()->resetForTests();
  }

  // The start-up hand-over without the start layer: a running scene, then the link, then the
  // controller, both its children. False when either singleton could not be made.
  static bool handOver(engine::Scene*& scene, Bluetooth*& link, UserInterface*& ui) {
    scene = engine::Scene::create();
    engine::Director::getInstance()->runWithScene(scene);
    link = Bluetooth::getInstance();
    if (link == nullptr) return false;
    scene->addChild(link);
    ui = UserInterface::getInstance();
    if (ui == nullptr) return false;
    scene->addChild(ui);
    return true;
  }

  // The app's singletons and the director, then the bridge: before the bridge and host are freed.
  static void shutDownApp() {
    UserInterface::destroyInstanceForTests();
    Bluetooth::destroyInstanceForTests();
    engine::Director::getInstance()->resetForTests();
    setHostBridge(nullptr);
  }

  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  std::filesystem::path dataDir_;
};

}  // namespace testsupport
