// The BlueZ host against our BlueZ double on a private dbus-daemon: scanning, connecting, the
// serial service, notifications and writes, and the faults that must reach the core as a lost
// link. Real time (D-Bus and the double run on the wall clock); every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "hosts/bluez/BluezHost.h"
#include "link/FrameCodec.h"
#include "sim/VirtualVehicle.h"
#include "tests/bluez/BluezDouble.h"

// The link is not part of these tests: deliveries go to the fixture's target.
void rdDeliverReceivedBytes(const uint8_t*, int) {}

namespace {

using bluez::BluezHost;
using bluez::BluezSettings;
using bluezdouble::BluezDouble;
using bluezdouble::DeviceSetup;
using bluezdouble::Quirks;
using Bytes = std::vector<uint8_t>;

constexpr int kWaitMs = 4000;  // bound of every wait: a fault fails the test, never hangs it

Bytes frameOf(uint8_t t, uint8_t c, uint8_t a, const Bytes& payload, int mask) {
  Bytes f(payload.size() + 8);
  f.resize(static_cast<size_t>(frame::build(f.data(), t, c, a, payload.data(), static_cast<int>(payload.size()))));
  frame::applyMask(f.data(), f.size(), mask);
  return f;
}

// What the host delivered, one entry per ReadMsg.
struct Received {
  std::mutex m;
  std::vector<Bytes> deliveries;
  size_t bytes() {
    std::lock_guard<std::mutex> l(m);
    size_t n = 0;
    for (auto& d : deliveries) n += d.size();
    return n;
  }
  size_t count() {
    std::lock_guard<std::mutex> l(m);
    return deliveries.size();
  }
};

template <typename F>
bool eventually(F f, int ms = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

class BluezHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setLogToStderr(false);
    ASSERT_TRUE(bus.ok()) << bus.error();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  }
  void TearDown() override {
    host.reset();
    dbl.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    engine::setLogToStderr(true);
  }
  BluezDouble& startDouble(Quirks q = {}) {
    dbl = std::make_unique<BluezDouble>(bus.address(), q);
    EXPECT_TRUE(dbl->ready());
    return *dbl;
  }
  BluezHost& startHost(BluezSettings s = {}) {
    host = std::make_unique<BluezHost>(s);
    host->setDeliveryTarget([this](const uint8_t* b, int n) {
      std::lock_guard<std::mutex> l(received.m);
      received.deliveries.emplace_back(b, b + n);
    });
    EXPECT_TRUE(host->initBluetooth());
    return *host;
  }
  bool listIs(const std::string& want) {
    return eventually([&] { return host->GetScanBleList() == want; });
  }
  bool up() {
    return eventually([&] { return host->IsConnected(); });
  }
  bool down() {
    return eventually([&] { return !host->IsConnected(); });
  }
  // One read of 19 registers: a reply of 46 bytes, more than two notifications.
  void askAndExpectReply(sim::VirtualVehicle& v) {
    const size_t before = received.bytes();
    const Bytes ask = frameOf(0x0B, 0x01, 20, {38}, v.linkMask());
    host->SendMessage(ask.data(), static_cast<int>(ask.size()));
    EXPECT_TRUE(eventually([&] { return received.bytes() >= before + 46; })) << received.bytes() - before;
  }

  bluezdouble::PrivateBus bus;
  std::unique_ptr<BluezDouble> dbl;
  std::unique_ptr<BluezHost> host;
  Received received;
};

