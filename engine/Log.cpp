#include "engine/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <pthread.h>
#include <unistd.h>

namespace engine {

std::atomic<int> detail::g_logWanted{static_cast<int>(LogLevel::Info)};

namespace {

constexpr size_t kLineBytes = 1024;        // formatted on the stack up to this length
constexpr size_t kRingBytes = 64 * 1024;   // standard-error lines waiting for the writer
constexpr int64_t kFoldWindowUs = 1000000;  // a repeat within this long of the shown line is counted
constexpr auto kBatchDelay = std::chrono::milliseconds(20);  // the writer gathers lines this long
constexpr auto kIdleCheck = std::chrono::milliseconds(100);  // the latest a buffered line waits
constexpr uint32_t kThreadBytes = 64 * 1024;                 // one thread's buffered debug lines
constexpr uint32_t kRecordHead = 3;                          // length (2 bytes) and level

// One thread's debug lines on their way to the book and standard error, without a lock: the
// thread appends and publishes its tail; whoever holds the log's lock takes them in order.
struct ThreadLines {
  char bytes[kThreadBytes];
  std::atomic<uint32_t> head{0};  // written by the taker, under the log's lock
  std::atomic<uint32_t> tail{0};  // written by the owning thread
};

int64_t steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// All state behind one lock. Made once and never destroyed, so that threads still logging while
// the process exits find it alive.
struct LogState {
  std::mutex mutex;
  LogSink sink;
  bool toStderr = true;
  LogLevel stderrLevel = LogLevel::Info;

  // Folding: the last line shown on standard error and how often it came again since.
  char last[kLineBytes];
  size_t lastLen = 0;
  bool haveLast = false;
  int64_t lastShownUs = 0;
  uint64_t repeats = 0;
  LogTimeSource now = nullptr;

  // The ring of bytes for standard error: [head, tail) as running counters.
  char ring[kRingBytes];
  uint64_t head = 0, tail = 0;
  uint64_t dropped = 0;
  int fd = STDERR_FILENO;

  // The writer thread, started with the first line for standard error.
  bool writerStarted = false;
  bool stopping = false;
  std::condition_variable dataCv;  // the ring became non-empty, or stopping
  std::condition_variable stopCv;  // cuts the batch delay short
  std::thread writer;
  std::mutex writeMutex;           // one drain at a time, so batches keep their order

  LogBook* book = nullptr;            // the desktop's listener, fed under the lock
  std::vector<ThreadLines*> threads;  // every thread that buffers debug lines
  bool threadsPending = false;        // a buffer became non-empty since the writer last looked
  bool threadsUrgent = false;         // a buffer is half full: no batch delay
};

// Debug lines skip the lock when only the book and standard error take them (as shipped):
// a sink of a test sees every line at once instead.
std::atomic<bool> g_bufferDebug{false};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

void updateWantedLocked(LogState& s) {
  int wanted = -1;
  if (s.toStderr) wanted = static_cast<int>(s.stderrLevel);
  if (s.sink || s.book) wanted = static_cast<int>(LogLevel::Debug);
  detail::g_logWanted.store(wanted, std::memory_order_relaxed);
  g_bufferDebug.store(s.book != nullptr && !s.sink && s.now == nullptr, std::memory_order_relaxed);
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

// Writes what the ring holds now. Lines added meanwhile wait for the next drain.
void drain(LogState& s) {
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

void drainThreadsLocked(LogState& s);

void writerLoop() {
  LogState& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  auto work = [&] { return s.head != s.tail || s.threadsPending || s.stopping; };
  for (;;) {
    // With buffering threads it also looks now and then, for a line whose wake-up it missed.
    if (s.threads.empty()) {
      s.dataCv.wait(lock, work);
    } else {
      s.dataCv.wait_for(lock, kIdleCheck, work);
    }
    if (s.stopping) return;
    // Gather: every line in the next few milliseconds goes out with this one write.
    s.stopCv.wait_for(lock, kBatchDelay, [&] { return s.stopping || s.threadsUrgent; });
    s.threadsPending = false;
    s.threadsUrgent = false;
    drainThreadsLocked(s);
    lock.unlock();
    drain(s);
    lock.lock();
  }
}

void startWriterLocked(LogState& s);

void stopWriterAtExit() {
  LogState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.writerStarted || s.stopping) return;
    s.stopping = true;
  }
  s.dataCv.notify_all();
  s.stopCv.notify_all();
  if (s.writer.joinable()) s.writer.join();
  flushLog();
}

// A child of fork() has no writer thread and must not inherit a held lock.
void lockBeforeFork() { state().mutex.lock(); }
void unlockInParent() { state().mutex.unlock(); }
void unlockInChild() {
  LogState& s = state();
  if (s.writerStarted) {
    // The thread object belongs to the parent's thread; forget it without joining.
    new (&s.writer) std::thread();
    s.writerStarted = false;
    s.stopping = false;
  }
  s.mutex.unlock();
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
  if (wasEmpty) s.dataCv.notify_one();
}

void startWriterLocked(LogState& s) {
  if (s.writerStarted) return;
  s.writerStarted = true;
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    std::atexit(stopWriterAtExit);
    pthread_atfork(lockBeforeFork, unlockInParent, unlockInChild);
  });
  s.writer = std::thread(writerLoop);
}

