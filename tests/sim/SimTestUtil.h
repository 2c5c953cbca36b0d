// Shared by the virtual-vehicle and simulated-host tests: hex helpers, a manual-clock fixture and
// the app's side of the air (mask, pieces of 20 bytes, unmask, cut replies).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "link/FrameCodec.h"
#include "sim/VirtualVehicle.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

// "55 AA 03" -> bytes.
inline Bytes hex(const std::string& text) {
  Bytes out;
  unsigned v = 0;
  int digits = 0;
  for (char ch : text) {
    int d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    if (d < 0) continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(v));
      v = 0;
      digits = 0;
    }
  }
  return out;
}

inline std::string hexOf(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}

inline Bytes makeFrame(uint8_t t, uint8_t c, uint8_t a, const Bytes& payload) {
  Bytes f(payload.size() + 8);
  f.resize(static_cast<size_t>(frame::build(f.data(), t, c, a, payload.data(), static_cast<int>(payload.size()))));
  return f;
}

inline Bytes masked(Bytes b, int mask) {
  frame::applyMask(b.data(), b.size(), mask);
  return b;
}

// Simulated time for every test: installed before any vehicle or host is made.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
  }
  void TearDown() override {
    engine::setClock(nullptr);
    engine::setLogToStderr(true);
  }
  engine::ManualClock clock{1000000};
};

// The app's end of the air for a single vehicle.
struct Air {
  sim::VirtualVehicle& v;

  // Sends an unmasked frame as the link does: masked, in pieces of `piece` bytes.
  void send(const Bytes& frame, int piece = frame::kPieceSize) {
    const Bytes air = masked(frame, v.linkMask());
    for (size_t off = 0; off < air.size(); off += static_cast<size_t>(piece)) {
      const size_t n = std::min(air.size() - off, static_cast<size_t>(piece));
      v.receive(air.data() + off, static_cast<int>(n));
    }
  }
  // Replies since the last call, unmasked.
  std::vector<Bytes> replies() {
    std::vector<Bytes> out;
    for (auto& f : v.takeOutgoing()) out.push_back(masked(f, v.linkMask()));
    return out;
  }
  // Sends and expects exactly one reply.
  Bytes ask(const Bytes& frame) {
    send(frame);
    auto r = replies();
    EXPECT_EQ(r.size(), 1u) << "request " << hexOf(frame);
    return r.empty() ? Bytes{} : r.front();
  }
};

}  // namespace simtest
