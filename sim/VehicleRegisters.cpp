// The virtual vehicle's register banks: the banks and their accessors, the byte area, and the
// model variants the app recognises from registers.
#include "sim/VirtualVehicle.h"

#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

// The byte area has no Bank of its own and would land on the main bank here, so regLocked and
// setRegLocked deal with it before they call this.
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

// Casting const away is harmless because the other overload only picks a reference and changes
// nothing.
const VirtualVehicle::Bank& VirtualVehicle::bankLocked(Board b) const {
  return const_cast<VirtualVehicle*>(this)->bankLocked(b);
}

int16_t VirtualVehicle::regLocked(Board b, int addr) const {
  if (b == Board::ByteArea) {
    // In the byte area addr is a byte offset and a value spans two bytes, low byte first: 0x34
    // then 0x12 reads as 0x1234. The last offset therefore has no partner and reads as 0.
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
  // The bit work is done unsigned; bit 15 set on 0 gives 0x8000, stored as -32768. The bit must be
  // 0 to 15.
  uint16_t v = static_cast<uint16_t>(main_[addr]);
  v = on ? static_cast<uint16_t>(v | (1u << bit)) : static_cast<uint16_t>(v & ~(1u << bit));
  main_[addr] = static_cast<int16_t>(v);
}

int16_t VirtualVehicle::reg(Board board, int addr) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Catches the model up first, so the value belongs to the current time. The cast is needed
  // because that changes members inside a const read.
  const_cast<VirtualVehicle*>(this)->advanceModelLocked();
  return regLocked(board, addr);
}

void VirtualVehicle::setReg(Board board, int addr, int16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Elapsed steps run on the old value; done after the write, they could alter the new one.
  advanceModelLocked();
  setRegLocked(board, addr, value);
  // A battery set from outside moves what a real pack's charge moves: its copies, the range and
  // the pack's voltage.
  if (board == Board::Main && addr == profile_->roles.battery) {
    batteryChangedLocked();
    const int speed = main_[profile_->roles.speed];
    // The same speed as both now and before means no acceleration enters the electrical values.
    updateElectricLocked(speed, speed);
  }
}

uint8_t VirtualVehicle::byteArea(int offset) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return offset >= 0 && offset < kByteAreaSize ? byteArea_[offset] : 0;
}

void VirtualVehicle::setByteArea(int offset, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (offset >= 0 && offset < kByteAreaSize) byteArea_[offset] = value;
}

// Both the flag and the marker count: overwriting main 5 later ends the variant even though
// kartBoard_ stays true.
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
  // Only the low byte changes: 0x1216 becomes 0x122F when switched on, the high byte being kept.
  v29 = static_cast<uint16_t>((v29 & 0xFF00) | (on ? kModelCodeScooterIII : 22));
  main_[29] = static_cast<int16_t>(v29);
}

bool VirtualVehicle::isKartKitLocked() const { return kartBoard_ && main_[5] == kKartMarker; }

bool VirtualVehicle::isG5Locked() const {
  return profile_->appType == 1 && isG5Serial(main_[20], main_[21], main_[22]);
}

bool VirtualVehicle::isScooterIIILocked() const {
  // A negative main 26 means bit 15 is set, as it is the sign bit.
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
  // The registers decide this flag, replacing what the device name gave. An announce fixes the
  // image layout from this result, so later register changes leave that upload's layout alone.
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
  // With neither a lock nor a status register the vehicle counts as unlocked.
  return valid(s) && (main_[s] & 0x2) != 0;
}

}  // namespace sim
