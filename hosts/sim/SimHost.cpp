/*
 * Plays the radio for the app by moving bytes between it and one linked virtual vehicle. Calls
 * from the app take mutex_ and run serviceLocked, which polls the vehicle, traces its frames and
 * queues its replies with a due time. Replies that are due leave through takeDueLocked and
 * deliver, driven by pump() or by radioLoop on its own thread, depending on the mode. Trace lines
 * and due replies are collected under mutex_ but handed out after it is released. Delivery has its
 * own lock, deliverMutex_, which also guards the target, the split setting and the generator.
 */
#include "hosts/sim/SimHost.h"

#include <algorithm>
#include <cstdio>

#include "engine/Log.h"

namespace sim {
namespace {
// Piece sizes of a radio delivery: from a single byte up to a few frames merged.
constexpr int kMinPiece = 1;
// Stays below kMaxDelivery, so random pieces need no further cutting.
constexpr int kMaxPiece = 64;
// What a traced frame costs the budget: the record and its heap parts.
size_t traceCost(const TracedFrame& f) {
  // Counts capacity, not size, because that is the memory held. A name with a capacity of 15 or
  // less is taken to sit inside the record.
  return sizeof(TracedFrame) + f.bytes.capacity() + (f.vehicle.capacity() > 15 ? f.vehicle.capacity() : 0);
}
}  // namespace

SimHost::SimHost(Mode mode, uint32_t seed)
    : mode_(mode),
      clock_(&engine::clock()),
      target_([](const uint8_t* bytes, int n) { rdDeliverReceivedBytes(bytes, n); }),
      randomSplit_(mode == Mode::RadioThread),
      rng_(seed) {
  // The thread starts in the body, once every member is initialised, since radioLoop uses them at
  // once.
  if (mode_ == Mode::RadioThread) {
    auto* manual = dynamic_cast<engine::ManualClock*>(clock_);
    // Reserved here, before the thread exists, so the clock knows of the participant however late
    // the thread gets to run.
    if (manual) manual->reserveParticipant();
    radio_ = std::thread([this, manual] {
      if (manual) {
        engine::ManualClock::Participant p(*manual, true);
        radioLoop();
      } else {
        radioLoop();
      }
    });
  }
}

SimHost::~SimHost() {
  // Set before the wake-up, because the waiting thread tests stop_ again when woken. The join must
  // finish before any member is destroyed.
  stop_.store(true);
  notifyRadio();
  if (radio_.joinable()) radio_.join();
}

// ---- vehicles ----

VirtualVehicle& SimHost::addVehicle(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held by pointer, so growth of the vector does not move a vehicle and references given out
  // earlier stay valid. Names are not checked for duplicates; removeVehicle and vehicle() take the
  // first match.
  vehicles_.push_back(std::make_unique<VirtualVehicle>(deviceName));
  return *vehicles_.back();
}

bool SimHost::removeVehicle(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = vehicles_.begin(); it != vehicles_.end(); ++it) {
    if ((*it)->name() != deviceName) continue;
    if (linked_ == it->get()) {
      // Unlink before the erase, or linked_ would dangle. defaultName_ is kept, so a vehicle added
      // later under that name is linked by the next serviceLocked.
      linked_ = nullptr;
      queue_.clear();
    }
    vehicles_.erase(it);
    return true;
  }
  return false;
}

VirtualVehicle* SimHost::vehicle(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& v : vehicles_)
    if (v->name() == deviceName) return v.get();
  return nullptr;
}

VirtualVehicle* SimHost::linkedVehicle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return linked_;
}

// The caller holds mutex_, which is not recursive. The order is that of vehicles_, which
// ConnectBLE relies on for its index.
std::vector<std::string> SimHost::namesLocked() const {
  std::vector<std::string> names;
  // A vehicle whose link is down is out of range: it does not advertise.
  for (auto& v : vehicles_)
    if (v->linkUp()) names.push_back(v->name());
  return names;
}

// ---- HostBridge ----

bool SimHost::initBluetooth() {
  std::lock_guard<std::mutex> lock(mutex_);
  return initResult_;
}

void SimHost::BeginScanBLE() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Never reset, so the list can still be read after FinshScanBLE.
  scanned_ = true;
  scanning_ = true;
  ++scans_;
}

void SimHost::FinshScanBLE() {
  std::lock_guard<std::mutex> lock(mutex_);
  scanning_ = false;
}

std::string SimHost::GetScanBleList() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!scanned_) return "";  // nothing found before the first scan
  std::string joined;
  for (const std::string& n : namesLocked()) {
    if (!joined.empty()) joined += "*";
    joined += n;
  }
  return joined;
}

