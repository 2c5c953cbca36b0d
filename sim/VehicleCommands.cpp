// The virtual vehicle's air side: the receive window, frame cutting, the command replies (reads,
// writes and their side effects, the factory reset) and the outgoing frames with their record.
#include "sim/VirtualVehicle.h"

#include <algorithm>

#include "engine/Log.h"
#include "link/FrameCodec.h"
#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

void VirtualVehicle::receive(const uint8_t* bytes, int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!linkUp_) return;  // nothing reaches a vehicle whose link is down
  advanceModelLocked();
  for (int i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (mask_ >= 0) b ^= static_cast<uint8_t>(mask_);
    if (windowCount_ == kWindowSize) {
      // Full of garbage: forget the oldest byte rather than the newest.
      std::move(window_.begin() + 1, window_.end(), window_.begin());
      --windowCount_;
    }
    window_[windowCount_++] = b;
  }
  cutFramesLocked();
}

void VirtualVehicle::cutFramesLocked() {
  auto drop = [this](int k) {
    std::move(window_.begin() + k, window_.begin() + windowCount_, window_.begin());
    windowCount_ -= k;
  };
  while (windowCount_ > 0) {
    if (window_[0] != frame::kSync0 || (windowCount_ > 1 && window_[1] != frame::kSync1)) {
      drop(1);
      continue;
    }
    if (windowCount_ < 3) return;
    const int total = window_[2] + frame::kOverhead;
    if (windowCount_ < total) return;
    FrameEvent ev;
    ev.fromApp = true;
    ev.timeMs = nowMs();
    ev.bytes.assign(window_.begin(), window_.begin() + total);
    ev.valid = frame::verify(window_.data());
    recordEventLocked(ev);
    if (ev.valid) {
      handleFrameLocked(ev.bytes.data());
    } else {
      engine::log("sim %s: frame with a bad checksum dropped", name_.c_str());
    }
    // The frame restarted the module: the window is gone already, nothing is left to cut.
    if (!linkUp_) return;
    drop(total);
  }
}

void VirtualVehicle::handleFrameLocked(const uint8_t* f) {
  const uint8_t t = f[3], c = f[4], a = f[5];
  const uint8_t* payload = f + frame::kHeaderSize;
  const int n = f[2] - 2;
  const BoardRoute* route = findRoute(*profile_, t);
  if (!route) return;  // no such board (the app's test frame goes to 0xFF)
  if (route->board == Board::GoKart && !kartBoard_) return;

  const bool read = c == kCmdRead || (route->board == Board::Main && c == profile_->mainReadCmd);
  if (read) {
    handleReadLocked(*route, c, a, payload, n);
  } else if (c == kCmdWrite) {
    handleWriteLocked(*route, a, payload, n);
  } else if (c == kCmdBlackBox) {
    if (route->board == Board::Main && profile_->hasBlackBox) handleBlackBoxLocked(a, payload, n);
  } else if (c >= kCmdAnnounce && c <= kCmdStart) {
    if (route->uploadAck != 0) handleUploadLocked(*route, c, a, payload, n);
  }
}

void VirtualVehicle::handleReadLocked(const BoardRoute& route, uint8_t c, uint8_t a, const uint8_t* p,
                                      int n) {
  if (n < 1) return;
  const int count = std::min<int>(p[0], frame::kMaxPayload);
  uint8_t out[frame::kMaxPayload];
  for (int j = 0; j < count; ++j) {
    if (route.board == Board::ByteArea) {
      const int off = a + j;
      out[j] = off < kByteAreaSize ? byteArea_[off] : 0;
    } else {
      const uint16_t v = static_cast<uint16_t>(regLocked(route.board, a + j / 2));
      out[j] = static_cast<uint8_t>(j % 2 == 0 ? v & 0xFF : v >> 8);
    }
  }
  sendFrameLocked(route.replyCode, c, a, out, count);
}

