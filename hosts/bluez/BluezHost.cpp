// The BlueZ host: its event loop's thread and the HostBridge calls. The rest of the loop's work is
// split by responsibility over the files that BluezLoop.h lists.
#include "hosts/bluez/BluezHost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/Log.h"
#include "hosts/bluez/BluezLoop.h"

namespace bluez {

namespace {

constexpr int kInitWaitMs = 3000;  // initBluetooth waits this long for the first look

}  // namespace

// Brings a UUID to the lower-case 36-character form so that UUIDs can be compared as plain
// strings; anything malformed gives "". "0xFFE1" becomes "0000ffe1-0000-1000-8000-00805f9b34fb".
std::string normalizeUuid(const std::string& text) {
  std::string u;
  // The cast to unsigned char matters: tolower is undefined for negative char values.
  for (char c : text) u += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto hex = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  };
  // The text is in lower case by now, so this catches "0X" too.
  if (u.rfind("0x", 0) == 0) u = u.substr(2);
  if ((u.size() == 4 || u.size() == 8) && hex(u)) {
    // Short forms are padded to eight digits and completed with the Bluetooth base UUID.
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
// The loop's thread: commands from the callers, the bus, timers and writes, one turn at a time.

void BluezHost::Loop::post(std::function<void()> fn) {
  {
    // Only the queueing needs the lock; fn itself runs later on the loop thread, in the order
    // posted.
    std::lock_guard<std::mutex> lock(mutex);
    commands.push_back(std::move(fn));
  }
  wake();
}

void BluezHost::Loop::wake() {
  // Before start and after shutdown there is no descriptor; a command posted then just stays in
  // the queue.
  if (wakeFd < 0) return;
  const uint64_t one = 1;
  // An eventfd adds up what is written, so several wakes before the loop's next read cost it a
  // single turn.
  ssize_t r = ::write(wakeFd, &one, sizeof one);
  (void)r;
}

void BluezHost::Loop::start() {
  // The descriptor is made before the thread, because run polls it from its first turn.
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread = std::thread([this] { run(); });
}

void BluezHost::Loop::shutdown() {
  if (!thread.joinable()) return;
  // stop is set before the wake, so the woken loop is sure to see it. The descriptor is closed
  // only after the join, when the loop can no longer poll it.
  stop.store(true);
  wake();
  thread.join();
  if (wakeFd >= 0) ::close(wakeFd);
  wakeFd = -1;
}

void BluezHost::Loop::after(int ms, std::function<void()> fn) {
  // The current generation is stored with the timer; runTimers drops the timer if connectTo has
  // started on another device since.
  timers.push_back({nowMs() + ms, generation, std::move(fn)});
}

void BluezHost::Loop::fail(const std::string& line) {
  engine::logWarn("%s", line.c_str());
  lastFailure = line;
}

void BluezHost::Loop::run() {
  // Opened on this thread, where the rest of the loop's bus work is done too.
  openBus();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set whether or not the bus could be opened: initBluetooth waits for the first look to be
    // over, not for it to succeed.
    initDone = true;
  }
  publish();
  while (!stop.load()) {
    struct pollfd fds[3];
    int n = 0;
    fds[n++] = {wakeFd, POLLIN, 0};
    if (bus) fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
    // The bus may be absent, so this descriptor's place varies between 1 and 2; it is noted before
    // the poll, as is whether it was polled at all.
    const int acquiredIndex = acquiredFd >= 0 ? n : -1;
    if (acquiredFd >= 0) fds[n++] = {acquiredFd, POLLIN, 0};
    int64_t timeout = -1;
    if (bus) {
      uint64_t usec = 0;
      // sd-bus gives an absolute time, with UINT64_MAX for none. It is turned into a remaining
      // time and rounded up to whole milliseconds (1500 us becomes 2 ms), so that poll does not
      // return just before the deadline and spin.
      if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
        const int64_t nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        // sd-bus answers CLOCK_MONOTONIC, as steady_clock is on Linux.
        timeout = std::max<int64_t>(0, (static_cast<int64_t>(usec) - nowUs + 999) / 1000);
      }
    }
    // The earliest deadline wins; one already past gives 0, so that poll does not sleep at all.
    for (const Timer& t : timers) {
      const int64_t left = std::max<int64_t>(0, t.dueMs - nowMs());
      if (timeout < 0 || left < timeout) timeout = left;
    }
    // Everything that matters wakes the loop through a descriptor; the bound is only a backstop.
    ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(timeout < 0 ? 1000 : std::min<int64_t>(timeout, 1000)));
    // The counter has to be read back to zero, or each later poll would return at once.
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      ssize_t r = ::read(wakeFd, &v, sizeof v);
      (void)r;
    }
    // Any event counts here, not only readable data, so a hang-up or error on the descriptor
    // reaches readAcquired too.
    if (acquiredIndex >= 0 && fds[acquiredIndex].revents) readAcquired(fds[acquiredIndex].revents);
    processBus();
    runCommands();
    runTimers();
    flushWrites();
    // The second pass handles what the commands, timers and writes of this turn have put on the
    // bus, before poll sleeps again.
    processBus();
    publish();
  }
  // The order matters: releasing the vehicle needs the bus and the current phase, so it comes
  // before the link and the bus are closed. The last publish shows the final state to readers.
  releaseVehicle();
  closeLink();
  closeBus();
  publish();
}

