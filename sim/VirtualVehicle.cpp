#include "sim/VirtualVehicle.h"

#include <algorithm>
#include <cstdlib>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"

namespace sim {
namespace {

constexpr uint8_t kCmdRead = 0x01;
constexpr uint8_t kCmdWrite = 0x03;
constexpr uint8_t kCmdBlackBox = 0x05;
constexpr uint8_t kCmdAnnounce = 0x07;
constexpr uint8_t kCmdPacket = 0x08;
constexpr uint8_t kCmdCheck = 0x09;
constexpr uint8_t kCmdStart = 0x0A;

constexpr int kStepMs = 100;                 // riding model step
constexpr int kAccelPerStep = 300;           // metres per hour gained or lost per step (3 km/h/s)
constexpr int kJoystickFull = 5800;          // full forward deflection of the app's joystick
constexpr int kMetresPerBatteryPercent = 250;
constexpr int kRangePerPercent = 20;         // remaining distance, 1/100 km per battery percent
constexpr int kRestTemperature = 250;        // 25.0 degrees Celsius
constexpr int64_t kMaxCatchUpSteps = 36000;  // one hour; a longer gap is skipped, not replayed

constexpr int16_t kKartMarker = 0x614B;      // "Ka", low byte first
constexpr int kModelCodeScooterIII = 47;

int64_t nowMs() { return engine::clock().nowMs(); }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool valid(int addr) { return addr >= 0 && addr < kBankRegisters; }

}  // namespace

VirtualVehicle::VirtualVehicle(std::string deviceName) : name_(std::move(deviceName)) {
  const DeviceClass dc = classifyDeviceName(name_);
  flags_ = dc.flags;
  profile_ = &familyProfile(dc.appType);
  mask_ = linkmask::maskFor(dc.appType, flags_);
  modelTimeMs_ = nowMs();
  applyDefaultsLocked();
}

// Plausible values of a parked, charged vehicle, so that every page shows something.
void VirtualVehicle::applyDefaultsLocked() {
  const RegisterRoles& r = profile_->roles;
  if (profile_->appType == 0) {
    main_[180] = 80;   // battery percent
    main_[115] = 12000;
    main_[116] = 10000;
    main_[161] = 50;
    main_[26] = 0x0105;
  } else {
    // Serial number "SIM001".
    main_[20] = 0x4953;
    main_[21] = 0x304D;
    main_[22] = 0x3130;
    main_[r.battery] = 80;
    main_[r.remaining] = 80 * kRangePerPercent;
    main_[r.temperature] = kRestTemperature;
    const int16_t identity[6] = {0x4D53, 0x3149, 0x3332, 0x3534, 0x3736, 0x3938};
    for (int i = 0; i < 6; ++i) main_[r.identity + i] = identity[i];
    ble_[20] = 0x0105;  // module firmware 1.0.5
    ble_[21] = 0x0010;  // module hardware code
  }
  if (profile_->appType == 1 || profile_->appType == 2) {
    main_[26] = 0x0132;
    main_[116] = 10000;
    main_[125] = 6000;
    main_[161] = 47;
    main_[162] = 101;
    main_[211] = 151;
    main_[237] = 0x0101;
  }
  if (profile_->appType == 3) {
    main_[26] = 0x0150;
    main_[29] = 22;  // model code
    main_[240] = 500;
    main_[241] = 600;
    main_[243] = 25000;
  }
}

// ---- registers ----

VirtualVehicle::Bank& VirtualVehicle::bankLocked(Board b) {
  switch (b) {
    case Board::Ble: return ble_;
    case Board::Battery: return battery_;
    case Board::GoKart: return goKart_;
    case Board::Follow: return follow_;
    case Board::Main:
    case Board::ByteArea: break;
  }
  return main_;
}

const VirtualVehicle::Bank& VirtualVehicle::bankLocked(Board b) const {
  return const_cast<VirtualVehicle*>(this)->bankLocked(b);
}

int16_t VirtualVehicle::regLocked(Board b, int addr) const {
  if (b == Board::ByteArea) {
    if (addr < 0 || addr + 1 >= kByteAreaSize) return 0;
    return static_cast<int16_t>(byteArea_[addr] | (byteArea_[addr + 1] << 8));
  }
  return valid(addr) ? bankLocked(b)[addr] : 0;
}

void VirtualVehicle::setRegLocked(Board b, int addr, int16_t v) {
  if (b == Board::ByteArea) {
    if (addr < 0 || addr + 1 >= kByteAreaSize) return;
    byteArea_[addr] = static_cast<uint8_t>(v & 0xFF);
    byteArea_[addr + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    return;
  }
  if (valid(addr)) bankLocked(b)[addr] = v;
}

void VirtualVehicle::setBitLocked(int addr, int bit, bool on) {
  if (!valid(addr)) return;
  uint16_t v = static_cast<uint16_t>(main_[addr]);
  v = on ? static_cast<uint16_t>(v | (1u << bit)) : static_cast<uint16_t>(v & ~(1u << bit));
  main_[addr] = static_cast<int16_t>(v);
}

int16_t VirtualVehicle::reg(Board board, int addr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<VirtualVehicle*>(this)->advanceModelLocked();
  return regLocked(board, addr);
}

void VirtualVehicle::setReg(Board board, int addr, int16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceModelLocked();
  setRegLocked(board, addr, value);
}

uint8_t VirtualVehicle::byteArea(int offset) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset >= 0 && offset < kByteAreaSize ? byteArea_[offset] : 0;
}

void VirtualVehicle::setByteArea(int offset, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (offset >= 0 && offset < kByteAreaSize) byteArea_[offset] = value;
}

void VirtualVehicle::setKartKit(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  kartBoard_ = on;
  main_[5] = on ? kKartMarker : 0;
}

void VirtualVehicle::setG5Firmware(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int16_t other[3] = {0x4953, 0x304D, 0x3130};
  for (int i = 0; i < 3; ++i) main_[20 + i] = on ? kG5Serial[i] : other[i];
}

void VirtualVehicle::setScooterIII(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  setBitLocked(26, 15, on);
  uint16_t v29 = static_cast<uint16_t>(main_[29]);
  v29 = static_cast<uint16_t>((v29 & 0xFF00) | (on ? kModelCodeScooterIII : 22));
  main_[29] = static_cast<int16_t>(v29);
}

bool VirtualVehicle::isKartKitLocked() const { return kartBoard_ && main_[5] == kKartMarker; }

bool VirtualVehicle::isG5Locked() const {
  return profile_->appType == 1 && isG5Serial(main_[20], main_[21], main_[22]);
}

bool VirtualVehicle::isScooterIIILocked() const {
  return profile_->appType == 3 && main_[26] < 0 && (main_[29] & 0xFF) == kModelCodeScooterIII;
}

bool VirtualVehicle::isKartKit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isKartKitLocked();
}
bool VirtualVehicle::isG5() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isG5Locked();
}
bool VirtualVehicle::isScooterIII() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return isScooterIIILocked();
}

