// Device1: its object, Connect and Disconnect with the stack's quirks, the vehicle's link coming
// and going, and temporary devices forgotten when no longer seen.
#include <unistd.h>

#include "tests/bluez/BluezDoubleImpl.h"

namespace bluezdouble {

// Builds device properties and moves devices between absent, present and connected. Connect takes
// two steps: deviceCall() makes the immediate refusals and schedules connectNow(), which checks
// again after the delay, connects and replies. disconnect() is the shared way down for a client's
// request, a lost link, power-off and removal. tick() drives what depends on time: it polls the
// vehicles, turns link changes into disconnect() or sight(), pumps replies and removes expired
// temporary devices. The exists flag says whether a device has an object on the bus, while its Dev
// entry stays in the list either way.
Properties BluezDouble::Impl::deviceProps(const Dev& d, bool withRssi) {
  Properties p;
  p["Address"] = Value::string(d.setup.address);
  p["AddressType"] = Value::string("random");
  if (!d.setup.name.empty()) p["Name"] = Value::string(d.setup.name);
  std::string alias = d.setup.name;
  // Without a name the alias is the address with dashes: C0:11:22:33:44:01 gives
  // C0-11-22-33-44-01.
  if (alias.empty()) {
    alias = d.setup.address;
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
  p["Adapter"] = Value::path("/org/bluez/" + d.setup.adapter);
  if (withRssi) p["RSSI"] = Value::int16(-58);
  return p;
}

void BluezDouble::Impl::publishDevice(Dev& d, bool seen) {
  // Keeps a device from being announced twice.
  if (d.exists) return;
  d.exists = true;
  addObject(d.path, {{kDevice, deviceProps(d, seen)}});
}

BluezDouble::Impl::Dev* BluezDouble::Impl::devByPath(const std::string& path) {
  // Paths below the device match too, so a characteristic's path finds its device. The added "/"
  // keeps a path that merely begins with the same characters from matching.
  for (auto& d : devs)
    if (d->exists && (path == d->path || path.rfind(d->path + "/", 0) == 0)) return d.get();
  return nullptr;
}

BluezDouble::Impl::Dev* BluezDouble::Impl::devByAddress(const std::string& a) {
  // Unlike devByPath(), this also finds devices without an object, so callers that signal on the
  // path check exists first. With duplicate addresses the first one added wins.
  for (auto& d : devs)
    if (d->setup.address == a) return d.get();
  return nullptr;
}

void BluezDouble::Impl::disconnect(Dev& d, const char* why) {
  // Makes repeated calls harmless: one connection gives one log line and one set of signals.
  if (!d.connected) return;
  note(std::string("Disconnected ") + d.setup.address + " (" + why + ")");
  d.connected = false;
  d.notifying = false;
  if (d.acquiredFd >= 0) ::close(d.acquiredFd);
  d.acquiredFd = -1;
  setProp(d.path, kDevice, "ServicesResolved", Value::boolean(false));
  // Reverse order removes characteristics before the service they belong to.
  for (auto it = d.gatt.rbegin(); it != d.gatt.rend(); ++it) removeObject(it->path);
  setProp(d.path, kDevice, "Connected", Value::boolean(false));
  if (!d.setup.cached) d.removeAt = nowMs() + quirks.temporaryTimeoutMs;
}

void BluezDouble::Impl::tick() {
  for (auto& dp : devs) {
    Dev& d = *dp;
    d.vehicle->poll();  // its own clock: the module's restart, the riding model
    const bool up = d.vehicle->linkUp();
    // Acts on the change, not the state, so a link that stays down disconnects once.
    if (up != d.linkWasUp) {
      d.linkWasUp = up;
      if (!up) disconnect(d, "the vehicle's link dropped");
      else sight(d);
    }
    // Checked after the link, so a device disconnected just above is not pumped.
    if (d.connected) pump(d);
    // A temporary device that is not seen is forgotten a while after discovery ends.
    if (d.exists && !d.connected && d.removeAt >= 0 && nowMs() >= d.removeAt &&
        (!discovering(d.setup.adapter) || !inRange(d))) {
      // Reached once the deadline has passed, unless a running scan still has the device in range.
      d.exists = false;
      d.removeAt = -1;
      removeObject(d.path);
      note("Removed " + d.setup.address);
    }
  }
}

int BluezDouble::Impl::deviceCall(sd_bus_message* m, const std::string& member, const std::string& path) {
  Dev* d = devByPath(path);
  if (!d) return replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
  if (member == "Connect") {
    count([](Stats& s) { ++s.connectCalls; });
    note("Connect " + d->setup.address);
    if (!adapters[d->setup.adapter].powered) return replyError(m, "org.bluez.Error.NotReady", "Resource Not Ready");
    if (d->connected) return replyError(m, "org.bluez.Error.AlreadyConnected", "Already Connected");
    if (quirks.refuseConnect) return replyError(m, "org.bluez.Error.NotPermitted", "Operation Not Permitted");
    // Counts down per call: with 2, the first two calls are refused and the third goes on.
    if (quirks.inProgressConnects > 0) {
      --quirks.inProgressConnects;
      return replyError(m, "org.bluez.Error.InProgress", "In Progress");
    }
    // The reply is sent later, so the message needs its own reference until then. The address is
    // captured instead of the Dev pointer, and the device is looked up afresh.
    sd_bus_message_ref(m);
    const std::string address = d->setup.address;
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

void BluezDouble::Impl::connectNow(sd_bus_message* m, const std::string& address) {
  Dev* d = devByAddress(address);
  // The bus may have been closed by restartDaemon() during the delay, or the device removed;
  // without a bus there is nobody to answer.
  if (!bus) return;
  if (!d || !d->exists) {
    replyError(m, "org.freedesktop.DBus.Error.UnknownObject", "Unknown object");
    return;
  }
  // Used up after the delay, so this failure arrives late, unlike the InProgress one.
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
  // Prepares the objects in memory only; publishGatt() puts them on the bus.
  buildGatt(*d);
  setProp(d->path, kDevice, "Connected", Value::boolean(true));
  note("Connected " + address);
  if (quirks.lateObjects) {
    setProp(d->path, kDevice, "ServicesResolved", Value::boolean(true));
    replyEmpty(m);
    // The device may disconnect before this runs; publishGatt() then does nothing. This branch
    // does not consult neverResolved.
    after(quirks.lateObjectsMs, [this, address] {
      if (Dev* dd = devByAddress(address)) publishGatt(*dd);
    });
    return;
  }
  // Objects come before ServicesResolved and the reply, so a client that waits for either finds
  // the characteristics in place.
  publishGatt(*d);
  if (!quirks.neverResolved) setProp(d->path, kDevice, "ServicesResolved", Value::boolean(true));
  replyEmpty(m);
}

}  // namespace bluezdouble
