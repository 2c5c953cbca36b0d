// The log's threads: each logging thread's buffer of records, and the writer thread that hands
// them to the book and writes standard error's ring in batches.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include <pthread.h>

#include "engine/LogInternal.h"

namespace engine::detail {

__thread ThreadLog* t_threadLog = nullptr;

namespace {

constexpr auto kBatchDelay = std::chrono::milliseconds(20);  // the writer gathers lines this long
constexpr auto kIdleCheck = std::chrono::milliseconds(100);  // the latest a buffered line waits
constexpr auto kShortestPause = std::chrono::microseconds(100);  // the writer's busiest pace
constexpr uint32_t kMask = kThreadLogBytes - 1;
static_assert((kThreadLogBytes & kMask) == 0, "a thread buffer is a power of two");

// Set once the thread's buffer was handed over at its end: later lines take the locked way.
__thread bool t_threadLogGone = false;

// Frees the calling thread's buffer when the thread ends, after handing its lines over.
struct ThreadLogOwner {
  ~ThreadLogOwner() {
    ThreadLog* t = t_threadLog;
    t_threadLogGone = true;
    if (t == nullptr) return;
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeThreadLinesLocked(s, *t);
    s.threads.erase(std::find(s.threads.begin(), s.threads.end(), t));
    t_threadLog = nullptr;
    delete t;
  }
};
thread_local ThreadLogOwner t_owner;

// Takes every thread's lines and writes standard error's ring. Returns the most bytes taken
// from one thread, or -1 when there was nothing at all.
int64_t drainAll(LogState& s) {
  s.wake.store(0, std::memory_order_release);  // bits set from here on wake the next round
  int64_t most = -1;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.head != s.tail) most = 0;
    for (ThreadLog* t : s.threads) {
      const uint64_t n = takeThreadLinesLocked(s, *t);
      if (n > 0) most = std::max(most, static_cast<int64_t>(n));
    }
  }
  drainRing(s);
  return most;
}

void writerLoop() {
  LogState& s = state();
  std::unique_lock<std::mutex> lock(s.wakeMutex);
  for (;;) {
    // Asleep until told. With buffering threads it also looks now and then, for a line whose
    // wake-up was missed (a producer reads `asleep` without a fence).
    s.asleep.store(true, std::memory_order_seq_cst);
    auto ready = [&] { return s.wake.load(std::memory_order_acquire) != 0 || s.stopping.load(); };
    if (s.haveThreads.load(std::memory_order_relaxed)) {
      s.wakeCv.wait_for(lock, kIdleCheck, ready);
    } else {
      s.wakeCv.wait(lock, ready);
    }
    s.asleep.store(false, std::memory_order_seq_cst);
    // While lines keep coming, batch after batch: every line of the next few milliseconds goes
    // out with this batch. In a flood the writer comes back before a buffer is half full, at the
    // pace it measured, so that the logging thread never has to wake it: a wake-up costs the
    // waker microseconds (half full still wakes it, if it is late).
    auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kBatchDelay);
    auto since = std::chrono::steady_clock::now();
    for (;;) {
      s.wakeCv.wait_for(lock, pause, [&] {
        return (s.wake.load(std::memory_order_acquire) & kWakeUrgent) != 0 || s.stopping.load();
      });
      if (s.stopping.load()) return;
      lock.unlock();
      const int64_t most = drainAll(s);
      lock.lock();
      if (most < 0) break;
      const auto now = std::chrono::steady_clock::now();
      const double ns = std::chrono::duration<double, std::nano>(now - since).count();
      since = now;
      // Half a buffer's filling time at the pace of the busiest thread, within bounds.
      const double halfTime = most > 0 ? ns * kThreadLogHalf / static_cast<double>(most) : 1e18;
      pause = std::chrono::nanoseconds(static_cast<int64_t>(
          std::clamp(halfTime / 2, static_cast<double>(kShortestPause.count()), static_cast<double>(pause.max().count()))));
      pause = std::min(pause, std::chrono::duration_cast<std::chrono::nanoseconds>(kBatchDelay));
    }
  }
}

void stopWriterAtExit() {
  LogState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.writerStarted || s.stopping.load()) return;
    s.stopping.store(true);
  }
  {
    std::lock_guard<std::mutex> lock(s.wakeMutex);
    s.wakeCv.notify_all();
  }
  if (s.writer.joinable()) s.writer.join();
  flushLog();
}

// A child of fork() has no writer thread and must not inherit a held lock.
void lockBeforeFork() {
  state().mutex.lock();
  state().wakeMutex.lock();
}
void unlockInParent() {
  state().wakeMutex.unlock();
  state().mutex.unlock();
}
void unlockInChild() {
  LogState& s = state();
  if (s.writerStarted) {
    // The thread object belongs to the parent's thread; forget it without joining.
    new (&s.writer) std::thread();
    s.writerStarted = false;
    s.stopping.store(false);
  }
  s.wakeMutex.unlock();
  s.mutex.unlock();
}

}  // namespace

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

