// Frame parser: cuts complete frames off the receive window's front, checks each one and files
// its content into the register map, the acknowledgement table, the refresh flags and the UI's
// read and message flags. Receive thread. Everything taken from the frame is checked before it
// addresses memory. (The cutting loop lives here so that the parser is inlined into it: a call
// per frame, with its saved registers, was a tenth of a small delivery's cost.)
#include <algorithm>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/FrameCodec.h"
#include "link/WindowBytes.h"

namespace {
// Reply codes (T) of incoming frames.
constexpr uint8_t kReplyFamily0Main = 0x06;  // family 0 main controller; go-kart board otherwise
constexpr uint8_t kReplyGoKart = 0x06;
constexpr uint8_t kReplyFamily0Bytes = 0x04;
constexpr uint8_t kReplyMain = 0x0D;
constexpr uint8_t kReplyMainF3 = 0x23;
constexpr uint8_t kReplyUpload = 0x0E;
constexpr uint8_t kReplyBatteryF3 = 0x25;
constexpr uint8_t kReplyBattery = 0x0F;
constexpr uint8_t kReplyBle = 0x0B;
constexpr uint8_t kReplyBleF3 = 0x21;

// Sub-codes (C) of incoming frames.
constexpr uint8_t kSubBlackBox = 5;
constexpr uint8_t kSubAnnounce = 7;
constexpr uint8_t kSubPacket = 8;
[[maybe_unused]] constexpr uint8_t kSubCheck = 9;  // between packet and start; nothing tests for it alone
constexpr uint8_t kSubStart = 10;

constexpr int kPayloadOffset = frame::kHeaderSize;
// A black-box reply: the echoed high address byte (+4), then one record of four registers.
constexpr int kBlackBoxPayload = 1 + linkmap::kRegistersPerRecord * 2;
// Every eighth family-3 firmware-word reply (address 26, 16 data bytes) pokes the update page.
constexpr int kFirmwareWordAddr = 26;
constexpr int kFirmwareWordL = 18;
constexpr int kFirmwareWordEvery = 8;

// Process-wide, never reset: the count runs on across connections.
int g_firmwareWordReplies = 0;

std::atomic<bool> g_frameTrace{false};

// ByteToShort of two adjacent bytes, inlined where registers are stored.
inline int16_t littleEndianShort(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

// n registers from 2n little-endian bytes into consecutive cells, one relaxed store each. Four
// per round: the loop's own count and test were as many instructions as the stores.
inline void storeWords(std::atomic<int16_t>* to, const uint8_t* bytes, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    to[i].store(littleEndianShort(bytes + 2 * i), std::memory_order_relaxed);
    to[i + 1].store(littleEndianShort(bytes + 2 * i + 2), std::memory_order_relaxed);
    to[i + 2].store(littleEndianShort(bytes + 2 * i + 4), std::memory_order_relaxed);
    to[i + 3].store(littleEndianShort(bytes + 2 * i + 6), std::memory_order_relaxed);
  }
  for (; i < n; ++i) to[i].store(littleEndianShort(bytes + 2 * i), std::memory_order_relaxed);
}

struct FlagRow {
  int address;
  int flag;
};
// Main-controller replies of families 1 and 2 that make a settings row refresh.
constexpr FlagRow kFamily12Flags[] = {{116, 1}, {161, 2}, {252, 3}, {125, 4}, {198, 5}, {211, 6}};
// Family 3 (123..126 are handled with their log line).
constexpr FlagRow kFamily3Flags[] = {{240, 15}, {241, 16}, {242, 17}, {244, 17}};
// Family 0 replies 0x06.
constexpr FlagRow kFamily0Flags[] = {{115, 11}, {136, 12}, {161, 13}};
}  // namespace

void Bluetooth::setFrameTrace(bool on) { g_frameTrace.store(on, std::memory_order_relaxed); }