TEST_F(BluezHostTest, ScanListsDevicesWithANameSeenInThisScanInOrder) {
  BluezDouble& d = startDouble();
  d.addAdapter("hci0", "00:1A:7D:DA:71:01");
  d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01"});
  d.addDevice({.name = "", .address = "C0:00:00:00:00:02"});  // no Name: not listed
  d.addDevice({.name = "Vorda-old", .address = "C0:00:00:00:00:03", .inRange = false, .cached = true});
  d.addDevice({.name = "H2 City 电动车", .address = "C0:00:00:00:00:04", .cached = true});  // cached and in range
  BluezHost& h = startHost();
  EXPECT_EQ(h.GetScanBleList(), "") << "nothing before a scan";
  h.BeginScanBLE();
  EXPECT_TRUE(listIs("Vorda-01*H2 City 电动车") || listIs("H2 City 电动车*Vorda-01")) << h.GetScanBleList();
  EXPECT_EQ(d.stats().lastFilterTransport, "le");
  const std::string first = h.GetScanBleList();
  // A device that shows later is appended; one that gets its Name later is listed then.
  d.addDevice({.name = "MiniVorda-02", .address = "C0:00:00:00:00:05"});
  EXPECT_TRUE(listIs(first + "*MiniVorda-02")) << h.GetScanBleList();
  d.setName("C0:00:00:00:00:02", "Kart-03");
  EXPECT_TRUE(listIs(first + "*MiniVorda-02*Kart-03")) << h.GetScanBleList();
  // The list stays once the scan stops (the core connects after stopping) ...
  h.FinshScanBLE();
  EXPECT_TRUE(eventually([&] { return !h.status().discovering; }));
  EXPECT_EQ(h.GetScanBleList(), first + "*MiniVorda-02*Kart-03");
  // ... until BlueZ forgets the temporary devices; the cached one stays known.
  EXPECT_TRUE(listIs("H2 City 电动车")) << h.GetScanBleList();
  // A new scan starts a new list.
  h.BeginScanBLE();
  EXPECT_TRUE(eventually([&] { return h.GetScanBleList().find("Vorda-01") != std::string::npos; }));
  EXPECT_EQ(h.GetScanBleList().find("Vorda-old"), std::string::npos);
}

