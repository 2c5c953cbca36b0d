// SimHost: the host bridge with a set of virtual vehicles in range instead of a radio.
//
// Implements (HostBridge): initBluetooth, BeginScanBLE, FinshScanBLE, GetScanBleList (names of the
// vehicles in range joined by "*"), ConnectBLE(i), SetDefaultConn(name), IsConnected (follows
// the linked vehicle's link), SendMessage (bytes to the linked vehicle), vibrateWithPattern
// (recorded), shareFile (recorded). Replies reach the app through the delivery target (default:
// the link's rdDeliverReceivedBytes). The scan list leaves out vehicles whose link is down.
//
// Delivery:
//  - Synchronous: replies wait in a queue until pump() is called (by a test or the frame loop at
//    a frame boundary); each reply frame is one delivery unless random split is on.
//  - RadioThread: a thread delivers replies as they fall due, in deliveries of random size from a
//    seeded generator (frames split and merged, like a real radio). When a ManualClock is
//    installed at construction the thread runs in lockstep with it.
//  A latency delays every reply by that much clock time. Deliveries never exceed 1024 bytes and
//  come one at a time.
//
// Contract:
//  1. Every public call is thread-safe. The delivery target and the trace writer are called
//     without the host's lock but must not call back into the host.
//  2. The host binds to the clock installed when it is created (waits and time); install a
//     ManualClock before creating it in tests, and destroy the host before the clock.
//  3. Scripting calls (dropLink, restoreLink, vehicle(...)) are plain calls for the desktop
//     driver and tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Clock.h"
#include "link/HostBridge.h"
#include "sim/VirtualVehicle.h"

namespace sim {

enum class Direction : uint8_t { AppToVehicle, VehicleToApp };

// One frame as it crossed the air, unmasked.
struct TracedFrame {
  Direction dir = Direction::AppToVehicle;
  std::string vehicle;
  int64_t timeMs = 0;
  bool valid = true;
  std::vector<uint8_t> bytes;
};

class SimHost final : public HostBridge {
 public:
  enum class Mode { Synchronous, RadioThread };
  using DeliveryTarget = std::function<void(const uint8_t* bytes, int n)>;
  using TraceWriter = std::function<void(const std::string& line)>;

  static constexpr int kMaxDelivery = 1024;  // the link's staging buffer

  explicit SimHost(Mode mode = Mode::Synchronous, uint32_t seed = 1);
  ~SimHost() override;
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // ---- vehicles in range ----
  // Adds a vehicle (owned by the host; the reference stays valid until it is removed).
  VirtualVehicle& addVehicle(const std::string& deviceName);
  bool removeVehicle(const std::string& deviceName);
  VirtualVehicle* vehicle(const std::string& deviceName);
  VirtualVehicle* linkedVehicle();

  // ---- HostBridge ----
  bool initBluetooth() override;
  void BeginScanBLE() override;
  void FinshScanBLE() override;
  std::string GetScanBleList() override;
  void ConnectBLE(int i) override;
  void SetDefaultConn(const std::string& name) override;
  bool IsConnected() override;
  void SendMessage(const uint8_t* bytes, int n) override;
  void vibrateWithPattern(const int64_t pattern[4], int repeat) override;
  // Records the path and answers setShareResult's value (default false: like the desktop, no
  // share sheet, so the app shows the file's path).
  bool shareFile(const std::string& path) override;

  // ---- settings ----
  void setDeliveryTarget(DeliveryTarget target);
  void setLatencyMs(int ms);
  void setConnectDelayMs(int ms);
  // Deliveries of random size (on by default in radio-thread mode, off in synchronous mode).
  void setRandomSplit(bool on);
  void setInitResult(bool ok);

  // Synchronous mode: delivers every reply that is due now; returns the number of deliveries.
  // Radio-thread mode: does nothing and returns 0.
  int pump();
  // Replies queued and not yet delivered.
  int pendingReplies() const;

  // ---- scripting: the linked vehicle's link ----
  void dropLink();
  void restoreLink();

  // ---- trace ----
  // The newest frames, within a byte budget (kTraceBudgetBytes): a long run keeps a tail.
  std::vector<TracedFrame> frames() const;
  static constexpr size_t kTraceBudgetBytes = 1 << 20;
  // What the kept frames take, by the budget's own count.
  size_t traceBytes() const;
  // "app->veh 55 AA 03 0A 01 1A 20 B7 FF" per frame, oldest first.
  std::vector<std::string> traceLines() const;
  void clearTrace();
  // Called with each trace line as it happens (nullptr: none).
  void setTraceWriter(TraceWriter writer);
  static std::string formatFrame(const TracedFrame& f);

  // Vibration patterns asked for, oldest first.
  std::vector<std::array<int64_t, 4>> vibrations() const;
  int scans() const;  // number of BeginScanBLE calls
  // Paths offered through shareFile, oldest first.
  std::vector<std::string> sharedFiles() const;
  void setShareResult(bool offered);

 private:
  struct Pending {
    int64_t dueMs;
    std::vector<uint8_t> bytes;
  };

  int64_t nowMs() const { return clock_->nowMs(); }
  // True when replies were queued.
  bool serviceLocked(std::vector<std::string>& lines);
  void linkToLocked(VirtualVehicle* v);
  bool connectedLocked() const;
  std::vector<std::string> namesLocked() const;
  std::vector<std::vector<uint8_t>> takeDueLocked(int64_t* nextDueMs);
  int deliver(std::vector<std::vector<uint8_t>> frames);
  void writeLines(const std::vector<std::string>& lines);
  void radioLoop();
  void notifyRadio();

  const Mode mode_;
  engine::Clock* clock_;

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<VirtualVehicle>> vehicles_;
  VirtualVehicle* linked_ = nullptr;
  std::string defaultName_;  // SetDefaultConn: connect when a vehicle of this name is in range
  int64_t connectAtMs_ = 0;
  int connectDelayMs_ = 0;
  int latencyMs_ = 0;
  bool scanned_ = false;
  bool scanning_ = false;
  int scans_ = 0;
  bool initResult_ = true;
  std::deque<Pending> queue_;
  std::deque<TracedFrame> trace_;
  size_t traceBytes_ = 0;
  std::vector<std::array<int64_t, 4>> vibrations_;
  std::vector<std::string> shared_;
  bool shareResult_ = false;
  TraceWriter writer_;

  std::mutex deliverMutex_;  // one delivery at a time
  DeliveryTarget target_;
  bool randomSplit_;
  std::mt19937 rng_;

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> version_{0};  // bumped whenever the radio thread has something new to look at
  std::thread radio_;
};

}  // namespace sim
