// What the pieces of the BlueZ double share: its state, the loop's helpers and the names and
// UUIDs it serves. Private to tests/bluez/BluezDouble*.cpp.
//
// Where each part lives:
//  - BluezDoubleObjects.cpp: the loop, the bus connection, the object tree with its
//    ObjectManager and Properties, and the dispatch of method calls;
//  - BluezDoubleAdapter.cpp: Adapter1, discovery and power;
//  - BluezDoubleDevice.cpp: Device1, Connect and its quirks, links dropping, temporary devices;
//  - BluezDoubleGatt.cpp: the GATT objects and the serial characteristics bridged to the vehicle;
//  - BluezDouble.cpp: the public calls, posted to the loop; PrivateBus.cpp: the test's dbus-daemon.
#pragma once

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hosts/bluez/BluezMessages.h"
#include "sim/VirtualVehicle.h"
#include "tests/bluez/BluezDouble.h"

namespace bluezdouble {

using bluez::msg::Interfaces;
using bluez::msg::Properties;
using bluez::msg::Value;

inline constexpr const char* kAdapter = "org.bluez.Adapter1";
inline constexpr const char* kDevice = "org.bluez.Device1";
inline constexpr const char* kService = "org.bluez.GattService1";
inline constexpr const char* kChar = "org.bluez.GattCharacteristic1";
inline constexpr const char* kProps = "org.freedesktop.DBus.Properties";
inline constexpr const char* kIntrospect = "org.freedesktop.DBus.Introspectable";
inline constexpr const char* kNusService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* kNusRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* kNusTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr const char* kVendorService = "0000ffe0-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kVendorChar = "0000ffe1-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kDecoyService = "0000fff0-0000-1000-8000-00805f9b34fb";

inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::string devicePath(const std::string& adapter, const std::string& address) {
  std::string p = "/org/bluez/" + adapter + "/dev_" + address;
  std::replace(p.begin(), p.end(), ':', '_');
  return p;
}

struct BluezDouble::Impl {
  struct Gatt {
    std::string path;
    Interfaces ifaces;
  };
  struct Dev {
    DeviceSetup setup;
    std::string path;
    std::unique_ptr<sim::VirtualVehicle> vehicle;
    bool exists = false;
    bool connected = false;
    bool notifying = false;
    bool linkWasUp = true;
    int acquiredFd = -1;
    int64_t removeAt = -1;
    std::vector<Gatt> gatt;  // services and characteristics, in announcement order
    std::string notifyPath, writePath;
  };
  struct Adapter {
    std::string name, address;
    bool powered = true;
    std::set<std::string> discoveryClients;
  };
  struct Timer {
    int64_t dueMs;
    std::function<void()> fn;
  };

  std::string address;
  Quirks quirks;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Stats stats;
  std::deque<std::function<void()>> commands;
  bool owning = false;
  std::atomic<bool> stop{false};
  int wakeFd = -1;
  std::thread thread;

  // loop thread only
  sd_bus* bus = nullptr;
  sd_bus_slot* fallback = nullptr;
  std::map<std::string, Adapter> adapters;  // by name
  std::vector<std::unique_ptr<Dev>> devs;
  std::map<std::string, Interfaces> objects;  // what the object manager lists
  std::vector<Timer> timers;
  int64_t downUntil = -1;

  // ---------------- plumbing ----------------
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(fn));
    }
    const uint64_t one = 1;
    ssize_t r = ::write(wakeFd, &one, sizeof one);
    (void)r;
  }
  void after(int ms, std::function<void()> fn) { timers.push_back({nowMs() + ms, std::move(fn)}); }
  void note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    stats.log.push_back(line);
    changed.notify_all();
  }
  template <typename F>
  void count(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    f(stats);
    changed.notify_all();
  }

  // ---------------- the loop, the bus, the object tree (BluezDoubleObjects.cpp) ----------------
  void run();
  void process();
  void openBus();
  void closeBus();
  void emitAdded(const std::string& path, const Interfaces& ifaces);
  void addObject(const std::string& path, Interfaces ifaces);
  void removeObject(const std::string& path);
  void emitChanged(const std::string& path, const char* iface, const Properties& changedProps,
                   const std::vector<std::string>& invalidated = {});
  void setProp(const std::string& path, const char* iface, const std::string& name, const Value& v);
  void invalidate(const std::string& path, const char* iface, const std::string& name);

  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*);
  int replyError(sd_bus_message* m, const char* name, const char* text);
  int replyEmpty(sd_bus_message* m) { return sd_bus_reply_method_return(m, "") >= 0 ? 1 : 1; }
  int call(sd_bus_message* m);
  int properties(sd_bus_message* m, const std::string& member, Interfaces& ifs, const std::string& path);

  // ---------------- adapters and discovery (BluezDoubleAdapter.cpp) ----------------
  void publishAdapter(Adapter& a);
  Adapter* adapterAt(const std::string& path);
  bool discovering(const std::string& adapter);
  void sight(Dev& d);
  int adapterCall(sd_bus_message* m, const std::string& member, const std::string& path);
  void endDiscovery(Adapter& a);
  void power(Adapter& a, bool on);

  // ---------------- devices (BluezDoubleDevice.cpp) ----------------
  Properties deviceProps(const Dev& d, bool withRssi);
  void publishDevice(Dev& d, bool seen);
  Dev* devByPath(const std::string& path);
  Dev* devByAddress(const std::string& a);
  bool inRange(const Dev& d) const { return d.setup.inRange && d.vehicle->linkUp(); }
  void disconnect(Dev& d, const char* why);
  void tick();
  int deviceCall(sd_bus_message* m, const std::string& member, const std::string& path);
  void connectNow(sd_bus_message* m, const std::string& address);

  // ---------------- GATT, bridged to the vehicle (BluezDoubleGatt.cpp) ----------------
  void buildGatt(Dev& d);
  void publishGatt(Dev& d);
  void pump(Dev& d);
  void notify(Dev& d, const std::vector<uint8_t>& bytes);
  int charCall(sd_bus_message* m, const std::string& member, const std::string& path);
};

}  // namespace bluezdouble
