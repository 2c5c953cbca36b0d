// End to end in simulated time: the app's link, connected through the simulated host to a
// family-1 and a family-3 virtual vehicle, fills its register map with the vehicle's registers.
#include <atomic>

#include <gtest/gtest.h>

#include "device/DeviceClass.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "hosts/sim/SimHost.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"
#include "link/LinkHooks.h"

using sim::Board;
using sim::SimHost;
using sim::VirtualVehicle;

namespace {

// The UI controller's side, reduced to identification and the flags the parser writes.
class Hooks : public LinkHooks {
 public:
  int appType() const override { return appType_.load(); }
  ModelFlags modelFlags() const override {
    std::lock_guard<std::mutex> lock(m_);
    return flags_;
  }
  bool IsHaveUpdateG5() override { return false; }
  void SetHaveReciveMsg(bool r) override { received.store(r); }
  void SetAppType(const std::string& name) override {
    const DeviceClass d = classifyDeviceName(name);
    std::lock_guard<std::mutex> lock(m_);
    flags_ = d.flags;
    appType_.store(d.appType);
  }
  void setReadAnswered(int addr, bool answered) override {
    if (addr >= 0 && addr < 512) readAnswered[addr].store(answered);
  }
  void RefreshSetting(int) override {}
  void RefreshSetting2(int, int) override {}
  void RefreshSetting4(int) override {}
  void RefreshSettingKDC(int) override {}
  void onTouchToUpdate() override {}

  std::atomic<bool> received{false};
  std::atomic<bool> readAnswered[512] = {};

 private:
  mutable std::mutex m_;
  std::atomic<int> appType_{1};
  ModelFlags flags_;
};

class LinkE2E : public ::testing::TestWithParam<SimHost::Mode> {
 protected:
  void SetUp() override {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
    host = std::make_unique<SimHost>(GetParam(), 99);
    setHostBridge(host.get());
    Bluetooth::setHooks(&hooks);
    link = Bluetooth::getInstance();
    ASSERT_NE(link, nullptr);
  }
  void TearDown() override {
    Bluetooth::destroyInstanceForTests();
    Bluetooth::setHooks(nullptr);
    setHostBridge(nullptr);
    host.reset();
    engine::setClock(nullptr);
    engine::setLogToStderr(true);
  }

  // Scans, picks the named vehicle and connects as the app's connect page does.
  void connectTo(const std::string& name) {
    link->BeginScanBLE();
    const auto names = link->getScanBleList();
    int index = -1;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) index = static_cast<int>(i);
    ASSERT_GE(index, 0) << name << " not in the scan list";
    link->FinshScanBLE();
    EXPECT_EQ(link->ConnectBLE(index), name);
    ASSERT_TRUE(link->IsConnect());
  }

  // One app frame step: the host delivers what is due.
  void frameStep() {
    clock.advanceMs(16);
    host->pump();
    clock.settle();
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) frameStep();
  }

  engine::ManualClock clock{5000000};
  std::unique_ptr<SimHost> host;
  Hooks hooks;
  Bluetooth* link = nullptr;
};

