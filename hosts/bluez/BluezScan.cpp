// The BlueZ host's scanning: LE discovery on the adapter in use, the devices seen in this scan,
// and the scan list (with the rest of the status) published to the callers.
#include <algorithm>

#include "engine/Log.h"
#include "hosts/bluez/BluezLoop.h"

namespace bluez {

void BluezHost::Loop::publish() {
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

void BluezHost::Loop::sighted(const std::string& path) {
  if (!wantScan) return;
  auto it = devices.find(path);
  if (it == devices.end() || it->second.adapter != adapterPath) return;
  if (std::find(scanPaths.begin(), scanPaths.end(), path) != scanPaths.end()) return;
  scanPaths.push_back(path);
}

void BluezHost::Loop::beginScan() {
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

void BluezHost::Loop::finishScan() {
  wantScan = false;
  searchName.clear();
  updateDiscovery();
}

void BluezHost::Loop::updateDiscovery() {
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

int BluezHost::Loop::onFilterSet(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Loop* self = static_cast<Loop*>(userdata);
  if (sd_bus_message_is_method_error(m, nullptr))
    engine::logDebug("bluez: SetDiscoveryFilter: %s", errorText(sd_bus_message_get_error(m)).c_str());
  if (self->discoverySlot) self->discoverySlot = sd_bus_slot_unref(self->discoverySlot);
  if (!self->discovering || self->adapterPath.empty()) return 0;
  sd_bus_call_method_async(self->bus, &self->discoverySlot, kBluez, self->adapterPath.c_str(), kAdapter,
                           "StartDiscovery", &Loop::onDiscoveryStarted, self, "");
  return 0;
}

int BluezHost::Loop::onDiscoveryStarted(sd_bus_message* m, void* userdata, sd_bus_error*) {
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

}  // namespace bluez
