// Fuzz target for the link's receive path: arbitrary deliveries for every app type, model flag
// combination and awaited packet number, then the frame-thread work that reads what they left.
//
// Input: byte 0 app type (bits 0-1), IsHaveUpdateG5 (bit 2), frame trace (bit 3); byte 1 model
// flags; byte 2 the awaited packet number; then deliveries, each a length byte followed by up to
// that many bytes (length bytes of 0xF0 and above mean (k - 0xEF) * 512 bytes, for long ones).
#include <cstddef>
#include <cstdint>

#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"
#include "link/LinkHooks.h"
#include "tests/support/ModelFlagBits.h"
#include "tests/support/QuietBridge.h"

namespace {

class SilentBridge : public testsupport::QuietBridge {
 public:
  void SendMessage(const uint8_t*, int n) override {
    if (n < 1 || n > 20) __builtin_trap();  // the radio's limit must hold for every frame
  }
};

class FuzzHooks : public LinkHooks {
 public:
  int appType() const override { return type; }
  ModelFlags modelFlags() const override { return flags; }
  bool IsHaveUpdateG5() override { return g5; }
  void SetHaveReciveMsg(bool) override {}
  void SetAppType(const std::string&) override {}
  void setReadAnswered(int addr, bool answered) override {
    if (addr < 0 || addr >= 512) __builtin_trap();  // the parser passes a one-byte address
    readAnswered[addr] = answered;
  }
  void RefreshSetting(int) override {}
  void RefreshSetting2(int, int) override {}
  void RefreshSetting4(int) override {}
  void RefreshSettingKDC(int) override {}
  void onTouchToUpdate() override {}

  int type = 1;
  ModelFlags flags;
  bool g5 = false;
  bool readAnswered[512] = {};
};

SilentBridge g_bridge;
FuzzHooks g_hooks;

void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::setLogToStderr(false);
  setHostBridge(&g_bridge);
  Bluetooth::setHooks(&g_hooks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  if (size < 3) return 0;
  g_hooks.type = data[0] & 3;
  g_hooks.g5 = (data[0] & 4) != 0;
  Bluetooth::setFrameTrace((data[0] & 8) != 0);
  g_hooks.flags = testsupport::modelFlagsOf(data[1]);

  // A fresh link per input, so that a finding replays from its input alone.
  Bluetooth::destroyInstanceForTests();
  Bluetooth* link = Bluetooth::getInstance();
  if (link == nullptr) __builtin_trap();
  link->_packetNumber.store(data[2]);

  size_t at = 3;
  while (at < size) {
    const uint8_t k = data[at++];
    size_t len = k < 0xF0 ? k : static_cast<size_t>(k - 0xEF) * 512;
    if (len > size - at) len = size - at;
    link->ReadMsg(data + at, static_cast<int>(len));
    at += len;
    if (link->recvCount() < 0 || link->recvCount() > Bluetooth::kWindowSize - 1) __builtin_trap();
    link->update(1.0f / 60);
  }

  // Frame-thread readers of what the parser stored.
  volatile unsigned sink = link->getMapData(50, 51) + link->getMapDataGoKart(0, 1);
  for (int i = 0; i < Bluetooth::kVehicleIdSize; ++i) sink = sink + link->vehicleIdByte(i);
  (void)sink;
  link->SendWriteCmd2(224, 1);  // keyed with whatever identity arrived
  link->SendReadBlackBoxWithAddr(0x07FC);
  return 0;
}