void signalWriter(LogState& s, int bits) {
  // Bits already set mean a wake-up is on its way.
  if ((s.wake.fetch_or(bits, std::memory_order_acq_rel) & bits) == bits) return;
  std::lock_guard<std::mutex> lock(s.wakeMutex);
  s.wakeCv.notify_one();
}

void wakeLogWriter(int wake) { signalWriter(state(), wake); }

ThreadLog* threadLogLocked(LogState& s) {
  if (t_threadLog != nullptr || t_threadLogGone) return t_threadLog;
  (void)&t_owner;  // constructs the owner, whose destructor hands the buffer over
  auto* t = new ThreadLog;
  s.threads.push_back(t);
  s.haveThreads.store(true, std::memory_order_relaxed);
  t_threadLog = t;
  startWriterLocked(s);
  return t;
}

Reservation reserveSlow(ThreadLog* t, uint32_t n) {
  const uint64_t tail0 = t->tail.load(std::memory_order_relaxed);
  uint64_t head = t->head.load(std::memory_order_acquire);
  uint64_t tail = tail0;
  uint32_t at = static_cast<uint32_t>(tail) & kMask;
  const uint32_t pad = at + n > kThreadLogBytes ? kThreadLogBytes - at : 0;
  if (tail - head + pad + n > kThreadLogBytes) {
    // Full: the writer is behind, so this thread hands its lines over itself.
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    takeThreadLinesLocked(s, *t);
    head = t->head.load(std::memory_order_relaxed);
  }
  if (at + n >= kThreadLogBytes) {
    // Records never wrap: the reader learns where this stretch of the buffer ends.
    t->wrapAt.store(pad == 0 ? tail + n : tail, std::memory_order_relaxed);
    if (pad != 0) tail += pad, at = 0;
  }
  const uint64_t before = tail0 - head;
  const uint64_t after = tail + n - head;
  int w = 0;
  // The writer took everything; if it went to sleep, it waits to be told.
  if (before == 0 && state().asleep.load(std::memory_order_relaxed)) w |= kWakeLines;
  // Half full: the writer takes the buffer on its own core at once, while this thread goes on;
  // asked again every sixteenth of the buffer until it has (asking again costs no wake-up).
  if (after >= kThreadLogHalf) {
    w |= kWakeUrgent;
    t->fastEnd = std::min(head + kThreadLogBytes, tail + n + kThreadLogBytes / 16);
  } else {
    t->fastEnd = head + kThreadLogHalf;
  }
  return Reservation{t->bytes + at, tail + n, w};
}

void bufferRecord(ThreadLog* t, const char* rec, uint32_t n) {
  uint64_t end;
  if (char* p = reserveQuick(t, n, &end)) {
    std::memcpy(p, rec, n);
    t->tail.store(end, std::memory_order_release);
    return;
  }
  const Reservation r = reserveSlow(t, n);
  std::memcpy(r.at, rec, n);
  t->tail.store(r.end, std::memory_order_release);
  if (r.wake != 0) wakeLogWriter(r.wake);
}

uint64_t takeThreadLinesLocked(LogState& s, ThreadLog& t) {
  const uint64_t h = t.head.load(std::memory_order_relaxed);
  const uint64_t end = t.tail.load(std::memory_order_acquire);
  if (h == end) return 0;
  // One hold of the book's lock for the whole batch.
  std::optional<LogBook::Batch> batch;
  if (s.book) batch.emplace(*s.book);
  // Only debug lines are buffered: without a sink, and with standard error above debug, no
  // record needs its text, and each stretch goes to the book in one copy.
  const bool text = s.sink || (s.toStderr && s.stderrLevel >= LogLevel::Debug);
  auto take = [&](uint64_t from, uint64_t to) {
    const char* p = t.bytes + (static_cast<uint32_t>(from) & kMask);
    const size_t n = static_cast<size_t>(to - from);
    if (!text) {
      if (batch && n > 0) batch->addRecords(p, n);
      return;
    }
    for (size_t k = 0; k < n;) {
      const char* rec = p + k;
      const uint32_t size = recordBytes(rec);
      if (batch) batch->addRecord(rec, size);
      const bool shown = s.toStderr && recordLevel(rec) <= s.stderrLevel;
      if (s.sink || shown) {
        s.scratch.clear();
        formatRecord(rec, s.scratch);
        if (s.sink) s.sink(s.scratch);
        if (shown) toStderrLocked(s, s.scratch.data(), s.scratch.size());
      }
      k += size;
    }
  };
  // At most one end of the buffer lies inside [h, end): the tail cannot run a whole buffer ahead.
  const uint64_t boundary = (h | kMask) + 1;
  if (end > boundary) {
    take(h, t.wrapAt.load(std::memory_order_relaxed));
    take(boundary, end);
  } else {
    take(h, end);
  }
  t.head.store(end, std::memory_order_release);
  return end - h;
}

void drainThreadsLocked(LogState& s) {
  for (ThreadLog* t : s.threads) takeThreadLinesLocked(s, *t);
}

}  // namespace engine::detail
