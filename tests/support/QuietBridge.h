// QuietBridge: a host bridge with no radio behind it, for driving the link alone (benchmarks, fuzz
// targets): always connected, lists no vehicles, and what the link sends goes nowhere unless a
// subclass looks at it. Plain C++ with no test framework.
#pragma once

#include <cstdint>
#include <string>

#include "link/HostBridge.h"

namespace testsupport {

class QuietBridge : public HostBridge {
 public:
  bool initBluetooth() override { return true; }
  void BeginScanBLE() override {}
  void FinshScanBLE() override {}
  std::string GetScanBleList() override { return ""; }
  void ConnectBLE(int) override {}
  void SetDefaultConn(const std::string&) override {}
  bool IsConnected() override { return true; }
  void SendMessage(const uint8_t*, int) override {}
  void vibrateWithPattern(const int64_t[4], int) override {}
};

}  // namespace testsupport
