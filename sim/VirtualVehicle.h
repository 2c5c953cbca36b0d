// VirtualVehicle: one vehicle that answers the app's frames as a real one of its family does.
//
// Sections: identity and registers; the air side (receive, outgoing frames, timed events);
// link; riding model; faults; black box; firmware upload; counters and frame events.
// Sources: VirtualVehicle.cpp (construction, counters), VehicleRegisters.cpp (banks, model
// variants), VehicleCommands.cpp (receive window, command replies, outgoing frames),
// VehicleBlackBox.cpp, VehicleLink.cpp (link drops, module restart, faults and warnings),
// RidingModel.cpp (parked defaults, the riding step, wheels, riding state and pack),
// VehicleUpload.cpp (the three-step upload).
//
// Contract:
//  1. Created from a device name; family, model flags and link mask come from the same
//     identification the app uses (classifyDeviceName, maskFor).
//  2. receive() takes the bytes as the radio delivers them (masked, any piece size); the vehicle
//     unmasks, reassembles frames in its own small window, verifies and handles them. Replies are
//     queued masked, one frame per entry, and taken with takeOutgoing().
//  3. Register replies carry the reply code of the board and echo the read command as C (1, or
//     0x61 for family-3 main reads); C is never 5 or 7..10 there, which mark black-box records
//     and upload answers. Writes are applied without a reply: the app reads back.
//  4. Time comes from engine::clock(). The riding model advances in fixed 100 ms steps up to the
//     current time whenever the vehicle is touched, so results do not depend on how often.
//  5. Every public call is thread-safe (one internal mutex); none calls back into the caller.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceClass.h"
#include "sim/FamilyProfile.h"
#include "sim/UploadImage.h"

namespace sim {

// One black-box event.
struct BlackBoxRecord {
  uint32_t time = 0;
  uint16_t code = 0;
  uint16_t value = 0;
};

// A frame seen by the vehicle, unmasked: from the app (received) or to the app (sent).
struct FrameEvent {
  bool fromApp = false;
  bool valid = true;  // false: a received frame whose checksum failed
  int64_t timeMs = 0;
  std::vector<uint8_t> bytes;
};

// What the vehicle does with upload packets.
enum class PacketPolicy : uint8_t {
  Accept,
  Refuse,  // answer with an error status (the app re-sends after its wait)
  Ignore,  // no answer at all
};

// One upload as the vehicle saw it.
struct UploadRecord {
  Board board = Board::Main;
  ImageLayout layout;
  uint32_t announcedSize = 0;
  std::vector<uint8_t> data;  // unmasked image data, cut to the announced size
  int packetsAccepted = 0;
  bool checkReceived = false;
  bool checkOk = false;
  uint32_t checkValue = 0;
  bool started = false;  // the start command arrived after a good check
};

// Upload answer status bytes (A of the answer; 0 = accepted).
enum UploadStatus : uint8_t {
  kUploadOk = 0,
  kUploadNotAnnounced = 1,
  kUploadOutOfOrder = 2,
  kUploadRefused = 3,
  kUploadBadCheck = 4,
  kUploadNotChecked = 5,
  kUploadTooLong = 6,
};

class VirtualVehicle {
 public:
  explicit VirtualVehicle(std::string deviceName);
  VirtualVehicle(const VirtualVehicle&) = delete;
  VirtualVehicle& operator=(const VirtualVehicle&) = delete;

  // ---- identity and registers ----
  const std::string& name() const { return name_; }
  int appType() const { return profile_->appType; }
  const ModelFlags& flags() const { return flags_; }
  int linkMask() const { return mask_; }  // -1: unmasked
  const FamilyProfile& profile() const { return *profile_; }

  int16_t reg(Board board, int addr) const;
  void setReg(Board board, int addr, int16_t value);
  int16_t mainReg(int addr) const { return reg(Board::Main, addr); }
  void setMainReg(int addr, int16_t value) { setReg(Board::Main, addr, value); }
  uint8_t byteArea(int offset) const;
  void setByteArea(int offset, uint8_t value);

  // Model variants that the app recognises from registers.
  void setKartKit(bool on);       // main 5 = 0x614B and the go-kart board answers
  void setG5Firmware(bool on);    // family 1: serial number "012345" in main 20..22
  void setScooterIII(bool on);    // family 3: bit 15 of main 26, model code 47
  bool isKartKit() const;
  bool isG5() const;
  bool isScooterIII() const;

  // ---- the air side ----
  void receive(const uint8_t* bytes, int n);
  std::vector<std::vector<uint8_t>> takeOutgoing();
  // Runs what is due at the current time (module restart, riding model).
  void poll();
  // Time in ms of the next timed event (module back), or -1.
  int64_t nextEventMs() const;

  // ---- link ----
  void dropLink();
  void restoreLink();
  bool linkUp() const;
  // Delay between a Bluetooth-module announce and the module being back.
  void setModuleRestartMs(int ms);

