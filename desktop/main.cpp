// ridedeck: RideDeck on the desktop, against virtual vehicles. See --help and docs/driver.md.
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/DesktopApp.h"
#include "desktop/Options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  desktop::ParseResult parsed = desktop::parseOptions(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "ridedeck: %s\n", parsed.error.c_str());
    return 2;
  }
  desktop::DesktopApp app(std::move(parsed.options));
  return app.run();
}
