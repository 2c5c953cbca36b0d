// ridedeck: RideDeck on the desktop, against virtual vehicles. See --help and docs/driver.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/DesktopApp.h"
#include "desktop/Options.h"
#include "engine/Log.h"
#include "render/SoftwareRenderer.h"

#ifndef RD_VERSION
#define RD_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  desktop::ParseResult parsed = desktop::parseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "ridedeck: %s\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options.version) {
    std::printf("ridedeck %s\n", RD_VERSION);
    return 0;
  }
  // A directory that can't hold the settings would lose them silently: refused like a bad option.
  if (!parsed.options.help) {
    const char* fromEnv = std::getenv("RIDEDECK_DATA_DIR");
    const bool given = !parsed.options.dataDir.empty();
    const std::string dir = given ? parsed.options.dataDir : (fromEnv ? fromEnv : "");
    const std::string error = dir.empty() ? "" : desktop::checkDataDirectory(dir);
    if (!error.empty()) {
      std::fprintf(stderr, "ridedeck: %s %s: %s\n", given ? "--data-dir" : "RIDEDECK_DATA_DIR", dir.c_str(), error.c_str());
      return 2;
    }
  }
  // The option wins over the environment.
  if (!engine::applyLogLevelFromEnvironment() && parsed.options.logLevel.empty()) {
    std::fprintf(stderr, "ridedeck: RIDEDECK_LOG takes error, warn, info or debug\n");
    return 2;
  }
  engine::LogLevel level;
  if (engine::parseLogLevel(parsed.options.logLevel, &level)) engine::setStderrLogLevel(level);
  render::keepLargeBuffersOffTheHeap();
  desktop::DesktopApp app(std::move(parsed.options));
  const int code = app.run();
  engine::flushLog();
  return code;
}
