// GattService1 and GattCharacteristic1: the device's GATT database, and its serial
// characteristics bridged to the virtual vehicle (writes go to it, its replies come back as
// notifications or through an acquired socket).
#include <sys/socket.h>
#include <unistd.h>

#include "tests/bluez/BluezDoubleImpl.h"

namespace bluezdouble {

// The device's GATT database, as BlueZ lists it after discovering the services.
void BluezDouble::Impl::buildGatt(Dev& d) {
  // Runs on each connect, so the old list must go or a reconnect would list every object twice.
  // Entries are added parent first; publishGatt() keeps that order and disconnect() reverses it.
  d.gatt.clear();
  // Both helpers append an object and return its path, which serves as the parent for
  // characteristics or as the path to remember for reads and writes.
  auto service = [&](const std::string& sub, const char* uuid) {
    Properties p{{"UUID", Value::string(uuid)}, {"Device", Value::path(d.path)}, {"Primary", Value::boolean(true)}};
    Value inc;
    // The type is set by hand so that the empty list is one of object paths, not of strings.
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
    // An mtu of 0 leaves the property out, so a client has to cope without it.
    if (d.setup.mtu > 0) p["MTU"] = Value::uint16(d.setup.mtu);
    d.gatt.push_back({svc + "/" + sub, {{kChar, p}}});
    return svc + "/" + sub;
  };
  const std::string ga = service("service0001", "00001801-0000-1000-8000-00805f9b34fb");
  characteristic(ga, "char0002", "00002a05-0000-1000-8000-00805f9b34fb", {"indicate"});
  // The decoy offers notify and both kinds of write, but writePath and notifyPath never point at
  // it. Writes to it are answered normally and do not reach the vehicle, so a client that picks
  // the first plausible service gets no replies.
  if (d.setup.decoyFirst) {
    const std::string decoy = service("service0008", kDecoyService);
    characteristic(decoy, "char0009", "0000fff1-0000-1000-8000-00805f9b34fb", {"read", "notify"});
    characteristic(decoy, "char000b", "0000fff2-0000-1000-8000-00805f9b34fb", {"write-without-response", "write"});
  }
  // Exactly one kind of write is offered, and WriteValue refuses the other.
  const char* writeFlag = d.setup.writeWithResponseOnly ? "write" : "write-without-response";
  if (d.setup.nordicUart) {
    // Here writing and notifying use two characteristics; in the other branch one does both, so
    // the two paths are equal.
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

void BluezDouble::Impl::publishGatt(Dev& d) {
  // Needed for the delayed call from connectNow(): without it, objects would appear under a device
  // that has since disconnected.
  if (!d.connected) return;
  for (const Gatt& g : d.gatt) addObject(g.path, g.ifaces);
}

// The vehicle's replies go out as notifications.
void BluezDouble::Impl::pump(Dev& d) {
  d.vehicle->poll();
  for (auto& frame : d.vehicle->takeOutgoing()) {
    // The frames have already been taken from the vehicle, so those produced while nobody listens
    // are dropped, not kept for a later StartNotify.
    if (!d.notifying) continue;
    // Three bytes of the MTU are overhead: 23 leaves 20, so a 45-byte frame goes out as 20, 20 and
    // 5. An unpublished MTU also gives 20.
    const size_t piece = d.setup.mtu > 3 ? static_cast<size_t>(d.setup.mtu - 3) : 20;
    for (size_t off = 0; off < frame.size(); off += piece) {
      std::vector<uint8_t> part(frame.begin() + static_cast<long>(off),
                                frame.begin() + static_cast<long>(std::min(frame.size(), off + piece)));
      notify(d, part);
    }
  }
}

// Sends one notification, through the acquired socket if there is one and otherwise as a change of
// Value. It does not cut the bytes, so callers choose the size. The count and time are recorded
// before sending, so they include packets the socket did not accept.
void BluezDouble::Impl::notify(Dev& d, const std::vector<uint8_t>& bytes) {
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  count([us](Stats& s) {
    ++s.notifications;
    // Drops the oldest time once 4096 are held, while the notifications counter keeps the full
    // total.
    if (s.notifyTimesUs.size() >= 4096) s.notifyTimesUs.erase(s.notifyTimesUs.begin());
    s.notifyTimesUs.push_back(us);
  });
  if (d.acquiredFd >= 0) {
    // MSG_NOSIGNAL avoids SIGPIPE when the client has closed its end, and MSG_DONTWAIT keeps a
    // full socket from blocking the loop thread. A packet that cannot be sent is lost.
    ssize_t r = ::send(d.acquiredFd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)r;
    return;
  }
  setProp(d.notifyPath, kChar, "Value", Value::byteArray(bytes));
}

int BluezDouble::Impl::charCall(sd_bus_message* m, const std::string& member, const std::string& path) {
  Dev* d = devByPath(path);
  if (!d || !d->connected) return replyError(m, "org.bluez.Error.Failed", "Not connected");
  // Taken from the published object, so calls are checked against the same flags the client was
  // shown.
  const std::vector<std::string> flags = objects[path][kChar]["Flags"].texts;
  auto has = [&](const char* f) { return std::find(flags.begin(), flags.end(), f) != flags.end(); };
  if (member == "StartNotify") {
    count([](Stats& s) { ++s.startNotifyCalls; });
    note("StartNotify " + path);
    if (!has("notify") && !has("indicate")) return replyError(m, "org.bluez.Error.NotSupported", "Operation is not supported");
    // Other characteristics can be subscribed to, but they never carry the vehicle's data, so
    // d->notifying stays as it is.
    if (path != d->notifyPath) {
      setProp(path, kChar, "Notifying", Value::boolean(true));
      return replyEmpty(m);
    }
    d->notifying = true;
    // With this quirk the client receives data before it sees Notifying or the reply, so its
    // handler has to be in place before the call.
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
    // SEQPACKET keeps message boundaries, so one send() is one notification for the reader.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0)
      return replyError(m, "org.bluez.Error.Failed", "socketpair failed");
    // Notifications before the descriptor write is answered are lost under AcquireNotify.
    sd_bus_message* r = nullptr;
    sd_bus_message_new_method_return(m, &r);
    const uint16_t mtu = static_cast<uint16_t>(d->setup.mtu > 0 ? d->setup.mtu : 23);
    // sd-bus duplicates the descriptor when it is appended, so our copy of the client's end can be
    // closed after sending. If it stayed open, the client closing its end would go unnoticed here.
    sd_bus_message_append(r, "hq", sv[1], mtu);
    sd_bus_send(bus, r, nullptr);
    sd_bus_message_unref(r);
    ::close(sv[1]);
    // For another characteristic our end is closed at once, and the client reads end of file.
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
    // Reads give an empty value for any characteristic, and 1 is returned even if the reply fails.
    return sd_bus_reply_method_return(m, "ay", 0) >= 0 ? 1 : 1;
  }
  if (member == "WriteValue") {
    // Points into the message, so it is used within this call and not stored.
    const void* data = nullptr;
    size_t n = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &n) < 0)
      return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    Properties options;
    if (!bluez::msg::readProperties(m, &options))
      return replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments in method call");
    std::string type;
    if (auto* t = bluez::msg::find(options, "type")) type = t->text;
    // Without a type, a write counts as a command when "write" is missing from the flags; with
    // both flags present it is a request. Any other type text is treated as a request too.
    const bool command = type == "command" || (type.empty() && !has("write") && has("write-without-response"));
    if (command ? !has("write-without-response") : !has("write"))
      return replyError(m, "org.bluez.Error.NotSupported", "Operation is not supported");
    // With an MTU of 23, 20 bytes pass and 21 are refused. An MTU of 0 sets no limit.
    if (d->setup.mtu > 3 && n > static_cast<size_t>(d->setup.mtu - 3))
      return replyError(m, "org.bluez.Error.InvalidValueLength", "Invalid Length");
    int index = 0;
    count([&](Stats& s) {
      // Takes the number before the increment, so the first write is 0. Writes refused above are
      // not counted.
      index = s.writes++;
      s.maxWrite = std::max(s.maxWrite, static_cast<int>(n));
      s.writeTypes.push_back(type);
    });
    // The default -1 never matches; 2 makes the third write fail. Its bytes do not reach the
    // vehicle, and tick() does the disconnect after the link has dropped.
    if (index == quirks.disconnectAfterWrites) {
      replyError(m, "org.bluez.Error.Failed", "Not connected");
      d->vehicle->dropLink();
      return 1;
    }
    if (path == d->writePath) d->vehicle->receive(static_cast<const uint8_t*>(data), static_cast<int>(n));
    // The reply goes out before pump(), so a client sees its write answered before the
    // notifications that the write caused.
    replyEmpty(m);
    pump(*d);
    return 1;
  }
  return replyError(m, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown method");
}

}  // namespace bluezdouble
