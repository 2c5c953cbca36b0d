#include "hosts/bluez/BluezHost.h"

#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>

#include "engine/Log.h"
#include "hosts/bluez/BluezMessages.h"

namespace bluez {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
// The Nordic UART Service, which most serial-over-LE modules offer: RX is written, TX notifies.
constexpr const char* kNusService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr int kMinPiece = 20;          // ATT's smallest MTU less its header
constexpr int kInitWaitMs = 3000;      // initBluetooth waits this long for the first look
constexpr uint64_t kCallUsec = 5'000'000;  // other method calls

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool hasFlag(const std::vector<std::string>& flags, const char* f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 && s[prefix.size()] == '/';
}

bool isRefusal(const sd_bus_error* e) {
  return sd_bus_error_has_name(e, "org.bluez.Error.NotPermitted") ||
         sd_bus_error_has_name(e, "org.bluez.Error.NotAuthorized") ||
         sd_bus_error_has_name(e, "org.bluez.Error.AuthenticationRejected") ||
         sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.AccessDenied");
}

std::string errorText(const sd_bus_error* e) {
  std::string t = e && e->name ? e->name : "an unknown error";
  if (e && e->message && *e->message) t += std::string(": ") + e->message;
  return t;
}

}  // namespace

std::string normalizeUuid(const std::string& text) {
  std::string u;
  for (char c : text) u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto hex = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  };
  if (u.rfind("0x", 0) == 0) u = u.substr(2);
  if ((u.size() == 4 || u.size() == 8) && hex(u)) {
    return std::string(8 - u.size(), '0') + u + "-0000-1000-8000-00805f9b34fb";
  }
  if (u.size() != 36) return "";
  for (size_t i = 0; i < u.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? u[i] != '-' : !std::isxdigit(static_cast<unsigned char>(u[i]))) return "";
  }
  return u;
}

