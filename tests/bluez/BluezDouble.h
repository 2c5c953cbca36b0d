// BluezDouble: a stand-in for bluetoothd on a private message bus, serving BlueZ's objects
// (org.bluez.Adapter1, Device1, GattService1, GattCharacteristic1 under the object manager at
// "/") with BlueZ's property types, signal order and error names. Each device's serial
// characteristics are bridged to a virtual vehicle (sim/), so the real core talks the real
// protocol through D-Bus.
//
// What it does as BlueZ does:
//  - discovery per client (SetDiscoveryFilter, StartDiscovery, StopDiscovery; InProgress for a
//    second start, Failed "No discovery started" for a stop without one, NotReady while powered
//    off); a device in range is announced (InterfacesAdded with RSSI) or, when cached, gets an
//    RSSI PropertiesChanged; RSSI is invalidated when discovery ends; a temporary device out of
//    range is removed a while after discovery ends (BlueZ's temporary timeout, shortened);
//  - Connect: Connected true, the GATT objects (service, characteristics), ServicesResolved true,
//    then the reply; Disconnect and a vehicle leaving: ServicesResolved false, the GATT objects
//    removed, Connected false;
//  - StartNotify: Notifying true, then the reply; notifications are PropertiesChanged of Value,
//    at most MTU - 3 bytes each; AcquireNotify hands a SEQPACKET socket (one notification per
//    packet); WriteValue with {"type": "command"|"request"} checked against the Flags.
// Quirks (Quirks below) change one of these the way real stacks and peripherals do.
//
// Threads: the double serves on a thread of its own; every public call is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {
class VirtualVehicle;
}

namespace bluezdouble {

struct DeviceSetup {
  std::string name;            // "" : the device has no Name property
  std::string address;         // "C0:11:22:33:44:01"
  std::string adapter = "hci0";
  bool inRange = true;         // advertising; false: only cached by BlueZ from an earlier scan
  bool cached = false;         // known to BlueZ before any scan (an object from the start)
  bool nordicUart = false;     // the serial service has the Nordic UART UUIDs; else a vendor one
  bool writeWithResponseOnly = false;  // the write characteristic offers "write" alone
  bool decoyFirst = false;     // a qualifying vendor service with a lower path than the serial one
  int mtu = 23;                // the MTU property of the characteristics (0: not published)
};

struct Quirks {
  int inProgressConnects = 0;  // this many Connect calls answer org.bluez.Error.InProgress
  int failedConnects = 0;      // this many answer org.bluez.Error.Failed
  bool refuseConnect = false;  // Connect answers org.bluez.Error.NotPermitted
  bool lateObjects = false;    // ServicesResolved and the reply before the GATT objects appear
  int lateObjectsMs = 300;
  bool neverResolved = false;  // ServicesResolved never turns true (the objects are listed all the same)
  bool notifyBeforeStartReply = false;  // a notification goes out before StartNotify's reply
  std::vector<uint8_t> earlyNotification = {0x55, 0xAA, 0x00};
  int disconnectAfterWrites = -1;  // the vehicle leaves while this write (0-based) is answered
  int connectDelayMs = 30;
  int temporaryTimeoutMs = 1500;  // out of range and not connected: removed after this
};

struct Stats {
  int connectCalls = 0;
  int startNotifyCalls = 0;
  int acquireNotifyCalls = 0;
  int writes = 0;
  int maxWrite = 0;
  std::vector<std::string> writeTypes;   // the "type" option of each write, "" when absent
  int notifications = 0;
  std::vector<int64_t> notifyTimesUs;    // steady clock, when each notification went out (the last 4096)
  int discoveryStarts = 0;
  std::string lastFilterTransport;
  std::vector<std::string> log;          // what happened, in order ("Connect dev_..", ...)
};

class BluezDouble {
 public:
  // Serves on the bus at this address (a dbus-daemon the test started).
  explicit BluezDouble(const std::string& busAddress, Quirks quirks = {});
  ~BluezDouble();
  BluezDouble(const BluezDouble&) = delete;
  BluezDouble& operator=(const BluezDouble&) = delete;

  // True once it owns org.bluez.
  bool ready() const;

  void addAdapter(const std::string& name, const std::string& address, bool powered = true);
  void setPowered(const std::string& adapter, bool on);
  void removeAdapter(const std::string& adapter);
  // The vehicle is owned by the double and lives as long as it.
  sim::VirtualVehicle& addDevice(const DeviceSetup& setup);
  void setInRange(const std::string& address, bool inRange);
  void setName(const std::string& address, const std::string& name);
  // The vehicle's link drops (it leaves): disconnected, then out of range.
  void vehicleLeaves(const std::string& address);
  void vehicleReturns(const std::string& address);
  // bluetoothd leaves the bus (a crash) and comes back after downMs with its adapters and its
  // cached devices; connections are gone.
  void restartDaemon(int downMs);
  void setQuirks(const Quirks& q);
  // A notification of these bytes from the device's serial characteristic now (when it notifies).
  void notifyRaw(const std::string& address, const std::vector<uint8_t>& bytes);

  Stats stats() const;
  bool connected(const std::string& address) const;
  // Waits (real time, bounded) until pred(stats()) holds.
  bool waitFor(const std::function<bool(const Stats&)>& pred, int timeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A private dbus-daemon for a test: started on construction with its own configuration (the
// system bus's rules, without policy limits), stopped on destruction. address() is what
// DBUS_SYSTEM_BUS_ADDRESS should hold.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  const std::string& error() const { return error_; }

 private:
  int pid_ = -1;
  std::string dir_, address_, error_;
};

}  // namespace bluezdouble