void SimHost::ConnectBLE(int i) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entry i of the list a scan shows, which leaves out vehicles that are out of range.
    VirtualVehicle* chosen = nullptr;
    // Counts only vehicles that are up, in the order of namesLocked. With A down and B and C up, i
    // = 1 picks C. A negative or too large i matches nothing and leaves the current link alone.
    int k = 0;
    for (auto& v : vehicles_) {
      if (!v->linkUp()) continue;
      if (k++ == i) chosen = v.get();
    }
    if (chosen == nullptr) {
      engine::log("sim host: no device %d in range", i);
      return;
    }
    // An explicit choice cancels the default name, so the default cannot take over if this vehicle
    // is removed later.
    defaultName_.clear();
    linkToLocked(chosen);
    serviceLocked(lines);
  }
  writeLines(lines);
  notifyRadio();
}

void SimHost::SetDefaultConn(const std::string& name) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes effect only while nothing is linked; an existing link is not switched. An empty name
    // cancels a default still waiting for its vehicle.
    defaultName_ = name;
    serviceLocked(lines);
  }
  writeLines(lines);
  notifyRadio();
}

void SimHost::linkToLocked(VirtualVehicle* v) {
  // Choosing the same vehicle again keeps its queued replies and does not restart the connect
  // delay.
  if (linked_ == v) return;
  linked_ = v;
  // Replies of the previous vehicle must not arrive as if the new one had sent them.
  queue_.clear();
  connectAtMs_ = nowMs() + connectDelayMs_;
}

bool SimHost::connectedLocked() const {
  // A link made at 1000 ms with a delay of 500 counts as connected from 1500 ms, and only while
  // the vehicle's own link is up.
  return linked_ && nowMs() >= connectAtMs_ && linked_->linkUp();
}

bool SimHost::IsConnected() {
  std::vector<std::string> lines;
  bool up;
  bool queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Serviced before the test, so a default vehicle added since the last call can be linked by
    // this query.
    queued = serviceLocked(lines);
    up = connectedLocked();
  }
  writeLines(lines);
  if (queued) notifyRadio();
  return up;
}

void SimHost::SendMessage(const uint8_t* bytes, int n) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first pass links a waiting default and queues older output before the new bytes. The
    // second, after receive, picks up the vehicle's immediate answers, so their latency counts
    // from this call.
    serviceLocked(lines);
    if (connectedLocked()) {
      linked_->receive(bytes, n);
      serviceLocked(lines);
    } else {
      engine::logDebug("sim host: not connected, %d bytes dropped", n);  // every frame of a drop
    }
  }
  writeLines(lines);
  notifyRadio();
}

bool SimHost::shareFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  shared_.push_back(path);
  return shareResult_;
}

std::vector<std::string> SimHost::sharedFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shared_;
}

void SimHost::setShareResult(bool offered) {
  std::lock_guard<std::mutex> lock(mutex_);
  shareResult_ = offered;
}

