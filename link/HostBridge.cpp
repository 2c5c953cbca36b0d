/*
 * Joins the link to its host through process-wide state: an atomic bridge pointer for outgoing
 * calls, and entry points for incoming bytes and tilt values.
 */
#include "link/HostBridge.h"

#include <atomic>
#include <mutex>

#include "link/Bluetooth.h"

namespace {
std::atomic<HostBridge*> g_bridge{nullptr};

std::mutex& accuracyMutex() {
  static std::mutex m;
  return m;
}
std::function<void(int, int)>& accuracyHandler() {
  static std::function<void(int, int)> h;
  return h;
}
}  // namespace

HostBridge* hostBridge() { return g_bridge.load(std::memory_order_acquire); }

void setHostBridge(HostBridge* bridge) { g_bridge.store(bridge, std::memory_order_release); }

void rdDeliverReceivedBytes(const uint8_t* bytes, int n) {
  Bluetooth* link = Bluetooth::existingInstance();
  if (link == nullptr) return;
  link->ReadMsg(bytes, n);
}

void setAccuracyHandler(std::function<void(int, int)> handler) {
  std::lock_guard<std::mutex> lock(accuracyMutex());
  accuracyHandler() = std::move(handler);
}

void rdDeliverAccuracyChanged(int x, int y) {
  std::function<void(int, int)> handler;
  {
    // Copy under the lock, call after it: a handler that itself calls setAccuracyHandler() would
    // otherwise deadlock. A handler replaced meanwhile can still receive this one call.
    std::lock_guard<std::mutex> lock(accuracyMutex());
    handler = accuracyHandler();
  }
  if (handler) handler(x, y);
}
