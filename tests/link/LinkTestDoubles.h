// Test doubles and the fixture shared by the link tests: a recording host bridge, a recording
// UI side (LinkHooks), a manual clock, a captured log, and helpers that build reply frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/DeviceClass.h"
#include "engine/Clock.h"
#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/HostBridge.h"
#include "link/LinkHooks.h"
#include "link/LinkMask.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;

// Host operations and UI calls in the order they happened (ordering checks across both doubles).
using EventLog = std::vector<std::string>;

class RecordingBridge : public HostBridge {
 public:
  struct Piece {
    Bytes bytes;
    int64_t atUs;  // clock time of the SendMessage call
  };

  explicit RecordingBridge(EventLog* events) : events_(events) {}

  bool initBluetooth() override { events_->push_back("host initBluetooth"); return initResult; }
  void BeginScanBLE() override { events_->push_back("host BeginScanBLE"); }
  void FinshScanBLE() override { events_->push_back("host FinshScanBLE"); }
  std::string GetScanBleList() override { return scanList; }
  void ConnectBLE(int i) override { events_->push_back("host ConnectBLE " + std::to_string(i)); }
  void SetDefaultConn(const std::string& name) override { events_->push_back("host SetDefaultConn " + name); }
  bool IsConnected() override { return connected; }
  void SendMessage(const uint8_t* bytes, int n) override {
    pieces.push_back({Bytes(bytes, bytes + n), engine::clock().nowUs()});
  }
  void vibrateWithPattern(const int64_t pattern[4], int repeat) override {
    vibrations.push_back({pattern[0], pattern[1], pattern[2], pattern[3], repeat});
  }

  // Every byte sent since the last clear, pieces joined.
  Bytes sentBytes() const {
    Bytes all;
    for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    return all;
  }

  bool initResult = true;
  bool connected = false;
  std::string scanList;
  std::vector<Piece> pieces;
  std::vector<std::array<int64_t, 5>> vibrations;

 private:
  EventLog* events_;
};

// The UI controller's side. Identification and the read/message flags are atomic cells because
// the receive thread uses them; the refresh calls come from the frame thread only.
class RecordingHooks : public LinkHooks {
 public:
  explicit RecordingHooks(EventLog* events) : events_(events) {
    for (auto& r : readAnswered) r.store(1);
  }

  // Classifies like the UI controller does (only between threads' lifetimes in the tests).
  void useDevice(const std::string& name) {
    const DeviceClass d = classifyDeviceName(name);
    type.store(d.appType);
    flags = d.flags;
  }

  int appType() const override { return type.load(); }
  ModelFlags modelFlags() const override { return flags; }
  bool IsHaveUpdateG5() override { return g5.load(); }
  void SetHaveReciveMsg(bool received) override {
    if (received) msgReceived.fetch_add(1);
  }
  void SetAppType(const std::string& name) override {
    events_->push_back("ui SetAppType " + name);
    useDevice(name);
  }
  void setReadAnswered(int addr, bool answered) override {
    if (addr >= 0 && addr < static_cast<int>(readAnswered.size())) readAnswered[addr].store(answered ? 1 : 0);
  }
  void RefreshSetting(int reg) override { calls.push_back("RefreshSetting(" + std::to_string(reg) + ")"); }
  void RefreshSetting2(int reg, int kind) override {
    calls.push_back("RefreshSetting2(" + std::to_string(reg) + "," + std::to_string(kind) + ")");
  }
  void RefreshSetting4(int reg) override { calls.push_back("RefreshSetting4(" + std::to_string(reg) + ")"); }
  void RefreshSettingKDC(int reg) override { calls.push_back("RefreshSettingKDC(" + std::to_string(reg) + ")"); }
  void onTouchToUpdate() override { calls.push_back("onTouchToUpdate()"); }

  std::atomic<int> type{1};
  ModelFlags flags;
  std::atomic<bool> g5{false};
  std::atomic<int> msgReceived{0};
  std::array<std::atomic<uint8_t>, 512> readAnswered;
  std::vector<std::string> calls;

 private:
  EventLog* events_;
};

// A complete, unmasked frame as the vehicle builds it.
inline Bytes makeFrame(uint8_t t, uint8_t c, uint8_t a, const Bytes& payload) {
  Bytes out(payload.size() + frame::kOverhead + 2);
  const int n = frame::build(out.data(), t, c, a, payload.data(), static_cast<int>(payload.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A frame with a length byte below 2 (no payload; the checksum overlaps C and A).
inline Bytes makeShortFrame(int L, uint8_t t) {
  Bytes out(static_cast<size_t>(L) + frame::kOverhead, 0);
  out[0] = frame::kSync0;
  out[1] = frame::kSync1;
  out[2] = static_cast<uint8_t>(L);
  out[3] = t;
  const uint16_t sum = frame::checksum(out.data());
  out[static_cast<size_t>(L) + 4] = static_cast<uint8_t>(sum & 0xFF);
  out[static_cast<size_t>(L) + 5] = static_cast<uint8_t>(sum >> 8);
  return out;
}

inline Bytes masked(Bytes b, int mask) {
  frame::applyMask(b.data(), b.size(), mask);
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Register values as little-endian payload bytes.
inline Bytes regs(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  return out;
}

inline std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
    engine::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      logLines.push_back(line);
    });
    setHostBridge(&bridge);
    Bluetooth::setHooks(&hooks);
    link = Bluetooth::getInstance();
    ASSERT_NE(link, nullptr);
    events.clear();
  }

  void TearDown() override {
    Bluetooth::destroyInstanceForTests();
    Bluetooth::setHooks(nullptr);
    Bluetooth::setFrameTrace(false);
    setHostBridge(nullptr);
    engine::setLogSink(nullptr);
    engine::setLogToStderr(true);
    engine::setClock(nullptr);
  }

  // The mask the link uses for the current device.
  int mask() const { return linkmask::maskFor(hooks.appType(), hooks.flags); }

  // As the vehicle would send it: masked for the current device.
  void deliver(const Bytes& unmaskedBytes) {
    const Bytes onAir = masked(unmaskedBytes, mask());
    link->ReadMsg(onAir.data(), static_cast<int>(onAir.size()));
  }

  unsigned char parse(Bytes f) { return link->ParseFrame(f.data()); }

  int countLog(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    int n = 0;
    for (const std::string& l : logLines) n += l.find(text) != std::string::npos;
    return n;
  }

  void clearLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.clear();
  }

  std::vector<int16_t> snapshotMap() const {
    std::vector<int16_t> m(linkmap::kMapSize);
    for (int i = 0; i < linkmap::kMapSize; ++i) m[static_cast<size_t>(i)] = static_cast<int16_t>(link->getMapData(i));
    return m;
  }

  engine::ManualClock clock{0};
  EventLog events;
  RecordingBridge bridge{&events};
  RecordingHooks hooks{&events};
  Bluetooth* link = nullptr;
  std::mutex logMutex;
  std::vector<std::string> logLines;
};

}  // namespace linktest
