// BluezHost: the host bridge over BlueZ, the Bluetooth stack of Linux, reached on the system bus
// (sd-bus of libsystemd, opened on first use: SdBusOnDemand.cpp).
//
// Implements (HostBridge):
//  - initBluetooth: starts the event-loop thread, opens the system bus and reads BlueZ's objects;
//    true even without BlueZ or an adapter (one clear line, and the scan finds nothing).
//  - BeginScanBLE / FinshScanBLE: LE discovery on the adapter (the first powered one, or the one
//    the settings name). GetScanBleList lists the devices with a Name seen in this scan (an
//    InterfacesAdded or an RSSI change since BeginScanBLE; BlueZ's cached devices are not), in
//    the order they were first listed, joined like every backend (scanListNames, joinScanList).
//    A device that BlueZ removes leaves the list. The list stays after FinshScanBLE until the
//    next scan, since the core connects to an entry after it stops scanning.
//  - ConnectBLE(i) / SetDefaultConn(name): Device1.Connect (InProgress and Failed retried at most
//    kConnectRetries times, NotPermitted and policy refusals not at all), then waiting for
//    ServicesResolved and the GATT objects in either order (bounded), the serial service (from
//    the settings' UUIDs, else found by its characteristics, the Nordic UART Service preferred,
//    else the first by object path), a match on the notify characteristic's PropertiesChanged,
//    then StartNotify (or AcquireNotify when the settings ask). SetDefaultConn connects to a
//    device of that name BlueZ knows, else searches for it (discovery) and connects when it shows.
//  - IsConnected: true once StartNotify (AcquireNotify) has returned, until the link is lost.
//  - SendMessage: one WriteValue per piece (pieces longer than the negotiated size are cut), in
//    order, type "command" for write-without-response, "request" when only "write" is offered.
//  - Faults reach the core as a lost link (IsConnected false): the device disconnecting or being
//    removed, the adapter powered off or removed, bluetoothd leaving the bus. The host does not
//    reconnect by itself; scanning works again once bluetoothd or the adapter is back.
//
// Threads: the bus belongs to the event-loop thread alone (sd-bus is not thread-safe); the
// HostBridge calls hand their work to it and read what it publishes under a lock. Each
// notification is one delivery to the target (default: the link's rdDeliverReceivedBytes) on the
// loop thread, one at a time, at most kMaxDelivery bytes. The host runs on the wall clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/HostBridge.h"

namespace bluez {

struct BluezSettings {
  std::string adapter;      // "hci1" (or "/org/bluez/hci1"); empty: the first powered adapter
  std::string serviceUuid;  // the serial service; empty: found by its characteristics
  std::string notifyUuid;   // the characteristic that notifies; empty: found
  std::string writeUuid;    // the characteristic written to; empty: found
  bool acquireNotify = false;  // AcquireNotify instead of StartNotify
  int connectRetries = 3;      // of InProgress and Failed
  int retryDelayMs = 300;      // before the first retry; the n-th waits n times as long
  int connectCallMs = 4500;    // one Connect call at most
  int resolveTimeoutMs = 4000; // from Connect's answer to a usable service
  int settleMs = 150;          // quiet time after the last GATT object before choosing a service
};

// Lower case, the way BlueZ spells UUIDs; empty when the text is not a UUID (128-bit with dashes,
// or a 16/32-bit short form, which is expanded on the Bluetooth base).
std::string normalizeUuid(const std::string& text);

class BluezHost final : public HostBridge {
 public:
  using DeliveryTarget = std::function<void(const uint8_t* bytes, int n)>;
  static constexpr int kMaxDelivery = 1024;  // the link's staging buffer

  explicit BluezHost(BluezSettings settings = {});
  ~BluezHost() override;
  BluezHost(const BluezHost&) = delete;
  BluezHost& operator=(const BluezHost&) = delete;

  bool initBluetooth() override;
  void BeginScanBLE() override;
  void FinshScanBLE() override;
  std::string GetScanBleList() override;
  void ConnectBLE(int i) override;
  void SetDefaultConn(const std::string& name) override;
  bool IsConnected() override;
  void SendMessage(const uint8_t* bytes, int n) override;
  void vibrateWithPattern(const int64_t pattern[4], int repeat) override;

  // Before initBluetooth.
  void setDeliveryTarget(DeliveryTarget target);
  // No delivery runs or follows once this returns (a test tears the link down after it).
  void stopDelivering();

  // ---- what the host sees, for tests and the log ----
  struct Status {
    bool busOpen = false;
    bool bluezPresent = false;
    std::string adapter;  // object path of the adapter in use, empty: none
    bool discovering = false;
    bool connected = false;
    std::string device;         // object path of the linked (or connecting) device
    std::string notifyPath;     // characteristics in use once connected
    std::string writePath;
    bool writeWithResponse = false;
    int connectCalls = 0;       // Device1.Connect calls made, retries included
    std::string lastFailure;    // the last clear line about a failed connect or scan
  };
  Status status() const;
  // Waits (real time, bounded) until pred(status()) holds; its last value.
  bool waitFor(const std::function<bool(const Status&)>& pred, int timeoutMs) const;

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

// True when the system bus has BlueZ with at least one adapter; else false with the reason in
// *why. Bounded by timeoutMs; for choosing the radio at start-up.
bool bluezHasAdapter(std::string* why, int timeoutMs = 1500);

}  // namespace bluez