void SimHost::vibrateWithPattern(const int64_t pattern[4], int /*repeat*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The four values are copied, so the caller's array need not outlive the call.
  vibrations_.push_back({pattern[0], pattern[1], pattern[2], pattern[3]});
}

// Moves what the linked vehicle did into the trace and the delivery queue. Replies in flight are
// lost when its link is down.
bool SimHost::serviceLocked(std::vector<std::string>& lines) {
  // Does not ask whether the vehicle's link is up; connectedLocked holds the connection back until
  // it is. If several vehicles share the name, the last one added ends up linked.
  if (!linked_ && !defaultName_.empty()) {
    for (auto& v : vehicles_)
      if (v->name() == defaultName_) linkToLocked(v.get());
  }
  if (!linked_) return false;
  // Poll first, so that what the vehicle does now is included in the events and output taken
  // below.
  linked_->poll();
  for (FrameEvent& ev : linked_->takeFrameEvents()) {
    TracedFrame f;
    f.dir = ev.fromApp ? Direction::AppToVehicle : Direction::VehicleToApp;
    f.vehicle = linked_->name();
    f.timeMs = ev.timeMs;
    f.valid = ev.valid;
    f.bytes = std::move(ev.bytes);
    // Format while f still owns its bytes; the push into trace_ moves them away.
    if (writer_) lines.push_back(formatFrame(f));
    // Traces are for tests and people: keep the newest frames when nobody clears them.
    f.bytes.shrink_to_fit();
    // Counted after the shrink, so the amount added here matches what eviction subtracts later.
    traceBytes_ += traceCost(f);
    trace_.push_back(std::move(f));
    // A single frame larger than the whole budget is evicted too, leaving the trace empty.
    while (traceBytes_ > kTraceBudgetBytes && !trace_.empty()) {
      traceBytes_ -= traceCost(trace_.front());
      trace_.pop_front();
    }
  }
  // Replies of one pass share a due time. A later change of latency does not touch those already
  // queued.
  const int64_t due = nowMs() + latencyMs_;
  bool queued = false;
  for (auto& bytes : linked_->takeOutgoing()) {
    queue_.push_back({due, std::move(bytes)});
    queued = true;
  }
  // Comes after the output is taken, so replies made in this pass are lost as well. The result may
  // then still be true, which only costs the radio thread an extra look.
  if (!linked_->linkUp()) queue_.clear();
  return queued;
}

// ---- delivery ----

std::vector<std::vector<uint8_t>> SimHost::takeDueLocked(int64_t* nextDueMs) {
  std::vector<std::vector<uint8_t>> due;
  const int64_t now = nowMs();
  // Looks at the front only, which keeps replies in order: after the latency is lowered, one due
  // at 550 still waits behind one due at 600.
  while (!queue_.empty() && queue_.front().dueMs <= now) {
    due.push_back(std::move(queue_.front().bytes));
    queue_.pop_front();
  }
  if (nextDueMs) {
    // Finds the earliest time worth waking for, or -1 if there is none. At 80, with a reply due at
    // 120, a vehicle event at 100 and the connection at 90, it gives 90.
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
  // Held while the target runs, so deliveries never overlap. A target that called
  // setDeliveryTarget or setRandomSplit would deadlock.
  std::lock_guard<std::mutex> lock(deliverMutex_);
  int deliveries = 0;
  if (!randomSplit_) {
    for (auto& f : frames) {
      // A frame of 2500 bytes goes out as 1024, 1024 and 452; an empty frame gives no delivery.
      for (size_t off = 0; off < f.size(); off += kMaxDelivery) {
        const int n = static_cast<int>(std::min<size_t>(kMaxDelivery, f.size() - off));
        if (target_) target_(f.data() + off, n);
        ++deliveries;
      }
    }
    return deliveries;
  }
  // Joined first so that pieces can cross frame boundaries. Two 9-byte frames with draws of 12 and
  // 40 arrive as 12 and 6 bytes.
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
    // Service before taking, so with no latency a reply made in this pass is delivered by the same
    // pump.
    serviceLocked(lines);
    due = takeDueLocked(nullptr);
  }
  writeLines(lines);
  return deliver(std::move(due));
}

void SimHost::radioLoop() {
  while (!stop_.load()) {
    // Read before the state is examined. A notifyRadio during the pass then makes version_ differ
    // from seen, and the wait below ends at once instead of missing it.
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
    // The due time may have passed since takeDueLocked read the clock, so it is clamped to 0; -1
    // stays reserved for nothing scheduled.
    const int64_t timeout = next < 0 ? -1 : std::max<int64_t>(0, next - nowMs());
    clock_->waitFor(timeout, [this, seen] { return stop_.load() || version_.load() != seen; });
  }
}

void SimHost::notifyRadio() {
  if (mode_ != Mode::RadioThread) return;
  // Bumped before the notify, so the woken predicate sees the change.
  version_.fetch_add(1);
  clock_->notifyAll();
}

int SimHost::pendingReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(queue_.size());
}

// ---- settings ----

void SimHost::setDeliveryTarget(DeliveryTarget target) {
  // Waits for a delivery in progress, so the old target is not called again once this returns.
  std::lock_guard<std::mutex> lock(deliverMutex_);
  target_ = std::move(target);
}

void SimHost::setLatencyMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  latencyMs_ = std::max(0, ms);
}

void SimHost::setConnectDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Used when the next link is made; a connection already pending keeps its time.
  connectDelayMs_ = std::max(0, ms);
}

void SimHost::setRandomSplit(bool on) {
  std::lock_guard<std::mutex> lock(deliverMutex_);
  randomSplit_ = on;
}

void SimHost::setInitResult(bool ok) {
  std::lock_guard<std::mutex> lock(mutex_);
  initResult_ = ok;
}

// ---- scripting ----

void SimHost::dropLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The vehicle stays linked, so restoreLink brings the connection back without a new
    // ConnectBLE, and connectAtMs_ is not set again.
    if (linked_) linked_->dropLink();
    queue_.clear();
  }
  notifyRadio();
}

void SimHost::restoreLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (linked_) linked_->restoreLink();
  }
  notifyRadio();
}

// ---- trace ----

std::vector<TracedFrame> SimHost::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {trace_.begin(), trace_.end()};
}

size_t SimHost::traceBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return traceBytes_;
}

std::string SimHost::formatFrame(const TracedFrame& f) {
  std::string line = f.dir == Direction::AppToVehicle ? "app->veh" : "veh->app";
  // Exactly a space, two digits and the terminator.
  char hex[4];
  for (uint8_t b : f.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  if (!f.valid) line += " (bad checksum)";
  return line;
}

std::vector<std::string> SimHost::traceLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(trace_.size());
  for (const TracedFrame& f : trace_) lines.push_back(formatFrame(f));
  return lines;
}

void SimHost::clearTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_.clear();
  // Reset together with the deque, or the stale count would evict new frames too early.
  traceBytes_ = 0;
}

void SimHost::setTraceWriter(TraceWriter writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_ = std::move(writer);
}

void SimHost::writeLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  TraceWriter w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so the writer runs without mutex_. Lines go to the writer set at this moment, even if
    // another was set when they were formatted, and are dropped if there is none.
    w = writer_;
  }
  if (w)
    for (const std::string& l : lines) w(l);
}

std::vector<std::array<int64_t, 4>> SimHost::vibrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vibrations_;
}

int SimHost::scans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scans_;
}

}  // namespace sim
