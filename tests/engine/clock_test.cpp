#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Clock.h"

using engine::ManualClock;

TEST(ManualClock, WaitOnDrivingThreadJumpsTime) {
  ManualClock c(0);
  c.sleepMs(50);
  EXPECT_EQ(c.nowMs(), 50);
  EXPECT_TRUE(c.waitFor(1000, [] { return true; }));
  EXPECT_EQ(c.nowMs(), 50) << "a predicate that already holds must not cost time";
}

TEST(ManualClock, ParticipantRunsInLockstepWithTheDriver) {
  ManualClock c(0);
  std::atomic<int> wakeups{0};
  std::atomic<bool> stop{false};
  c.reserveParticipant();
  std::thread worker([&] {
    ManualClock::Participant p(c, true);
    while (!stop.load()) {
      c.sleepMs(100);
      wakeups.fetch_add(1);
    }
  });
  c.settle();
  for (int i = 0; i < 10; ++i) c.advanceMs(100);
  EXPECT_EQ(wakeups.load(), 10) << "each 100 ms step must wake the worker exactly once";
  stop = true;
  c.advanceMs(100);
  worker.join();
}

TEST(ManualClock, PredicateWakesWaiterBeforeDeadline) {
  ManualClock c(0);
  std::atomic<bool> flag{false};
  std::atomic<bool> result{false};
  c.reserveParticipant();
  std::thread worker([&] {
    ManualClock::Participant p(c, true);
    result = c.waitFor(5000, [&] { return flag.load(); });
  });
  c.settle();
  flag = true;
  c.notifyAll();
  worker.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(c.nowMs(), 0);
}

// A participant that sleeps in a loop, recording the simulated time of each wake-up.
class Sleeper {
 public:
  Sleeper(ManualClock& c, int periodMs) : clock_(c) {
    c.reserveParticipant();
    thread_ = std::thread([this, periodMs] {
      ManualClock::Participant p(clock_, true);
      for (;;) {
        if (clock_.waitFor(periodMs, [this] { return stop_.load(); })) return;
        const int64_t now = clock_.nowUs();
        {
          std::lock_guard<std::mutex> lock(mutex_);
          wakes_.push_back(now);
        }
        count_.fetch_add(1);
      }
    });
  }
  ~Sleeper() {
    stop_ = true;
    clock_.notifyAll();
    thread_.join();
  }
  std::vector<int64_t> wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }
  // For predicates, which run under the clock's lock and must not lock.
  int count() const { return count_.load(); }

 private:
  ManualClock& clock_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::mutex mutex_;
  std::vector<int64_t> wakes_;
  std::thread thread_;
};

std::vector<int64_t> multiplesUpTo(int64_t stepUs, int64_t endUs) {
  std::vector<int64_t> v;
  for (int64_t t = stepUs; t <= endUs; t += stepUs) v.push_back(t);
  return v;
}

TEST(ManualClock, AStepWakesEachWaiterAtItsOwnDeadline) {
  struct Case {
    const char* label;
    int stepCount;
    int64_t stepUs;
  };
  // One long step, and frames whose boundaries never meet the sleepers' deadlines.
  for (const Case c : {Case{"one step of 200 ms", 1, 200000}, Case{"twelve frames of 16.667 ms", 12, 16667}}) {
    SCOPED_TRACE(c.label);
    ManualClock clock(0);
    const int64_t end = c.stepCount * c.stepUs;
    {
      Sleeper fifty(clock, 50);
      Sleeper thirty(clock, 30);
      clock.settle();
      for (int i = 0; i < c.stepCount; ++i) clock.advanceUs(c.stepUs);
      EXPECT_EQ(clock.nowUs(), end);
      EXPECT_EQ(fifty.wakes(), multiplesUpTo(50000, end));
      EXPECT_EQ(thirty.wakes(), multiplesUpTo(30000, end));
    }
  }
}

TEST(ManualClock, AWaitOnTheDrivingThreadAlsoStopsAtEveryDeadlineAndEndsWhenItsPredicateHolds) {
  ManualClock clock(0);
  Sleeper fifty(clock, 50);
  clock.settle();
  clock.sleepMs(120);
  EXPECT_EQ(clock.nowMs(), 120);
  EXPECT_EQ(fifty.wakes(), (std::vector<int64_t>{50000, 100000}));
  // The predicate becomes true when the sleeper has woken three times: the wait ends there.
  EXPECT_TRUE(clock.waitFor(1000, [&] { return fifty.count() >= 3; }));
  EXPECT_EQ(clock.nowMs(), 150) << "the wait ends at the deadline that made its predicate true";
}

// Wakes are targeted: a blocked thread whose predicate stays false is not woken by frames, nor by
// notifications that concern other waiters. Its predicate is evaluated on its own thread only
// when it wakes, so that count is the number of its wakes.
TEST(ManualClock, AThreadWithNothingToDoSleepsThroughFramesAndOthersNotifications) {
  ManualClock c(0);
  std::atomic<bool> idleGo{false}, busyGo{false};
  std::atomic<int> idleWakes{0};
  std::thread::id idleThread;
  std::atomic<bool> idleStarted{false};
  c.reserveParticipant();
  c.reserveParticipant();
  std::thread idle([&] {
    ManualClock::Participant p(c, true);
    idleThread = std::this_thread::get_id();
    idleStarted = true;
    c.waitFor(-1, [&] {
      if (std::this_thread::get_id() == idleThread) idleWakes.fetch_add(1);
      return idleGo.load();
    });
  });
  std::atomic<int> busyRounds{0};
  std::thread busy([&] {
    ManualClock::Participant p(c, true);
    for (;;) {
      c.waitFor(-1, [&] { return busyGo.load(); });
      busyGo = false;
      if (busyRounds.fetch_add(1) + 1 == 50) return;
    }
  });
  c.settle();
  ASSERT_TRUE(idleStarted.load());
  const int before = idleWakes.load();
  for (int i = 0; i < 50; ++i) {
    c.advanceUs(16667);
    busyGo = true;
    c.notifyAll();  // for the busy thread only
    c.settle();
  }
  busy.join();
  EXPECT_EQ(busyRounds.load(), 50);
  EXPECT_LE(idleWakes.load() - before, 2) << "the idle thread was woken by frames or by others' notifications";
  idleGo = true;
  c.notifyAll();
  idle.join();
}
