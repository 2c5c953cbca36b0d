#include "tests/bluez/BluezDouble.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "hosts/bluez/BluezMessages.h"
#include "sim/VirtualVehicle.h"

namespace bluezdouble {

using bluez::msg::Interfaces;
using bluez::msg::Properties;
using bluez::msg::Value;

namespace {

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kChar = "org.bluez.GattCharacteristic1";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospect = "org.freedesktop.DBus.Introspectable";
constexpr const char* kNusService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kVendorService = "0000ffe0-0000-1000-8000-00805f9b34fb";
constexpr const char* kVendorChar = "0000ffe1-0000-1000-8000-00805f9b34fb";
constexpr const char* kDecoyService = "0000fff0-0000-1000-8000-00805f9b34fb";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string devicePath(const std::string& adapter, const std::string& address) {
  std::string p = "/org/bluez/" + adapter + "/dev_" + address;
  std::replace(p.begin(), p.end(), ':', '_');
  return p;
}

}  // namespace

struct BluezDouble::Impl {
  struct Gatt {
    std::string path;
    Interfaces ifaces;
  };
  struct Dev {
    DeviceSpec spec;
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

  void run() {
    openBus();
    while (!stop.load()) {
      struct pollfd fds[2];
      int n = 0;
      fds[n++] = {wakeFd, POLLIN, 0};
      if (bus) fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
      int timeout = 5;  // the vehicles' own clocks (riding model, module restart) are looked at this often
      for (const Timer& t : timers) timeout = static_cast<int>(std::min<int64_t>(timeout, std::max<int64_t>(0, t.dueMs - nowMs())));
      ::poll(fds, static_cast<nfds_t>(n), timeout);
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        ssize_t r = ::read(wakeFd, &v, sizeof v);
        (void)r;
      }
      process();
      for (;;) {
        std::function<void()> fn;
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (commands.empty()) break;
          fn = std::move(commands.front());
          commands.pop_front();
        }
        fn();
      }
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
      for (Timer& t : due) t.fn();
      if (downUntil >= 0 && now >= downUntil) {
        downUntil = -1;
        openBus();
      }
      tick();
      process();
    }
    closeBus();
  }

  void process() {
    if (!bus) return;
    for (int i = 0; i < 1000 && sd_bus_process(bus, nullptr) > 0; ++i) {
    }
  }

  void openBus() {
    sd_bus* b = nullptr;
    if (sd_bus_new(&b) < 0) return;
    sd_bus_set_address(b, address.c_str());
    sd_bus_set_bus_client(b, 1);
    sd_bus_negotiate_fds(b, 1);
    if (sd_bus_start(b) < 0) {
      sd_bus_flush_close_unref(b);
      return;
    }
    bus = b;
    sd_bus_add_fallback(bus, &fallback, "/", &Impl::onCall, this);
    if (sd_bus_request_name(bus, "org.bluez", 0) < 0) {
      std::fprintf(stderr, "bluez double: can't own org.bluez\n");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      owning = true;
      changed.notify_all();
    }
    // As bluetoothd starts: its adapters, then the devices it remembers.
    for (auto& [name, a] : adapters) publishAdapter(a);
    for (auto& d : devs)
      if (d->spec.cached) publishDevice(*d, false);
  }

  void closeBus() {
    if (fallback) fallback = sd_bus_slot_unref(fallback);
    if (bus) sd_bus_flush_close_unref(bus);
    bus = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    owning = false;
  }