short Bluetooth::ByteToShort(char low, char high) {
  // Both bytes as unsigned: a low byte of 0x80 or more must not spill into the high byte.
  return static_cast<short>(static_cast<uint16_t>((static_cast<uint8_t>(high) << 8) | static_cast<uint8_t>(low)));
}

inline void Bluetooth::setRefreshFlag(int i) { _refreshFlags[i].store(1, std::memory_order_release); }

void Bluetooth::setReadAnswered(int addr, bool answered) {
  if (LinkHooks* h = hooks()) h->setReadAnswered(addr, answered);
}

void Bluetooth::storeAck(int number, int state) {
  // The upload worker waits on the clock for this entry. Notify only while it waits: a notify
  // also wakes every other thread blocked on the clock (the link sender, the radio), and family-3
  // main replies file an acknowledgement each. Sequentially consistent on both sides, so either
  // the waiter's predicate sees the entry or this sees the waiter.
  // Only an acceptance can end a wait; any other state is stored without the fence and without
  // a notify (most family-3 register replies file a 0).
  if (state != 1) {
    _ackTable[number & 0xFF].store(state, std::memory_order_release);
    return;
  }
  _ackTable[number & 0xFF].store(state, std::memory_order_seq_cst);
  if (_ackWaiters.load(std::memory_order_seq_cst) > 0) engine::clock().notifyAll();
}

inline void Bluetooth::storeRegisters(int firstEntry, const uint8_t* bytes, int count) {
  const int registers = count / 2;
  if (firstEntry < 0 || firstEntry + registers > linkmap::kMapSize) {
    // Cannot happen for a reply (it never leaves its area); the checked store logs each entry.
    for (int i = 0; i < registers; ++i) storeEntry(firstEntry + i, ByteToShort(static_cast<char>(bytes[2 * i]), static_cast<char>(bytes[2 * i + 1])));
    return;
  }
  // Range checked once: every reply frame passes here, one store per register.
  storeWords(_DataMap + firstEntry, bytes, registers);
}

inline void Bluetooth::copyRawBytes(int firstEntry, const uint8_t* bytes, int count) {
  // Bytes, not registers: with an odd count the high byte of the last register stays as it was.
  // Whole pairs are stored as one register (one store instead of two read-modify-writes).
  const int pairs = count / 2;
  storeWords(_DataMap + firstEntry, bytes, pairs);
  if (count & 1) {
    std::atomic<int16_t>& cell = _DataMap[firstEntry + pairs];
    const auto v = static_cast<uint16_t>(cell.load(std::memory_order_relaxed));
    cell.store(static_cast<int16_t>((v & 0xFF00) | bytes[count - 1]), std::memory_order_relaxed);
  }
}

void Bluetooth::copyIntoByteArea(int offset, const uint8_t* bytes, int count) {
  // Byte at..at+count-1 of the area; entry k holds bytes 2k (low) and 2k+1 (high). A byte that
  // shares its entry with one outside the span is merged in; the pairs between are whole entries.
  auto storeByte = [this](int at, uint8_t b) {
    std::atomic<int16_t>& cell = _DataMap[linkmap::kByteArea + at / 2];
    auto v = static_cast<uint16_t>(cell.load(std::memory_order_relaxed));
    v = (at & 1) ? static_cast<uint16_t>((v & 0x00FF) | (b << 8)) : static_cast<uint16_t>((v & 0xFF00) | b);
    cell.store(static_cast<int16_t>(v), std::memory_order_relaxed);
  };
  int i = 0;
  if (count > 0 && (offset & 1)) storeByte(offset, bytes[i++]);
  const int pairs = (count - i) / 2;
  storeWords(_DataMap + linkmap::kByteArea + (offset + i) / 2, bytes + i, pairs);
  i += 2 * pairs;
  if (i < count) storeByte(offset + i, bytes[i]);
}