// ---------------------------------------------------------------------------------------------
// The event loop: everything that touches the bus runs here, on its own thread.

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

  // ================================ plumbing ================================

  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      commands.push_back(std::move(fn));
    }
    wake();
  }
  void wake() {
    if (wakeFd < 0) return;
    const uint64_t one = 1;
    ssize_t r = ::write(wakeFd, &one, sizeof one);
    (void)r;
  }

  void start() {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread = std::thread([this] { run(); });
  }

  void shutdown() {
    if (!thread.joinable()) return;
    stop.store(true);
    wake();
    thread.join();
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
  }

  void after(int ms, std::function<void()> fn) { timers.push_back({nowMs() + ms, generation, std::move(fn)}); }

  void publish() {
    std::lock_guard<std::mutex> lock(mutex);
    listedNames.clear();
    listedPaths.clear();
    // A device is listed once it has been seen and has a name, after those listed before it, so
    // that the rows the rider sees never move.
    for (const std::string& p : scanPaths) {
      auto it = devices.find(p);
      if (it == devices.end() || it->second.name.empty()) continue;
      if (std::find(listOrder.begin(), listOrder.end(), p) == listOrder.end()) listOrder.push_back(p);
    }
    std::vector<std::string> names;
    std::vector<std::string> paths;
    for (const std::string& p : listOrder) {
      names.push_back(devices[p].name);
      paths.push_back(p);
    }
    // The same filter as the join, so that index i is entry i of the list the core sees.
    for (size_t i : scanListIndices(names)) {
      listedNames.push_back(names[i]);
      listedPaths.push_back(paths[i]);
    }
    Status& s = published;
    s.busOpen = bus != nullptr;
    s.bluezPresent = bluezPresent;
    s.adapter = adapterPath;
    s.discovering = discovering;
    s.connected = phase == Phase::Up;
    s.device = devicePath;
    s.notifyPath = phase == Phase::Up ? notifyPath : "";
    s.writePath = phase == Phase::Up ? writePath : "";
    s.writeWithResponse = writeRequest;
    s.connectCalls = connectCalls;
    s.lastFailure = lastFailure;
    changed.notify_all();
  }

  void run() {
    openBus();
    {
      std::lock_guard<std::mutex> lock(mutex);
      initDone = true;
    }
    publish();
    while (!stop.load()) {
      struct pollfd fds[3];
      int n = 0;
      fds[n++] = {wakeFd, POLLIN, 0};
      if (bus) fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
      const int acquiredIndex = acquiredFd >= 0 ? n : -1;
      if (acquiredFd >= 0) fds[n++] = {acquiredFd, POLLIN, 0};
      int64_t timeout = -1;
      if (bus) {
        uint64_t usec = 0;
        if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
          const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
          // sd-bus answers CLOCK_MONOTONIC, as steady_clock is on Linux.
          timeout = std::max<int64_t>(0, (static_cast<int64_t>(usec) - nowUs + 999) / 1000);
        }
      }
      for (const Timer& t : timers) {
        const int64_t left = std::max<int64_t>(0, t.dueMs - nowMs());
        if (timeout < 0 || left < timeout) timeout = left;
      }
      // Everything that matters wakes the loop through a descriptor; the bound is only a backstop.
      ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout < 0 ? 1000 : std::min<int64_t>(timeout, 1000)));
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        ssize_t r = ::read(wakeFd, &v, sizeof v);
        (void)r;
      }
      if (acquiredIndex >= 0 && fds[acquiredIndex].revents) readAcquired(fds[acquiredIndex].revents);
      processBus();
      runCommands();
      runTimers();
      flushWrites();
      processBus();
      publish();
    }
    releaseVehicle();
    closeLink();
    closeBus();
    publish();
  }

  // At the end the vehicle is let go, so that another app (the phone's) can reach it; BlueZ
  // would keep the connection after we leave the bus.
  void releaseVehicle() {
    if (!bus || devicePath.empty() || phase == Phase::Idle) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kBluez, devicePath.c_str(), kDevice, "Disconnect") < 0) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_call(bus, m, 1'000'000, &error, nullptr);  // bounded: leaving must not hang
    sd_bus_error_free(&error);
    sd_bus_message_unref(m);
  }

  void processBus() {
    if (!bus) return;
    for (int i = 0; i < 1000; ++i) {
      const int r = sd_bus_process(bus, nullptr);
      if (r == 0) break;
      if (r < 0) {
        engine::logWarn("bluez: the system bus connection failed (%s)", std::strerror(-r));
        lostBus();
        break;
      }
    }
  }

  void runCommands() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (commands.empty()) return;
        fn = std::move(commands.front());
        commands.pop_front();
      }
      fn();
    }
  }

  void runTimers() {
    const int64_t now = nowMs();
    std::vector<Timer> due;
    for (auto it = timers.begin(); it != timers.end();) {
      if (it->dueMs <= now) {
        due.push_back(std::move(*it));
        it = timers.erase(it);
      } else {
        ++it;
      }
    }
    for (Timer& t : due)
      if (t.generation == generation) t.fn();
  }

  // ================================ the bus ================================

  void openBus() {
    if (bus) return;
    const int r = sd_bus_open_system(&bus);
    if (r < 0) {
      bus = nullptr;
      fail("bluez: the system bus cannot be reached (" + std::string(std::strerror(-r)) +
           "); no Bluetooth, the scan finds nothing");
      return;
    }
    addMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.bluez'",
             &Loop::onNameOwnerChanged);
    addMatch("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded',path='/'",
             &Loop::onInterfacesAdded);
    addMatch("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved',path='/'",
             &Loop::onInterfacesRemoved);
    addMatch("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path_namespace='/org/bluez'",
             &Loop::onPropertiesChanged);
    readObjects();
  }

  void closeBus() {
    for (sd_bus_slot* s : matches) sd_bus_slot_unref(s);
    matches.clear();
    if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
    if (bus) sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }

  void lostBus() {
    closeLink("the system bus connection ended");
    closeBus();
    forgetObjects();
  }

  using Handler = int (Loop::*)(sd_bus_message*);
  template <Handler H>
  static int trampoline(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return (static_cast<Loop*>(userdata)->*H)(m);
  }
  void addMatch(const char* rule, Handler h) {
    sd_bus_slot* slot = nullptr;
    sd_bus_message_handler_t fn = nullptr;
    if (h == &Loop::onNameOwnerChanged) fn = &trampoline<&Loop::onNameOwnerChanged>;
    if (h == &Loop::onInterfacesAdded) fn = &trampoline<&Loop::onInterfacesAdded>;
    if (h == &Loop::onInterfacesRemoved) fn = &trampoline<&Loop::onInterfacesRemoved>;
    if (h == &Loop::onPropertiesChanged) fn = &trampoline<&Loop::onPropertiesChanged>;
    const int r = sd_bus_add_match(bus, &slot, rule, fn, this);
    if (r < 0) {
      engine::logWarn("bluez: can't watch the bus (%s)", std::strerror(-r));
      return;
    }
    matches.push_back(slot);
  }

  void readObjects() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", &error,
                                     &reply, "");
    if (r < 0) {
      bluezPresent = false;
      fail("bluez: bluetoothd is not on the system bus (" + errorText(&error) +
           "); no Bluetooth until it starts (systemctl start bluetooth)");
      sd_bus_error_free(&error);
      return;
    }
    bluezPresent = true;
    msg::readManagedObjects(reply, [this](const std::string& path, const msg::Interfaces& ifaces) {
      addInterfaces(path, ifaces, false);
    });
    sd_bus_message_unref(reply);
    chooseAdapter(true);
  }

  void forgetObjects() {
    adapters.clear();
    devices.clear();
    services.clear();
    chars.clear();
    adapterPath.clear();
    scanPaths.clear();
    listOrder.clear();
    discovering = false;
    if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
  }

  // ================================ objects ================================

  void addInterfaces(const std::string& path, const msg::Interfaces& ifaces, bool signalled) {
    for (const auto& [iface, props] : ifaces) {
      if (iface == kAdapter) {
        applyAdapter(path, props);
      } else if (iface == kDevice) {
        Device& d = devices[path];
        applyDevice(path, d, props);
        if (props.count("RSSI")) {
          d.rssi = true;
          d.seenOrder = ++sightings;
        }
        // A device announced while we scan was seen now; one read at start is only BlueZ's memory.
        if (signalled && d.rssi) sighted(path);
      } else if (iface == kService) {
        Service& s = services[path];
        if (auto* p = msg::find(props, "UUID")) s.uuid = normalizeUuid(p->text);
        if (auto* p = msg::find(props, "Device")) s.device = p->text;
        if (s.device.empty()) s.device = parentOf(path);
        if (auto* p = msg::find(props, "Primary")) s.primary = p->flag;
        gattChanged(s.device);
      } else if (iface == kCharacteristic) {
        Characteristic& c = chars[path];
        if (auto* p = msg::find(props, "UUID")) c.uuid = normalizeUuid(p->text);
        if (auto* p = msg::find(props, "Service")) c.service = p->text;
        if (c.service.empty()) c.service = parentOf(path);
        if (auto* p = msg::find(props, "Flags")) c.flags = p->texts;
        if (auto* p = msg::find(props, "MTU")) c.mtu = static_cast<int>(p->number);
        auto s = services.find(c.service);
        gattChanged(s != services.end() ? s->second.device : deviceOf(path));
      }
    }
  }

  static std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
  }

  std::string deviceOf(const std::string& path) const {
    for (const auto& [p, d] : devices)
      if (startsWith(path, p)) return p;
    return "";
  }

  void applyAdapter(const std::string& path, const msg::Properties& props) {
    Adapter& a = adapters[path];
    const bool was = a.powered;
    if (auto* p = msg::find(props, "Powered")) a.powered = p->flag;
    if (auto* p = msg::find(props, "Discovering")) a.discovering = p->flag;
    if (auto* p = msg::find(props, "Address")) a.address = p->text;
    if (was && !a.powered && path == adapterPath) {
      discovering = false;
      if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
      closeLink("the adapter was powered off");
      engine::logWarn("bluez: adapter %s was powered off", adapterName(path).c_str());
      adapterPath.clear();
      chooseAdapter(false);  // another powered one, when the settings name none
    }
    if (!was && a.powered) chooseAdapter(false);
  }

  void applyDevice(const std::string& path, Device& d, const msg::Properties& props) {
    const bool wasConnected = d.connected;
    if (auto* p = msg::find(props, "Name")) d.name = p->text;
    if (auto* p = msg::find(props, "Address")) d.address = p->text;
    if (auto* p = msg::find(props, "Adapter")) d.adapter = p->text;
    if (d.adapter.empty()) {
      const size_t slash = path.rfind('/');
      if (slash != std::string::npos) d.adapter = path.substr(0, slash);
    }
    if (auto* p = msg::find(props, "Connected")) d.connected = p->flag;
    if (auto* p = msg::find(props, "ServicesResolved")) d.resolved = p->flag;
    if (path == devicePath) {
      if (wasConnected && !d.connected && phase != Phase::Idle && phase != Phase::Connecting)
        closeLink("the vehicle disconnected");
      else if (d.resolved) tryResolve();
    }
    if (!searchName.empty() && phase == Phase::Idle && d.name == searchName && d.adapter == adapterPath &&
        !adapterPath.empty())
      connectTo(path, "the remembered vehicle was found");
  }

  void removeInterfaces(const std::string& path, const std::vector<std::string>& ifaces) {
    for (const std::string& iface : ifaces) {
      if (iface == kAdapter) {
        adapters.erase(path);
        if (path == adapterPath) {
          closeLink("the adapter was removed");
          engine::logWarn("bluez: adapter %s was removed", adapterName(path).c_str());
          adapterPath.clear();
          discovering = false;
          if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
          chooseAdapter(false);
        }
      } else if (iface == kDevice) {
        if (path == devicePath && phase != Phase::Idle) closeLink("BlueZ removed the vehicle");
        devices.erase(path);
        scanPaths.erase(std::remove(scanPaths.begin(), scanPaths.end(), path), scanPaths.end());
        listOrder.erase(std::remove(listOrder.begin(), listOrder.end(), path), listOrder.end());
      } else if (iface == kService) {
        services.erase(path);
      } else if (iface == kCharacteristic) {
        chars.erase(path);
        if ((path == notifyPath || path == writePath) && (phase == Phase::Up || phase == Phase::Subscribing))
          closeLink("the vehicle's serial service went away");
      }
    }
  }

  static std::string adapterName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  void chooseAdapter(bool atStart) {
    if (!bluezPresent) return;
    std::string chosen;
    if (!settings.adapter.empty()) {
      const std::string want =
          settings.adapter[0] == '/' ? settings.adapter : std::string("/org/bluez/") + settings.adapter;
      auto it = adapters.find(want);
      if (it == adapters.end()) {
        if (atStart) fail("bluez: there is no adapter " + adapterName(want) + " (set another, or none for the first powered one)");
        return;
      }
      if (!it->second.powered) {
        if (atStart) fail("bluez: adapter " + adapterName(want) + " is powered off (bluetoothctl power on)");
        return;
      }
      chosen = want;
    } else {
      for (const auto& [p, a] : adapters)
        if (a.powered) {
          chosen = p;
          break;
        }
      if (chosen.empty()) {
        if (atStart) {
          if (adapters.empty())
            fail("bluez: no Bluetooth adapter; the scan finds nothing");
          else
            fail("bluez: every Bluetooth adapter is powered off (bluetoothctl power on); the scan finds nothing");
        }
        return;
      }
    }
    if (chosen == adapterPath) return;
    adapterPath = chosen;
    engine::log("bluez: using adapter %s (%s)", adapterName(chosen).c_str(), adapters[chosen].address.c_str());
    updateDiscovery();
  }

  // ================================ signals ================================

  int onNameOwnerChanged(sd_bus_message* m) {
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    if (!newOwner || !*newOwner) {
      if (!bluezPresent) return 0;
      engine::logWarn("bluez: bluetoothd left the system bus");
      closeLink("bluetoothd left the system bus");
      bluezPresent = false;
      forgetObjects();
    } else {
      engine::log("bluez: bluetoothd is on the system bus again");
      forgetObjects();
      readObjects();
    }
    return 0;
  }

  int onInterfacesAdded(sd_bus_message* m) {
    std::string path;
    msg::Interfaces ifaces;
    if (!msg::readInterfacesAdded(m, &path, &ifaces)) return 0;
    if (path.rfind("/org/bluez", 0) != 0) return 0;
    addInterfaces(path, ifaces, true);
    return 0;
  }

  int onInterfacesRemoved(sd_bus_message* m) {
    std::string path;
    std::vector<std::string> ifaces;
    if (!msg::readInterfacesRemoved(m, &path, &ifaces)) return 0;
    removeInterfaces(path, ifaces);
    return 0;
  }

  int onPropertiesChanged(sd_bus_message* m) {
    const char* p = sd_bus_message_get_path(m);
    if (!p) return 0;
    const std::string path = p;
    std::string iface;
    msg::Properties props;
    std::vector<std::string> invalidated;
    if (!msg::readPropertiesChanged(m, &iface, &props, &invalidated)) return 0;
    if (iface == kAdapter) {
      if (adapters.count(path)) applyAdapter(path, props);
    } else if (iface == kDevice) {
      auto it = devices.find(path);
      if (it == devices.end()) return 0;
      applyDevice(path, it->second, props);
      if (props.count("RSSI")) {
        it->second.rssi = true;
        it->second.seenOrder = ++sightings;
        sighted(path);
      }
      if (std::find(invalidated.begin(), invalidated.end(), "RSSI") != invalidated.end()) it->second.rssi = false;
    } else if (iface == kCharacteristic) {
      auto it = chars.find(path);
      if (it != chars.end())
        if (auto* q = msg::find(props, "MTU")) it->second.mtu = static_cast<int>(q->number);
    }
    return 0;
  }

  // The notify characteristic's own match: one notification, one delivery.
  static int onValue(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Loop* self = static_cast<Loop*>(userdata);
    std::string iface;
    msg::Properties props;
    std::vector<std::string> invalidated;
    if (!msg::readPropertiesChanged(m, &iface, &props, &invalidated) || iface != kCharacteristic) return 0;
    if (auto* v = msg::find(props, "Value")) self->deliver(v->bytes.data(), v->bytes.size());
    return 0;
  }

  void deliver(const uint8_t* bytes, size_t n) {
    for (size_t off = 0; off < n; off += kMaxDelivery) {
      const int piece = static_cast<int>(std::min<size_t>(kMaxDelivery, n - off));
      if (target) target(bytes + off, piece);
    }
  }

  // ================================ scanning ================================

  void sighted(const std::string& path) {
    if (!wantScan) return;
    auto it = devices.find(path);
    if (it == devices.end() || it->second.adapter != adapterPath) return;
    if (std::find(scanPaths.begin(), scanPaths.end(), path) != scanPaths.end()) return;
    scanPaths.push_back(path);
  }

  void beginScan() {
    wantScan = true;
    searchName.clear();  // the core searches now
    scanPaths.clear();
    listOrder.clear();
    if (!bus) openBus();
    else if (!bluezPresent) readObjects();
    else if (adapterPath.empty()) chooseAdapter(true);
    // A discovery already running (ours for a remembered vehicle, or another program's) does not
    // announce again what it has seen: the devices that have an RSSI now were seen in it.
    auto a = adapters.find(adapterPath);
    if (a != adapters.end() && a->second.discovering) {
      std::vector<std::pair<uint64_t, std::string>> seen;
      for (const auto& [p, d] : devices)
        if (d.rssi && d.adapter == adapterPath) seen.emplace_back(d.seenOrder, p);
      std::sort(seen.begin(), seen.end());
      for (const auto& [order, p] : seen) sighted(p);
    }
    updateDiscovery();
  }

  void finishScan() {
    wantScan = false;
    searchName.clear();
    updateDiscovery();
  }

  void updateDiscovery() {
    const bool want = (wantScan || !searchName.empty()) && bus && bluezPresent && !adapterPath.empty();
    if (want == discovering) return;
    if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
    discovering = want;
    if (want) {
      // The filter first: LE only, and every advertisement reported.
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(bus, &m, kBluez, adapterPath.c_str(), kAdapter, "SetDiscoveryFilter") < 0) return;
      msg::appendDict(m, {{"Transport", msg::Value::string("le")}, {"DuplicateData", msg::Value::boolean(true)}});
      sd_bus_call_async(bus, &discoverySlot, m, &Loop::onFilterSet, this, kCallUsec);
      sd_bus_message_unref(m);
    } else if (!adapterPath.empty() && adapters.count(adapterPath) && adapters[adapterPath].powered) {
      sd_bus_call_method_async(bus, nullptr, kBluez, adapterPath.c_str(), kAdapter, "StopDiscovery", nullptr, nullptr, "");
    }
  }

  static int onFilterSet(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Loop* self = static_cast<Loop*>(userdata);
    if (sd_bus_message_is_method_error(m, nullptr))
      engine::logDebug("bluez: SetDiscoveryFilter: %s", errorText(sd_bus_message_get_error(m)).c_str());
    if (self->discoverySlot) self->discoverySlot = sd_bus_slot_unref(self->discoverySlot);
    if (!self->discovering || self->adapterPath.empty()) return 0;
    sd_bus_call_method_async(self->bus, &self->discoverySlot, kBluez, self->adapterPath.c_str(), kAdapter,
                             "StartDiscovery", &Loop::onDiscoveryStarted, self, "");
    return 0;
  }

  static int onDiscoveryStarted(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Loop* self = static_cast<Loop*>(userdata);
    if (self->discoverySlot) self->discoverySlot = sd_bus_slot_unref(self->discoverySlot);
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (e && !sd_bus_error_has_name(e, "org.bluez.Error.InProgress")) {
      self->discovering = false;
      self->fail("bluez: the scan could not start on " + adapterName(self->adapterPath) + " (" + errorText(e) + ")");
    } else {
      engine::log("bluez: scanning on %s", adapterName(self->adapterPath).c_str());
    }
    return 0;
  }

  // ================================ connecting ================================

  void connectIndex(const std::string& path) {
    if (path.empty() || !devices.count(path)) {
      engine::logWarn("bluez: the chosen vehicle is gone");
      return;
    }
    searchName.clear();
    connectTo(path, "chosen");
  }

  void connectByName(const std::string& name) {
    if (phase != Phase::Idle && devices.count(devicePath) && devices[devicePath].name == name) return;
    if (!bus) openBus();
    else if (!bluezPresent) readObjects();
    else if (adapterPath.empty()) chooseAdapter(false);
    if (adapterPath.empty()) return;
    std::string found;
    for (const auto& [p, d] : devices) {
      if (d.name != name || d.adapter != adapterPath) continue;
      found = p;
      // One seen in this scan is in range; prefer it to one BlueZ only remembers.
      if (std::find(scanPaths.begin(), scanPaths.end(), p) != scanPaths.end()) break;
    }
    if (!found.empty()) {
      connectTo(found, "the remembered vehicle");
      return;
    }
    if (searchName != name) engine::log("bluez: searching for %s", name.c_str());
    searchName = name;
    updateDiscovery();
  }

  void connectTo(const std::string& path, const char* why) {
    if (phase != Phase::Idle) {
      if (path == devicePath) return;
      closeLink("another vehicle was chosen");
      sd_bus_call_method_async(bus, nullptr, kBluez, devicePath.c_str(), kDevice, "Disconnect", nullptr, nullptr, "");
    }
    ++generation;
    devicePath = path;
    phase = Phase::Connecting;
    attempt = 0;
    searchName.clear();
    updateDiscovery();
    engine::log("bluez: connecting to %s (%s, %s)", devices[path].name.c_str(), devices[path].address.c_str(), why);
    callConnect();
  }

  void callConnect() {
    if (phase != Phase::Connecting || !bus) return;
    if (callSlot) callSlot = sd_bus_slot_unref(callSlot);
    ++connectCalls;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kBluez, devicePath.c_str(), kDevice, "Connect") < 0) return;
    sd_bus_call_async(bus, &callSlot, m, &Loop::onConnectReply, this,
                      static_cast<uint64_t>(settings.connectCallMs) * 1000);
    sd_bus_message_unref(m);
  }

  static int onConnectReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Loop* self = static_cast<Loop*>(userdata);
    if (self->callSlot) self->callSlot = sd_bus_slot_unref(self->callSlot);
    self->connectAnswered(sd_bus_message_get_error(m));
    return 0;
  }

  void connectAnswered(const sd_bus_error* e) {
    if (phase != Phase::Connecting) return;
    const std::string name = devices.count(devicePath) ? devices[devicePath].name : devicePath;
    if (e && !sd_bus_error_has_name(e, "org.bluez.Error.AlreadyConnected")) {
      const bool retry = sd_bus_error_has_name(e, "org.bluez.Error.InProgress") ||
                         sd_bus_error_has_name(e, "org.bluez.Error.Failed");
      if (retry && attempt < settings.connectRetries) {
        ++attempt;
        engine::log("bluez: connecting to %s: %s; trying again (%d of %d)", name.c_str(), errorText(e).c_str(), attempt,
                    settings.connectRetries);
        after(settings.retryDelayMs * attempt, [this] { callConnect(); });
        return;
      }
      if (isRefusal(e))
        fail("bluez: connecting to " + name + " was refused (" + errorText(e) +
             "); check the rights on the system bus or pair the vehicle (docs/linux-ble.md)");
      else
        fail("bluez: can't connect to " + name + " (" + errorText(e) + ")");
      phase = Phase::Idle;
      return;
    }
    phase = Phase::Resolving;
    resolveDeadline = nowMs() + settings.resolveTimeoutMs;
    after(settings.resolveTimeoutMs, [this] { resolveTimedOut(); });
    tryResolve();
  }

  void gattChanged(const std::string& device) {
    if (device.empty() || device != devicePath) return;
    lastGattMs = nowMs();
    tryResolve();
  }

  void resolveTimedOut() {
    if (phase != Phase::Resolving) return;
    const std::string name = devices.count(devicePath) ? devices[devicePath].name : devicePath;
    const bool resolved = devices.count(devicePath) && devices[devicePath].resolved;
    // A stack that lists the objects but never says ServicesResolved: what it listed is used.
    if (!resolved) {
      const Choice c = choose();
      if (!c.notify.empty()) {
        engine::logWarn("bluez: %s never reported its services resolved; using the serial service it listed", name.c_str());
        subscribe(c);
        return;
      }
    }
    fail("bluez: " + name + (resolved ? " has no serial service (a characteristic that notifies and one to write; "
                                        "name its UUIDs: docs/linux-ble.md)"
                                      : " did not resolve its services in time"));
    sd_bus_call_method_async(bus, nullptr, kBluez, devicePath.c_str(), kDevice, "Disconnect", nullptr, nullptr, "");
    phase = Phase::Idle;
  }

  struct Choice {
    std::string service, notify, write;
    bool request = false;
    bool preferred = false;  // named by the settings, or the Nordic UART Service
  };

  // The characteristics of the device's serial service, or an empty choice.
  Choice choose() const {
    std::vector<std::string> svcs;  // by object path (the map's order)
    for (const auto& [p, s] : services)
      if (s.device == devicePath && s.primary) svcs.push_back(p);
    auto pick = [&](const std::string& svc, bool request, Choice* c) {
      const bool nus = services.at(svc).uuid == kNusService;
      std::string notify, write;
      for (const auto& [p, ch] : chars) {
        if (ch.service != svc) continue;
        const bool canNotify = hasFlag(ch.flags, "notify") || hasFlag(ch.flags, "indicate");
        const bool canWrite =
            request ? hasFlag(ch.flags, "write") : hasFlag(ch.flags, "write-without-response");
        if (canNotify && (settings.notifyUuid.empty() ? (notify.empty() || (nus && ch.uuid == kNusTx))
                                                      : ch.uuid == settings.notifyUuid))
          notify = p;
        if (canWrite && (settings.writeUuid.empty() ? (write.empty() || (nus && ch.uuid == kNusRx))
                                                    : ch.uuid == settings.writeUuid))
          write = p;
      }
      if (notify.empty() || write.empty()) return false;
      *c = {svc, notify, write, request, nus || !settings.serviceUuid.empty() || !settings.notifyUuid.empty()};
      return true;
    };
    for (bool request : {false, true}) {
      Choice best;
      bool any = false;
      for (const std::string& svc : svcs) {
        if (!settings.serviceUuid.empty() && services.at(svc).uuid != settings.serviceUuid) continue;
        Choice c;
        if (!pick(svc, request, &c)) continue;
        if (!any || (c.preferred && !best.preferred)) best = c;
        any = true;
      }
      if (any) return best;
    }
    return {};
  }

  void tryResolve() {
    if (phase != Phase::Resolving) return;
    auto it = devices.find(devicePath);
    if (it == devices.end() || !it->second.resolved) return;
    const Choice c = choose();
    if (c.notify.empty()) return;  // the objects may still come
    // Without a preferred service, let the announcements settle so that the first by path wins.
    if (!c.preferred && nowMs() - lastGattMs < settings.settleMs) {
      after(settings.settleMs, [this] { tryResolve(); });
      return;
    }
    subscribe(c);
  }

  void subscribe(const Choice& c) {
    phase = Phase::Subscribing;
    notifyPath = c.notify;
    writePath = c.write;
    writeRequest = c.request;
    const int mtu = chars.count(c.write) ? chars.at(c.write).mtu : 0;
    pieceLimit = mtu > 3 ? std::max(kMinPiece, mtu - 3) : kMinPiece;
    // The match is in place before StartNotify, so no notification after it is missed.
    const std::string rule = "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='" +
                             notifyPath + "'";
    if (notifyMatch) notifyMatch = sd_bus_slot_unref(notifyMatch);
    sd_bus_add_match(bus, &notifyMatch, rule.c_str(), &Loop::onValue, this);
    sd_bus_message* m = nullptr;
    const char* method = settings.acquireNotify ? "AcquireNotify" : "StartNotify";
    if (sd_bus_message_new_method_call(bus, &m, kBluez, notifyPath.c_str(), kCharacteristic, method) < 0) return;
    if (settings.acquireNotify) msg::appendDict(m, {});
    if (callSlot) callSlot = sd_bus_slot_unref(callSlot);
    sd_bus_call_async(bus, &callSlot, m, &Loop::onNotifyStarted, this, kCallUsec);
    sd_bus_message_unref(m);
  }

  static int onNotifyStarted(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Loop* self = static_cast<Loop*>(userdata);
    if (self->callSlot) self->callSlot = sd_bus_slot_unref(self->callSlot);
    if (self->phase != Phase::Subscribing) return 0;
    const std::string name = self->devices.count(self->devicePath) ? self->devices[self->devicePath].name : "";
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
      self->fail("bluez: " + name + " would not notify (" + errorText(e) + ")");
      self->closeLink();
      sd_bus_call_method_async(self->bus, nullptr, kBluez, self->devicePath.c_str(), kDevice, "Disconnect", nullptr,
                               nullptr, "");
      return 0;
    }
    if (self->settings.acquireNotify) {
      int fd = -1;
      uint16_t mtu = 0;
      if (sd_bus_message_read(m, "hq", &fd, &mtu) < 0 || fd < 0) {
        self->fail("bluez: AcquireNotify gave no descriptor");
        self->closeLink();
        return 0;
      }
      self->acquiredFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    self->phase = Phase::Up;
    self->up.store(true);
    self->lastFailure.clear();
    engine::log("bluez: connected to %s (notify %s, write %s, %s)", name.c_str(), self->chars[self->notifyPath].uuid.c_str(),
                self->chars[self->writePath].uuid.c_str(), self->writeRequest ? "with response" : "without response");
    return 0;
  }

  void readAcquired(short revents) {
    uint8_t buf[kMaxDelivery];
    if (revents & POLLIN) {
      for (;;) {
        const ssize_t n = ::recv(acquiredFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          deliver(buf, static_cast<size_t>(n));
          continue;
        }
        if (n == 0) {
          closeLink("the notification socket closed");
          return;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        closeLink("the notification socket failed");
        return;
      }
    }
    if (revents & (POLLHUP | POLLERR)) closeLink("the notification socket closed");
  }

  // Ends the link (or the attempt) here; the core notices through IsConnected.
  void closeLink(const char* why = nullptr) {
    if (phase == Phase::Idle && devicePath.empty()) return;
    if (why && phase != Phase::Idle) {
      const std::string name = devices.count(devicePath) ? devices[devicePath].name : devicePath;
      engine::logWarn("bluez: link to %s lost: %s", name.c_str(), why);
    }
    ++generation;
    phase = Phase::Idle;
    up.store(false);
    if (callSlot) callSlot = sd_bus_slot_unref(callSlot);
    if (notifyMatch) notifyMatch = sd_bus_slot_unref(notifyMatch);
    if (acquiredFd >= 0) ::close(acquiredFd);
    acquiredFd = -1;
    notifyPath.clear();
    writePath.clear();
    devicePath.clear();
    std::lock_guard<std::mutex> lock(mutex);
    writes.clear();
  }

  void fail(const std::string& line) {
    engine::logWarn("%s", line.c_str());
    lastFailure = line;
  }

  // ================================ writing ================================

  void flushWrites() {
    std::vector<std::vector<uint8_t>> batch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      batch.swap(writes);
    }
    if (batch.empty() || phase != Phase::Up || !bus) return;
    for (const std::vector<uint8_t>& w : batch) {
      for (size_t off = 0; off < w.size(); off += static_cast<size_t>(pieceLimit)) {
        const size_t n = std::min(w.size() - off, static_cast<size_t>(pieceLimit));
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus, &m, kBluez, writePath.c_str(), kCharacteristic, "WriteValue") < 0) return;
        sd_bus_message_append_array(m, 'y', w.data() + off, n);
        msg::appendDict(m, {{"type", msg::Value::string(writeRequest ? "request" : "command")}});
        sd_bus_call_async(bus, nullptr, m, &Loop::onWritten, this, kCallUsec);
        sd_bus_message_unref(m);
      }
    }
  }

  static int onWritten(sd_bus_message* m, void*, sd_bus_error*) {
    if (const sd_bus_error* e = sd_bus_message_get_error(m))
      engine::logDebug("bluez: a write failed (%s)", errorText(e).c_str());
    return 0;
  }
};

