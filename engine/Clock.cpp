#include "engine/Clock.h"

#include <atomic>
#include <chrono>

#include "engine/Log.h"

namespace engine {
namespace {
SteadyClock& steady() {
  // Never destroyed: threads that live until the process ends (the link's sender) may still
  // wait on it while static objects are torn down.
  static SteadyClock* c = new SteadyClock;
  return *c;
}
std::atomic<Clock*> g_clock{nullptr};
thread_local const ManualClock* t_participantOf = nullptr;
// How long advanceUs() waits in real time for participants before giving up on them.
constexpr auto kSettleLimit = std::chrono::seconds(5);
}  // namespace

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : steady();
}

void setClock(Clock* c) { g_clock.store(c, std::memory_order_release); }

// ---- SteadyClock ----

int64_t SteadyClock::nowUs() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SteadyClock::waitFor(int64_t timeoutMs, const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto check = [&] { return pred ? pred() : false; };
  if (timeoutMs < 0) {
    cv_.wait(lock, check);
    return true;
  }
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), check);
}

void SteadyClock::notifyAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

// ---- ManualClock ----

ManualClock::ManualClock(int64_t startUs) : nowUs_(startUs), driver_(std::this_thread::get_id()) {}

int64_t ManualClock::nowUs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nowUs_;
}

void ManualClock::setDriverThread(std::thread::id id) {
  std::lock_guard<std::mutex> lock(mutex_);
  driver_ = id;
}

bool ManualClock::isParticipantThread() const { return t_participantOf == this; }

bool ManualClock::onDriverThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::this_thread::get_id() == driver_;
}

bool ManualClock::waitFor(int64_t timeoutMs, const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto check = [&] { return pred ? pred() : false; };
  if (std::this_thread::get_id() == driver_) {
    // Nobody else moves time forward: a wait on the driver is a jump in simulated time.
    if (check()) return true;
    if (timeoutMs < 0) {
      log("ManualClock: unbounded wait on the driving thread");
      return false;
    }
    advanceToLocked(lock, nowUs_ + timeoutMs * 1000, &pred);
    return check();
  }
  Waiter self{timeoutMs < 0 ? -1 : nowUs_ + timeoutMs * 1000, &pred, isParticipantThread(), waiters_, {}};
  waiters_ = &self;
  settledCv_.notify_all();
  self.cv.wait(lock, [&] { return readyLocked(self); });
  bool result = check();
  for (Waiter** p = &waiters_; *p; p = &(*p)->next) {
    if (*p == &self) {
      *p = self.next;
      break;
    }
  }
  settledCv_.notify_all();
  return result;
}

void ManualClock::notifyAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  wakeReadyLocked();
  settledCv_.notify_all();
}

bool ManualClock::readyLocked(const Waiter& w) const {
  return (w.pred && *w.pred && (*w.pred)()) || (w.deadlineUs >= 0 && nowUs_ >= w.deadlineUs);
}

void ManualClock::wakeReadyLocked() {
  for (Waiter* w = waiters_; w; w = w->next)
    if (readyLocked(*w)) w->cv.notify_one();
}

bool ManualClock::settledLocked() const {
  int blocked = 0;
  for (const Waiter* w = waiters_; w; w = w->next) {
    if (!w->participant) continue;
    if (readyLocked(*w)) return false;  // it is about to run
    ++blocked;
  }
  return blocked >= participants_;
}

void ManualClock::waitSettledLocked(std::unique_lock<std::mutex>& lock) {
  if (participants_ == 0) return;
  if (!settledCv_.wait_for(lock, kSettleLimit, [&] { return settledLocked(); })) {
    log("ManualClock: a participant thread did not settle");
  }
}

void ManualClock::advanceToLocked(std::unique_lock<std::mutex>& lock, int64_t targetUs,
                                  const std::function<bool()>* stopEarly) {
  // A participant still running works out its next wait from the time it last read; moving the
  // time under it would push that wait's deadline past where it belongs.
  waitSettledLocked(lock);
  for (;;) {
    // The earliest deadline still ahead and inside the step; waiters that joined while the
    // others settled count too, so a chain of short sleeps is served step by step.
    int64_t next = targetUs;
    for (const Waiter* w = waiters_; w; w = w->next)
      if (w->deadlineUs > nowUs_ && w->deadlineUs < next) next = w->deadlineUs;
    if (next > nowUs_) nowUs_ = next;
    wakeReadyLocked();
    waitSettledLocked(lock);
    if (nowUs_ >= targetUs) return;
    if (stopEarly != nullptr && *stopEarly && (*stopEarly)()) return;
  }
}

void ManualClock::advanceUs(int64_t us) {
  std::unique_lock<std::mutex> lock(mutex_);
  advanceToLocked(lock, nowUs_ + us, nullptr);
}

void ManualClock::settle() {
  std::unique_lock<std::mutex> lock(mutex_);
  wakeReadyLocked();
  waitSettledLocked(lock);
}

void ManualClock::reserveParticipant() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++participants_;
}

ManualClock::Participant::Participant(ManualClock& c, bool reserved) : clock_(c) {
  std::lock_guard<std::mutex> lock(c.mutex_);
  if (!reserved) ++c.participants_;
  t_participantOf = &c;
}

ManualClock::Participant::~Participant() {
  std::lock_guard<std::mutex> lock(clock_.mutex_);
  --clock_.participants_;
  t_participantOf = nullptr;
  clock_.settledCv_.notify_all();
}

}  // namespace engine
