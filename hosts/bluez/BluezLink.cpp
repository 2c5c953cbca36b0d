// The BlueZ host's link once a serial service is chosen: StartNotify (or AcquireNotify), the
// notifications delivered, the writes, and the end of a link or an attempt.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/Log.h"
#include "hosts/bluez/BluezLoop.h"

namespace bluez {

// Starts the last step before Up: it stores the chosen characteristics, sets the match and sends
// the call that onNotifyStarted answers. Loop thread only, as it uses the bus.
void BluezHost::Loop::subscribe(const Choice& c) {
  phase = Phase::Subscribing;
  notifyPath = c.notify;
  writePath = c.write;
  writeRequest = c.request;
  const int mtu = chars.count(c.write) ? chars.at(c.write).mtu : 0;
  // Three bytes of the MTU go to the ATT write header: 247 leaves 244 and 23 leaves 20. An unknown
  // MTU (0) or one under 23 falls back to kMinPiece.
  pieceLimit = mtu > 3 ? std::max(kMinPiece, mtu - 3) : kMinPiece;
  // The match is in place before StartNotify, so no notification after it is missed.
  const std::string rule = "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='" +
                           notifyPath + "'";
  // Unref returns null, so the field never keeps a dead pointer; dropping the slot also removes
  // the match of an earlier link.
  if (notifyMatch) notifyMatch = sd_bus_slot_unref(notifyMatch);
  sd_bus_add_match(bus, &notifyMatch, rule.c_str(), &Loop::onValue, this);
  sd_bus_message* m = nullptr;
  const char* method = settings.acquireNotify ? "AcquireNotify" : "StartNotify";
  if (sd_bus_message_new_method_call(bus, &m, kBluez, notifyPath.c_str(), kCharacteristic, method) < 0) return;
  // AcquireNotify takes an options dictionary, which must be present even when empty; StartNotify
  // takes no arguments.
  if (settings.acquireNotify) msg::appendDict(m, {});
  // Dropping the slot cancels a call still pending, so its late reply can't be taken for the
  // answer to this one.
  if (callSlot) callSlot = sd_bus_slot_unref(callSlot);
  sd_bus_call_async(bus, &callSlot, m, &Loop::onNotifyStarted, this, kCallUsec);
  sd_bus_message_unref(m);
}

int BluezHost::Loop::onNotifyStarted(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Loop* self = static_cast<Loop*>(userdata);
  if (self->callSlot) self->callSlot = sd_bus_slot_unref(self->callSlot);
  // A reply that finds the attempt in another phase must not bring a link up.
  if (self->phase != Phase::Subscribing) return 0;
  // The count check keeps operator[] from adding an empty device to the map.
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
    // The descriptor read from the message belongs to the message and is closed with it, so the
    // link keeps its own duplicate, numbered 3 or higher and closed on exec.
    self->acquiredFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  }
  self->phase = Phase::Up;
  // Set last, once phase and descriptor are ready, since other threads read this flag.
  self->up.store(true);
  self->lastFailure.clear();
  engine::log("bluez: connected to %s (notify %s, write %s, %s)", name.c_str(), self->chars[self->notifyPath].uuid.c_str(),
              self->chars[self->writePath].uuid.c_str(), self->writeRequest ? "with response" : "without response");
  return 0;
}

// The notify characteristic's own match: one notification, one delivery.
int BluezHost::Loop::onValue(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // Returning 0 throughout lets other matches see the same signal. A change without Value, such as
  // one of Notifying alone, delivers nothing.
  Loop* self = static_cast<Loop*>(userdata);
  std::string iface;
  msg::Properties props;
  std::vector<std::string> invalidated;
  if (!msg::readPropertiesChanged(m, &iface, &props, &invalidated) || iface != kCharacteristic) return 0;
  if (auto* v = msg::find(props, "Value")) self->deliver(v->bytes.data(), v->bytes.size());
  return 0;
}

// Cuts to the size the target accepts: 2500 bytes arrive as 1024, 1024 and 452, in order. An empty
// value makes no call.
void BluezHost::Loop::deliver(const uint8_t* bytes, size_t n) {
  for (size_t off = 0; off < n; off += kMaxDelivery) {
    const int piece = static_cast<int>(std::min<size_t>(kMaxDelivery, n - off));
    if (target) target(bytes + off, piece);
  }
}

// Drains the socket before looking at hang-up, so data queued ahead of the close is still
// delivered.
void BluezHost::Loop::readAcquired(short revents) {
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
        // closeLink has reset acquiredFd to -1, so the loop must not go round again.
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
void BluezHost::Loop::closeLink(const char* why) {
  // Makes a second call harmless. An Idle phase with a device path still set goes on to the
  // cleanup, but without the log line.
  if (phase == Phase::Idle && devicePath.empty()) return;
  if (why && phase != Phase::Idle) {
    const std::string name = devices.count(devicePath) ? devices[devicePath].name : devicePath;
    engine::logWarn("bluez: link to %s lost: %s", name.c_str(), why);
  }
  // Timers carry the generation they were set in; raising it turns those of this attempt into
  // no-ops.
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
  // Callers' threads add to writes, so it needs the lock; clearing it keeps bytes meant for this
  // link from reaching the next one.
  std::lock_guard<std::mutex> lock(mutex);
  writes.clear();
}

void BluezHost::Loop::flushWrites() {
  std::vector<std::vector<uint8_t>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Swapping empties the shared queue in one step, so senders don't wait on the lock during the
    // bus calls. A batch taken while the link isn't Up is dropped.
    batch.swap(writes);
  }
  if (batch.empty() || phase != Phase::Up || !bus) return;
  for (const std::vector<uint8_t>& w : batch) {
    // With a limit of 20, a write of 45 bytes goes out as 20, 20 and 5; an empty one sends
    // nothing.
    for (size_t off = 0; off < w.size(); off += static_cast<size_t>(pieceLimit)) {
      const size_t n = std::min(w.size() - off, static_cast<size_t>(pieceLimit));
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_method_call(bus, &m, kBluez, writePath.c_str(), kCharacteristic, "WriteValue") < 0) return;
      sd_bus_message_append_array(m, 'y', w.data() + off, n);
      msg::appendDict(m, {{"type", msg::Value::string(writeRequest ? "request" : "command")}});
      // Without a slot the call can't be cancelled by closeLink, so its reply may come after the
      // link ended; onWritten therefore uses no link state.
      sd_bus_call_async(bus, nullptr, m, &Loop::onWritten, this, kCallUsec);
      sd_bus_message_unref(m);
    }
  }
}

int BluezHost::Loop::onWritten(sd_bus_message* m, void*, sd_bus_error*) {
  if (const sd_bus_error* e = sd_bus_message_get_error(m))
    engine::logDebug("bluez: a write failed (%s)", errorText(e).c_str());
  return 0;
}

}  // namespace bluez
