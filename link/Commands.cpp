// Outgoing frames: SendFramePack and the read and write commands of every family and board.
// Frame thread (and the upload worker for its short fixed frames). Frames are built here and
// queued for the link sender (link/LinkSender.cpp), which writes them to the host.
#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"

namespace {
// Device codes (T) of outgoing frames.
constexpr uint8_t kDevFamily0 = 0x06;
constexpr uint8_t kDevMain = 0x0A;      // families 1, 2
constexpr uint8_t kDevMainF3 = 0x20;
constexpr uint8_t kDevBattery = 0x0C;
constexpr uint8_t kDevBatteryF3 = 0x22;
constexpr uint8_t kDevBle = 0x0B;
constexpr uint8_t kDevBleF3 = 0x21;
constexpr uint8_t kDevGoKart = 0x07;
constexpr uint8_t kDevFollow = 0x08;
constexpr uint8_t kDevTest = 0xFF;

// Commands (C).
constexpr uint8_t kCmdRead = 0x01;
// Used only for main-controller reads in family 3; that family's battery and module reads keep the
// ordinary read command.
constexpr uint8_t kCmdReadF3 = 0x61;
constexpr uint8_t kCmdWrite = 0x03;
constexpr uint8_t kCmdBlackBox = 0x05;
constexpr uint8_t kTestAddress = 0x03;

// Riding-mode register: its writes are keyed with the vehicle identity on some models.
constexpr uint8_t kRidingModeRegister = 224;
// Eight bytes are four registers, which is why a reply fills four black-box entries.
constexpr int kBlackBoxRecordBytes = 8;

// One reading of the UI's identification, passed around so that a frame is built from a single
// view of the vehicle.
struct LinkView {
  int appType;
  ModelFlags flags;
};
LinkView currentLink() {
  LinkHooks* h = Bluetooth::hooks();
  // Without a UI, frames are still built, as for app type 1 with no model flags.
  if (h == nullptr) return {1, ModelFlags{}};
  return {h->appType(), h->modelFlags()};
}

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

// The two shapes of almost every command: a read of n registers from a, and a write of one
// 16-bit value (low byte first) to a, on the board `target`.
void sendRead(Bluetooth& link, uint8_t target, int a, int n, uint8_t command = kCmdRead) {
  const uint8_t p[] = {lo(n)};
  link.SendFramePack(target, 1, command, lo(a), p);
}
void sendWrite(Bluetooth& link, uint8_t target, int a, short v) {
  const uint8_t p[] = {lo(v), hi(v)};
  link.SendFramePack(target, 2, kCmdWrite, lo(a), p);
}
}  // namespace

// Sequence 0 marks an ordinary frame, so the sender has no upload packet to report for it.
void Bluetooth::SendFramePack(unsigned char target, unsigned char payloadLen, unsigned char command,
                              unsigned char address, const unsigned char* payload) {
  buildAndQueue(target, payloadLen, command, address, payload, 0);
}

// Common path of the commands: check the payload, key it if the model needs that, build the frame,
// mask it, and hand it to the sender. The order matters, since the receiver has to undo the mask
// before it can read the header.
void Bluetooth::buildAndQueue(unsigned char target, unsigned char payloadLen, unsigned char command,
                              unsigned char address, const unsigned char* payload, uint64_t packetSeq) {
  // The length is a single byte, so with a limit of 253 only 254 and 255 are refused here.
  if (payloadLen > frame::kMaxPayload) {
    engine::log("SendFramePack: payload of %d bytes is too long, nothing sent", payloadLen);
    return;
  }
  // A null payload is fine for a frame with no payload bytes.
  if (payload == nullptr && payloadLen > 0) {
    engine::log("SendFramePack: no payload bytes, nothing sent");
    return;
  }
  const LinkView link = currentLink();
  // Keying changes bytes in place, so it works on a copy and leaves the caller's buffer as it was.
  uint8_t body[frame::kMaxPayload];
  for (int i = 0; i < payloadLen; ++i) body[i] = payload[i];
  // Tests command and address but not the target, so a write to 224 on any board is keyed on these
  // models. A two-byte write uses identity bytes 0 and 1: value 1 is 01 00, and with identity
  // bytes 41 42 (hex) it becomes 40 42. An identity still at zero leaves the payload unchanged.
  if (command == kCmdWrite && address == kRidingModeRegister && (link.flags.isMiniVorda || link.flags.isJ4)) {
    for (int i = 0; i < payloadLen; ++i) body[i] ^= _vehicleId[i % kVehicleIdSize].load(std::memory_order_relaxed);
  }
  uint8_t out[frame::kMaxFrame];
  const int n = frame::build(out, target, command, address, body, payloadLen);
  frame::applyMask(out, static_cast<size_t>(n), linkmask::maskFor(link.appType, link.flags));
  sendFrameBytes(out, n, packetSeq);
}