// ---------------------------------------------------------------------------------------------

BluezHost::BluezHost(BluezSettings settings) : loop_(std::make_unique<Loop>(std::move(settings))) {}

BluezHost::~BluezHost() { loop_->shutdown(); }

void BluezHost::setDeliveryTarget(DeliveryTarget target) {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  if (!loop_->thread.joinable()) loop_->target = std::move(target);
}

void BluezHost::stopDelivering() {
  if (!loop_->thread.joinable()) {
    loop_->target = nullptr;
    return;
  }
  // Deliveries run on the loop thread: once it has run this, none is under way.
  auto done = std::make_shared<std::atomic<bool>>(false);
  loop_->post([l = loop_.get(), done] {
    l->target = nullptr;
    done->store(true);
    std::lock_guard<std::mutex> lock(l->mutex);
    l->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(loop_->mutex);
  loop_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return done->load(); });
}

bool BluezHost::initBluetooth() {
  if (!loop_->thread.joinable()) loop_->start();
  std::unique_lock<std::mutex> lock(loop_->mutex);
  loop_->changed.wait_for(lock, std::chrono::milliseconds(kInitWaitMs), [&] { return loop_->initDone; });
  // Without BlueZ or an adapter the scan page shows and the log says why: the app is usable.
  return true;
}