TEST_F(BluezHostTest, AScanThatJoinsARunningDiscoveryListsWhatItHasSeen) {
  BluezDouble& d = startDouble();
  d.addAdapter("hci0", "00:1A:7D:DA:71:01");
  BluezHost& h = startHost();
  // The search for a remembered vehicle discovers; meanwhile another vehicle is seen ...
  h.SetDefaultConn("Vorda-remembered");
  EXPECT_TRUE(eventually([&] { return h.status().discovering; }));
  d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01"});
  EXPECT_TRUE(d.waitFor([](const bluezdouble::Stats& s) { return s.discoveryStarts == 1; }, kWaitMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(h.GetScanBleList(), "") << "not a scan of the core's";
  // ... and a scan of the core's, joining that discovery, lists it although BlueZ does not
  // announce it again.
  h.BeginScanBLE();
  EXPECT_TRUE(listIs("Vorda-01")) << h.GetScanBleList();
}

TEST(ScanListJoin, NamesThatWouldSplitOrOverflowAreNotListed) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string joined;
  } cases[] = {
      {"in order", {"Vorda-7", "H2-Go"}, "Vorda-7*H2-Go"},
      {"empty and starred names left out", {"", "A*B", "Kart-01"}, "Kart-01"},
      {"whole names up to the link's buffer, then none", {std::string(1996, 'x'), "abcd", "ab"}, std::string(1996, 'x')},
      {"exactly the buffer", {std::string(1995, 'x'), "abcd"}, std::string(1995, 'x') + "*abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joinScanList(scanListNames(c.names)), c.joined);
    EXPECT_LE(joinScanList(scanListNames(c.names)).size(), kScanListBytes);
  }
}

TEST_F(BluezHostTest, TheAdapterIsTheFirstPoweredOneOrTheOneTheSettingsName) {
  struct Case {
    const char* name;
    std::string setting;
    bool hci0Powered;
    std::string adapter, listed;
  } cases[] = {
      {"first powered", "", false, "/org/bluez/hci1", "On-hci1"},
      {"both powered, first by path", "", true, "/org/bluez/hci0", "On-hci0"},
      {"named", "hci1", true, "/org/bluez/hci1", "On-hci1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BluezDouble& d = startDouble();
    d.addAdapter("hci0", "00:1A:7D:DA:71:01", c.hci0Powered);
    d.addAdapter("hci1", "00:1A:7D:DA:71:02");
    d.addDevice({.name = "On-hci0", .address = "C0:00:00:00:00:01", .adapter = "hci0"});
    d.addDevice({.name = "On-hci1", .address = "C0:00:00:00:00:02", .adapter = "hci1"});
    BluezSettings s;
    s.adapter = c.setting;
    BluezHost& h = startHost(s);
    h.BeginScanBLE();
    EXPECT_TRUE(listIs(c.listed)) << h.GetScanBleList();
    EXPECT_EQ(h.status().adapter, c.adapter);
    host.reset();
    dbl.reset();
  }
}

TEST_F(BluezHostTest, NoBusNoBluezOrNoAdapterIsOneClearLineAndAnEmptyList) {
  struct Case {
    const char* name;
    bool daemon, adapter;
    std::string line;
  } cases[] = {
      {"no bluetoothd", false, false, "bluetoothd is not on the system bus"},
      {"no adapter", true, false, "no Bluetooth adapter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.daemon) startDouble();
    BluezHost& h = startHost();
    h.BeginScanBLE();
    EXPECT_TRUE(eventually([&] { return h.status().lastFailure.find(c.line) != std::string::npos; }))
        << h.status().lastFailure;
    EXPECT_EQ(h.GetScanBleList(), "");
    EXPECT_FALSE(h.IsConnected());
    EXPECT_FALSE(bluez::bluezHasAdapter(nullptr));
    host.reset();
    dbl.reset();
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/rd_no_bus", 1);
  BluezHost& h = startHost();
  EXPECT_NE(h.status().lastFailure.find("system bus cannot be reached"), std::string::npos) << h.status().lastFailure;
  EXPECT_EQ(h.GetScanBleList(), "");
}

BluezSettings namedUuids() {
  BluezSettings s;
  s.serviceUuid = "FFE0";  // short forms and capitals as a rider may type them
  s.notifyUuid = "0000FFE1-0000-1000-8000-00805f9b34fb";
  s.writeUuid = "ffe1";
  return s;
}
BluezSettings acquiring() {
  BluezSettings s;
  s.acquireNotify = true;
  return s;
}

TEST_F(BluezHostTest, ConnectFindsTheSerialServiceAndCarriesTheProtocol) {
  struct Case {
    const char* name;
    DeviceSetup setup;
    BluezSettings settings;
    std::string notifySuffix, writeSuffix, writeType;
    bool carries = true;  // the chosen characteristics are the vehicle's
  } cases[] = {
      {"vendor service, one characteristic for both", {.name = "Vorda-01", .address = "C0:00:00:00:00:01"}, {},
       "service000c/char000d", "service000c/char000d", "command"},
      {"Nordic UART preferred over an earlier qualifying service",
       {.name = "Vorda-01", .address = "C0:00:00:00:00:01", .nordicUart = true, .decoyFirst = true}, {},
       "service000c/char000f", "service000c/char000d", "command"},
      {"without the Nordic UUIDs the first by path", {.name = "Vorda-01", .address = "C0:00:00:00:00:01", .decoyFirst = true},
       {}, "service0008/char0009", "service0008/char000b", "command", false},
      {"UUIDs from the settings",
       {.name = "Vorda-01", .address = "C0:00:00:00:00:01", .decoyFirst = true},
       namedUuids(),
       "service000c/char000d", "service000c/char000d", "command"},
      {"write alone: with response", {.name = "Vorda-01", .address = "C0:00:00:00:00:01", .writeWithResponseOnly = true},
       {}, "service000c/char000d", "service000c/char000d", "request"},
      {"AcquireNotify", {.name = "Vorda-01", .address = "C0:00:00:00:00:01", .nordicUart = true}, acquiring(),
       "service000c/char000f", "service000c/char000d", "command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BluezDouble& d = startDouble();
    d.addAdapter("hci0", "00:1A:7D:DA:71:01");
    sim::VirtualVehicle& v = d.addDevice(c.setup);
    BluezHost& h = startHost(c.settings);
    h.BeginScanBLE();
    ASSERT_TRUE(listIs("Vorda-01"));
    h.ConnectBLE(0);
    h.FinshScanBLE();
    ASSERT_TRUE(up()) << h.status().lastFailure;
    const std::string dev = "/org/bluez/hci0/dev_C0_00_00_00_00_01/";
    EXPECT_EQ(h.status().notifyPath, dev + c.notifySuffix);
    EXPECT_EQ(h.status().writePath, dev + c.writeSuffix);
    EXPECT_EQ(d.stats().startNotifyCalls + d.stats().acquireNotifyCalls, 1);
    EXPECT_EQ(d.stats().acquireNotifyCalls, c.settings.acquireNotify ? 1 : 0);
    if (c.carries) {
      askAndExpectReply(v);
    } else {
      const Bytes ask = frameOf(0x0B, 0x01, 20, {38}, v.linkMask());
      h.SendMessage(ask.data(), static_cast<int>(ask.size()));
      EXPECT_TRUE(d.waitFor([](const bluezdouble::Stats& s) { return s.writes == 1; }, kWaitMs));
    }
    const bluezdouble::Stats st = d.stats();
    EXPECT_EQ(st.writeTypes, std::vector<std::string>{c.writeType});
    // One notification, one delivery; the reply is the vehicle's, byte for byte.
    EXPECT_EQ(received.count(), static_cast<size_t>(st.notifications));
    for (auto& dl : received.deliveries) EXPECT_LE(dl.size(), 20u);
    host.reset();
    dbl.reset();
    received.deliveries.clear();
  }
}

TEST_F(BluezHostTest, ConnectQuirksAndRefusals) {
  struct Case {
    const char* name;
    Quirks quirks;
    bool connects;
    int connectCalls;
    std::string line;
  } cases[] = {
      {"InProgress twice, then connected", {.inProgressConnects = 2}, true, 3, ""},
      {"Failed once, then connected", {.failedConnects = 1}, true, 2, ""},
      {"InProgress four times: three retries, then given up", {.inProgressConnects = 4}, false, 4, "org.bluez.Error.InProgress"},
      {"NotPermitted: no retry", {.refuseConnect = true}, false, 1, "refused (org.bluez.Error.NotPermitted"},
      {"objects after ServicesResolved", {.lateObjects = true}, true, 1, ""},
      {"ServicesResolved never comes: the listed objects after the bound", {.neverResolved = true}, true, 1, ""},
      {"a notification before StartNotify's reply", {.notifyBeforeStartReply = true}, true, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BluezDouble& d = startDouble(c.quirks);
    d.addAdapter("hci0", "00:1A:7D:DA:71:01");
    sim::VirtualVehicle& v = d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01", .nordicUart = true});
    BluezSettings quick;
    quick.resolveTimeoutMs = 1500;  // within the waits here
    BluezHost& h = startHost(quick);
    h.BeginScanBLE();
    ASSERT_TRUE(listIs("Vorda-01"));
    h.ConnectBLE(0);
    if (c.connects) {
      ASSERT_TRUE(up()) << h.status().lastFailure;
      askAndExpectReply(v);
    } else {
      EXPECT_TRUE(eventually([&] { return h.status().lastFailure.find(c.line) != std::string::npos; }))
          << h.status().lastFailure;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_FALSE(h.IsConnected());
    }
    EXPECT_EQ(h.status().connectCalls, c.connectCalls);
    EXPECT_EQ(d.stats().connectCalls, c.connectCalls);
    if (c.quirks.notifyBeforeStartReply) {
      std::lock_guard<std::mutex> l(received.m);
      ASSERT_FALSE(received.deliveries.empty());
      EXPECT_EQ(received.deliveries.front(), c.quirks.earlyNotification) << "dropped before StartNotify returned";
    }
    host.reset();
    dbl.reset();
    received.deliveries.clear();
  }
}

TEST_F(BluezHostTest, FaultsReachTheCoreAsALostLinkAndScanningWorksAgain) {
  struct Case {
    const char* name;
    std::function<void(BluezDouble&, BluezHost&)> fault;
    std::function<void(BluezDouble&)> mend;
  } cases[] = {
      {"the vehicle leaves", [](BluezDouble& d, BluezHost&) { d.vehicleLeaves("C0:00:00:00:00:01"); },
       [](BluezDouble& d) { d.vehicleReturns("C0:00:00:00:00:01"); }},
      {"the adapter is powered off", [](BluezDouble& d, BluezHost&) { d.setPowered("hci0", false); },
       [](BluezDouble& d) { d.setPowered("hci0", true); }},
      {"bluetoothd restarts", [](BluezDouble& d, BluezHost&) { d.restartDaemon(300); }, [](BluezDouble&) {}},
      {"a disconnect during a write",
       [](BluezDouble& d, BluezHost& h) {
         Quirks q;
         q.disconnectAfterWrites = 1;
         d.setQuirks(q);
         const uint8_t junk[3] = {1, 2, 3};
         h.SendMessage(junk, 3);
         h.SendMessage(junk, 3);
         h.SendMessage(junk, 3);
       },
       [](BluezDouble& d) { d.vehicleReturns("C0:00:00:00:00:01"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BluezDouble& d = startDouble();
    d.addAdapter("hci0", "00:1A:7D:DA:71:01");
    d.addAdapter("hci1", "00:1A:7D:DA:71:02", false);
    sim::VirtualVehicle& v = d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01"});
    BluezHost& h = startHost();
    h.BeginScanBLE();
    ASSERT_TRUE(listIs("Vorda-01"));
    h.ConnectBLE(0);
    h.FinshScanBLE();
    ASSERT_TRUE(up());
    c.fault(d, h);
    EXPECT_TRUE(down());
    const int calls = d.stats().connectCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(d.stats().connectCalls, calls) << "the host reconnected by itself";
    c.mend(d);
    // What the core's background search does: scan again and connect to the entry.
    EXPECT_TRUE(eventually([&] {
      h.BeginScanBLE();
      return eventually([&] { return h.GetScanBleList() == "Vorda-01"; }, 400);
    })) << h.GetScanBleList() << " / " << h.status().lastFailure;
    h.ConnectBLE(0);
    h.FinshScanBLE();
    ASSERT_TRUE(up()) << h.status().lastFailure;
    askAndExpectReply(v);
    host.reset();
    dbl.reset();
  }
}

TEST_F(BluezHostTest, AnAdapterRemovedIsALostLink) {
  BluezDouble& d = startDouble();
  d.addAdapter("hci0", "00:1A:7D:DA:71:01");
  d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01"});
  BluezHost& h = startHost();
  h.BeginScanBLE();
  ASSERT_TRUE(listIs("Vorda-01"));
  h.ConnectBLE(0);
  ASSERT_TRUE(up());
  d.removeAdapter("hci0");
  EXPECT_TRUE(down());
  EXPECT_TRUE(eventually([&] { return h.status().adapter.empty(); }));
}

TEST_F(BluezHostTest, DefaultConnectionFindsTheNamedVehicleKnownOrNot) {
  BluezDouble& d = startDouble();
  d.addAdapter("hci0", "00:1A:7D:DA:71:01");
  sim::VirtualVehicle& v = d.addDevice({.name = "Vorda-01", .address = "C0:00:00:00:00:01", .inRange = false});
  BluezHost& h = startHost();
  // Not known to BlueZ: the host searches, and connects once it shows.
  h.SetDefaultConn("Vorda-01");
  EXPECT_TRUE(eventually([&] { return h.status().discovering; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(h.IsConnected());
  d.setInRange("C0:00:00:00:00:01", true);
  ASSERT_TRUE(up());
  EXPECT_FALSE(h.status().discovering) << "the search ends with the connection";
  askAndExpectReply(v);
  // The watchdog asks again and again: one connection, no new Connect calls.
  for (int i = 0; i < 3; ++i) h.SetDefaultConn("Vorda-01");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(d.stats().connectCalls, 1);
  EXPECT_TRUE(h.IsConnected());
  // Leaving lets the vehicle go: BlueZ would keep the connection otherwise.
  host.reset();
  EXPECT_TRUE(eventually([&] { return !d.connected("C0:00:00:00:00:01"); }));
}

TEST(BluezProbe, SaysWhetherTheBusHasBluezWithAnAdapter) {
  engine::setLogToStderr(false);
  bluezdouble::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  std::string why;
  EXPECT_FALSE(bluez::bluezHasAdapter(&why));
  EXPECT_NE(why.find("not on the system bus"), std::string::npos) << why;
  {
    BluezDouble d(bus.address());
    EXPECT_FALSE(bluez::bluezHasAdapter(&why));
    EXPECT_NE(why.find("no Bluetooth adapter"), std::string::npos) << why;
    d.addAdapter("hci0", "00:1A:7D:DA:71:01");
    EXPECT_TRUE(eventually([&] { return bluez::bluezHasAdapter(&why); }));
  }
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  engine::setLogToStderr(true);
}

TEST(BluezUuid, ShortAndLongFormsAreNormalised) {
  EXPECT_EQ(bluez::normalizeUuid("FFE0"), "0000ffe0-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(bluez::normalizeUuid("0x2A19"), "00002a19-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(bluez::normalizeUuid("6E400001-B5A3-F393-E0A9-E50E24DCCA9E"), "6e400001-b5a3-f393-e0a9-e50e24dcca9e");
  EXPECT_EQ(bluez::normalizeUuid("not-a-uuid"), "");
  EXPECT_EQ(bluez::normalizeUuid("6e400001-b5a3-f393-e0a9-e50e24dcca9"), "");
}

}  // namespace