UploadIdentity VirtualVehicle::uploadIdentityLocked() const {
  UploadIdentity id;
  id.appType = profile_->appType;
  id.flags = flags_;
  id.flags.isKartKit = isKartKitLocked();
  id.g5 = isG5Locked();
  id.scooterIII = isScooterIIILocked();
  return id;
}

bool VirtualVehicle::lockedLocked() const {
  // Family 3 keeps its lock in a register of its own: the low byte of its status register is the
  // model code, whose bit 1 says nothing about the lock.
  if (valid(profile_->roles.lockState)) return main_[profile_->roles.lockState] != 0;
  const int s = profile_->roles.status;
  return valid(s) && (main_[s] & 0x2) != 0;
}

// ---- the air side ----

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

void VirtualVehicle::handleBlackBoxLocked(uint8_t a, const uint8_t* p, int n) {
  if (n < 1 || p[0] < 4) return;
  const int wordAddr = a + (p[0] - 4) * 256;
  const int index = wordAddr / 4;
  uint16_t words[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // past the log: the end marker
  if (index >= 0 && index < static_cast<int>(blackBox_.size())) {
    const BlackBoxRecord& rec = blackBox_[index];
    words[0] = static_cast<uint16_t>(rec.time & 0xFFFF);
    words[1] = static_cast<uint16_t>(rec.time >> 16);
    words[2] = rec.code;
    words[3] = rec.value;
  }
  uint8_t out[9];
  out[0] = p[0];
  for (int i = 0; i < 4; ++i) {
    out[1 + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    out[2 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
  }
  sendFrameLocked(routeOf(*profile_, Board::Main)->replyCode, kCmdBlackBox, a, out, 9);
}

// ---- upload ----

void VirtualVehicle::handleUploadLocked(const BoardRoute& route, uint8_t c, uint8_t a, const uint8_t* p,
                                        int n) {
  const bool module = route.board == Board::Ble;
  UploadRecord* cur = uploads_.empty() ? nullptr : &uploads_.back();
  const bool active = uploading_ && cur && cur->board == route.board;

  switch (c) {
    case kCmdAnnounce: {
      if (n < 4) return;
      const uint32_t size = le32(p);
      if (module && !moduleLoader_) {
        // The module restarts into its loader; the link drops until it is back.
        UploadRecord rec;
        rec.board = route.board;
        rec.layout = imageLayoutFor(uploadIdentityLocked(), true);
        rec.announcedSize = size;
        uploads_.push_back(rec);
        uploading_ = false;
        restartModuleLocked();
        return;
      }
      if (!(active && cur->packetsAccepted == 0 && cur->announcedSize == size)) {
        UploadRecord rec;
        rec.board = route.board;
        rec.layout = imageLayoutFor(uploadIdentityLocked(), module);
        rec.announcedSize = size;
        uploads_.push_back(rec);
      }
      uploading_ = true;
      nextPacket_ = 0;
      answerUploadLocked(route, c, kUploadOk, 0);
      return;
    }
    case kCmdPacket: {
      if (!active) {
        answerUploadLocked(route, c, kUploadNotAnnounced, a);
        return;
      }
      if (policy_ != PacketPolicy::Accept) {
        const PacketPolicy now = policy_;
        if (policyCount_ > 0 && --policyCount_ == 0) policy_ = PacketPolicy::Accept;
        if (now == PacketPolicy::Refuse) answerUploadLocked(route, c, refuseStatus_, a);
        return;
      }
      const int expected = nextPacket_ & 0xFF;
      if (a == expected) {
        if (cur->data.size() + n > cur->announcedSize + 127u) {  // more than one padded packet
          answerUploadLocked(route, c, kUploadTooLong, a);
          return;
        }
        for (int i = 0; i < n; ++i)
          cur->data.push_back(static_cast<uint8_t>(p[i] ^ packetMaskByte(cur->layout.mask, a, i)));
        ++nextPacket_;
        ++cur->packetsAccepted;
        answerUploadLocked(route, c, kUploadOk, a);
      } else if (nextPacket_ > 0 && a == ((nextPacket_ - 1) & 0xFF)) {
        answerUploadLocked(route, c, kUploadOk, a);  // our answer was lost; the data is kept already
      } else {
        answerUploadLocked(route, c, kUploadOutOfOrder, a);
      }
      return;
    }
    case kCmdCheck: {
      if (!active) {
        answerUploadLocked(route, c, kUploadNotAnnounced, 0);
        return;
      }
      if (n < 4) return;
      cur->checkReceived = true;
      cur->checkValue = le32(p);
      bool ok = cur->data.size() >= cur->announcedSize;
      if (ok) cur->data.resize(cur->announcedSize);  // the last packet was padded
      const uint32_t expected =
          (cur->layout.header || cur->layout.summed) ? notSum(cur->data) : 0xFFFFFFFFu;
      ok = ok && cur->checkValue == expected;
      cur->checkOk = ok;
      if (!ok)
        engine::log("sim %s: check value %08x, expected %08x", name_.c_str(), cur->checkValue, expected);
      answerUploadLocked(route, c, ok ? kUploadOk : kUploadBadCheck, 0);
      return;
    }
    case kCmdStart: {
      if (!active || !cur->checkOk) {
        answerUploadLocked(route, c, kUploadNotChecked, 0);
        return;
      }
      cur->started = true;
      uploading_ = false;
      if (module) moduleLoader_ = false;
      answerUploadLocked(route, c, kUploadOk, 0);
      return;
    }
    default: return;
  }
}

// Models whose app listens to the answer's sub-code (MiniVorda, J4, G5 firmware) get their answer
// from the main controller with C = 7..10 and, for packets, the packet number echoed; all others
// get the board's upload-answer code with the status in A.
void VirtualVehicle::answerUploadLocked(const BoardRoute& route, uint8_t c, uint8_t status, int packetNumber) {
  const bool subCode =
      (profile_->appType == 1 || profile_->appType == 2) && (flags_.isMiniVorda || flags_.isJ4 || isG5Locked());
  if (subCode) {
    const uint8_t echo = static_cast<uint8_t>(packetNumber);
    sendFrameLocked(routeOf(*profile_, Board::Main)->replyCode, c, status, &echo, c == kCmdPacket ? 1 : 0);
  } else {
    sendFrameLocked(route.uploadAck, c, status, nullptr, 0);
  }
}

void VirtualVehicle::restartModuleLocked() {
  linkUp_ = false;
  windowCount_ = 0;
  outgoing_.clear();
  moduleBackAtMs_ = nowMs() + moduleRestartMs_;
  engine::log("sim %s: Bluetooth module restarting", name_.c_str());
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

void VirtualVehicle::poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceModelLocked();
  if (moduleBackAtMs_ >= 0 && nowMs() >= moduleBackAtMs_) {
    moduleBackAtMs_ = -1;
    linkUp_ = true;
    moduleLoader_ = true;
    // Back in its loader the module takes the announced image: it says so at once.
    if (!uploads_.empty() && uploads_.back().board == Board::Ble) {
      uploading_ = true;
      nextPacket_ = 0;
      answerUploadLocked(*routeOf(*profile_, Board::Ble), kCmdAnnounce, kUploadOk, 0);
    }
    engine::log("sim %s: Bluetooth module back", name_.c_str());
  }
}

int64_t VirtualVehicle::nextEventMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moduleBackAtMs_;
}

// ---- link ----

void VirtualVehicle::dropLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linkUp_ = false;
  windowCount_ = 0;
  outgoing_.clear();
}

void VirtualVehicle::restoreLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linkUp_ = true;
  moduleBackAtMs_ = -1;
}