  // ---------------- objects and signals ----------------
  void emitAdded(const std::string& path, const Interfaces& ifaces) {
    if (!bus) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded") < 0) return;
    sd_bus_message_append_basic(m, 'o', path.c_str());
    bluez::msg::appendInterfaces(m, ifaces);
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }
  void addObject(const std::string& path, Interfaces ifaces) {
    ifaces[kIntrospect];
    ifaces[kProps];
    objects[path] = ifaces;
    emitAdded(path, ifaces);
  }
  void removeObject(const std::string& path) {
    auto it = objects.find(path);
    if (it == objects.end()) return;
    std::vector<std::string> names;
    for (const auto& [iface, props] : it->second) names.push_back(iface);
    objects.erase(it);
    if (!bus) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved") < 0) return;
    sd_bus_message_append_basic(m, 'o', path.c_str());
    sd_bus_message_open_container(m, 'a', "s");
    for (const std::string& s : names) sd_bus_message_append_basic(m, 's', s.c_str());
    sd_bus_message_close_container(m);
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }
  void emitChanged(const std::string& path, const char* iface, const Properties& changedProps,
                   const std::vector<std::string>& invalidated = {}) {
    if (!bus) return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(bus, &m, path.c_str(), kProps, "PropertiesChanged") < 0) return;
    sd_bus_message_append_basic(m, 's', iface);
    bluez::msg::appendDict(m, changedProps);
    sd_bus_message_open_container(m, 'a', "s");
    for (const std::string& s : invalidated) sd_bus_message_append_basic(m, 's', s.c_str());
    sd_bus_message_close_container(m);
    sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
  }
  void setProp(const std::string& path, const char* iface, const std::string& name, const Value& v) {
    auto it = objects.find(path);
    if (it == objects.end()) return;
    it->second[iface][name] = v;
    emitChanged(path, iface, {{name, v}});
  }
  void invalidate(const std::string& path, const char* iface, const std::string& name) {
    auto it = objects.find(path);
    if (it == objects.end() || !it->second[iface].erase(name)) return;
    emitChanged(path, iface, {}, {name});
  }

  void publishAdapter(Adapter& a) {
    Properties p;
    p["Address"] = Value::string(a.address);
    p["AddressType"] = Value::string("public");
    p["Name"] = Value::string("double-" + a.name);
    p["Alias"] = Value::string("double-" + a.name);
    p["Class"] = Value::uint32(0);
    p["Powered"] = Value::boolean(a.powered);
    p["Discoverable"] = Value::boolean(false);
    p["Pairable"] = Value::boolean(true);
    p["Discovering"] = Value::boolean(false);
    p["UUIDs"] = Value::strings({});
    addObject("/org/bluez/" + a.name, {{kAdapter, p}});
  }

  Properties deviceProps(const Dev& d, bool withRssi) {
    Properties p;
    p["Address"] = Value::string(d.spec.address);
    p["AddressType"] = Value::string("random");
    if (!d.spec.name.empty()) p["Name"] = Value::string(d.spec.name);
    std::string alias = d.spec.name;
    if (alias.empty()) {
      alias = d.spec.address;
      std::replace(alias.begin(), alias.end(), ':', '-');
    }
    p["Alias"] = Value::string(alias);
    p["Paired"] = Value::boolean(false);
    p["Bonded"] = Value::boolean(false);
    p["Trusted"] = Value::boolean(false);
    p["Blocked"] = Value::boolean(false);
    p["LegacyPairing"] = Value::boolean(false);
    p["Connected"] = Value::boolean(d.connected);
    p["ServicesResolved"] = Value::boolean(false);
    p["UUIDs"] = Value::strings({});
    p["Adapter"] = Value::path("/org/bluez/" + d.spec.adapter);
    if (withRssi) p["RSSI"] = Value::int16(-58);
    return p;
  }

  void publishDevice(Dev& d, bool seen) {
    if (d.exists) return;
    d.exists = true;
    addObject(d.path, {{kDevice, deviceProps(d, seen)}});
  }

  // The device's GATT database, as BlueZ lists it after discovering the services.
  void buildGatt(Dev& d) {
    d.gatt.clear();
    auto service = [&](const std::string& sub, const char* uuid) {
      Properties p{{"UUID", Value::string(uuid)}, {"Device", Value::path(d.path)}, {"Primary", Value::boolean(true)}};
      Value inc;
      inc.type = "ao";
      p["Includes"] = inc;
      d.gatt.push_back({d.path + "/" + sub, {{kService, p}}});
      return d.path + "/" + sub;
    };
    auto characteristic = [&](const std::string& svc, const std::string& sub, const char* uuid,
                              std::vector<std::string> flags) {
      Properties p{{"UUID", Value::string(uuid)},
                   {"Service", Value::path(svc)},
                   {"Value", Value::byteArray({})},
                   {"Notifying", Value::boolean(false)},
                   {"Flags", Value::strings(std::move(flags))}};
      if (d.spec.mtu > 0) p["MTU"] = Value::uint16(d.spec.mtu);
      d.gatt.push_back({svc + "/" + sub, {{kChar, p}}});
      return svc + "/" + sub;
    };
    const std::string ga = service("service0001", "00001801-0000-1000-8000-00805f9b34fb");
    characteristic(ga, "char0002", "00002a05-0000-1000-8000-00805f9b34fb", {"indicate"});
    if (d.spec.decoyFirst) {
      const std::string decoy = service("service0008", kDecoyService);
      characteristic(decoy, "char0009", "0000fff1-0000-1000-8000-00805f9b34fb", {"read", "notify"});
      characteristic(decoy, "char000b", "0000fff2-0000-1000-8000-00805f9b34fb", {"write-without-response", "write"});
    }
    const char* writeFlag = d.spec.writeWithResponseOnly ? "write" : "write-without-response";
    if (d.spec.nordicUart) {
      const std::string s = service("service000c", kNusService);
      d.writePath = characteristic(s, "char000d", kNusRx, {writeFlag});
      d.notifyPath = characteristic(s, "char000f", kNusTx, {"notify"});
    } else {
      const std::string s = service("service000c", kVendorService);
      d.notifyPath = d.writePath = characteristic(s, "char000d", kVendorChar, {"read", writeFlag, "notify"});
    }
    const std::string bat = service("service0020", "0000180f-0000-1000-8000-00805f9b34fb");
    characteristic(bat, "char0021", "00002a19-0000-1000-8000-00805f9b34fb", {"read", "notify"});
  }

  void publishGatt(Dev& d) {
    if (!d.connected) return;
    for (const Gatt& g : d.gatt) addObject(g.path, g.ifaces);
  }

  Dev* devByPath(const std::string& path) {
    for (auto& d : devs)
      if (d->exists && (path == d->path || path.rfind(d->path + "/", 0) == 0)) return d.get();
    return nullptr;
  }
  Dev* devByAddress(const std::string& a) {
    for (auto& d : devs)
      if (d->spec.address == a) return d.get();
    return nullptr;
  }
  bool discovering(const std::string& adapter) {
    auto it = adapters.find(adapter);
    return it != adapters.end() && !it->second.discoveryClients.empty();
  }
  bool inRange(const Dev& d) const { return d.spec.inRange && d.vehicle->linkUp(); }

  // A device in range is seen while its adapter discovers.
  void sight(Dev& d) {
    if (!discovering(d.spec.adapter) || !inRange(d) || d.connected) return;
    d.removeAt = -1;
    if (!d.exists) {
      publishDevice(d, true);
    } else if (!objects[d.path][kDevice].count("RSSI")) {
      setProp(d.path, kDevice, "RSSI", Value::int16(-61));
    }
  }

  void disconnect(Dev& d, const char* why) {
    if (!d.connected) return;
    note(std::string("Disconnected ") + d.spec.address + " (" + why + ")");
    d.connected = false;
    d.notifying = false;
    if (d.acquiredFd >= 0) ::close(d.acquiredFd);
    d.acquiredFd = -1;
    setProp(d.path, kDevice, "ServicesResolved", Value::boolean(false));
    for (auto it = d.gatt.rbegin(); it != d.gatt.rend(); ++it) removeObject(it->path);
    setProp(d.path, kDevice, "Connected", Value::boolean(false));
    if (!d.spec.cached) d.removeAt = nowMs() + quirks.temporaryTimeoutMs;
  }

  void tick() {
    for (auto& dp : devs) {
      Dev& d = *dp;
      d.vehicle->poll();  // its own clock: the module's restart, the riding model
      const bool up = d.vehicle->linkUp();
      if (up != d.linkWasUp) {
        d.linkWasUp = up;
        if (!up) disconnect(d, "the vehicle's link dropped");
        else sight(d);
      }
      if (d.connected) pump(d);
      // A temporary device that is not seen is forgotten a while after discovery ends.
      if (d.exists && !d.connected && d.removeAt >= 0 && nowMs() >= d.removeAt &&
          (!discovering(d.spec.adapter) || !inRange(d))) {
        d.exists = false;
        d.removeAt = -1;
        removeObject(d.path);
        note("Removed " + d.spec.address);
      }
    }
  }

  // The vehicle's replies go out as notifications.
  void pump(Dev& d) {
    d.vehicle->poll();
    for (auto& frame : d.vehicle->takeOutgoing()) {
      if (!d.notifying) continue;
      const size_t piece = d.spec.mtu > 3 ? static_cast<size_t>(d.spec.mtu - 3) : 20;
      for (size_t off = 0; off < frame.size(); off += piece) {
        std::vector<uint8_t> part(frame.begin() + static_cast<long>(off),
                                  frame.begin() + static_cast<long>(std::min(frame.size(), off + piece)));
        notify(d, part);
      }
    }
  }

  void notify(Dev& d, const std::vector<uint8_t>& bytes) {
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    count([us](Stats& s) {
      ++s.notifications;
      if (s.notifyTimesUs.size() >= 4096) s.notifyTimesUs.erase(s.notifyTimesUs.begin());
      s.notifyTimesUs.push_back(us);
    });
    if (d.acquiredFd >= 0) {
      ssize_t r = ::send(d.acquiredFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      (void)r;
      return;
    }
    setProp(d.notifyPath, kChar, "Value", Value::byteArray(bytes));
  }

  // ---------------- method calls ----------------
  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<Impl*>(userdata)->call(m);
  }

  int replyError(sd_bus_message* m, const char* name, const char* text) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_error_set(&e, name, text);
    sd_bus_reply_method_error(m, &e);
    sd_bus_error_free(&e);
    return 1;
  }
  int replyEmpty(sd_bus_message* m) { return sd_bus_reply_method_return(m, "") >= 0 ? 1 : 1; }

  int call(sd_bus_message* m) {
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    if (path == "/" && iface == "org.freedesktop.DBus.ObjectManager" && member == "GetManagedObjects") {
      sd_bus_message* r = nullptr;
      sd_bus_message_new_method_return(m, &r);
      sd_bus_message_open_container(r, 'a', "{oa{sa{sv}}}");
      for (const auto& [p, ifs] : objects) {
        sd_bus_message_open_container(r, 'e', "oa{sa{sv}}");
        sd_bus_message_append_basic(r, 'o', p.c_str());
        bluez::msg::appendInterfaces(r, ifs);
        sd_bus_message_close_container(r);
      }
      sd_bus_message_close_container(r);
      sd_bus_send(bus, r, nullptr);
      sd_bus_message_unref(r);
      return 1;
    }
    auto obj = objects.find(path);
    if (obj == objects.end()) return replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
    if (iface == kProps) return properties(m, member, obj->second, path);
    if (!obj->second.count(iface)) return replyError(m, "org.freedesktop.DBus.Error.UnknownInterface", "Unknown interface");
    if (iface == kAdapter) return adapterCall(m, member, path);
    if (iface == kDevice) return deviceCall(m, member, path);
    if (iface == kChar) return charCall(m, member, path);
    return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  }

  int properties(sd_bus_message* m, const std::string& member, Interfaces& ifs, const std::string& path) {
    const char* iface = nullptr;
    if (sd_bus_message_read_basic(m, 's', &iface) <= 0 || !iface)
      return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "Invalid arguments");
    auto it = ifs.find(iface);
    if (it == ifs.end()) return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
    sd_bus_message* r = nullptr;
    if (member == "GetAll") {
      sd_bus_message_new_method_return(m, &r);
      bluez::msg::appendDict(r, it->second);
    } else if (member == "Get") {
      const char* name = nullptr;
      sd_bus_message_read_basic(m, 's', &name);
      auto p = name ? it->second.find(name) : it->second.end();
      if (p == it->second.end()) return replyError(m, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
      sd_bus_message_new_method_return(m, &r);
      bluez::msg::appendVariant(r, p->second);
    } else if (member == "Set") {
      const char* name = nullptr;
      sd_bus_message_read_basic(m, 's', &name);
      Value v;
      bluez::msg::readVariant(m, &v);
      if (std::string(iface) == kAdapter && name && std::string(name) == "Powered" && v.type == "b") {
        for (auto& [n, a] : adapters)
          if ("/org/bluez/" + n == path) power(a, v.flag);
        return replyEmpty(m);
      }
      return replyError(m, "org.freedesktop.DBus.Error.PropertyReadOnly", "Property is read-only");
    } else {
      return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
    }
    sd_bus_send(bus, r, nullptr);
    sd_bus_message_unref(r);
    return 1;
  }

  Adapter* adapterAt(const std::string& path) {
    for (auto& [n, a] : adapters)
      if ("/org/bluez/" + n == path) return &a;
    return nullptr;
  }

  int adapterCall(sd_bus_message* m, const std::string& member, const std::string& path) {
    Adapter* a = adapterAt(path);
    const std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    if (member == "SetDiscoveryFilter") {
      Properties filter;
      if (!bluez::msg::readProperties(m, &filter))
        return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
      for (const auto& [k, v] : filter) {
        const bool known = (k == "Transport" && v.type == "s") || (k == "UUIDs" && v.type == "as") ||
                           (k == "RSSI" && v.type == "n") || (k == "Pathloss" && v.type == "q") ||
                           (k == "DuplicateData" && v.type == "b") || (k == "Discoverable" && v.type == "b") ||
                           (k == "Pattern" && v.type == "s");
        if (!known) return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
        if (k == "Transport") {
          if (v.text != "auto" && v.text != "bredr" && v.text != "le")
            return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
          const std::string transport = v.text;  // a structured binding cannot be captured (C++20)
          count([&](Stats& s) { s.lastFilterTransport = transport; });
        }
      }
      return replyEmpty(m);
    }
    if (member == "StartDiscovery") {
      if (!a->powered) return replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      if (a->discoveryClients.count(sender)) return replyError(m, "org.bluez.Error.InProgress", "Operation already in progress");
      const bool first = a->discoveryClients.empty();
      a->discoveryClients.insert(sender);
      count([](Stats& s) { ++s.discoveryStarts; });
      replyEmpty(m);
      if (first) setProp(path, kAdapter, "Discovering", Value::boolean(true));
      for (auto& d : devs)
        if (d->spec.adapter == a->name) sight(*d);
      return 1;
    }
    if (member == "StopDiscovery") {
      if (!a->powered) return replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      if (!a->discoveryClients.erase(sender)) return replyError(m, "org.bluez.Error.Failed", "No discovery started");
      replyEmpty(m);
      if (a->discoveryClients.empty()) endDiscovery(*a);
      return 1;
    }
    if (member == "RemoveDevice") {
      const char* p = nullptr;
      sd_bus_message_read_basic(m, 'o', &p);
      Dev* d = p ? devByPath(p) : nullptr;
      if (!d) return replyError(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
      disconnect(*d, "removed");
      d->exists = false;
      removeObject(d->path);
      return replyEmpty(m);
    }
    return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  }

  void endDiscovery(Adapter& a) {
    setProp("/org/bluez/" + a.name, kAdapter, "Discovering", Value::boolean(false));
    for (auto& d : devs) {
      if (d->spec.adapter != a.name || !d->exists) continue;
      invalidate(d->path, kDevice, "RSSI");
      if (!d->connected && !d->spec.cached) d->removeAt = nowMs() + quirks.temporaryTimeoutMs;
    }
  }

  void power(Adapter& a, bool on) {
    if (a.powered == on) return;
    a.powered = on;
    const std::string path = "/org/bluez/" + a.name;
    if (!on) {
      for (auto& d : devs)
        if (d->spec.adapter == a.name) disconnect(*d, "the adapter was powered off");
      if (!a.discoveryClients.empty()) {
        a.discoveryClients.clear();
        endDiscovery(a);
      }
    }
    setProp(path, kAdapter, "Powered", Value::boolean(on));
  }

  int deviceCall(sd_bus_message* m, const std::string& member, const std::string& path) {
    Dev* d = devByPath(path);
    if (!d) return replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
    if (member == "Connect") {
      count([](Stats& s) { ++s.connectCalls; });
      note("Connect " + d->spec.address);
      if (!adapters[d->spec.adapter].powered) return replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
      if (d->connected) return replyError(m, "org.bluez.Error.AlreadyConnected", "Already Connected");
      if (quirks.refuseConnect) return replyError(m, "org.bluez.Error.NotPermitted", "Operation Not Permitted");
      if (quirks.inProgressConnects > 0) {
        --quirks.inProgressConnects;
        return replyError(m, "org.bluez.Error.InProgress", "In Progress");
      }
      sd_bus_message_ref(m);
      const std::string address = d->spec.address;
      after(quirks.connectDelayMs, [this, m, address] {
        connectNow(m, address);
        sd_bus_message_unref(m);
      });
      return 1;
    }
    if (member == "Disconnect") {
      disconnect(*d, "asked");
      return replyEmpty(m);
    }
    return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  }

  void connectNow(sd_bus_message* m, const std::string& address) {
    Dev* d = devByAddress(address);
    if (!bus) return;
    if (!d || !d->exists) {
      replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
      return;
    }
    if (quirks.failedConnects > 0) {
      --quirks.failedConnects;
      replyError(m, "org.bluez.Error.Failed", "le-connection-abort-by-local");
      return;
    }
    if (!inRange(*d)) {
      replyError(m, "org.bluez.Error.Failed", "le-connection-abort-by-local");
      return;
    }
    d->connected = true;
    d->removeAt = -1;
    buildGatt(*d);
    setProp(d->path, kDevice, "Connected", Value::boolean(true));
    note("Connected " + address);
    if (quirks.lateObjects) {
      setProp(d->path, kDevice, "ServicesResolved", Value::boolean(true));
      replyEmpty(m);
      after(quirks.lateObjectsMs, [this, address] {
        if (Dev* dd = devByAddress(address)) publishGatt(*dd);
      });
      return;
    }
    publishGatt(*d);
    if (!quirks.neverResolved) setProp(d->path, kDevice, "ServicesResolved", Value::boolean(true));
    replyEmpty(m);
  }

  int charCall(sd_bus_message* m, const std::string& member, const std::string& path) {
    Dev* d = devByPath(path);
    if (!d || !d->connected) return replyError(m, "org.bluez.Error.Failed", "Not connected");
    const std::vector<std::string> flags = objects[path][kChar]["Flags"].texts;
    auto has = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
    if (member == "StartNotify") {
      count([](Stats& s) { ++s.startNotifyCalls; });
      note("StartNotify " + path);
      if (!has("notify") && !has("indicate")) return replyError(m, "org.bluez.Error.NotSupported", "Operation is not supported");
      if (path != d->notifyPath) {
        setProp(path, kChar, "Notifying", Value::boolean(true));
        return replyEmpty(m);
      }
      d->notifying = true;
      if (quirks.notifyBeforeStartReply) notify(*d, quirks.earlyNotification);
      setProp(path, kChar, "Notifying", Value::boolean(true));
      return replyEmpty(m);
    }
    if (member == "AcquireNotify") {
      count([](Stats& s) { ++s.acquireNotifyCalls; });
      Properties options;
      bluez::msg::readProperties(m, &options);
      if (!has("notify")) return replyError(m, "org.bluez.Error.NotSupported", "Operation is not supported");
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0)
        return replyError(m, "org.bluez.Error.Failed", "socketpair failed");
      // Notifications before the descriptor write is answered are lost under AcquireNotify.
      sd_bus_message* r = nullptr;
      sd_bus_message_new_method_return(m, &r);
      const uint16_t mtu = static_cast<uint16_t>(d->spec.mtu > 0 ? d->spec.mtu : 23);
      sd_bus_message_append(r, "hq", sv[1], mtu);
      sd_bus_send(bus, r, nullptr);
      sd_bus_message_unref(r);
      ::close(sv[1]);
      if (path == d->notifyPath) {
        d->acquiredFd = sv[0];
        d->notifying = true;
      } else {
        ::close(sv[0]);
      }
      setProp(path, kChar, "NotifyAcquired", Value::boolean(true));
      return 1;
    }
    if (member == "StopNotify") {
      if (path == d->notifyPath) d->notifying = false;
      setProp(path, kChar, "Notifying", Value::boolean(false));
      return replyEmpty(m);
    }
    if (member == "ReadValue") {
      return sd_bus_reply_method_return(m, "ay", 0) >= 0 ? 1 : 1;
    }
    if (member == "WriteValue") {
      const void* data = nullptr;
      size_t n = 0;
      if (sd_bus_message_read_array(m, 'y', &data, &n) < 0)
        return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
      Properties options;
      if (!bluez::msg::readProperties(m, &options))
        return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
      std::string type;
      if (auto* t = bluez::msg::find(options, "type")) type = t->text;
      const bool command = type == "command" || (type.empty() && !has("write") && has("write-without-response"));
      if (command ? !has("write-without-response") : !has("write"))
        return replyError(m, "org.bluez.Error.NotSupported", "Operation is not supported");
      if (d->spec.mtu > 3 && n > static_cast<size_t>(d->spec.mtu - 3))
        return replyError(m, "org.bluez.Error.InvalidValueLength", "Invalid Length");
      int index = 0;
      count([&](Stats& s) {
        index = s.writes++;
        s.maxWrite = std::max(s.maxWrite, static_cast<int>(n));
        s.writeTypes.push_back(type);
      });
      if (index == quirks.disconnectAfterWrites) {
        replyError(m, "org.bluez.Error.Failed", "Not connected");
        d->vehicle->dropLink();
        return 1;
      }
      if (path == d->writePath) d->vehicle->receive(static_cast<const uint8_t*>(data), static_cast<int>(n));
      replyEmpty(m);
      pump(*d);
      return 1;
    }
    return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
  }
};

