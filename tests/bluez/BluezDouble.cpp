// The double's public calls: each is posted to its loop thread (see BluezDoubleImpl.h for where
// the rest lives).
#include <sys/eventfd.h>
#include <unistd.h>

#include "tests/bluez/BluezDoubleImpl.h"

namespace bluezdouble {

// Turns public calls into small tasks for the loop thread and lets callers read the results. The
// calls that change something capture their arguments by value, because the task may run after the
// caller has returned, and they look up the adapter or device by name or address inside the task.
// An unknown name or address is therefore silently ignored. The readers ready(), stats() and
// waitFor() take the mutex instead, and connected() works on the copy that stats() returns. The
// constructor starts the thread and the destructor joins it.
BluezDouble::BluezDouble(const std::string& busAddress, Quirks quirks) : impl_(std::make_unique<Impl>()) {
  impl_->address = busAddress;
  impl_->quirks = std::move(quirks);
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  impl_->thread = std::thread([this] { impl_->run(); });
  // The wait is bounded and its result is dropped, so construction also finishes when the name was
  // not obtained within five seconds; ready() tells the two cases apart.
  std::unique_lock<std::mutex> lock(impl_->mutex);
  impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->owning; });
}

BluezDouble::~BluezDouble() {
  // The flag is set before the empty task is posted, so a loop that handles that task already
  // finds it set. The descriptor outlives the join because the thread may still use it until then.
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
    // A second call with the same name reuses the entry: address and power are overwritten, its
    // discovery clients stay.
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
    // Devices go before their adapter. Their Dev entries stay in the list with exists false, so
    // references to their vehicles remain valid.
    for (auto& d : i->devs)
      if (d->setup.adapter == adapter && d->exists) {
        i->disconnect(*d, "the adapter was removed");
        d->exists = false;
        i->removeObject(d->path);
      }
    i->removeObject("/org/bluez/" + adapter);
    i->adapters.erase(it);
  });
}

sim::VirtualVehicle& BluezDouble::addDevice(const DeviceSetup& setup) {
  auto d = std::make_unique<Impl::Dev>();
  d->setup = setup;
  d->path = devicePath(setup.adapter, setup.address);
  d->vehicle = std::make_unique<sim::VirtualVehicle>(setup.name);
  sim::VirtualVehicle& v = *d->vehicle;
  // The raw pointer keeps the lambda copyable, which a captured unique_ptr would not; the list
  // takes ownership when the task runs. The returned reference survives growth of the list because
  // the vehicle is on the heap.
  impl_->post([i = impl_.get(), dev = d.release()] {
    i->devs.emplace_back(dev);
    // A cached device starts without RSSI; sight() adds it if the adapter is already discovering.
    if (dev->setup.cached) i->publishDevice(*dev, false);
    i->sight(*dev);
  });
  return v;
}

void BluezDouble::setInRange(const std::string& address, bool inRange) {
  impl_->post([i = impl_.get(), address, inRange] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->setup.inRange = inRange;
      // Going out of range ends no connection here; vehicleLeaves() is the call that also drops
      // the link.
      if (inRange) i->sight(*d);
    }
  });
}

void BluezDouble::setName(const std::string& address, const std::string& name) {
  impl_->post([i = impl_.get(), address, name] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->setup.name = name;
      if (d->exists) i->setProp(d->path, kDevice, "Name", Value::string(name));
    }
  });
}

void BluezDouble::vehicleLeaves(const std::string& address) {
  impl_->post([i = impl_.get(), address] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->setup.inRange = false;
      // No disconnect here: tick() sees the link go down and does it.
      d->vehicle->dropLink();
    }
  });
}

void BluezDouble::vehicleReturns(const std::string& address) {
  impl_->post([i = impl_.get(), address] {
    if (Impl::Dev* d = i->devByAddress(address)) {
      d->setup.inRange = true;
      d->vehicle->restoreLink();
    }
  });
}

void BluezDouble::restartDaemon(int downMs) {
  impl_->post([i = impl_.get(), downMs] {
    i->note("bluetoothd stops");
    // State is reset directly, not through disconnect(), since a crashed daemon signals nothing
    // about its objects.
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
    // The bytes go out whole, without the cutting to MTU size that pump() does.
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
  // Replays the log, so the last matching line wins. "Disconnected" lines end in a reason such as
  // " (asked)", hence the prefix test.
  const Stats s = stats();
  bool up = false;
  for (const std::string& l : s.log) {
    if (l == "Connected " + address) up = true;
    if (l.rfind("Disconnected " + address, 0) == 0) up = false;
  }
  return up;
}

bool BluezDouble::waitFor(const std::function<bool(const Stats&)>& pred, int timeoutMs) const {
  // The predicate runs with the mutex held, so it must not call stats(), connected() or ready(),
  // which lock it again. If it already holds, the call returns at once.
  std::unique_lock<std::mutex> lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(impl_->stats); });
}

}  // namespace bluezdouble
