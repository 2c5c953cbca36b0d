// BluezLoop: the BlueZ host's event loop as its source files share it (private to hosts/bluez/).
// Its work is split by responsibility:
//  - BluezHost.cpp: the loop's thread, commands and timers, and the HostBridge calls
//  - BluezObjects.cpp: the bus connection, BlueZ's objects and the signals that change them
//  - BluezScan.cpp: discovery and the scan list (with what the loop publishes)
//  - BluezConnect.cpp: Connect and its retries, resolving, choosing the serial service
//  - BluezLink.cpp: subscribing, notifications, writes and the end of a link
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/bluez/BluezHost.h"
#include "hosts/bluez/BluezMessages.h"

namespace bluez {

inline constexpr const char* kBluez = "org.bluez";
inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kService = "org.bluez.GattService1";
inline constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
inline constexpr int kMinPiece = 20;              // ATT's smallest MTU less its header
inline constexpr uint64_t kCallUsec = 5'000'000;  // other method calls

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string errorText(const sd_bus_error* e) {
  std::string t = e && e->name ? e->name : "an unknown error";
  if (e && e->message && *e->message) t += std::string(": ") + e->message;
  return t;
}

// Everything that touches the bus runs here, on its own thread.
struct BluezHost::Loop {
  struct Adapter {
    bool powered = false;
    bool discovering = false;  // BlueZ's Discovering: some client scans on it
    std::string address;
  };
  struct Device {
    std::string name, address, adapter;
    bool connected = false, resolved = false;
    // BlueZ publishes RSSI while a discovery sees the device and withdraws it when that ends.
    bool rssi = false;
    uint64_t seenOrder = 0;  // when its RSSI last appeared, for a scan that joins a running discovery
  };
  struct Service {
    std::string uuid, device;
    bool primary = true;
  };
  struct Characteristic {
    std::string uuid, service;
    std::vector<std::string> flags;
    int mtu = 0;
  };
  enum class Phase { Idle, Connecting, Resolving, Subscribing, Up };
  struct Timer {
    int64_t dueMs;
    uint64_t generation;  // a timer of an older attempt does nothing
    std::function<void()> fn;
  };

  explicit Loop(BluezSettings s) : settings(std::move(s)) {
    settings.serviceUuid = normalizeUuid(settings.serviceUuid);
    settings.notifyUuid = normalizeUuid(settings.notifyUuid);
    settings.writeUuid = normalizeUuid(settings.writeUuid);
  }

  // ---- fixed at construction ----
  BluezSettings settings;
  DeliveryTarget target = [](const uint8_t* b, int n) { rdDeliverReceivedBytes(b, n); };

  // ---- shared with the caller's threads (mutex) ----
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<std::function<void()>> commands;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<std::string> listedNames, listedPaths;  // the scan list as the core sees it
  Status published;
  bool initDone = false;
  std::atomic<bool> up{false};
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  std::thread thread;

  // ---- loop thread only ----
  sd_bus* bus = nullptr;
  std::vector<sd_bus_slot*> matches;
  bool bluezPresent = false;
  std::map<std::string, Adapter> adapters;
  std::map<std::string, Device> devices;
  std::map<std::string, Service> services;
  std::map<std::string, Characteristic> chars;
  std::string adapterPath;  // in use
  bool wantScan = false;    // the core scans
  std::string searchName;   // SetDefaultConn: a device of this name is searched for
  bool discovering = false;
  sd_bus_slot* discoverySlot = nullptr;
  std::vector<std::string> scanPaths;  // seen in this scan, in order
  std::vector<std::string> listOrder;  // of those, the ones with a name, in the order they qualified
  uint64_t sightings = 0;

  Phase phase = Phase::Idle;
  uint64_t generation = 0;
  std::string devicePath;
  int attempt = 0;
  int connectCalls = 0;
  int64_t resolveDeadline = 0;
  int64_t lastGattMs = 0;
  sd_bus_slot* callSlot = nullptr;    // the Connect, StartNotify or AcquireNotify in flight
  sd_bus_slot* notifyMatch = nullptr;
  std::string notifyPath, writePath;
  bool writeRequest = false;
  int pieceLimit = kMinPiece;
  int acquiredFd = -1;
  std::string lastFailure;
  std::vector<Timer> timers;

  // ---- the loop (BluezHost.cpp) ----
  void post(std::function<void()> fn);
  void wake();
  void start();
  void shutdown();
  void after(int ms, std::function<void()> fn);
  void fail(const std::string& line);
  void run();
  void releaseVehicle();
  void processBus();
  void runCommands();
  void runTimers();

  // ---- the bus and BlueZ's objects (BluezObjects.cpp) ----
  void openBus();
  void closeBus();
  void lostBus();
  using Handler = int (Loop::*)(sd_bus_message*);
  template <Handler H>
  static int trampoline(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return (static_cast<Loop*>(userdata)->*H)(m);
  }
  void addMatch(const char* rule, Handler h);
  void readObjects();
  void forgetObjects();
  void addInterfaces(const std::string& path, const msg::Interfaces& ifaces, bool signalled);
  static std::string parentOf(const std::string& path);
  std::string deviceOf(const std::string& path) const;
  void applyAdapter(const std::string& path, const msg::Properties& props);
  void applyDevice(const std::string& path, Device& d, const msg::Properties& props);
  void removeInterfaces(const std::string& path, const std::vector<std::string>& ifaces);
  static std::string adapterName(const std::string& path);
  void chooseAdapter(bool atStart);
  int onNameOwnerChanged(sd_bus_message* m);
  int onInterfacesAdded(sd_bus_message* m);
  int onInterfacesRemoved(sd_bus_message* m);
  int onPropertiesChanged(sd_bus_message* m);

  // ---- scanning (BluezScan.cpp) ----
  void publish();
  void sighted(const std::string& path);
  void beginScan();
  void finishScan();
  void updateDiscovery();
  static int onFilterSet(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onDiscoveryStarted(sd_bus_message* m, void* userdata, sd_bus_error*);

  // ---- connecting (BluezConnect.cpp) ----
  struct Choice {
    std::string service, notify, write;
    bool request = false;
    bool preferred = false;  // named by the settings, or the Nordic UART Service
  };
  void connectIndex(const std::string& path);
  void connectByName(const std::string& name);
  void connectTo(const std::string& path, const char* why);
  void callConnect();
  static int onConnectReply(sd_bus_message* m, void* userdata, sd_bus_error*);
  void connectAnswered(const sd_bus_error* e);
  void gattChanged(const std::string& device);
  void resolveTimedOut();
  Choice choose() const;
  void tryResolve();

  // ---- the link (BluezLink.cpp) ----
  void subscribe(const Choice& c);
  static int onNotifyStarted(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onValue(sd_bus_message* m, void* userdata, sd_bus_error*);
  void deliver(const uint8_t* bytes, size_t n);
  void readAcquired(short revents);
  void closeLink(const char* why = nullptr);
  void flushWrites();
  static int onWritten(sd_bus_message* m, void*, sd_bus_error*);
};

}  // namespace bluez