void Bluetooth::fileAcknowledgement(const uint8_t* f, uint32_t id, LinkHooks* h) {
  const uint8_t t = f[3];
  const uint8_t c = f[4];
  const uint8_t a = f[5];
  const int payloadLen = f[2] - 2;
  const int awaited = _packetNumber.load(std::memory_order_acquire);
  if (t == kReplyUpload || t == kReplyMainF3 || t == kReplyBatteryF3) {
    const int state = a == 0 ? 1 : 0;
    // Family-3 register replies carry the same codes as the upload answers and are filed as
    // answers too; one that arrives right after an acceptance must not take it back (its A is a
    // register address, not a refusal).
    const bool registerReply = t != kReplyUpload && (c < kSubAnnounce || c > kSubStart);
    const bool keepAcceptance =
        registerReply && state == 0 && _ackTable[awaited & 0xFF].load(std::memory_order_acquire) == 1;
    if (!keepAcceptance) storeAck(awaited, state);
    engine::debugLine<"have receive pack=%d state=%d">(awaited, a);  // every family-3 reply
  } else if (c >= kSubAnnounce && c <= kSubStart) {
    // Only upload answers (sub-codes 7 to 10) of the models that take them change anything. The
    // G5 test (three map registers through the UI) and the kart-kit flag are asked only here, and
    // only when the answer decides something.
    const bool miniOrJ4 = (id & (ident::kMiniVorda | ident::kJ4)) != 0;
    int g5 = -1;  // not asked yet
    auto isG5 = [&] {
      if (g5 < 0) g5 = h != nullptr && h->IsHaveUpdateG5() ? 1 : 0;
      return g5 == 1;
    };
    if (miniOrJ4 || isG5()) {
      if (c != kSubPacket) {
        storeAck(awaited, a == 0 ? 1 : a);
        engine::debugLine<"state=%d, addr=%d">(a, awaited);
      } else {
        // The vehicle echoes the packet number in its first payload byte; a frame without
        // payload has nothing to echo and is ignored.
        const bool kartKit = h != nullptr && h->modelFlags().isKartKit;
        if (kartKit || isG5()) {
          storeAck(awaited, a == 0 ? 1 : 0);
          engine::debugLine<"state=%d, addr=%d">(a, awaited);
        } else if (payloadLen >= 1) {
          const int echoed = f[kPayloadOffset];
          storeAck(echoed, a == 0 ? 1 : 0);
          engine::debugLine<"state=%d, addr=%d">(a, echoed);
        }
      }
    }
  }
  if (c == kSubStart) engine::log("have receive cmd=10 state=%d", a);
}

[[gnu::always_inline]] inline unsigned char Bluetooth::fileMainReply(const uint8_t* f, int appType, LinkHooks* h) {
  const int L = f[2];
  const uint8_t c = f[4];
  const uint8_t a = f[5];
  const int payloadLen = L - 2;
  const uint8_t* payload = f + kPayloadOffset;
  if (payloadLen < 1) {
    engine::logDebug("DataLen=%d", payloadLen);
    return 1;
  }
  if (h != nullptr) h->setReadAnswered(a, true);

  // Registers 218..223 carry the vehicle identity, the key of writes to register 224.
  if (a == 212 && L > 27) {
    for (int i = 0; i < kVehicleIdSize; ++i) _vehicleId[i].store(f[18 + i], std::memory_order_relaxed);
  } else if (a == 211 && L == 32) {
    for (int i = 0; i < kVehicleIdSize; ++i) _vehicleId[i].store(f[20 + i], std::memory_order_relaxed);
  }

  if (c == kSubBlackBox) {
    if (payloadLen < kBlackBoxPayload) {
      engine::log("black-box reply too short: %d bytes", payloadLen);
      return 1;
    }
    // The record number comes from the vehicle: check it before it addresses the map.
    const int record = (a >> 2) + (payload[0] - 4) * 64;
    if (record < 0 || record >= linkmap::kBlackBoxRecords) {
      engine::log("black-box record %d out of range, dropped", record);
      return 1;
    }
    storeRegisters(linkmap::kBlackBoxArea + record * linkmap::kRegistersPerRecord, payload + 1,
                   linkmap::kRegistersPerRecord * 2);
    return 1;
  }

  storeRegisters(linkmap::kMainArea + a, payload, payloadLen);

  if (appType == 3) {
    if (a == kFirmwareWordAddr && L == kFirmwareWordL) {
      ++g_firmwareWordReplies;
      if (g_firmwareWordReplies % kFirmwareWordEvery == 0) setRefreshFlag(18);
    }
    if (a == 123) {
      setRefreshFlag(14);
      engine::debugLine<"SET4_ID2 == recvBuffer[5], _DataMap[SET4_ID2] = %d">(getMapData(a));  // every poll
    } else if (a >= 124 && a <= 126) {
      setRefreshFlag(14);
      engine::debugLine<"SET4_ID1 == recvBuffer[5], _DataMap[SET4_ID1] = %d">(getMapData(a));
    }
    for (const FlagRow& row : kFamily3Flags)
      if (row.address == a) setRefreshFlag(row.flag);
  } else {
    for (const FlagRow& row : kFamily12Flags)
      if (row.address == a) setRefreshFlag(row.flag);
  }
  return 1;
}