BluezDouble::BluezDouble(const std::string& busAddress, Quirks quirks) : impl_(std::make_unique<Impl>()) {
  impl_->address = busAddress;
  impl_->quirks = std::move(quirks);
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->thread = std::thread([this] { impl_->run(); });
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->owning; });
}

BluezDouble::~BluezDouble() {
  impl_->stop.store(true);
  impl_->post([] {});
  impl_->thread.join();
  ::close(impl_->wakeFd);
}

bool BluezDouble::ready() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->owning;
}

void BluezDouble::addAdapter(const std::string& name, const std::string& address, bool powered) {
  impl_->post([i = impl_.get(), name, address, powered] {
    Impl::Adapter& a = i->adapters[name];
    a.name = name;
    a.address = address;
    a.powered = powered;
    i->publishAdapter(a);
  });
}

void BluezDouble::setPowered(const std::string& adapter, bool on) {
  impl_->post([i = impl_.get(), adapter, on] {
    auto it = i->adapters.find(adapter);
    if (it != i->adapters.end()) i->power(it->second, on);
  });
}

void BluezDouble::removeAdapter(const std::string& adapter) {
  impl_->post([i = impl_.get(), adapter] {
    auto it = i->adapters.find(adapter);
    if (it == i->adapters.end()) return;
    for (auto& d : i->devs)
      if (d->spec.adapter == adapter && d->exists) {
        i->disconnect(*d, "the adapter was removed");
        d->exists = false;
        i->removeObject(d->path);
      }
    i->removeObject("/org/bluez/" + adapter);
    i->adapters.erase(it);
  });
}

