#include "engine/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace engine {
// Mirror of "someone listens", read without the mutex: the receive path logs on every frame, and
// a line nobody reads must cost neither formatting nor a heap allocation.
std::atomic<bool> detail::g_logListening{true};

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
void updateListeningLocked() { detail::g_logListening.store(toStderr() || static_cast<bool>(sinkRef()), std::memory_order_relaxed); }

void emitLocked(const char* text, size_t n) {
  if (toStderr()) std::fprintf(stderr, "%s\n", text);
  if (sinkRef()) sinkRef()(std::string(text, n));
}
}  // namespace

void log(const char* format, ...) {
  if (!logListening()) return;
  // Formatted on the stack: only a sink (tests) gets a std::string.
  char small[512];
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  va_end(ap);
  if (n < 0) {
    va_end(copy);
    std::lock_guard<std::mutex> lock(logMutex());
    emitLocked(format, std::char_traits<char>::length(format));
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    std::lock_guard<std::mutex> lock(logMutex());
    emitLocked(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  std::lock_guard<std::mutex> lock(logMutex());
  emitLocked(big.data(), static_cast<size_t>(n));
}

void setLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(logMutex());
  sinkRef() = std::move(sink);
  updateListeningLocked();
}

void setLogToStderr(bool on) {
  std::lock_guard<std::mutex> lock(logMutex());
  toStderr() = on;
  updateListeningLocked();
}

}  // namespace engine