void VirtualVehicle::handleWriteLocked(const BoardRoute& route, uint8_t a, const uint8_t* p, int n) {
  if (route.board == Board::ByteArea) {
    for (int j = 0; j < n && a + j < kByteAreaSize; ++j) byteArea_[a + j] = p[j];
    return;
  }
  uint8_t bytes[frame::kMaxPayload];
  std::copy(p, p + n, bytes);
  const RegisterRoles& r = profile_->roles;
  if (route.board == Board::Main && a == r.ridingMode && (flags_.isMiniVorda || flags_.isJ4)) {
    // These models expect the riding-mode write combined with their identity bytes.
    for (int j = 0; j < n; ++j) {
      const uint16_t id = static_cast<uint16_t>(main_[r.identity + (j % 12) / 2]);
      bytes[j] ^= static_cast<uint8_t>((j % 12) % 2 == 0 ? id & 0xFF : id >> 8);
    }
    if (n >= 2) lastRidingMode_ = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
  }
  for (int i = 0; i + 1 < n; i += 2) {
    const int addr = a + i / 2;
    const int16_t v = static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (route.board == Board::Main) applyMainWriteLocked(addr, v);
    else setRegLocked(route.board, addr, v);
  }
}

void VirtualVehicle::applyMainWriteLocked(int addr, int16_t v) {
  const RegisterRoles& r = profile_->roles;
  if (addr == r.lockCmd || addr == r.unlockCmd) {
    // Command registers: the value 1 acts; they keep nothing.
    if (v == 1) {
      const bool lock = addr == r.lockCmd;
      if (valid(r.lockState)) main_[r.lockState] = lock ? 1 : 0;  // family 3: the model code stays
      else setBitLocked(r.status, 1, lock);
    }
    main_[addr] = 0;
    return;
  }
  if (addr == r.limitCmd) {
    if (v == 0 || v == 1) setBitLocked(r.status, 0, v == 1);
    main_[addr] = 0;
    return;
  }
  if (addr == r.calibrateCmd) {
    if (v == 1) ++calibrations_;
    main_[addr] = 0;
    return;
  }
  if (addr == r.lockState) {
    const int firmwareClass = (main_[r.firmware] & 0xFF) >> 4;
    if (v == 1 && firmwareClass == profile_->resetFirmwareClass) {
      factoryResetLocked();
      return;
    }
    main_[addr] = v;
    return;
  }
  if (addr == r.remoteMode) {
    remote_ = v == 1;
    main_[addr] = v;
    // The work mode follows: remote control (4) while driven from the phone, standing (0) after.
    if (valid(r.workMode)) main_[r.workMode] = static_cast<int16_t>(remote_ ? 4 : 0);
    if (!remote_) {
      main_[r.joystickY] = 0;
      main_[r.joystickX] = 0;
    }
    return;
  }
  setRegLocked(Board::Main, addr, v);
}

// Family 3 resets its riding settings itself; the app re-reads them afterwards.
void VirtualVehicle::factoryResetLocked() {
  ++resets_;
  const RegisterRoles& r = profile_->roles;
  main_[123] = 1;   // energy recovery level
  main_[124] = 0;   // cruise off
  main_[126] = 0;   // drive type 0
  main_[240] = 500;
  main_[241] = 600;
  main_[243] = 25000;
  main_[r.lockState] = 0;
  setBitLocked(r.status, 0, false);
  setBitLocked(r.status, 1, false);
}

void VirtualVehicle::recordEventLocked(FrameEvent ev) {
  // Nobody may be collecting: keep the newest frames only.
  if (events_.size() >= kMaxEvents) events_.erase(events_.begin(), events_.begin() + kMaxEvents / 2);
  events_.push_back(std::move(ev));
}

void VirtualVehicle::sendFrameLocked(uint8_t t, uint8_t c, uint8_t a, const uint8_t* payload, int n) {
  std::vector<uint8_t> f(static_cast<size_t>(n) + frame::kOverhead + 2);
  const int len = frame::build(f.data(), t, c, a, payload, n);
  if (len == 0) return;
  f.resize(static_cast<size_t>(len));
  FrameEvent ev;
  ev.fromApp = false;
  ev.timeMs = nowMs();
  ev.bytes = f;
  recordEventLocked(std::move(ev));
  frame::applyMask(f.data(), f.size(), mask_);
  outgoing_.push_back(std::move(f));
}

std::vector<std::vector<uint8_t>> VirtualVehicle::takeOutgoing() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<uint8_t>> out;
  out.swap(outgoing_);
  return out;
}

std::vector<FrameEvent> VirtualVehicle::takeFrameEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FrameEvent> out;
  out.swap(events_);
  return out;
}

}  // namespace sim