bool VirtualVehicle::linkUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return linkUp_;
}

void VirtualVehicle::setModuleRestartMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  moduleRestartMs_ = ms;
}

// ---- riding model ----

void VirtualVehicle::setRiderSpeed(int metresPerHour) {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceModelLocked();
  riderSpeed_ = metresPerHour;
}

bool VirtualVehicle::remoteMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_;
}

int VirtualVehicle::speed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<VirtualVehicle*>(this)->advanceModelLocked();
  return main_[profile_->roles.speed];
}

uint32_t VirtualVehicle::u32Locked(int lowAddr) const {
  return static_cast<uint16_t>(main_[lowAddr]) | (static_cast<uint32_t>(static_cast<uint16_t>(main_[lowAddr + 1])) << 16);
}

void VirtualVehicle::setU32Locked(int lowAddr, uint32_t v) {
  main_[lowAddr] = static_cast<int16_t>(v & 0xFFFF);
  main_[lowAddr + 1] = static_cast<int16_t>(v >> 16);
}

void VirtualVehicle::advanceModelLocked() {
  const int64_t now = nowMs();
  if (now < modelTimeMs_) modelTimeMs_ = now;  // another clock was installed
  int64_t steps = (now - modelTimeMs_) / kStepMs;
  if (steps > kMaxCatchUpSteps) {
    modelTimeMs_ += (steps - kMaxCatchUpSteps) * kStepMs;
    steps = kMaxCatchUpSteps;
  }
  for (int64_t i = 0; i < steps; ++i) stepModelLocked();
  modelTimeMs_ += steps * kStepMs;
}

