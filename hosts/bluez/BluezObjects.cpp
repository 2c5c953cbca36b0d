// The BlueZ host's bus connection and its mirror of BlueZ's objects (adapters, devices, GATT
// services and characteristics), kept current by the object manager's and properties' signals.
#include <algorithm>
#include <cstring>

#include "engine/Log.h"
#include "hosts/bluez/BluezLoop.h"

namespace bluez {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 && s[prefix.size()] == '/';
}

}  // namespace

void BluezHost::Loop::openBus() {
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

void BluezHost::Loop::closeBus() {
  for (sd_bus_slot* s : matches) sd_bus_slot_unref(s);
  matches.clear();
  if (discoverySlot) discoverySlot = sd_bus_slot_unref(discoverySlot);
  if (bus) sd_bus_flush_close_unref(bus);
  bus = nullptr;
}

void BluezHost::Loop::lostBus() {
  closeLink("the system bus connection ended");
  closeBus();
  forgetObjects();
}

void BluezHost::Loop::addMatch(const char* rule, Handler h) {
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

void BluezHost::Loop::readObjects() {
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

void BluezHost::Loop::forgetObjects() {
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

void BluezHost::Loop::addInterfaces(const std::string& path, const msg::Interfaces& ifaces, bool signalled) {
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

std::string BluezHost::Loop::parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
}

std::string BluezHost::Loop::deviceOf(const std::string& path) const {
  for (const auto& [p, d] : devices)
    if (startsWith(path, p)) return p;
  return "";
}

void BluezHost::Loop::applyAdapter(const std::string& path, const msg::Properties& props) {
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

void BluezHost::Loop::applyDevice(const std::string& path, Device& d, const msg::Properties& props) {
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

void BluezHost::Loop::removeInterfaces(const std::string& path, const std::vector<std::string>& ifaces) {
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

std::string BluezHost::Loop::adapterName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void BluezHost::Loop::chooseAdapter(bool atStart) {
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

int BluezHost::Loop::onNameOwnerChanged(sd_bus_message* m) {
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

int BluezHost::Loop::onInterfacesAdded(sd_bus_message* m) {
  std::string path;
  msg::Interfaces ifaces;
  if (!msg::readInterfacesAdded(m, &path, &ifaces)) return 0;
  if (path.rfind("/org/bluez", 0) != 0) return 0;
  addInterfaces(path, ifaces, true);
  return 0;
}

int BluezHost::Loop::onInterfacesRemoved(sd_bus_message* m) {
  std::string path;
  std::vector<std::string> ifaces;
  if (!msg::readInterfacesRemoved(m, &path, &ifaces)) return 0;
  removeInterfaces(path, ifaces);
  return 0;
}

int BluezHost::Loop::onPropertiesChanged(sd_bus_message* m) {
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

}  // namespace bluez
