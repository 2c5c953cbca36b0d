// ForwardingBridge: a host bridge that passes every call on to another one (a simulated host). A
// test's or benchmark's bridge derives from it and overrides only the calls it watches or bends.
#pragma once

#include <cstdint>
#include <string>

#include "link/HostBridge.h"

namespace testsupport {

class ForwardingBridge : public HostBridge {
 public:
  explicit ForwardingBridge(HostBridge& next) : next_(next) {}
  bool initBluetooth() override { return next_.initBluetooth(); }
  void BeginScanBLE() override { next_.BeginScanBLE(); }
  void FinshScanBLE() override { next_.FinshScanBLE(); }
  std::string GetScanBleList() override { return next_.GetScanBleList(); }
  void ConnectBLE(int i) override { next_.ConnectBLE(i); }
  void SetDefaultConn(const std::string& name) override { next_.SetDefaultConn(name); }
  bool IsConnected() override { return next_.IsConnected(); }
  void SendMessage(const uint8_t* bytes, int n) override { next_.SendMessage(bytes, n); }
  void vibrateWithPattern(const int64_t pattern[4], int repeat) override { next_.vibrateWithPattern(pattern, repeat); }
  bool shareFile(const std::string& path) override { return next_.shareFile(path); }

 private:
  HostBridge& next_;
};

}  // namespace testsupport
