// The log's front: the entry points, delivery to the sink, the book and standard error (its
// folding and its ring), and the settings.
#include "engine/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "engine/LogInternal.h"

namespace engine {

std::atomic<int> detail::g_logWanted{static_cast<int>(LogLevel::Info)};

namespace detail {

LogState& state() {
  static LogState* s = [] {
    auto* st = new LogState;
    st->scratch.reserve(kLineBytes);
    return st;
  }();
  return *s;
}

namespace {

int64_t steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void updateWantedLocked(LogState& s) {
  int wanted = -1;
  if (s.toStderr) wanted = static_cast<int>(s.stderrLevel);
  if (s.sink || s.book) wanted = static_cast<int>(LogLevel::Debug);
  // Debug lines skip the lock when only the book and standard error take them (as shipped): a
  // sink of a test sees every line at once instead, and a test's clock sees stderr at once.
  if (s.book != nullptr && !s.sink && s.now == nullptr) wanted = kBufferedDebug;
  g_logWanted.store(wanted, std::memory_order_relaxed);
}

void writeAllTo(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;  // nowhere to write: lines for standard error are lost, nothing else
    p += done;
    n -= static_cast<size_t>(done);
  }
}

// True when n bytes fit; a full ring keeps its older lines and counts the dropped one.
bool ringAppendLocked(LogState& s, const char* p, size_t n) {
  if (s.tail - s.head + n > kRingBytes) return false;
  while (n > 0) {
    const size_t at = static_cast<size_t>(s.tail % kRingBytes);
    const size_t k = std::min(n, kRingBytes - at);
    std::memcpy(s.ring + at, p, k);
    s.tail += k, p += k, n -= k;
  }
  return true;
}

bool ringLineLocked(LogState& s, const char* p, size_t n) {
  if (s.tail - s.head + n + 1 > kRingBytes) return false;
  ringAppendLocked(s, p, n);
  ringAppendLocked(s, "\n", 1);
  return true;
}

void queueLineLocked(LogState& s, const char* p, size_t n) {
  const bool wasEmpty = s.head == s.tail;
  if (s.dropped > 0) {
    char note[96];
    const int k = std::snprintf(note, sizeof note, "log: %llu lines for standard error were dropped (it was too slow)",
                                static_cast<unsigned long long>(s.dropped));
    if (ringLineLocked(s, note, static_cast<size_t>(k))) s.dropped = 0;
  }
  if (s.dropped > 0 || !ringLineLocked(s, p, n)) {
    ++s.dropped;
    return;
  }
  // Tests write only at flushLog(); elsewhere the writer thread takes over.
  if (s.now != nullptr) return;
  startWriterLocked(s);
  // Only the first line after a drain wakes the writer: the rest ride along in its batch.
  if (wasEmpty) signalWriter(s, kWakeRing);
}

void closeFoldLocked(LogState& s) {
  if (s.repeats == 0) return;
  char note[96];
  const int k = std::snprintf(note, sizeof note, "(last line repeated %llu more time%s)",
                              static_cast<unsigned long long>(s.repeats), s.repeats == 1 ? "" : "s");
  s.repeats = 0;
  queueLineLocked(s, note, static_cast<size_t>(k));
}

bool bufferedDebug(LogLevel level) {
  return level == LogLevel::Debug && g_logWanted.load(std::memory_order_relaxed) == kBufferedDebug;
}

// The calling thread's buffer for a debug line, or nullptr when it must take the locked way.
ThreadLog* bufferFor(LogLevel level) {
  if (!bufferedDebug(level)) return nullptr;
  if (t_threadLog != nullptr) return t_threadLog;
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return threadLogLocked(s);
}

void emit(LogLevel level, const char* text, size_t n) {
  if (n < kLineBytes) {
    if (ThreadLog* t = bufferFor(level)) {
      // A text record, built on the stack and copied in (lines under 1 KiB).
      alignas(8) char rec[kLineBytes + 8];
      const uint32_t size = alignRecord(static_cast<uint32_t>(8 + n));
      const uint64_t tag = textTag(n, level);
      std::memcpy(rec, &tag, 8);
      std::memcpy(rec + 8, text, n);
      std::memset(rec + 8 + n, 0, size - 8 - n);
      bufferRecord(t, rec, size);
      return;
    }
  }
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // This thread's buffered lines come first, so that its lines keep their order.
  if (t_threadLog != nullptr) takeThreadLinesLocked(s, *t_threadLog);
  deliverLocked(s, level, text, n);
}

void vlog(LogLevel level, const char* format, va_list ap) {
  if (!logWanted(level)) return;
  // Lines without a conversion (most per-frame lines) are copied as they are.
  const char* percent = std::strchr(format, '%');
  if (percent == nullptr) {
    emit(level, format, std::strlen(format));
    return;
  }
  char small[kLineBytes];
  va_list quick;
  va_copy(quick, ap);
  const int q = formatQuick(small, sizeof small, format, quick);
  va_end(quick);
  if (q >= 0 && static_cast<size_t>(q) < sizeof small) {
    emit(level, small, static_cast<size_t>(q));
    return;
  }
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, format, ap);
  if (n < 0) {
    va_end(copy);
    emit(level, format, std::strlen(format));
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    emit(level, small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  emit(level, big.data(), static_cast<size_t>(n));
}

}  // namespace

void toStderrLocked(LogState& s, const char* p, size_t n) {
  const int64_t now = s.now != nullptr ? s.now() : steadyNowUs();
  const size_t kept = std::min(n, kLineBytes);
  if (s.haveLast && kept == n && n == s.lastLen && std::memcmp(p, s.last, n) == 0 &&
      now - s.lastShownUs < kFoldWindowUs) {
    ++s.repeats;
    return;
  }
  closeFoldLocked(s);
  std::memcpy(s.last, p, kept);
  s.lastLen = kept;
  s.haveLast = kept == n;  // an overlong line is never folded
  s.lastShownUs = now;
  queueLineLocked(s, p, n);
}

void deliverLocked(LogState& s, LogLevel level, const char* text, size_t n) {
  if (s.sink) s.sink(std::string_view(text, n));
  if (s.book) s.book->add(std::string_view(text, n));
  if (s.toStderr && level <= s.stderrLevel) toStderrLocked(s, text, n);
}

// Writes what the ring holds now. Lines added meanwhile wait for the next drain.
void drainRing(LogState& s) {
  std::lock_guard<std::mutex> order(s.writeMutex);
  uint64_t h, t;
  int fd;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    h = s.head, t = s.tail, fd = s.fd;
  }
  // Producers only write beyond tail, so [h, t) stays as it is until head moves.
  while (h < t) {
    const size_t at = static_cast<size_t>(h % kRingBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(t - h, kRingBytes - at));
    writeAllTo(fd, s.ring + at, n);
    h += n;
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  s.head = h;
}

void emitRecord(const char* record, uint32_t n) {
  const LogLevel level = recordLevel(record);
  if (n <= kMaxBufferedRecord) {
    if (ThreadLog* t = bufferFor(level)) {
      bufferRecord(t, record, n);
      return;
    }
  }
  // Nobody keeps records here (a sink, or no book): the line is delivered as text at once.
  thread_local std::string text;
  text.clear();
  formatRecord(record, text);
  emit(level, text.data(), text.size());
}

void logText(LogLevel level, const char* text, size_t n) {
  if (logWanted(level)) emit(level, text, n);
}

}  // namespace detail

using detail::LogState;
using detail::state;

#define RD_LOG_BODY(level)           \
  va_list ap;                        \
  va_start(ap, format);              \
  detail::vlog((level), format, ap); \
  va_end(ap)

void log(const char* format, ...) { RD_LOG_BODY(LogLevel::Info); }
void logAt(LogLevel level, const char* format, ...) { RD_LOG_BODY(level); }
void logError(const char* format, ...) { RD_LOG_BODY(LogLevel::Error); }
void logWarn(const char* format, ...) { RD_LOG_BODY(LogLevel::Warn); }
void logDebug(const char* format, ...) { RD_LOG_BODY(LogLevel::Debug); }

#undef RD_LOG_BODY

void setLogSink(LogSink sink) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  detail::drainThreadsLocked(s);
  s.sink = std::move(sink);
  detail::updateWantedLocked(s);
}