sim::VirtualVehicle& BluezDouble::addDevice(const DeviceSpec& spec) {
  auto d = std::make_unique<Impl::Dev>();
  d->spec = spec;
  d->path = devicePath(spec.adapter, spec.address);
  d->vehicle = std::make_unique<sim::VirtualVehicle>(spec.name);
  sim::VirtualVehicle& v = *d->vehicle;
  impl_->post([i = impl_.get(), dev = d.release()] {
    i->devs.emplace_back(dev);
    if (dev->spec.cached) i->publishDevice(*dev, false);
    i->sight(*dev);
  });
  return v;
}

void BluezDouble::setInRange(const std::string& address, bool inRange) {
  impl_->post([i = impl_.get(), address, inRange] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->spec.inRange = inRange;
      if (inRange) i->sight(*d);
    }
  });
}

void BluezDouble::setName(const std::string& address, const std::string& name) {
  impl_->post([i = impl_.get(), address, name] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->spec.name = name;
      if (d->exists) i->setProp(d->path, kDevice, "Name", Value::string(name));
    }
  });
}

void BluezDouble::vehicleLeaves(const std::string& address) {
  impl_->post([i = impl_.get(), address] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->spec.inRange = false;
      d->vehicle->dropLink();
    }
  });
}

void BluezDouble::vehicleReturns(const std::string& address) {
  impl_->post([i = impl_.get(), address] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->spec.inRange = true;
      d->vehicle->restoreLink();
    }
  });
}

