// The BlueZ host's connecting: Device1.Connect with its retries, waiting for the GATT objects
// (bounded), and choosing the serial service to subscribe to.
#include <algorithm>

#include "engine/Log.h"
#include "hosts/bluez/BluezLoop.h"

namespace bluez {

namespace {

// The Nordic UART Service, which most serial-over-LE modules offer: RX is written, TX notifies.
constexpr const char* kNusService = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusRx = "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
constexpr const char* kNusTx = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";

bool hasFlag(const std::vector<std::string>& flags, const char* f) {
  return std::find(flags.begin(), flags.end(), f) != flags.end();
}

// These four errors mean missing rights or pairing. They only select a log line with advice; none
// of them is among the errors that connectAnswered retries.
bool isRefusal(const sd_bus_error* e) {
  return sd_bus_error_has_name(e, "org.bluez.Error.NotPermitted") ||
         sd_bus_error_has_name(e, "org.bluez.Error.NotAuthorized") ||
         sd_bus_error_has_name(e, "org.bluez.Error.AuthenticationRejected") ||
         sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.AccessDenied");
}

}  // namespace

// Runs on the loop thread with a path taken earlier from the scan list, so the device may have
// gone in between; the lookup here catches that.
void BluezHost::Loop::connectIndex(const std::string& path) {
  if (path.empty() || !devices.count(path)) {
    engine::logWarn("bluez: the chosen vehicle is gone");
    return;
  }
  // connectTo clears the name too, but it returns early when the path is already the current
  // device, so an old search by name has to be ended here.
  searchName.clear();
  connectTo(path, "chosen");
}

void BluezHost::Loop::connectByName(const std::string& name) {
  // Asking again for the device that is already being connected or is connected changes nothing.
  if (phase != Phase::Idle && devices.count(devicePath) && devices[devicePath].name == name) return;
  // Each call makes up for whichever step is lacking: the bus, BlueZ's objects or the adapter.
  // Without an adapter after that, there is nothing to search with.
  if (!bus) openBus();
  else if (!bluezPresent) readObjects();
  else if (adapterPath.empty()) chooseAdapter(false);
  if (adapterPath.empty()) return;
  std::string found;
  // Names need not be unique. A match from the current scan ends the loop; if no match was
  // scanned, the last one visited stays in found.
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
  // Logged only when the name changes, so a caller that repeats its request does not fill the log.
  if (searchName != name) engine::log("bluez: searching for %s", name.c_str());
  searchName = name;
  updateDiscovery();
}

void BluezHost::Loop::connectTo(const std::string& path, const char* why) {
  if (phase != Phase::Idle) {
    if (path == devicePath) return;
    // The old link is closed while devicePath still names the old device, which the Disconnect
    // call needs. That call has no callback, so the loop neither waits for it nor learns its
    // result.
    closeLink("another vehicle was chosen");
    sd_bus_call_method_async(bus, nullptr, kBluez, devicePath.c_str(), kDevice, "Disconnect", nullptr, nullptr, "");
  }
  // Timers remember the generation they were set in, so this drops retries and time limits still
  // pending for the previous device.
  ++generation;
  devicePath = path;
  phase = Phase::Connecting;
  attempt = 0;
  searchName.clear();
  updateDiscovery();
  engine::log("bluez: connecting to %s (%s, %s)", devices[path].name.c_str(), devices[path].address.c_str(), why);
  callConnect();
}

void BluezHost::Loop::callConnect() {
  if (phase != Phase::Connecting || !bus) return;
  // Releasing the slot cancels a call still in flight, so a late reply to it cannot be taken for
  // the answer to this attempt.
  if (callSlot) callSlot = sd_bus_slot_unref(callSlot);
  ++connectCalls;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, kBluez, devicePath.c_str(), kDevice, "Connect") < 0) return;
  // sd-bus wants microseconds; the cast comes before the multiplication so that it is done in 64
  // bits.
  sd_bus_call_async(bus, &callSlot, m, &Loop::onConnectReply, this,
                    static_cast<uint64_t>(settings.connectCallMs) * 1000);
  sd_bus_message_unref(m);
}

int BluezHost::Loop::onConnectReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Loop* self = static_cast<Loop*>(userdata);
  // The slot is released before the answer is handled, so a set callSlot means a call is still
  // waiting for its reply.
  if (self->callSlot) self->callSlot = sd_bus_slot_unref(self->callSlot);
  self->connectAnswered(sd_bus_message_get_error(m));
  return 0;
}