TEST_P(LinkE2E, FamilyOneVehicleFillsTheRegisterMap) {
  VirtualVehicle& v = host->addVehicle("Vorda-01");
  host->addVehicle("H2 City");  // a second vehicle in range that must stay silent
  v.setMainReg(38, -4321);
  v.setMainReg(27, 0);
  v.raiseWarning(4);
  v.setReg(Board::Battery, 49, 3300);
  v.setReg(Board::Ble, 21, 0x1B10);
  v.addBlackBoxRecord({100000, 33, 2});
  connectTo("Vorda-01");
  EXPECT_EQ(hooks.appType(), 1);

  // The main-page blocks, the battery board, the module and one black-box record.
  link->SendReadCmdWithAddr2(20, 38);
  link->SendReadCmdWithAddr2(160, 58);
  link->SendReadCmdWithAddr2(212, 26);
  link->SendReadCmdWithAddr3(48, 24);
  link->SendReadCmdWithAddr_BLE(20, 16);
  link->SendReadBlackBoxWithAddr(0);
  steps(3);

  EXPECT_TRUE(hooks.received.load());
  for (int r = 20; r <= 38; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  for (int r = 160; r <= 188; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  for (int r = 212; r <= 224; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  EXPECT_EQ(link->getMapData(38), -4321);
  EXPECT_EQ(link->getMapData(28), 4);
  EXPECT_EQ(link->getMapData(1536 + 49), 3300);
  EXPECT_EQ(link->getMapDataBLE(21), 0x1B10);
  EXPECT_EQ(link->getMapData(3072 + 2), 33);
  EXPECT_EQ(link->getMapData(3072 + 3), 2);

  // A setting: write, then read back the vehicle's value.
  link->SendWriteCmd2(116, 12345);
  link->SendWriteCmd2(112, 1);  // lock
  link->SendReadCmdWithAddr2(116, 2);
  link->SendReadCmdWithAddr2(29, 2);
  steps(3);
  EXPECT_EQ(v.mainReg(116), 12345);
  EXPECT_EQ(link->getMapData(116), 12345);
  EXPECT_EQ(link->getMapData(29) & 2, 2);

  // The riding model moves on; the next poll shows it.
  v.setRiderSpeed(12000);
  steps(400);
  link->SendReadCmdWithAddr2(20, 38);
  steps(3);
  EXPECT_EQ(link->getMapData(38), 0) << "the vehicle is locked";
  link->SendWriteCmd2(113, 1);
  steps(400);
  link->SendReadCmdWithAddr2(20, 38);
  steps(3);
  EXPECT_EQ(link->getMapData(38), 12000);
  EXPECT_EQ(link->getMapData(38), v.mainReg(38));
}

TEST_P(LinkE2E, FamilyThreeVehicleFillsTheRegisterMap) {
  VirtualVehicle& v = host->addVehicle("H2 City");
  v.setMainReg(240, 777);
  v.setMainReg(124, 1);
  v.setReg(Board::Ble, 20, 0x0207);
  v.setReg(Board::Battery, 48, 56);
  connectTo("H2 City");
  EXPECT_EQ(hooks.appType(), 3);

  link->SendReadCmdWithAddr2(26, 26);
  link->SendReadCmdWithAddr2(123, 10);
  link->SendReadCmdWithAddr2(240, 8);
  link->SendReadCmdWithAddr_BLE(20, 16);
  link->SendReadCmdWithAddr_HB(48, 12);
  steps(3);

  for (int r = 26; r <= 38; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  for (int r = 123; r <= 127; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  for (int r = 240; r <= 243; ++r) EXPECT_EQ(link->getMapData(r), v.mainReg(r)) << "main " << r;
  EXPECT_EQ(link->getMapData(240), 777);
  EXPECT_EQ(link->getMapDataBLE(20), 0x0207);
  EXPECT_EQ(link->getMapData(1536 + 48), 56);

  link->SendWriteCmd_HB(241, 880);
  link->SendReadCmdWithAddr2(240, 8);
  steps(3);
  EXPECT_EQ(link->getMapData(241), 880);

  // Link loss: nothing arrives while it is down; after the restore polling fills the map again.
  host->dropLink();
  EXPECT_FALSE(link->IsConnect());
  v.setMainReg(34, 42);
  link->SendReadCmdWithAddr2(26, 26);
  steps(3);
  EXPECT_NE(link->getMapData(34), 42);
  host->restoreLink();
  EXPECT_TRUE(link->IsConnect());
  link->SendReadCmdWithAddr2(26, 26);
  steps(3);
  EXPECT_EQ(link->getMapData(34), 42);
}

INSTANTIATE_TEST_SUITE_P(Delivery, LinkE2E,
                         ::testing::Values(SimHost::Mode::Synchronous, SimHost::Mode::RadioThread),
                         [](const auto& info) {
                           return info.param == SimHost::Mode::Synchronous ? std::string("Synchronous")
                                                                           : std::string("RadioThread");
                         });

}  // namespace
