// A headless run that takes screenshots draws them without SDL: after a screenshot of a running
// app, SDL is not in the process. A binary of its own, which does not link SDL: in a shared one
// another test may have opened it first.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/DesktopApp.h"

namespace {

// Whether the dynamic loader has SDL mapped, asked two ways: the loader itself, and the map of the
// process's memory.
bool sdlLoaded() {
  if (void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD)) {
    dlclose(h);
    return true;
  }
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libSDL2") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(HeadlessNoSdl, ScreenshotsOfARunningAppLoadNoSdl) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rd_no_sdl_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ::setenv("RIDEDECK_RES", "res", 1);  // tests run from the source tree
  std::string error;
  ASSERT_TRUE(desktop::DesktopApp::locateResources(&error)) << error;

  desktop::Options options;
  options.headless = true;
  options.dataDir = (dir / "data").string();
  options.screensDir = (dir / "shots").string();
  options.vehicles.push_back({"MiniVorda-01", {}});
  desktop::DesktopApp app(options);
  app.start();
  for (int i = 0; i < 120; ++i) app.stepFrame();
  std::string path;
  ASSERT_TRUE(app.screenshot("one.png", &path));
  for (int i = 0; i < 60; ++i) app.stepFrame();
  ASSERT_TRUE(app.screenshot("two.png", &path));
  EXPECT_GT(std::filesystem::file_size(dir / "shots" / "one.png"), 1000u) << "a whole frame was written";
  EXPECT_FALSE(sdlLoaded()) << "a headless screenshot loaded SDL";

  // The check itself sees SDL once it is there (the desktop build has it installed).
  void* h = dlopen("libSDL2-2.0.so.0", RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_TRUE(sdlLoaded());
  dlclose(h);
  std::filesystem::remove_all(dir);
}