// At the end the vehicle is let go, so that another app (the phone's) can reach it; BlueZ
// would keep the connection after we leave the bus.
void BluezHost::Loop::releaseVehicle() {
  if (!bus || devicePath.empty() || phase == Phase::Idle) return;
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, kBluez, devicePath.c_str(), kDevice, "Disconnect") < 0) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // A blocking call, unlike the other Disconnects, because the loop no longer runs to send a
  // queued message. The limit is one second and the result is ignored.
  sd_bus_call(bus, m, 1'000'000, &error, nullptr);  // bounded: leaving must not hang
  sd_bus_error_free(&error);
  sd_bus_message_unref(m);
}

void BluezHost::Loop::processBus() {
  if (!bus) return;
  // The limit keeps a busy bus from holding up commands, timers and writes; what is left waits for
  // the next pass.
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

void BluezHost::Loop::runCommands() {
  for (;;) {
    std::function<void()> fn;
    {
      // The lock is held only to take one command out. Commands may lock the mutex or post others
      // themselves; those posted meanwhile still run in this turn.
      std::lock_guard<std::mutex> lock(mutex);
      if (commands.empty()) return;
      fn = std::move(commands.front());
      commands.pop_front();
    }
    fn();
  }
}

void BluezHost::Loop::runTimers() {
  const int64_t now = nowMs();
  // Due timers are moved out before any of them runs, since a callback may call after and change
  // the list being walked. A timer set by a callback waits for a later turn, even with no delay.
  std::vector<Timer> due;
  for (auto it = timers.begin(); it != timers.end();) {
    if (it->dueMs <= now) {
      due.push_back(std::move(*it));
      it = timers.erase(it);
    } else {
      ++it;
    }
  }
  // Checked just before each call, so a callback that starts another connection also stops the
  // remaining timers of the old one.
  for (Timer& t : due)
    if (t.generation == generation) t.fn();
}

// ---------------------------------------------------------------------------------------------
// The HostBridge calls: they hand their work to the loop and read what it publishes.

BluezHost::BluezHost(BluezSettings settings) : loop_(std::make_unique<Loop>(std::move(settings))) {}

BluezHost::~BluezHost() { loop_->shutdown(); }

void BluezHost::setDeliveryTarget(DeliveryTarget target) {
  std::lock_guard<std::mutex> lock(loop_->mutex);
  // Once the thread runs, the loop uses target without this lock, so a later call is ignored.
  if (!loop_->thread.joinable()) loop_->target = std::move(target);
}

void BluezHost::stopDelivering() {
  if (!loop_->thread.joinable()) {
    loop_->target = nullptr;
    return;
  }
  // Deliveries run on the loop thread: once it has run this, none is under way.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // done is shared, not a local captured by reference, because the wait below may give up before
  // the loop gets to this command.
  loop_->post([l = loop_.get(), done] {
    l->target = nullptr;
    done->store(true);
    // Taking the lock before notifying closes the gap in which the waiter has tested done but is
    // not yet asleep.
    std::lock_guard<std::mutex> lock(l->mutex);
    l->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(loop_->mutex);
  // Must not be called on the loop thread, which could not run the command while it waits here.
  loop_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return done->load(); });
}

bool BluezHost::initBluetooth() {
  if (!loop_->thread.joinable()) loop_->start();
  std::unique_lock<std::mutex> lock(loop_->mutex);
  // The lock is given up while waiting, so the loop can set initDone; after the time limit the
  // call goes on regardless.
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
    // The index is turned into a path here, from the list last published, because positions may
    // have shifted by the time the loop runs the command.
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
  // Bytes are dropped while no link is up, not kept for the next connection.
  if (!loop_->up.load()) {
    engine::logDebug("bluez: not connected, %d bytes dropped", n);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    // The bytes are copied, so the caller may reuse its buffer at once; flushWrites sends them on
    // the loop thread.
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

// Waits until pred accepts the published status and answers false on timeout. pred runs with the
// mutex held, so it must not call status() or another method that locks it.
bool BluezHost::waitFor(const std::function<bool(const Status&)>& pred, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(loop_->mutex);
  return loop_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(loop_->published); });
}

// Asks BlueZ over a bus connection of its own, without a host or its loop. It blocks for up to
// timeoutMs on the call; why is written only when the answer is false.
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
  // Reached on success and failure alike, so the messages are tested: either may never have been
  // made.
  sd_bus_error_free(&error);
  if (reply) sd_bus_message_unref(reply);
  if (m) sd_bus_message_unref(m);
  sd_bus_flush_close_unref(bus);
  return found;
}

}  // namespace bluez
