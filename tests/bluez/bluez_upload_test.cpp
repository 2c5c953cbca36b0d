// A firmware upload of both parts through the BlueZ host and our BlueZ double, the whole app on
// the wall clock: the main controller's image, then the Bluetooth module's, whose restart after
// the announce drops the link (the double disconnects and forgets the device) until the app has
// found the vehicle again. Each piece is a write without response of at most 20 bytes, and the
// upload keeps the protocol's pace (it takes at least the pauses the protocol prescribes).
#include <gtest/gtest.h>

#include <cstdlib>

#include "hosts/bluez/BluezHost.h"
#include "sim/UploadImage.h"
#include "tests/bluez/BluezDouble.h"
#include "tests/bluez/RealClockApp.h"

namespace {

std::vector<uint8_t> body(size_t n, int seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 37 + static_cast<size_t>(seed)) & 0xFF);
  return b;
}

TEST(BluezUpload, BothPartsThroughDBusAtTheProtocolsPace) {
  bluezdouble::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << bus.error();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  bluezdouble::BluezDouble dbl(bus.address());
  dbl.addAdapter("hci0", "00:1A:7D:DA:71:01");
  sim::VirtualVehicle& vehicle = dbl.addDevice({.name = "MiniVorda-7", .address = "C0:11:22:33:44:07", .nordicUart = true});
  vehicle.setModuleRestartMs(1000);
  {
    bluez::BluezHost host;
    bluezjourney::RealClockApp app(host, [&] { host.stopDelivering(); }, "rd_bluez_upload", {"res"});
    if (std::getenv("RD_TEST_LOG")) engine::setLogToStderr(true);
    ASSERT_TRUE(app.framesUntil([&] { return app.connected(); }, 15)) << "auto-connect through BlueZ";

    struct Case {
      const char* name;
      int type;
      std::vector<uint8_t> body;
      bool module;
    } cases[] = {
        {"main controller: three packets", 4, body(300, 11), false},
        {"Bluetooth module: the link drops after the announce", 3, body(128, 5), true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> image = sim::makeHeaderImage(c.body);
      const bluezjourney::RealClockApp::Upload u = app.upload(vehicle, c.type, image, 40);
      EXPECT_EQ(u.status, 9);
      EXPECT_TRUE(u.started) << "the vehicle did not take the image";
      EXPECT_EQ(u.data, c.body);
      const double floor = bluezjourney::protocolFloorMs(static_cast<int>(image.size()), c.module);
      EXPECT_GE(u.ms, floor) << "faster than the protocol's pauses allow";
      EXPECT_TRUE(app.framesUntil([&] { return app.connected(); }, 10));
    }
  }
  const bluezdouble::Stats st = dbl.stats();
  EXPECT_LE(st.maxWrite, 20);
  for (const std::string& t : st.writeTypes) EXPECT_EQ(t, "command");
  EXPECT_GE(st.connectCalls, 2) << "the module's restart was a new connection";
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