// One 100 ms step. A parked vehicle changes nothing, so register values set by a test stay put.
void VirtualVehicle::stepModelLocked() {
  const RegisterRoles& r = profile_->roles;
  int target = riderSpeed_;
  if (remote_ && valid(r.joystickY)) {
    const int y = std::clamp<int>(main_[r.joystickY], -kJoystickFull, kJoystickFull);
    target = y * main_[r.remoteMaxSpeed] / kJoystickFull;
  }
  if (lockedLocked()) target = 0;
  if (valid(r.speedLimit) && (main_[r.status] & 0x1) && main_[r.speedLimit] > 0)
    target = std::clamp<int>(target, -main_[r.speedLimit], main_[r.speedLimit]);

  int speed = main_[r.speed];
  if (speed < target) speed = std::min(target, speed + kAccelPerStep);
  else if (speed > target) speed = std::max(target, speed - kAccelPerStep);
  main_[r.speed] = static_cast<int16_t>(speed);
  if (speed == 0) return;

  const int absSpeed = std::abs(speed);
  if (valid(r.topSpeedLow) && static_cast<uint32_t>(absSpeed) > u32Locked(r.topSpeedLow))
    setU32Locked(r.topSpeedLow, static_cast<uint32_t>(absSpeed));
  if (valid(r.temperature)) {
    // Warms towards a figure that grows with speed while riding.
    const int hot = kRestTemperature + absSpeed / 100;
    if (main_[r.temperature] < hot) ++main_[r.temperature];
  }
  rideSeconds_ += kStepMs / 1000.0;
  while (rideSeconds_ >= 1.0) {
    rideSeconds_ -= 1.0;
    if (valid(r.rideTimeLow)) setU32Locked(r.rideTimeLow, u32Locked(r.rideTimeLow) + 1);
  }
  totalMetres_ += absSpeed * (kStepMs / 1000.0) / 3600.0;
  while (totalMetres_ >= 1.0) {
    totalMetres_ -= 1.0;
    if (valid(r.totalLow)) setU32Locked(r.totalLow, u32Locked(r.totalLow) + 1);
    tripMetres_ += 1.0;
    if (tripMetres_ >= 10.0) {  // the trip register counts tens of metres
      tripMetres_ -= 10.0;
      if (valid(r.trip)) ++main_[r.trip];
    }
    metresSinceBatteryDrop_ += 1.0;
    if (metresSinceBatteryDrop_ >= kMetresPerBatteryPercent) {
      metresSinceBatteryDrop_ = 0;
      if (main_[r.battery] > 0) --main_[r.battery];
      if (valid(r.remaining)) main_[r.remaining] = static_cast<int16_t>(main_[r.battery] * kRangePerPercent);
    }
  }
}