namespace {
// The rare paths of the parser, out of line so that the accepted frame's path stays short.
[[gnu::cold, gnu::noinline]] unsigned char rejectSync() {
  engine::log("recvBuffer[0] != 0x55 || recvBuffer[1] != 0xAA");
  return 0;
}

[[gnu::cold, gnu::noinline]] unsigned char rejectChecksum(uint16_t computed, uint16_t received) {
  engine::log("CheckSum != recvCheck");
  engine::log("CheckSum = %x", computed);
  engine::log("recvCheck = %x", received);
  return 0;
}

[[gnu::cold, gnu::noinline]] void traceFrame(const uint8_t* f) {
  for (int i = 0; i < f[2] + frame::kOverhead; ++i) engine::debugLine<"---recvBuffer%d  %x">(i, f[i]);
}

// The checksum of a complete frame f whose bytes from offset freshAt on were appended from
// freshBytes: the earlier part is summed in the window, the rest from the host's bytes.
inline uint16_t checksumWith(const uint8_t* f, const uint8_t* freshBytes, int freshAt, uint64_t mask8) {
  const int end = f[2] + 4;  // the checksummed span is f[2] .. f[L + 3]
  const int split = std::clamp(freshAt, 2, end);
  uint16_t sum = frame::byteSum16(f + 2, split - 2);
  if (split < end) sum = static_cast<uint16_t>(sum + frame::byteSum16(freshBytes + (split - freshAt), end - split, mask8));
  return static_cast<uint16_t>(~sum);
}

// Whether fileAcknowledgement can change anything: the acknowledging reply codes, or an upload
// sub-code (7 to 10). Every other frame of families 1 to 3 passes it without a store or a line.
inline bool mayAcknowledge(uint8_t t, uint8_t c) {
  return t == kReplyUpload || t == kReplyMainF3 || t == kReplyBatteryF3 || (c >= kSubAnnounce && c <= kSubStart);
}
}  // namespace