  // ---- riding model ----
  // What the rider asks for (metres per hour, negative backwards); remote control overrides it.
  void setRiderSpeed(int metresPerHour);
  bool remoteMode() const;
  int speed() const;  // metres per hour, current

  // ---- faults and warnings ----
  void raiseFault(int code);
  void clearFault();
  void raiseWarning(int code);
  void clearWarning();

  // ---- black box ----
  void addBlackBoxRecord(const BlackBoxRecord& r);
  void clearBlackBox();
  int blackBoxSize() const;

  // ---- firmware upload ----
  // count < 0: until told otherwise; else for the next count packets, then Accept again.
  void setPacketPolicy(PacketPolicy policy, int count = -1, uint8_t refuseStatus = kUploadRefused);
  std::vector<UploadRecord> uploads() const;  // finished or running, oldest first
  bool moduleInLoader() const;

  // ---- counters and frame events ----
  int calibrations() const;
  int factoryResets() const;
  // Frames since the last call, both directions, unmasked.
  std::vector<FrameEvent> takeFrameEvents();
  // Last raw 224 value decoded on the models that combine it with the identity.
  int16_t lastDecodedRidingMode() const;

 private:
  using Bank = std::array<int16_t, kBankRegisters>;

  Bank& bankLocked(Board b);
  const Bank& bankLocked(Board b) const;
  int16_t regLocked(Board b, int addr) const;
  void setRegLocked(Board b, int addr, int16_t v);
  void setBitLocked(int addr, int bit, bool on);
  bool lockedLocked() const;
  bool isG5Locked() const;
  bool isKartKitLocked() const;
  bool isScooterIIILocked() const;
  UploadIdentity uploadIdentityLocked() const;

  void cutFramesLocked();
  void handleFrameLocked(const uint8_t* f);
  void handleReadLocked(const BoardRoute& route, uint8_t c, uint8_t a, const uint8_t* p, int n);
  void handleWriteLocked(const BoardRoute& route, uint8_t a, const uint8_t* p, int n);
  void applyMainWriteLocked(int addr, int16_t value);
  void handleBlackBoxLocked(uint8_t a, const uint8_t* p, int n);
  void handleUploadLocked(const BoardRoute& route, uint8_t c, uint8_t a, const uint8_t* p, int n);
  void answerUploadLocked(const BoardRoute& route, uint8_t c, uint8_t status, int packetNumber);
  void recordEventLocked(FrameEvent ev);
  void sendFrameLocked(uint8_t t, uint8_t c, uint8_t a, const uint8_t* payload, int n);
  void restartModuleLocked();

  void advanceModelLocked();
  void stepModelLocked();
  int nextSpeedLocked(int speed) const;
  void advanceDistanceLocked(double metres);
  void batteryChangedLocked();
  void updateElectricLocked(int speed, int before);
  void setU32Locked(int lowAddr, uint32_t v);
  uint32_t u32Locked(int lowAddr) const;
  void factoryResetLocked();
  void applyDefaultsLocked();

  mutable std::mutex mutex_;
  std::string name_;
  ModelFlags flags_;
  const FamilyProfile* profile_;
  int mask_;

  Bank main_{}, ble_{}, battery_{}, goKart_{}, follow_{};
  std::array<uint8_t, kByteAreaSize> byteArea_{};
  bool kartBoard_ = false;

  // Receive window: the app's unmasked bytes not yet consumed.
  static constexpr int kWindowSize = 512;
  std::array<uint8_t, kWindowSize> window_{};
  int windowCount_ = 0;

  std::vector<std::vector<uint8_t>> outgoing_;
  static constexpr size_t kMaxEvents = 4096;
  std::vector<FrameEvent> events_;

  bool linkUp_ = true;
  int moduleRestartMs_ = 3000;
  int64_t moduleBackAtMs_ = -1;  // the module comes back at this time (-1: not restarting)

  // Riding model.
  int64_t modelTimeMs_ = 0;
  int riderSpeed_ = 0;
  bool remote_ = false;
  double metresSinceBatteryDrop_ = 0;
  double tripMetres_ = 0;
  double totalMetres_ = 0;
  double rideSeconds_ = 0;
  int powerOnSteps_ = 0;  // steps since the power-on clock last counted a second
  double packTempC_ = 25.0;

  std::vector<BlackBoxRecord> blackBox_;

  // Upload.
  std::vector<UploadRecord> uploads_;
  bool uploading_ = false;  // an announce was accepted and the upload has not started
  bool moduleLoader_ = false;
  int nextPacket_ = 0;  // count of accepted packets (the expected number is this mod 256)
  PacketPolicy policy_ = PacketPolicy::Accept;
  int policyCount_ = -1;
  uint8_t refuseStatus_ = kUploadRefused;

  int calibrations_ = 0;
  int resets_ = 0;
  int16_t lastRidingMode_ = 0;
};

}  // namespace sim