void BluezHost::BeginScanBLE() {
  if (!loop_->thread.joinable()) loop_->start();
  loop_->post([l = loop_.get()] { l->beginScan(); });
}

void BluezHost::FinshScanBLE() {
  loop_->post([l = loop_.get()] { l->finishScan(); });
}

std::string BluezHost::GetScanBleList() {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return joinScanList(loop_->listedNames);
}

void BluezHost::ConnectBLE(int i) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    if (i >= 0 && i < static_cast<int>(loop_->listedPaths.size())) path = loop_->listedPaths[static_cast<size_t>(i)];
  }
  if (path.empty()) {
    engine::logWarn("bluez: no device %d in the scan list", i);
    return;
  }
  loop_->post([l = loop_.get(), path] { l->connectIndex(path); });
}

void BluezHost::SetDefaultConn(const std::string& name) {
  if (!loop_->thread.joinable()) loop_->start();
  loop_->post([l = loop_.get(), name] { l->connectByName(name); });
}

bool BluezHost::IsConnected() { return loop_->up.load(); }

void BluezHost::SendMessage(const uint8_t* bytes, int n) {
  if (n <= 0) return;
  if (!loop_->up.load()) {
    engine::logDebug("bluez: not connected, %d bytes dropped", n);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    loop_->writes.emplace_back(bytes, bytes + n);
  }
  loop_->wake();
}