void closeFoldLocked(LogState& s) {
  if (s.repeats == 0) return;
  char note[96];
  const int k = std::snprintf(note, sizeof note, "(last line repeated %llu more time%s)",
                              static_cast<unsigned long long>(s.repeats), s.repeats == 1 ? "" : "s");
  s.repeats = 0;
  queueLineLocked(s, note, static_cast<size_t>(k));
}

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

void takeThreadLinesLocked(LogState& s, ThreadLines& t) {
  uint32_t h = t.head.load(std::memory_order_relaxed);
  const uint32_t end = t.tail.load(std::memory_order_acquire);
  if (h == end) return;
  // One hold of the book's lock for the whole batch; lines that do not wrap are read in place.
  std::optional<LogBook::Batch> batch;
  if (s.book) batch.emplace(*s.book);
  char line[kLineBytes];
  auto copyOut = [&](uint32_t from, char* to, uint32_t n) {
    const uint32_t at = from % kThreadBytes;
    const uint32_t first = std::min(n, kThreadBytes - at);
    std::memcpy(to, t.bytes + at, first);
    std::memcpy(to + first, t.bytes, n - first);
  };
  while (h != end) {
    unsigned char head[kRecordHead];
    copyOut(h, reinterpret_cast<char*>(head), kRecordHead);
    const uint32_t n = static_cast<uint32_t>(head[0] | (head[1] << 8));
    const uint32_t at = (h + kRecordHead) % kThreadBytes;
    const char* text = t.bytes + at;
    if (at + n > kThreadBytes) {
      copyOut(h + kRecordHead, line, n);
      text = line;
    }
    const LogLevel level = static_cast<LogLevel>(head[2]);
    if (s.sink) s.sink(std::string_view(text, n));
    if (batch) batch->add(std::string_view(text, n));
    if (s.toStderr && level <= s.stderrLevel) toStderrLocked(s, text, n);
    h += kRecordHead + n;
  }
  t.head.store(h, std::memory_order_release);
}

void drainThreadsLocked(LogState& s) {
  for (ThreadLines* t : s.threads) takeThreadLinesLocked(s, *t);
}

// The calling thread's buffer: made (once per thread) at its first buffered line, handed over
// and freed when the thread ends.
struct ThreadLinesOwner {
  ThreadLines* lines = nullptr;
  ~ThreadLinesOwner() {
    if (lines == nullptr) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeThreadLinesLocked(s, *lines);
    s.threads.erase(std::find(s.threads.begin(), s.threads.end(), lines));
    delete lines;
  }
};
thread_local ThreadLinesOwner t_lines;

