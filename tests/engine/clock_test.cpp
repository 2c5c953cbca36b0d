#include <atomic>
#include <thread>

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