// ---- family 0 ---------------------------------------------------------------------------------

void Bluetooth::SendReadCmdWithAddr(int a, int n) {
  sendRead(*this, kDevFamily0, a, n);
}

void Bluetooth::SendWriteCmd(int a, short v) {
  sendWrite(*this, kDevFamily0, a, v);
}

// ---- families 1 to 3 ----------------------------------------------------------------------------

void Bluetooth::SendReadCmdWithAddr2(int a, int n) {
  setReadAnswered(a, false);
  if (currentLink().appType == 3) {
    sendRead(*this, kDevMainF3, a, n, kCmdReadF3);
  } else {
    sendRead(*this, kDevMain, a, n);
  }
}

void Bluetooth::SendWriteCmd2(int a, short v) {
  sendWrite(*this, kDevMain, a, v);
}

void Bluetooth::SendWriteArray(int a, int k, const unsigned char* bytes) {
  // Checked while k is still an int, because the cast below would turn 256 into 0 and send an
  // empty write.
  if (k < 0 || k > frame::kMaxPayload) {
    engine::log("SendWriteArray: %d bytes do not fit one frame, nothing sent", k);
    return;
  }
  SendFramePack(kDevMain, static_cast<unsigned char>(k), kCmdWrite, lo(a), bytes);
}

void Bluetooth::SendWriteCmd_HB(int a, short v) {
  sendWrite(*this, kDevMainF3, a, v);
}

// ---- other boards -----------------------------------------------------------------------------

void Bluetooth::SendReadCmdWithAddr3(int a, int n) {
  sendRead(*this, kDevBattery, a, n);
}

void Bluetooth::SendReadCmdWithAddr_HB(int a, int n) {
  sendRead(*this, kDevBatteryF3, a, n);
}

void Bluetooth::SendReadCmdWithAddr_BLE(int a, int n) {
  const int appType = currentLink().appType;
  if (appType != 1 && appType != 3) return;  // only these families reach their module
  sendRead(*this, appType == 3 ? kDevBleF3 : kDevBle, a, n);
}

void Bluetooth::SendWriteCmd_BLE(int a, short v) {
  if (currentLink().appType != 3) return;
  sendWrite(*this, kDevBleF3, a, v);
}

void Bluetooth::SendReadCmdWithAddrForGoKart(int a, int n) {
  setReadAnswered(a, false);
  sendRead(*this, kDevGoKart, a, n);
}

void Bluetooth::SendWriteToGoKart(int a, short v) {
  sendWrite(*this, kDevGoKart, a, v);
}

void Bluetooth::SendReadCmdWithAddrXieKong(int a, int n) {
  sendRead(*this, kDevFollow, a, n);
}

void Bluetooth::SendWriteCmdToXieKong(int a, short v) {
  sendWrite(*this, kDevFollow, a, v);
}

// Example: address 0x0123 sends 0x23 as the frame's address and the payload 05 08, where 5 is the
// high byte 1 plus 4.
void Bluetooth::SendReadBlackBoxWithAddr(unsigned short a) {
  // The address's high byte travels in the payload, offset by 4; then the record size.
  const uint8_t p[] = {static_cast<uint8_t>((a >> 8) + 4), kBlackBoxRecordBytes};
  SendFramePack(kDevMain, 2, kCmdBlackBox, lo(a), p);
}

void Bluetooth::TestSendMsg() {
  // Sized for a frame without payload, so adding payload bytes here needs a larger buffer.
  uint8_t out[frame::kHeaderSize + 2];
  const int n = frame::build(out, kDevTest, kCmdRead, kTestAddress, nullptr, 0);
  const LinkView link = currentLink();
  // Masks only for families 1 and 2; the others get this frame plain, whereas buildAndQueue calls
  // maskFor for every family. That is why it is built here and not through SendFramePack.
  if (link.appType == 1 || link.appType == 2) {
    frame::applyMask(out, static_cast<size_t>(n), linkmask::maskFor(link.appType, link.flags));
  }
  sendFrameBytes(out, n);
}