void bufferLine(LogLevel level, const char* text, size_t n) {
  LogState& s = state();
  ThreadLines* t = t_lines.lines;
  if (t == nullptr) {
    t = new ThreadLines;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.threads.push_back(t);
    t_lines.lines = t;
    startWriterLocked(s);
  }
  const uint32_t size = kRecordHead + static_cast<uint32_t>(n);
  const uint32_t tail = t->tail.load(std::memory_order_relaxed);
  uint32_t head = t->head.load(std::memory_order_acquire);
  if (tail - head + size > kThreadBytes) {
    // Full: hand the buffer over now, on this thread.
    std::lock_guard<std::mutex> lock(s.mutex);
    takeThreadLinesLocked(s, *t);
    head = tail;
  }
  const unsigned char recordHead[kRecordHead] = {static_cast<unsigned char>(n & 0xFF),
                                                 static_cast<unsigned char>(n >> 8),
                                                 static_cast<unsigned char>(level)};
  auto copyIn = [&](uint32_t to, const void* from, uint32_t k) {
    const uint32_t at = to % kThreadBytes;
    const uint32_t first = std::min(k, kThreadBytes - at);
    std::memcpy(t->bytes + at, from, first);
    std::memcpy(t->bytes, static_cast<const char*>(from) + first, k - first);
  };
  const uint32_t at = tail % kThreadBytes;
  if (at + size <= kThreadBytes) {
    char* p = t->bytes + at;
    std::memcpy(p, recordHead, kRecordHead);
    std::memcpy(p + kRecordHead, text, n);
  } else {
    copyIn(tail, recordHead, kRecordHead);
    copyIn(tail + kRecordHead, text, static_cast<uint32_t>(n));
  }
  t->tail.store(tail + size, std::memory_order_release);
  // The first line after a hand-over wakes the writer, which gathers for its batch delay; a
  // buffer half full wakes it at once, so that a burst is taken on the writer's core while this
  // thread goes on (a wake per thousands of lines).
  const bool halfFull = tail - head < kThreadBytes / 2 && tail + size - head >= kThreadBytes / 2;
  if (tail == head || halfFull) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.threadsPending = true;
      s.threadsUrgent = s.threadsUrgent || halfFull;
    }
    s.dataCv.notify_one();
    if (halfFull) s.stopCv.notify_one();
  }
}

void emit(LogLevel level, const char* text, size_t n) {
  if (level == LogLevel::Debug && n < kLineBytes && g_bufferDebug.load(std::memory_order_relaxed)) {
    bufferLine(level, text, n);
    return;
  }
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // This thread's buffered lines come first, so that its lines keep their order.
  if (t_lines.lines != nullptr) takeThreadLinesLocked(s, *t_lines.lines);
  deliverLocked(s, level, text, n);
}

// The conversions that the app's lines use (%d %i %u %x %X %c %s %%, with l, ll or z), written
// without printf's machinery: a per-frame line costs a few nanoseconds. Any other conversion
// (width, precision, flags, floating point) returns -1 and the caller uses vsnprintf instead.
int formatQuick(char* out, size_t cap, const char* f, va_list ap) {
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < cap) out[n] = c;
    ++n;
  };
  for (; *f; ++f) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    ++f;
    int longs = 0;
    bool size = false;
    while (*f == 'l') ++longs, ++f;
    if (*f == 'z') size = true, ++f;
    const char conv = *f;
    if (conv == '%' && longs == 0 && !size) {
      put('%');
    } else if (conv == 's' && longs == 0 && !size) {
      const char* str = va_arg(ap, const char*);
      for (const char* p = str ? str : "(null)"; *p; ++p) put(*p);
    } else if (conv == 'c' && longs == 0 && !size) {
      put(static_cast<char>(va_arg(ap, int)));
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') {
      const bool isSigned = conv == 'd' || conv == 'i';
      unsigned long long v;
      bool negative = false;
      if (size) {
        v = va_arg(ap, size_t);
      } else if (longs >= 2) {
        const long long x = isSigned ? va_arg(ap, long long) : static_cast<long long>(va_arg(ap, unsigned long long));
        negative = isSigned && x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
      } else if (longs == 1) {
        const long x = isSigned ? va_arg(ap, long) : static_cast<long>(va_arg(ap, unsigned long));
        negative = isSigned && x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(x)
                     : (isSigned ? static_cast<unsigned long long>(x) : static_cast<unsigned long>(x));
      } else {
        const int x = va_arg(ap, int);
        negative = isSigned && x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(x))
                     : (isSigned ? static_cast<unsigned long long>(x) : static_cast<unsigned int>(x));
      }
      const unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
      const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      char tmp[24];
      int k = 0;
      do {
        tmp[k++] = digits[v % base];
        v /= base;
      } while (v != 0);
      if (negative) put('-');
      while (k > 0) put(tmp[--k]);
    } else {
      return -1;
    }
  }
  if (cap > 0) out[n < cap ? n : cap - 1] = '\0';
  return static_cast<int>(n);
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