void BluezDouble::restartDaemon(int downMs) {
  impl_->post([i = impl_.get(), downMs] {
    i->note("bluetoothd stops");
    i->closeBus();
    i->objects.clear();
    for (auto& [n, a] : i->adapters) a.discoveryClients.clear();
    for (auto& d : i->devs) {
      d->connected = false;
      d->notifying = false;
      if (d->acquiredFd >= 0) ::close(d->acquiredFd);
      d->acquiredFd = -1;
      d->exists = false;  // the cached ones come back with the daemon
    }
    i->downUntil = nowMs() + downMs;
  });
}

void BluezDouble::notifyRaw(const std::string& address, const std::vector<uint8_t>& bytes) {
  impl_->post([i = impl_.get(), address, bytes] {
    Impl::Dev* d = i->devByAddress(address);
    if (d && d->connected && d->notifying) i->notify(*d, bytes);
  });
}

void BluezDouble::setQuirks(const Quirks& q) {
  impl_->post([i = impl_.get(), q] { i->quirks = q; });
}

Stats BluezDouble::stats() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->stats;
}

bool BluezDouble::connected(const std::string& address) const {
  const Stats s = stats();
  bool up = false;
  for (const std::string& l : s.log) {
    if (l == "Connected " + address) up = true;
    if (l.rfind("Disconnected " + address, 0) == 0) up = false;
  }
  return up;
}