// Handles the reply to Connect: success, or AlreadyConnected, moves on to Resolving; a passing
// error sets a timer for another try; other errors end in Idle.
void BluezHost::Loop::connectAnswered(const sd_bus_error* e) {
  if (phase != Phase::Connecting) return;
  const std::string name = devices.count(devicePath) ? devices[devicePath].name : devicePath;
  if (e && !sd_bus_error_has_name(e, "org.bluez.Error.AlreadyConnected")) {
    const bool retry = sd_bus_error_has_name(e, "org.bluez.Error.InProgress") ||
                       sd_bus_error_has_name(e, "org.bluez.Error.Failed");
    // attempt starts at 0, so connectRetries of 3 allows four calls in all.
    if (retry && attempt < settings.connectRetries) {
      ++attempt;
      engine::log("bluez: connecting to %s: %s; trying again (%d of %d)", name.c_str(), errorText(e).c_str(), attempt,
                  settings.connectRetries);
      // The delay grows with each try: a retryDelayMs of 500 gives 500, 1000, then 1500 ms.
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
  // The phase is set first because tryResolve does nothing in another phase. It is called at once
  // since BlueZ may already know the services and announce nothing more.
  phase = Phase::Resolving;
  resolveDeadline = nowMs() + settings.resolveTimeoutMs;
  after(settings.resolveTimeoutMs, [this] { resolveTimedOut(); });
  tryResolve();
}

void BluezHost::Loop::gattChanged(const std::string& device) {
  if (device.empty() || device != devicePath) return;
  // Records when the device's objects last changed; tryResolve measures its settling time from
  // here.
  lastGattMs = nowMs();
  tryResolve();
}

void BluezHost::Loop::resolveTimedOut() {
  // The timer is not cancelled when a service is found in time, so it may fire in a later phase
  // and must then do nothing.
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
  // BlueZ's own connection has been up since Connect succeeded, so giving up on the services has
  // to end it as well.
  sd_bus_call_method_async(bus, nullptr, kBluez, devicePath.c_str(), kDevice, "Disconnect", nullptr, nullptr, "");
  phase = Phase::Idle;
}

// The characteristics of the device's serial service, or an empty choice.
BluezHost::Loop::Choice BluezHost::Loop::choose() const {
  std::vector<std::string> svcs;  // by object path (the map's order)
  for (const auto& [p, s] : services)
    if (s.device == devicePath && s.primary) svcs.push_back(p);
  // Looks in one service for a characteristic that notifies and one that can be written; request
  // selects acknowledged writes instead of writes without response. One characteristic may fill
  // both roles.
  auto pick = [&](const std::string& svc, bool request, Choice* c) {
    const bool nus = services.at(svc).uuid == kNusService;
    std::string notify, write;
    // With no configured UUID the first fit is kept, except that in the Nordic service its own TX
    // or RX replaces an earlier fit. A configured UUID must match exactly.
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
  // Writes without response are tried over all services first; acknowledged writes count only if
  // that pass finds nothing, even when a preferred service offers them.
  for (bool request : {false, true}) {
    Choice best;
    bool any = false;
    for (const std::string& svc : svcs) {
      if (!settings.serviceUuid.empty() && services.at(svc).uuid != settings.serviceUuid) continue;
      Choice c;
      if (!pick(svc, request, &c)) continue;
      // The first service by path is kept until a preferred one replaces it; a second preferred
      // one does not. For example, other, Nordic, other gives Nordic.
      if (!any || (c.preferred && !best.preferred)) best = c;
      any = true;
    }
    if (any) return best;
  }
  return {};
}

// Entered from the Connect reply, from object changes and from settling timers, so it checks the
// phase and the device afresh each time.
void BluezHost::Loop::tryResolve() {
  if (phase != Phase::Resolving) return;
  auto it = devices.find(devicePath);
  if (it == devices.end() || !it->second.resolved) return;
  const Choice c = choose();
  if (c.notify.empty()) return;  // the objects may still come
  // Without a preferred service, let the announcements settle so that the first by path wins.
  if (!c.preferred && nowMs() - lastGattMs < settings.settleMs) {
    // With settleMs at 500, a change at 1000 and a check at 1200, the next check comes at 1700; a
    // change at 1600 makes that one wait again.
    after(settings.settleMs, [this] { tryResolve(); });
    return;
  }
  subscribe(c);
}

}  // namespace bluez