void detail::logText(LogLevel level, const char* text, size_t n) {
  if (logWanted(level)) emit(level, text, n);
}

bool parseLogLevel(std::string_view name, LogLevel* out) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    LogLevel level;
  } kNames[] = {{"error", LogLevel::Error}, {"warn", LogLevel::Warn}, {"warning", LogLevel::Warn},
                {"info", LogLevel::Info},   {"debug", LogLevel::Debug}};
  for (const auto& n : kNames) {
    if (lower == n.name) {
      *out = n.level;
      return true;
    }
  }
  return false;
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  return "info";
}

#define RD_LOG_BODY(level)   \
  va_list ap;                \
  va_start(ap, format);      \
  vlog((level), format, ap); \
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
  drainThreadsLocked(s);
  s.sink = std::move(sink);
  updateWantedLocked(s);
}

void setLogToStderr(bool on) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.toStderr = on;
  updateWantedLocked(s);
}

void setStderrLogLevel(LogLevel level) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.stderrLevel = level;
  updateWantedLocked(s);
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
    drainThreadsLocked(s);
    closeFoldLocked(s);
  }
  drain(s);
}

void collectLogLines() {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  drainThreadsLocked(s);
}

void setLogBook(LogBook* book) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  drainThreadsLocked(s);  // what was logged before goes to the book it was logged for
  s.book = book;
  updateWantedLocked(s);
}

void setLogTimeSourceForTests(LogTimeSource now) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  drainThreadsLocked(s);
  s.now = now;
  s.haveLast = false;
  s.repeats = 0;
  updateWantedLocked(s);
}

void setLogFdForTests(int fd) {
  flushLog();
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fd = fd < 0 ? STDERR_FILENO : fd;
}

// ---- LogBook ------------------------------------------------------------------------------------

LogBook::LogBook(size_t capacityBytes) : text_(std::max<size_t>(capacityBytes, 2)) {}

void LogBook::lock() const {
  while (busy_.test_and_set(std::memory_order_acquire)) {
    while (busy_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

void LogBook::add(std::string_view line) {
  Guard guard(*this);
  addLocked(line);
}

void LogBook::addLocked(std::string_view line) {
  const size_t cap = text_.size();
  // A line longer than half the book keeps its start.
  const size_t n = std::min(line.size(), cap / 2 - 1);
  if (used_ + n + 1 > cap) {
    // Drop the oldest half (whole lines), keeping the newest lines contiguous.
    size_t cut = used_ / 2;
    const char* nl = static_cast<const char*>(std::memchr(text_.data() + cut, '\n', used_ - cut));
    cut = nl ? static_cast<size_t>(nl - text_.data()) + 1 : used_;
    lines_ -= static_cast<size_t>(std::count(text_.data(), text_.data() + cut, '\n'));
    std::memmove(text_.data(), text_.data() + cut, used_ - cut);
    used_ -= cut;
    if (used_ + n + 1 > cap) used_ = 0, lines_ = 0;
  }
  std::memcpy(text_.data() + used_, line.data(), n);
  // A newline inside a line would split it in two for look-ups; it is kept as a blank.
  if (std::memchr(line.data(), '\n', n) != nullptr) std::replace(text_.data() + used_, text_.data() + used_ + n, '\n', ' ');
  used_ += n;
  text_[used_++] = '\n';
  ++lines_;
}

bool LogBook::contains(std::string_view text) const {
  Guard guard(*this);
  return std::string_view(text_.data(), used_).find(text) != std::string_view::npos;
}

size_t LogBook::lineCount() const {
  Guard guard(*this);
  return lines_;
}

std::string LogBook::lastLine() const {
  Guard guard(*this);
  if (used_ == 0) return "";
  const std::string_view all(text_.data(), used_ - 1);
  const size_t nl = all.rfind('\n');
  return std::string(nl == std::string_view::npos ? all : all.substr(nl + 1));
}

std::vector<std::string> LogBook::lines() const {
  Guard guard(*this);
  std::vector<std::string> out;
  out.reserve(lines_);
  size_t start = 0;
  for (size_t i = 0; i < used_; ++i) {
    if (text_[i] == '\n') {
      out.emplace_back(text_.data() + start, i - start);
      start = i + 1;
    }
  }
  return out;
}

void LogBook::clear() {
  Guard guard(*this);
  used_ = 0;
  lines_ = 0;
}

}  // namespace engine
