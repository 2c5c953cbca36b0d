// LogInternal: what the log's own sources share (not for callers: engine/Log.h is the interface).
//  · records: reading a record's size, level and text (engine/LogFormat.cpp)
//  · the printf path's formatter (engine/LogFormat.cpp)
//  · LogState: the lock, standard error's ring and folding, the thread buffers and the writer
//    thread (engine/Log.cpp, engine/LogThreads.cpp)
#pragma once

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/Log.h"

namespace engine::detail {

// ---- records -------------------------------------------------------------------------------------

inline uint64_t recordWord(const char* rec) {
  uint64_t w;
  std::memcpy(&w, rec, 8);
  return w;
}
inline bool isTextWord(uint64_t w) { return (w & 1u) != 0; }
inline size_t textLength(uint64_t w) { return static_cast<size_t>(w >> 3); }
inline const LineSite* siteOf(uint64_t w) { return reinterpret_cast<const LineSite*>(static_cast<uintptr_t>(w)); }

// The whole record's bytes (a multiple of 8). Not for the wrap word 0.
inline uint32_t recordBytes(const char* rec) {
  const uint64_t w = recordWord(rec);
  if (isTextWord(w)) return alignRecord(static_cast<uint32_t>(8 + textLength(w)));
  const uint32_t n = siteOf(w)->bytes;
  if (n != 0) return n;
  uint32_t stored;
  std::memcpy(&stored, rec + 8, 4);
  return stored;
}
inline LogLevel recordLevel(const char* rec) {
  const uint64_t w = recordWord(rec);
  return isTextWord(w) ? static_cast<LogLevel>((w >> 1) & 3u) : siteOf(w)->level;
}
// Appends the record's line as printf would have written it.
void formatRecord(const char* rec, std::string& out);

// ---- the printf path -----------------------------------------------------------------------------

// The conversions the app's lines use, written without printf's machinery; -1 for any other, and
// the caller uses vsnprintf.
int formatQuick(char* out, size_t cap, const char* f, va_list ap);

// ---- state ---------------------------------------------------------------------------------------

inline constexpr size_t kLineBytes = 1024;        // formatted on the stack up to this length
inline constexpr size_t kRingBytes = 64 * 1024;   // standard-error lines waiting for the writer
inline constexpr int64_t kFoldWindowUs = 1000000;  // a repeat within this long of the shown line is counted

// Why the writer is woken (bits of LogState::wake).
inline constexpr int kWakeLines = 1;   // a thread buffer had its first line since it was taken
inline constexpr int kWakeUrgent = 2;  // a thread buffer is half full: no batch delay
inline constexpr int kWakeRing = 4;    // standard error's ring became non-empty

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

  LogBook* book = nullptr;            // the desktop's listener
  std::vector<ThreadLog*> threads;    // every thread that buffers debug lines
  std::atomic<bool> haveThreads{false};
  std::string scratch;                // a record's text for a sink or standard error (kept, so no allocation)

  // The writer thread, started with the first line for it. Producers wake it without the main
  // lock: they set bits of `wake` and notify under wakeMutex, which the writer holds only to wait.
  bool writerStarted = false;
  std::atomic<bool> stopping{false};
  std::atomic<bool> asleep{true};  // the writer waits to be told (no batch under way)
  std::atomic<int> wake{0};
  std::mutex wakeMutex;
  std::condition_variable wakeCv;
  std::thread writer;
  std::mutex writeMutex;  // one drain of the ring at a time, so batches keep their order

};

LogState& state();

// Under the lock.
void deliverLocked(LogState& s, LogLevel level, const char* text, size_t n);
void toStderrLocked(LogState& s, const char* p, size_t n);
// Returns the bytes taken.
uint64_t takeThreadLinesLocked(LogState& s, ThreadLog& t);
void drainThreadsLocked(LogState& s);
void startWriterLocked(LogState& s);
// Writes what standard error's ring holds now (takes the lock itself).
void drainRing(LogState& s);
// Sets wake bits and wakes the writer if it sleeps.
void signalWriter(LogState& s, int bits);

// The calling thread's buffer, made at its first buffered line. With the lock held.
ThreadLog* threadLogLocked(LogState& s);
// Copies one record into the thread's buffer (the unbuffered entry points' way in).
void bufferRecord(ThreadLog* t, const char* rec, uint32_t n);

}  // namespace engine::detail