void BluezHost::vibrateWithPattern(const int64_t pattern[4], int repeat) {
  engine::logDebug("bluez: no vibrator here (%lld/%lld/%lld/%lld ms, repeat %d)", static_cast<long long>(pattern[0]),
                   static_cast<long long>(pattern[1]), static_cast<long long>(pattern[2]),
                   static_cast<long long>(pattern[3]), repeat);
}

BluezHost::Status BluezHost::status() const {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  return loop_->published;
}

bool BluezHost::waitFor(const std::function<bool(const Status&)>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(loop_->mutex);
  return loop_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(loop_->published); });
}

bool bluezHasAdapter(std::string* why, int timeoutMs) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    if (why) *why = std::string("the system bus cannot be reached (") + std::strerror(-r) + ")";
    return false;
  }
  sd_bus_message* m = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool found = false;
  r = sd_bus_message_new_method_call(bus, &m, kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
  if (r >= 0) r = sd_bus_call(bus, m, static_cast<uint64_t>(timeoutMs) * 1000, &error, &reply);
  if (r < 0) {
    if (why) *why = "BlueZ is not on the system bus (" + errorText(&error) + ")";
  } else {
    msg::readManagedObjects(reply, [&](const std::string&, const msg::Interfaces& ifaces) {
      if (ifaces.count(kAdapter)) found = true;
    });
    if (!found && why) *why = "BlueZ has no Bluetooth adapter";
  }
  sd_bus_error_free(&error);
  if (reply) sd_bus_message_unref(reply);
  if (m) sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  return found;
}

}  // namespace bluez