bool BluezDouble::waitFor(const std::function<bool(const Stats&)>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(impl_->stats); });
}

// ---------------------------------------------------------------------------------------------

PrivateBus::PrivateBus() {
  char tmpl[] = "/tmp/rd_bluez_bus_XXXXXX";
  if (!::mkdtemp(tmpl)) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  const std::string socket = dir_ + "/system_bus_socket";
  const std::string conf = dir_ + "/bus.conf";
  std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <listen>unix:path=" << socket << "</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow user=\"*\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "    <allow send_type=\"method_call\"/>\n"
                         "    <allow send_type=\"signal\"/>\n"
                         "    <allow send_type=\"method_return\"/>\n"
                         "    <allow send_type=\"error\"/>\n"
                         "    <allow receive_type=\"method_call\"/>\n"
                         "    <allow receive_type=\"signal\"/>\n"
                         "    <allow receive_type=\"method_return\"/>\n"
                         "    <allow receive_type=\"error\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string arg = "--config-file=" + conf;
    // Its notes (an fd limit it may not raise in a sandbox) are not the test's.
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, 2);
    ::execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    error_ = "fork failed";
    return;
  }
  pid_ = pid;
  for (int i = 0; i < 500; ++i) {
    struct stat st;
    if (::stat(socket.c_str(), &st) == 0) {
      address_ = "unix:path=" + socket;
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "dbus-daemon ended at once (is it installed? scripts/deps.sh)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  error_ = "dbus-daemon did not open its socket in 5 s";
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

}  // namespace bluezdouble
