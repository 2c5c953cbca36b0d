// Log: the engine's printf-style developer log, with levels, for every thread.
//
// Contract:
//  1. The sink (tests, the desktop's `expect log`) receives every line, whatever its level, as a
//     view that is valid only during the call. It is called with the log's lock held: it must not
//     log itself, and it should be quick (LogBook below is).
//  2. Standard error shows the lines at or above its level: info by default, else the level that
//     setStderrLogLevel() or the environment variable RIDEDECK_LOG ("error", "warn", "info",
//     "debug") names. Per-frame and per-byte lines are debug.
//  3. The same line again within a second of when it was shown is counted instead of shown; when
//     another line comes (or at a flush) the run is closed with one line
//     "(last line repeated N more times)".
//  4. A line costs no heap allocation and no system call: it is formatted on the stack (lines over
//     1 KiB excepted), handed to the sink as a view and copied into a fixed ring that a writer
//     thread writes to standard error in batches. When standard error falls so far behind that the
//     ring is full, lines for it are dropped and then counted in one line; the sink still gets them.
//  5. With a book attached and no sink (the desktop), a debug line costs no lock: it goes to the
//     calling thread's buffer, and lines written with debugLine() (engine/LogLine.h) are not even
//     formatted there: the book keeps them in binary form and formats them when it is read.
//  6. flushLog() returns once every line logged before it has been written; the process writes
//     what is pending when it exits normally.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/LogLine.h"

namespace engine {

// "error", "warn" (or "warning"), "info", "debug", any case. False for anything else.
bool parseLogLevel(std::string_view name, LogLevel* out);
const char* logLevelName(LogLevel level);

// Whether a line of this level would go anywhere. Hot paths test this first, so a line nobody
// reads costs one load instead of a call into the formatter.
inline bool logWanted(LogLevel level) {
  return static_cast<int>(level) <= detail::g_logWanted.load(std::memory_order_relaxed);
}
// Whether any line would go anywhere.
inline bool logListening() { return detail::g_logWanted.load(std::memory_order_relaxed) >= 0; }

// Format like printf and log one line. log() is info.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logAt(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace detail {
void logText(LogLevel level, const char* text, size_t n);
}
// A fixed line with nothing to format: not scanned for conversions. (Per-frame lines use
// debugLine<"text">(), which is not even copied.)
template <size_t N>
void logLine(LogLevel level, const char (&text)[N]) {
  detail::logText(level, text, N - 1);
}

// Receives every line (without its newline). Pass nullptr to remove.
using LogSink = std::function<void(std::string_view line)>;
void setLogSink(LogSink sink);
// Sinks written for whole strings still fit; each line is then copied into a string for them.
template <typename F>
  requires(std::is_invocable_v<F&, const std::string&> && !std::is_invocable_v<F&, std::string_view>)
void setLogSink(F sink) {
  setLogSink(LogSink([f = std::move(sink)](std::string_view line) mutable { f(std::string(line)); }));
}

// When false, lines still reach the sink but are not written to standard error (quiet tests).
void setLogToStderr(bool on);
void setStderrLogLevel(LogLevel level);
LogLevel stderrLogLevel();
// Reads RIDEDECK_LOG; false (and nothing changed) when it is set to something unknown.
bool applyLogLevelFromEnvironment();

// Writes every line logged so far to standard error (and the open count of a folded run).
void flushLog();

class LogBook;
// The listener as shipped: every line, whatever its level, is added to the book. Debug lines
// (every frame) reach it without a lock on the logging thread: each thread buffers them and the
// writer thread hands them over in batches, in binary form; collectLogLines() hands over what is
// buffered now (call it before reading the book). nullptr detaches; the book must outlive its
// attachment.
void setLogBook(LogBook* book);
void collectLogLines();

// Tests: the time that folding measures its second against (microseconds, monotonic); nullptr
// restores the steady clock. Standard error is then written by the caller of flushLog() only, so
// a test sees exactly what a person would.
using LogTimeSource = int64_t (*)();
void setLogTimeSourceForTests(LogTimeSource now);
// Tests: where standard-error lines go instead of file descriptor 2 (-1 restores it).
void setLogFdForTests(int fd);

// LogBook: the newest lines of a run in a fixed number of bytes, for looking lines up later (the
// driver's `expect log`). Lines are kept as records (engine/LogLine.h): text, or a line's site and
// raw arguments, formatted only by a look-up, so adding a batch of per-frame lines is one copy.
// Records sit in chunks of whole records; memory is allocated once, and when a new line does not
// fit, the oldest chunk is dropped. A line longer than half the book keeps its start. Safe from
// any thread: a spin lock, since adding (the writer thread, in batches) is a copy and look-ups
// (which walk and format every line) are rare.
class LogBook {
 public:
  explicit LogBook(size_t capacityBytes = 1 << 20);
  void add(std::string_view line);
  // Many lines under one hold of the lock (the log hands buffered lines over this way).
  class Batch {
   public:
    explicit Batch(LogBook& book) : book_(book) { book_.lock(); }
    ~Batch() { book_.busy_.clear(std::memory_order_release); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    void add(std::string_view line) { book_.addLocked(line); }
    // A record of n bytes as a thread buffer holds it.
    void addRecord(const char* record, uint32_t n) { book_.addRecordsLocked(record, n); }
    // Whole records, back to back (n bytes).
    void addRecords(const char* records, size_t n) { book_.addRecordsLocked(records, n); }

   private:
    LogBook& book_;
  };
  // Whether a kept line contains text (text without a newline).
  bool contains(std::string_view text) const;
  size_t lineCount() const;
  std::string lastLine() const;
  std::vector<std::string> lines() const;
  void clear();

 private:
  struct Guard {
    explicit Guard(const LogBook& b) : book(b) { book.lock(); }
    ~Guard() { book.busy_.clear(std::memory_order_release); }
    const LogBook& book;
  };
  void lock() const;
  void addLocked(std::string_view line);
  void addRecordsLocked(const char* records, size_t n);
  // Appends whole records (n bytes) to the newest chunk, or to a new one.
  void appendLocked(const char* records, size_t n);
  void dropOldestLocked();
  // The line of the record, as a look-up reads it.
  void lineOf(const char* record, std::string& out) const;
  // Calls f(record) for every record, oldest first.
  template <typename F>
  void forEachLocked(F f) const;

  mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  // The chunks, cap_ bytes. Not zeroed: only written bytes are read, and untouched pages of a
  // fresh allocation cost no page fault at start.
  std::unique_ptr<uint64_t[]> words_;
  size_t cap_ = 0;               // bytes
  size_t chunkBytes_ = 0;        // a chunk grows to this many bytes of records
  size_t head_ = 0;              // the oldest chunk
  size_t tail_ = 0;              // where the next chunk goes
  size_t used_ = 0;              // bytes from head_ to tail_, a skipped end included
  size_t newest_ = 0;            // the newest chunk (when used_ > 0)
};

}  // namespace engine
