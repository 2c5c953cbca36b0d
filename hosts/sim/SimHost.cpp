// SimHost: vehicles in range, the host bridge's operations, settings and scripting. The air
// (servicing the linked vehicle, the delivery queue, the radio thread) is in SimHostAir.cpp, the
// trace and the records of what the app asked for in SimHostTrace.cpp.
#include "hosts/sim/SimHost.h"

#include <algorithm>

#include "engine/Log.h"

namespace sim {

// The default target hands received bytes to rdDeliverReceivedBytes until setDeliveryTarget
// replaces it. Random splitting starts switched on only in RadioThread mode, the one mode that
// also starts a thread here.
SimHost::SimHost(Mode mode, uint32_t seed)
    : mode_(mode),
      clock_(&engine::clock()),
      target_([](const uint8_t* bytes, int n) { rdDeliverReceivedBytes(bytes, n); }),
      randomSplit_(mode == Mode::RadioThread),
      rng_(seed) {
  if (mode_ == Mode::RadioThread) {
    auto* manual = dynamic_cast<engine::ManualClock*>(clock_);
    // Reserved on the constructing thread, before the radio thread exists, so the manual clock
    // already knows of the participant however late the new thread first runs.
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
  // The flag is set before the wake-up so that the woken loop finds it. The join must finish
  // before the members go, because the thread works on `this`.
  stop_.store(true);
  notifyRadio();
  if (radio_.joinable()) radio_.join();
}

// ---- vehicles ----

VirtualVehicle& SimHost::addVehicle(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each vehicle has its own heap allocation, so the returned reference survives growth of the
  // vector and ends only when the vehicle is removed. Names are not checked for duplicates;
  // look-ups by name take the first match.
  vehicles_.push_back(std::make_unique<VirtualVehicle>(deviceName));
  return *vehicles_.back();
}

bool SimHost::removeVehicle(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = vehicles_.begin(); it != vehicles_.end(); ++it) {
    if ((*it)->name() != deviceName) continue;
    // linked_ is a bare pointer into vehicles_, so it is cleared before the erase destroys its
    // target, and the queue is emptied with it.
    if (linked_ == it->get()) {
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

// The caller holds mutex_.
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
  // Stays set after FinshScanBLE, so the list can still be read once scanning has stopped.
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
  return joinScanList(scanListNames(namesLocked()));
}

void SimHost::ConnectBLE(int i) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entry i of the list a scan shows, which leaves out vehicles that are out of range.
    std::vector<VirtualVehicle*> inRange;
    for (auto& v : vehicles_)
      if (v->linkUp()) inRange.push_back(v.get());
    std::vector<std::string> names;
    for (VirtualVehicle* v : inRange) names.push_back(v->name());
    const std::vector<size_t> listed = scanListIndices(names);
    // Two steps: i picks an entry of listed, which is an index into inRange. With A down and B and
    // C up, inRange is {B, C}; if listed is {0, 1}, i = 1 gives C, while -1 and 2 give nullptr.
    VirtualVehicle* chosen = i >= 0 && static_cast<size_t>(i) < listed.size() ? inRange[listed[static_cast<size_t>(i)]] : nullptr;
    if (chosen == nullptr) {
      engine::log("sim host: no device %d in range", i);
      return;
    }
    // An explicit choice discards the name set by SetDefaultConn before the air is serviced.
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
    defaultName_ = name;
    serviceLocked(lines);
  }
  writeLines(lines);
  notifyRadio();
}

void SimHost::linkToLocked(VirtualVehicle* v) {
  // Choosing the vehicle already linked keeps its queue and does not restart the connect delay.
  if (linked_ == v) return;
  linked_ = v;
  queue_.clear();
  // Linking at 1000 ms with a delay of 300 makes connectedLocked false until 1300. A later
  // setConnectDelayMs does not move this deadline.
  connectAtMs_ = nowMs() + connectDelayMs_;
}

bool SimHost::connectedLocked() const {
  return linked_ && nowMs() >= connectAtMs_ && linked_->linkUp();
}

bool SimHost::IsConnected() {
  std::vector<std::string> lines;
  bool up;
  bool queued;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Polling also drives the air, and the link state is read after that. Lines gathered under
    // mutex_ are written once it is released.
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
    // Serviced first so the connection test sees current state, and again after receive to handle
    // what the bytes caused.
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
  // Recorded even when the configured result is false.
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
  // Reads exactly four values, so pattern must not be null; repeat is not kept.
  vibrations_.push_back({pattern[0], pattern[1], pattern[2], pattern[3]});
}

// ---- settings ----

void SimHost::setDeliveryTarget(DeliveryTarget target) {
  // target_ and randomSplit_ are guarded by deliverMutex_, unlike the other settings, which use
  // mutex_.
  std::lock_guard<std::mutex> lock(deliverMutex_);
  target_ = std::move(target);
}

void SimHost::setLatencyMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  latencyMs_ = std::max(0, ms);
}

void SimHost::setConnectDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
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
    // linked_ stays set so that restoreLink can reach the same vehicle; queued deliveries are
    // lost.
    if (linked_) linked_->dropLink();
    queue_.clear();
  }
  notifyRadio();
}

void SimHost::restoreLink() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // connectAtMs_ is left alone, so a restored link does not wait out a new connect delay.
    if (linked_) linked_->restoreLink();
  }
  notifyRadio();
}

}  // namespace sim
