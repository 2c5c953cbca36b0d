// Fuzz target for the driver's script parser: arbitrary script text either parses into commands
// that the driver can run without further checks, or fails with the number of an existing line
// and no commands at all.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "desktop/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  const desktop::ParsedScript parsed = desktop::parseScript(source);
  int lines = 1;
  for (char c : source) lines += c == '\n';
  if (!parsed.ok()) {
    if (parsed.errorLine < 1 || parsed.errorLine > lines) __builtin_trap();
    if (!parsed.commands.empty()) __builtin_trap();  // nothing half done
    return 0;
  }
  if (parsed.errorLine != 0) __builtin_trap();
  int last = 0;
  for (const desktop::Command& c : parsed.commands) {
    if (c.line <= last || c.line > lines) __builtin_trap();  // one command per line, in order
    last = c.line;
    for (double v : c.numbers)
      if (!std::isfinite(v)) __builtin_trap();
    if (!std::isfinite(c.within) || c.within < 0) __builtin_trap();
    for (int b : c.bytes)
      if (b < -1 || b > 255) __builtin_trap();
  }

  std::vector<std::string> words;
  std::vector<bool> quoted;
  if (desktop::splitWords(source, &words, &quoted) && words.size() != quoted.size()) __builtin_trap();
  return 0;
}
