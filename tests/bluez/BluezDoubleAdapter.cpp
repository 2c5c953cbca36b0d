// Adapter1: its object, discovery per client (what a scan makes BlueZ announce or refresh, and
// what it drops when the scan ends) and power.
#include "tests/bluez/BluezDoubleImpl.h"

namespace bluezdouble {

// Publishes adapters, answers their method calls and tracks which clients are discovering. Each
// adapter keeps a set of client bus names: the first one in turns Discovering on, and
// endDiscovery() turns it off when the last one leaves or the power goes. While the set is not
// empty, sight() announces devices in range or refreshes their RSSI. endDiscovery() gives
// temporary devices a removal deadline in removeAt, sight() cancels it, and tick() carries it out.
void BluezDouble::Impl::publishAdapter(Adapter& a) {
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

BluezDouble::Impl::Adapter* BluezDouble::Impl::adapterAt(const std::string& path) {
  for (auto& [n, a] : adapters)
    if ("/org/bluez/" + n == path) return &a;
  return nullptr;
}

bool BluezDouble::Impl::discovering(const std::string& adapter) {
  // Uses find() so that asking about an unknown adapter answers false without creating an entry.
  auto it = adapters.find(adapter);
  return it != adapters.end() && !it->second.discoveryClients.empty();
}

// A device in range is seen while its adapter discovers.
void BluezDouble::Impl::sight(Dev& d) {
  if (!discovering(d.setup.adapter) || !inRange(d) || d.connected) return;
  // Being seen again cancels a pending removal.
  d.removeAt = -1;
  if (!d.exists) {
    publishDevice(d, true);
  } else if (!objects[d.path][kDevice].count("RSSI")) {
    // Sent just when RSSI is absent, so repeated sightings within one scan stay silent;
    // endDiscovery() invalidates it, which makes the next scan report the device again.
    setProp(d.path, kDevice, "RSSI", Value::int16(-61));
  }
}

int BluezDouble::Impl::adapterCall(sd_bus_message* m, const std::string& member, const std::string& path) {
  Adapter* a = adapterAt(path);
  // Discovery belongs to the calling connection, so the sender's bus name is the key.
  const std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
  if (member == "SetDiscoveryFilter") {
    Properties filter;
    if (!bluez::msg::readProperties(m, &filter))
      return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    for (const auto& [k, v] : filter) {
      // Name and D-Bus type must both match: an RSSI given as a 32-bit "i" instead of "n" is
      // refused. Apart from Transport, which is recorded in the stats, accepted entries have no
      // effect.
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
    // Must be read before the insert, after which the set is never empty.
    const bool first = a->discoveryClients.empty();
    a->discoveryClients.insert(sender);
    count([](Stats& s) { ++s.discoveryStarts; });
    // The reply goes out before the signals it causes. Returning 1 below tells sd-bus that the
    // message has been handled.
    replyEmpty(m);
    if (first) setProp(path, kAdapter, "Discovering", Value::boolean(true));
    for (auto& d : devs)
      if (d->setup.adapter == a->name) sight(*d);
    return 1;
  }
  if (member == "StopDiscovery") {
    if (!a->powered) return replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
    // erase() returns 0 for a client that never started, even while others are discovering.
    if (!a->discoveryClients.erase(sender)) return replyError(m, "org.bluez.Error.Failed", "No discovery started");
    replyEmpty(m);
    // With two clients, the first stop changes nothing on the bus; the second ends discovery.
    if (a->discoveryClients.empty()) endDiscovery(*a);
    return 1;
  }
  if (member == "RemoveDevice") {
    const char* p = nullptr;
    // The pointer stays null if no object path can be read, which then gives the same answer as an
    // unknown device.
    sd_bus_message_read_basic(m, 'o', &p);
    Dev* d = p ? devByPath(p) : nullptr;
    if (!d) return replyError(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
    // Disconnecting first removes the GATT objects while the device object is still there. The Dev
    // entry stays, so a later sighting announces the device again.
    disconnect(*d, "removed");
    d->exists = false;
    removeObject(d->path);
    return replyEmpty(m);
  }
  return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
}

void BluezDouble::Impl::endDiscovery(Adapter& a) {
  setProp("/org/bluez/" + a.name, kAdapter, "Discovering", Value::boolean(false));
  for (auto& d : devs) {
    if (d->setup.adapter != a.name || !d->exists) continue;
    invalidate(d->path, kDevice, "RSSI");
    // With the default 1500 ms, a scan ending at 10000 sets 11500. Cached and connected devices
    // get no deadline here.
    if (!d->connected && !d->setup.cached) d->removeAt = nowMs() + quirks.temporaryTimeoutMs;
  }
}

void BluezDouble::Impl::power(Adapter& a, bool on) {
  if (a.powered == on) return;
  a.powered = on;
  const std::string path = "/org/bluez/" + a.name;
  if (!on) {
    // Power-off signals run from the inside out: devices disconnect, discovery ends, and Powered
    // turns false last.
    for (auto& d : devs)
      if (d->setup.adapter == a.name) disconnect(*d, "the adapter was powered off");
    if (!a.discoveryClients.empty()) {
      // Cleared first, so that discovering() is already false when the deadlines are set.
      a.discoveryClients.clear();
      endDiscovery(a);
    }
  }
  setProp(path, kAdapter, "Powered", Value::boolean(on));
}

}  // namespace bluezdouble