[[gnu::always_inline]] inline unsigned char Bluetooth::parseFrameAs(unsigned char* f, const RecvView& view,
                                                                     const FreshBytes* fresh) {
  engine::debugLine<"ParseFrame">();  // per frame
  if (f[0] != frame::kSync0 || f[1] != frame::kSync1) return rejectSync();
  const int L = f[2];
  const uint16_t computed = fresh != nullptr ? checksumWith(f, fresh->bytes, fresh->at, fresh->mask8) : frame::checksum(f);
  const uint16_t received = static_cast<uint16_t>(f[L + 4] | (f[L + 5] << 8));
  if (g_frameTrace.load(std::memory_order_relaxed)) traceFrame(f);
  if (computed != received) return rejectChecksum(computed, received);

  LinkHooks* h = view.hooks;
  const int appType = view.appType;
  const uint8_t t = f[3];
  const uint8_t a = f[5];
  const int payloadLen = L - 2;  // negative for L < 2: no payload at all
  const uint8_t* payload = f + kPayloadOffset;

  if (h != nullptr) h->SetHaveReciveMsg(true);

  if (appType == 0) {
    if (t == kReplyFamily0Main) {
      if (payloadLen >= 1) storeRegisters(linkmap::kMainArea + a, payload, payloadLen);
      for (const FlagRow& row : kFamily0Flags)
        if (row.address == a) setRefreshFlag(row.flag);
    } else if (t == kReplyFamily0Bytes) {
      if (payloadLen > 0) copyIntoByteArea(a, payload, payloadLen);
    } else {
      engine::log("recv unknow");
    }
    return 1;
  }

  if (mayAcknowledge(t, f[4])) fileAcknowledgement(f, view.ident, h);

  switch (t) {
    case kReplyMain:
    case kReplyMainF3:
      return fileMainReply(f, appType, h);
    case kReplyGoKart:
      if (h != nullptr) h->SetHaveReciveMsg(true);
      if (payloadLen > 0) copyRawBytes(linkmap::kGoKartArea + a, payload, payloadLen);
      setRefreshFlag(19);
      return 1;
    case kReplyBattery:
    case kReplyBatteryF3:
      if (payloadLen > 0) copyRawBytes(linkmap::kBatteryArea + a, payload, payloadLen);
      return 1;
    case kReplyBle:
    case kReplyBleF3:
      if (payloadLen > 0) copyRawBytes(linkmap::kBleArea + a, payload, payloadLen);
      return 1;
    default:
      engine::log("recv unknow");
      return 1;
  }
}

unsigned char Bluetooth::ParseFrame(unsigned char* f) { return parseFrameAs(f, currentRecvView(), nullptr); }

int Bluetooth::cutFrames(const RecvView& view, const FreshBytes* fresh) {
  int accepted = 0;
  // Frames are cut at a moving start and the rest is moved down once at the end: moving the
  // tail after every frame made a long delivery cost the square of its frame count.
  const int count = _recvCount;
  int start = 0;
  int frontNeed = 0;  // the length of a frame left incomplete at `start`, once its header is in
  while (start < count) {
    const uint8_t* w = _recvWindow + start;
    const int valid = count - start;
    if (w[0] != frame::kSync0 || (valid >= 2 && w[1] != frame::kSync1)) {
      ++start;
      continue;
    }
    // A lone 0x55, or the sync pair without its length yet: the next delivery decides.
    if (valid < 3) break;
    const int frameLen = w[2] + frame::kOverhead;
    if (valid < frameLen) {
      frontNeed = frameLen;
      break;
    }
    if (fresh != nullptr) {
      const FreshBytes relative{fresh->bytes, fresh->at - start, fresh->mask8};
      if (parseFrameAs(_recvWindow + start, view, &relative) != 0) ++accepted;
    } else if (parseFrameAs(_recvWindow + start, view, nullptr) != 0) {
      ++accepted;
    }
    // The claimed length is consumed whatever the parser said: a false sync inside other data
    // costs exactly that much and scanning goes on behind it.
    start += frameLen;
  }
  if (start > 0) {
    const int left = count - start;
    if (fresh != nullptr && start >= fresh->at) {
      windowbytes::copyBytes(_recvWindow, fresh->bytes + (start - fresh->at), left, fresh->mask8);
    } else {
      windowbytes::copyBytes(_recvWindow, _recvWindow + start, left, 0);
    }
    // Consumed bytes do not linger behind the count.
    windowbytes::zeroBytes(_recvWindow + left, start);
    _recvCount = left;
  }
  _recvFrontNeed = frontNeed;
  return accepted > 0 ? 1 : 0;
}