// ---- faults ----

void VirtualVehicle::raiseFault(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  main_[profile_->roles.fault] = static_cast<int16_t>(code);
}
void VirtualVehicle::clearFault() { raiseFault(0); }
void VirtualVehicle::raiseWarning(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  main_[profile_->roles.warning] = static_cast<int16_t>(code);
}
void VirtualVehicle::clearWarning() { raiseWarning(0); }

// ---- black box ----

void VirtualVehicle::addBlackBoxRecord(const BlackBoxRecord& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  blackBox_.push_back(r);
}
void VirtualVehicle::clearBlackBox() {
  std::lock_guard<std::mutex> lock(mutex_);
  blackBox_.clear();
}
int VirtualVehicle::blackBoxSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(blackBox_.size());
}

// ---- upload settings and results ----

void VirtualVehicle::setPacketPolicy(PacketPolicy policy, int count, uint8_t refuseStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  policy_ = count == 0 ? PacketPolicy::Accept : policy;
  policyCount_ = count;
  refuseStatus_ = refuseStatus == kUploadOk ? static_cast<uint8_t>(kUploadRefused) : refuseStatus;
}

std::vector<UploadRecord> VirtualVehicle::uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

bool VirtualVehicle::moduleInLoader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moduleLoader_;
}

int VirtualVehicle::calibrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calibrations_;
}

int VirtualVehicle::factoryResets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

std::vector<FrameEvent> VirtualVehicle::takeFrameEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FrameEvent> out;
  out.swap(events_);
  return out;
}

int16_t VirtualVehicle::lastDecodedRidingMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRidingMode_;
}

}  // namespace sim
