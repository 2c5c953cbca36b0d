#include "engine/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace engine {
namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
LogSink& sinkRef() {
  static LogSink s;
  return s;
}
bool& toStderr() {
  static bool on = true;
  return on;
}
}  // namespace

void log(const char* format, ...) {
  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  std::string line;
  if (n < 0) {
    line = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    line.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(copy);
  std::lock_guard<std::mutex> lock(logMutex());
  if (toStderr()) std::fprintf(stderr, "%s\n", line.c_str());
  if (sinkRef()) sinkRef()(line);
}

void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  sinkRef() = std::move(sink);
}

void setLogToStderr(bool on) {
  std::lock_guard<std::mutex> lock(logMutex());
  toStderr() = on;
}

}  // namespace engine
