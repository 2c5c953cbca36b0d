// Clock: the one time source of everything that waits (frame dt, action delays, upload sleeps,
// time-outs, the link's piece pauses).
//
// Contract:
//  1. Production uses SteadyClock; tests install a ManualClock and run in simulated time.
//  2. waitFor() is the only way to block: it returns as soon as pred() holds or the timeout of
//     this clock's time has passed. Code that changes what a predicate reads calls notifyAll().
//  3. Predicates run with the clock's internal mutex held, on the waiting thread and (for the
//     manual clock) on any thread that steps or notifies it: they read atomics, never lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds since an arbitrary origin.
  virtual int64_t nowUs() const = 0;
  int64_t nowMs() const { return nowUs() / 1000; }
  // Blocks until pred() is true or timeoutMs have passed; returns the predicate's last value
  // (false when pred is empty). A negative timeout waits without limit.
  virtual bool waitFor(int64_t timeoutMs, const std::function<bool()>& pred) = 0;
  void sleepMs(int64_t ms) { waitFor(ms, nullptr); }
  // Wakes every waiter so that it re-checks its predicate.
  virtual void notifyAll() = 0;
};

// The process clock: a SteadyClock unless a test installed another one.
Clock& clock();
// Installs a clock (not owned); nullptr restores the steady clock.
void setClock(Clock* c);

class SteadyClock final : public Clock {
 public:
  int64_t nowUs() const override;
  bool waitFor(int64_t timeoutMs, const std::function<bool()>& pred) override;
  void notifyAll() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

// Simulated time. One thread drives it (advanceUs); a wait on that thread cannot block, so it
// advances the clock by the timeout instead. Other threads block until time or their predicate
// lets them go.
//
// Lockstep: a thread that registers as a participant (Participant guard) is waited for by
// advanceUs(), which returns only once every participant is blocked in waitFor with a deadline
// still ahead and a false predicate. That keeps worker threads exactly in step with simulated
// frames. A participant that does not settle within a few seconds of real time is logged and
// no longer waited for in that call, so a fault cannot hang a test.
//
// Time moves deadline by deadline: advanceUs() (and a wait on the driving thread) stops at every
// waiter's deadline that falls inside the step, wakes that waiter at exactly its deadline and
// lets the participants settle before it goes on. A thread that sleeps 50 ms three times inside
// one 200 ms step therefore wakes at +50, +100 and +150 ms, not all at +200 ms.
// Wakes are targeted: a step, settle() or notifyAll() evaluates every waiter's predicate and
// deadline on the calling thread and wakes only the waiters that can now return, so a thread
// blocked on a false predicate sleeps through any number of frames.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t startUs = 0);
  int64_t nowUs() const override;
  bool waitFor(int64_t timeoutMs, const std::function<bool()>& pred) override;
  void notifyAll() override;

  // The driving thread; by default the thread that created the clock.
  void setDriverThread(std::thread::id id);
  bool onDriverThread() const;
  void advanceUs(int64_t us);
  void advanceMs(int64_t ms) { advanceUs(ms * 1000); }
  // Waits (in real time, bounded) until every participant has settled, without advancing.
  void settle();

  // Counts a participant that a thread about to be started will claim (Participant(c, true)),
  // so that the driver waits for it even before the thread runs.
  void reserveParticipant();

  // RAII: the current thread takes part in lockstep while the guard lives.
  class Participant {
   public:
    explicit Participant(ManualClock& c, bool reserved = false);
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

   private:
    ManualClock& clock_;
  };

 private:
  struct Waiter {
    int64_t deadlineUs;  // < 0: no deadline
    const std::function<bool()>* pred;
    bool participant;
    Waiter* next;
    std::condition_variable cv;  // only this waiter's thread waits here
  };
  bool readyLocked(const Waiter& w) const;
  void wakeReadyLocked();
  bool settledLocked() const;
  void waitSettledLocked(std::unique_lock<std::mutex>& lock);
  // Moves time to targetUs deadline by deadline, settling at each; stops early (at a deadline)
  // once `stopEarly` holds, when it is given.
  void advanceToLocked(std::unique_lock<std::mutex>& lock, int64_t targetUs, const std::function<bool()>* stopEarly);
  bool isParticipantThread() const;

  mutable std::mutex mutex_;
  std::condition_variable settledCv_;  // the driver waits here for participants
  int64_t nowUs_;
  std::thread::id driver_;
  int participants_ = 0;
  Waiter* waiters_ = nullptr;
};

}  // namespace engine