void setLogToStderr(bool on) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.toStderr = on;
  detail::updateWantedLocked(s);
}

void setStderrLogLevel(LogLevel level) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stderrLevel = level;
  detail::updateWantedLocked(s);
}

LogLevel stderrLogLevel() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.stderrLevel;
}

bool applyLogLevelFromEnvironment() {
  const char* value = std::getenv("RIDEDECK_LOG");
  if (value == nullptr || value[0] == '\0') return true;
  LogLevel level;
  if (!parseLogLevel(value, &level)) return false;
  setStderrLogLevel(level);
  return true;
}

void flushLog() {
  LogState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    detail::drainThreadsLocked(s);
    detail::closeFoldLocked(s);
  }
  detail::drainRing(s);
}

void collectLogLines() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  detail::drainThreadsLocked(s);
}

void setLogBook(LogBook* book) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  detail::drainThreadsLocked(s);  // what was logged before goes to the book it was logged for
  s.book = book;
  detail::updateWantedLocked(s);
}

void setLogTimeSourceForTests(LogTimeSource now) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  detail::drainThreadsLocked(s);
  s.now = now;
  s.haveLast = false;
  s.repeats = 0;
  detail::updateWantedLocked(s);
}

void setLogFdForTests(int fd) {
  flushLog();
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fd = fd < 0 ? STDERR_FILENO : fd;
}

}  // namespace engine
