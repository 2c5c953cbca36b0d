// SimHost's air: what the linked vehicle did moves into the trace and the delivery queue, and
// replies reach the app from the queue, at frame boundaries (pump) or on the radio thread.
#include <algorithm>

#include "hosts/sim/SimHost.h"

namespace sim {
namespace {
// Piece sizes of a radio delivery: from a single byte up to a few frames merged.
constexpr int kMinPiece = 1;
constexpr int kMaxPiece = 64;
// What a traced frame costs the budget: the record and its heap parts.
size_t traceCost(const TracedFrame& f) {
  return sizeof(TracedFrame) + f.bytes.capacity() + (f.vehicle.capacity() > 15 ? f.vehicle.capacity() : 0);
}
}  // namespace

// Moves what the linked vehicle did into the trace and the delivery queue. Replies in flight are
// lost when its link is down.
bool SimHost::serviceLocked(std::vector<std::string>& lines) {
  if (!linked_ && !defaultName_.empty()) {
    for (auto& v : vehicles_)
      if (v->name() == defaultName_) linkToLocked(v.get());
  }
  if (!linked_) return false;
  linked_->poll();
  for (FrameEvent& ev : linked_->takeFrameEvents()) {
    TracedFrame f;
    f.dir = ev.fromApp ? Direction::AppToVehicle : Direction::VehicleToApp;
    f.vehicle = linked_->name();
    f.timeMs = ev.timeMs;
    f.valid = ev.valid;
    f.bytes = std::move(ev.bytes);
    if (writer_) lines.push_back(formatFrame(f));
    // Traces are for tests and people: keep the newest frames when nobody clears them.
    f.bytes.shrink_to_fit();
    traceBytes_ += traceCost(f);
    trace_.push_back(std::move(f));
    while (traceBytes_ > kTraceBudgetBytes && !trace_.empty()) {
      traceBytes_ -= traceCost(trace_.front());
      trace_.pop_front();
    }
  }
  const int64_t due = nowMs() + latencyMs_;
  bool queued = false;
  for (auto& bytes : linked_->takeOutgoing()) {
    queue_.push_back({due, std::move(bytes)});
    queued = true;
  }
  if (!linked_->linkUp()) queue_.clear();
  return queued;
}

// ---- delivery ----

std::vector<std::vector<uint8_t>> SimHost::takeDueLocked(int64_t* nextDueMs) {
  std::vector<std::vector<uint8_t>> due;
  const int64_t now = nowMs();
  while (!queue_.empty() && queue_.front().dueMs <= now) {
    due.push_back(std::move(queue_.front().bytes));
    queue_.pop_front();
  }
  if (nextDueMs) {
    int64_t next = queue_.empty() ? -1 : queue_.front().dueMs;
    if (linked_) {
      const int64_t ev = linked_->nextEventMs();
      if (ev >= 0 && (next < 0 || ev < next)) next = ev;
    }
    if (linked_ && connectAtMs_ > now && (next < 0 || connectAtMs_ < next)) next = connectAtMs_;
    *nextDueMs = next;
  }
  return due;
}

int SimHost::deliver(std::vector<std::vector<uint8_t>> frames) {
  if (frames.empty()) return 0;
  std::lock_guard<std::mutex> lock(deliverMutex_);
  int deliveries = 0;
  if (!randomSplit_) {
    for (auto& f : frames) {
      for (size_t off = 0; off < f.size(); off += kMaxDelivery) {
        const int n = static_cast<int>(std::min<size_t>(kMaxDelivery, f.size() - off));
        if (target_) target_(f.data() + off, n);
        ++deliveries;
      }
    }
    return deliveries;
  }
  std::vector<uint8_t> stream;
  for (auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());
  std::uniform_int_distribution<int> piece(kMinPiece, kMaxPiece);
  for (size_t off = 0; off < stream.size();) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(piece(rng_)), stream.size() - off));
    if (target_) target_(stream.data() + off, n);
    off += static_cast<size_t>(n);
    ++deliveries;
  }
  return deliveries;
}

int SimHost::pump() {
  if (mode_ != Mode::Synchronous) return 0;
  std::vector<std::string> lines;
  std::vector<std::vector<uint8_t>> due;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    serviceLocked(lines);
    due = takeDueLocked(nullptr);
  }
  writeLines(lines);
  return deliver(std::move(due));
}

void SimHost::radioLoop() {
  while (!stop_.load()) {
    const uint64_t seen = version_.load();
    std::vector<std::string> lines;
    std::vector<std::vector<uint8_t>> due;
    int64_t next = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serviceLocked(lines);
      due = takeDueLocked(&next);
    }
    writeLines(lines);
    if (!due.empty()) {
      deliver(std::move(due));
      continue;  // look again before sleeping: the vehicle may have more
    }
    const int64_t timeout = next < 0 ? -1 : std::max<int64_t>(0, next - nowMs());
    clock_->waitFor(timeout, [this, seen] { return stop_.load() || version_.load() != seen; });
  }
}

void SimHost::notifyRadio() {
  if (mode_ != Mode::RadioThread) return;
  version_.fetch_add(1);
  clock_->notifyAll();
}

int SimHost::pendingReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(queue_.size());
}

}  // namespace sim
