// Firmware upload: the worker that sends "update.bin" to the vehicle in three steps (announce,
// numbered packets, check value and start), the frame-loop packet sender, and the reset.
//
// One owner of the status: a request is accepted only while no upload runs, and then owns the
// status until the worker has published its final one; FinishUpdate meanwhile only marks the
// reset, which the worker does when it ends. The image is read once and checked against the
// digest the update client took when it saved it, before anything is announced.
//
// Threads and hand-offs:
//  - The worker prepares a packet (payload, length, number, sequence) and queues it on the link
//    sender itself: a hop through the frame loop's sender cost up to a frame per packet. The
//    frame-loop sender (UpdataWrite) still runs during step 2 and takes a packet published with
//    a release store of _packetPending (acquire, copy, clear with release, queue the copy); the
//    worker writes a payload only after it has seen that flag cleared.
//  - Every frame of the upload goes through the link sender's queue (link/LinkSender.cpp), the
//    packets and the announce, check and start frames alike, so
//    their 20-byte pieces never interleave with the pieces of the pages' own frames on the air,
//    and neither thread sleeps through a packet's pauses.
//  - A packet's 1 s acknowledgement wait starts when the sender reports the packet's last piece
//    written, not when the packet is published: its seven pieces alone take 300 ms, and it may
//    wait behind other frames in the queue, which must not eat into the vehicle's second.
//  - The worker waits on the clock. The parser notifies the clock when it files an
//    acknowledgement, so an accepted packet goes on at once; the time-outs are upper bounds.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/MainQueue.h"
#include "link/Bluetooth.h"
#include "link/UploadMask.h"

namespace {
constexpr int kTypeModule = 3;  // the Bluetooth module; every other type is the main controller (4)

constexpr uint8_t kCmdAnnounce = 7;
constexpr uint8_t kCmdPacket = 8;
constexpr uint8_t kCmdCheck = 9;
constexpr uint8_t kCmdStart = 10;

constexpr float kSenderInterval = 0.01f;
const char* const kSenderKey = "UpdataWrite";
const char* const kImageName = "update.bin";
// Upper bound on publishing a packet until its last piece is out (the frame thread takes it
// within a frame, its pieces take 300 ms, frames queued before it a few hundred more). Only a
// stalled frame loop reaches it; the packet then counts as a time-out.
constexpr int kPacketOnAirLimitMs = 5000;

std::atomic<uint64_t> g_nextEpoch{1};

enum class Mask { None, Family3, G5 };

// Everything the upload decides from the vehicle, taken once when it starts.
struct Plan {
  bool module = false;
  bool scooterIII = false;
  bool header = false;  // the first four bytes are the check value, not data
  bool summed = false;  // packets count into the check sum
  Mask mask = Mask::None;
  uint8_t target = 0;
};

Plan makePlan(const Bluetooth& link, int updateType) {
  LinkHooks* h = Bluetooth::hooks();
  const int appType = h ? h->appType() : 1;
  const ModelFlags f = h ? h->modelFlags() : ModelFlags{};
  const bool g5 = h != nullptr && h->IsHaveUpdateG5();
  Plan p;
  p.module = updateType == kTypeModule;
  // Third generation: a family-3 scooter whose firmware word has its top bit set.
  p.scooterIII = appType == 3 && static_cast<int16_t>(link.getMapData(26)) < 0;
  const bool family3 = appType == 3;
  if (g5) {
    p.header = p.module;
  } else {
    p.header = (family3 && p.module) || p.scooterIII || ((f.isMiniVorda || f.isJ4) && !f.isKartKit);
  }
  if (!p.module) {
    if (family3 && !p.scooterIII) p.mask = Mask::Family3;
    else if (g5) p.mask = Mask::G5;
  }
  p.summed = family3 || g5;
  if (family3) {
    p.target = p.module ? 0x21 : 0x20;
  } else if (f.isKartKit && !p.module) {
    p.target = 0x0A;
  } else if (f.isMiniVorda || f.isJ4 || g5) {
    p.target = p.module ? 0x0B : 0x0A;
  } else {
    // No board of this vehicle is known to take an image; the main controller's and module's
    // usual codes are the best guess, and the vehicle's silence ends the upload in step 1.
    p.target = p.module ? 0x0B : 0x0A;
    engine::log("update: no upload target known for this vehicle, trying 0x%02x", p.target);
  }
  return p;
}

uint8_t maskByte(Mask m, int packet, int position) {
  switch (m) {
    case Mask::Family3: return uploadMaskFamily3(position);
    case Mask::G5: return uploadMaskG5(packet, position);
    case Mask::None: break;
  }
  return 0;
}

void le32(uint8_t out[4], uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The whole file, or nothing (missing, unreadable, or larger than the limit plus one byte: the
// caller refuses that size anyway).
std::vector<uint8_t> readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::vector<uint8_t> out;
  char buf[4096];
  while (in && out.size() <= static_cast<size_t>(Bluetooth::kMaxImageBytes)) {
    in.read(buf, sizeof buf);
    out.insert(out.end(), buf, buf + in.gcount());
  }
  return out;
}
}  // namespace

Bluetooth::~Bluetooth() {
  // The worker first: it queues frames for the sender.
  if (_updateWorker.joinable()) {
    _uploadStop.store(true, std::memory_order_release);
    engine::clock().notifyAll();
    _updateWorker.join();
  }
  stopSender();
}

// ---- frame thread --------------------------------------------------------------------------

void Bluetooth::OnTouchUpdate() { requestUpload(UploadRequest{}); }

bool Bluetooth::requestUpload(const UploadRequest& request) {
  {
    std::lock_guard<std::mutex> lock(_uploadMutex);
    if (_uploadBusy) {
      engine::log("update: an upload is still running; the new request is refused");
      return false;
    }
    _uploadBusy = true;
    _finishWhenIdle = false;
    _uploadRequest = request;
    // From here on the status is this upload's: a final status left by an earlier one must not
    // be read as this one's result.
    _updateProgress.store(0, std::memory_order_relaxed);
    _updateStatus.store(3, std::memory_order_release);
  }
  LinkHooks* h = hooks();
  const int appType = h ? h->appType() : 1;
  // A vehicle must not ride off during an upload: lock it first.
  if (appType != 3 && (getMapData(29) & 0x2) == 0) SendWriteCmd2(112, 1);
  _updateRequested.store(true, std::memory_order_release);
  engine::clock().notifyAll();
  if (!_updateWorkerStarted.exchange(true, std::memory_order_acq_rel)) {
    _uploadEpoch = g_nextEpoch.fetch_add(1);
    // Under simulated time the worker runs in lockstep with the frames that drive the clock.
    auto* manual = dynamic_cast<engine::ManualClock*>(&engine::clock());
    if (manual != nullptr) manual->reserveParticipant();
    _updateWorker = std::thread([this, manual] {
      if (manual != nullptr) {
        engine::ManualClock::Participant part(*manual, true);
        updateThread();
      } else {
        updateThread();
      }
    });
  }
  return true;
}

bool Bluetooth::uploadBusy() const {
  std::lock_guard<std::mutex> lock(_uploadMutex);
  return _uploadBusy;
}

bool Bluetooth::publishClientStatus(int status) {
  std::lock_guard<std::mutex> lock(_uploadMutex);
  if (_uploadBusy) {
    engine::log("update: status %d not shown, an upload owns the status", status);
    return false;
  }
  _updateStatus.store(status, std::memory_order_release);
  return true;
}

void Bluetooth::UpdataWrite(float) {
  if (!_packetPending.load(std::memory_order_acquire)) return;
  uint8_t payload[kPacketPayloadSize];
  const int n = _packetLength.load(std::memory_order_relaxed);
  const uint8_t number = _packetNumber.load(std::memory_order_relaxed);
  const uint64_t seq = _packetSeq.load(std::memory_order_relaxed);
  std::copy(_packetPayload, _packetPayload + kPacketPayloadSize, payload);
  // Cleared after the copy: from here on the worker may prepare the next packet.
  _packetPending.store(false, std::memory_order_release);
  engine::clock().notifyAll();
  // Queued, not written: the link sender paces the pieces, the frame loop goes on.
  buildAndQueue(_updateTarget.load(std::memory_order_relaxed), static_cast<uint8_t>(n), kCmdPacket, number, payload, seq);
}

void Bluetooth::FinishUpdate() {
  std::lock_guard<std::mutex> lock(_uploadMutex);
  if (_uploadBusy) {
    // The worker still reads the table and writes the status: reset once it has ended.
    engine::log("update: the upload is still running; it is reset when it ends");
    _finishWhenIdle = true;
    return;
  }
  resetUploadState();
}

// With _uploadMutex held.
void Bluetooth::resetUploadState() {
  _updateProgress.store(0, std::memory_order_relaxed);
  _updateRequested.store(false, std::memory_order_release);
  clearAckTable();
  _updateStatus.store(0, std::memory_order_release);
}

// Worker thread: straight onto the sender's queue, behind whatever the pages sent before.
void Bluetooth::sendUploadFrame(unsigned char command, const unsigned char* payload, int n) {
  SendFramePack(_updateTarget.load(std::memory_order_relaxed), static_cast<uint8_t>(n), command, 0, payload);
}

void Bluetooth::postSender(bool run) {
  const uint64_t epoch = _uploadEpoch;
  engine::MainQueue::post([epoch, run] {
    Bluetooth* link = existingInstance();
    if (link == nullptr || link->_uploadEpoch != epoch) return;
    link->unschedule(kSenderKey);
    if (run) link->schedule([link](float dt) { link->UpdataWrite(dt); }, kSenderInterval, kSenderKey);
  });
}

// ---- worker --------------------------------------------------------------------------------

bool Bluetooth::uploadSleep(int ms) {
  return !engine::clock().waitFor(ms, [this] { return _uploadStop.load(std::memory_order_acquire); });
}

void Bluetooth::updateThread() {
  for (;;) {
    engine::clock().waitFor(-1, [this] {
      return _uploadStop.load(std::memory_order_acquire) || _updateRequested.load(std::memory_order_acquire);
    });
    if (_uploadStop.load(std::memory_order_acquire)) return;
    {
      std::lock_guard<std::mutex> lock(_uploadMutex);
      _activeUpload = _uploadRequest;
    }
    clearAckTable();
    _updateProgress.store(0, std::memory_order_relaxed);
    UpdateApp();
    std::lock_guard<std::mutex> lock(_uploadMutex);
    _updateRequested.store(false, std::memory_order_release);
    _uploadBusy = false;
    if (_finishWhenIdle) {
      _finishWhenIdle = false;
      resetUploadState();
    }
  }
}

int Bluetooth::waitAck2(int number, int totalMs, int stepMs) {
  (void)stepMs;  // the parser wakes us; no polling step is needed
  const int i = number & 0xFF;
  _ackWaiters.fetch_add(1, std::memory_order_seq_cst);  // before the first look (see storeAck)
  const bool ok = engine::clock().waitFor(totalMs, [this, i] {
    return _uploadStop.load(std::memory_order_acquire) || _ackTable[i].load(std::memory_order_seq_cst) == 1;
  });
  _ackWaiters.fetch_sub(1, std::memory_order_seq_cst);
  if (!ok || _ackTable[i].load(std::memory_order_acquire) != 1) return 0;
  // Numbers wrap: an old acceptance of packet 0 must not count for the next packet 0.
  if (i == 255) clearAckTable();
  return 1;
}

void Bluetooth::UpdateApp() {
  _updateProgress.store(0, std::memory_order_relaxed);
  const Plan plan = makePlan(*this, _updateType.load(std::memory_order_acquire));
  _updateTarget.store(plan.target, std::memory_order_relaxed);
  auto stop = [this] { return _uploadStop.load(std::memory_order_acquire); };

  const std::string dir = engine::FileUtils::getInstance()->getWritablePath();
  if (dir.empty()) {
    _updateStatus.store(1, std::memory_order_release);
    return;
  }
  const std::vector<uint8_t> image = readImage(dir + kImageName);
  const int size = static_cast<int>(image.size());
  if (size == 0 || size > kMaxImageBytes || (plan.header && size < 4)) {
    engine::log("update: image of %d bytes refused", size);
    _updateStatus.store(2, std::memory_order_release);
    return;
  }
  // The file is read once: what is checked here is what the packets carry.
  if (_activeUpload.hasDigest) {
    Sha256 digest{};
    if (!sha256(image.data(), image.size(), &digest) || digest != _activeUpload.digest) {
      engine::log("update: update.bin (%d bytes) is not the image that was verified; nothing sent", size);
      _updateStatus.store(2, std::memory_order_release);
      return;
    }
  }

  // Step 1: announce the size and wait for the vehicle to accept.
  _updateStatus.store(3, std::memory_order_release);
  engine::log("begin update, first step !");
  if (!uploadSleep(plan.scooterIII ? 200 : 500)) return;
  _packetNumber.store(0, std::memory_order_release);
  uint8_t announce[4];
  le32(announce, static_cast<uint32_t>(plan.header ? size - 4 : size));
  sendUploadFrame(kCmdAnnounce, announce, 4);

  if (plan.module) {
    // The module restarts into its loader and the link drops until it is back.
    const int interval = plan.scooterIII ? 8000 : 5000;
    int downMs = 0;
    for (;;) {
      if (!uploadSleep(interval)) return;
      if (IsConnect()) break;
      downMs += interval;
      if (downMs >= kModuleDownLimitMs) {
        engine::log("update: the Bluetooth module did not come back");
        _updateStatus.store(4, std::memory_order_release);
        return;
      }
    }
  }

  _packetNumber.store(0, std::memory_order_release);
  if (plan.scooterIII && !plan.module) {
    // This controller may stay silent: after three tries the upload goes on regardless.
    for (int k = 0; k < 3; ++k) {
      if (waitAck2(0, 1500, 5)) break;
      if (stop()) return;
      if (k < 2) sendUploadFrame(kCmdAnnounce, announce, 4);
    }
  } else {
    bool accepted = false;
    for (int k = 0; k < 4 && !accepted; ++k) {
      accepted = waitAck2(0, 5000, 5) != 0;
      if (stop()) return;
      if (!accepted && k < 3) sendUploadFrame(kCmdAnnounce, announce, 4);
    }
    if (!accepted) {
      _updateStatus.store(4, std::memory_order_release);
      return;
    }
  }

  _updateStatus.store(5, std::memory_order_release);
  postSender(true);
  uint8_t header[4];
  std::copy(image.begin(), image.begin() + std::min(size, 4), header);
  engine::log("begin second step !");
  clearAckTable();

  // Step 2: numbered packets, each acknowledged.
  int offset = plan.header ? 4 : 0;
  int p = 0;
  int timeouts = 0;
  uint32_t sum = 0;
  bool repeat = false;
  uint64_t seq = 0;  // of the packet on offer
  while (offset < size) {
    const int n = std::min(kPacketPayloadSize, size - offset);
    // The sender must have taken the previous packet before its payload is overwritten. A packet
    // still waiting is the very one being repeated: leave it as it is.
    engine::clock().waitFor(1000, [this, &stop] { return stop() || !_packetPending.load(std::memory_order_acquire); });
    if (stop()) return;
    if (!(repeat && _packetPending.load(std::memory_order_acquire))) {
      std::fill(_packetPayload, _packetPayload + kPacketPayloadSize, 0);
      for (int i = 0; i < n; ++i)
        _packetPayload[i] = static_cast<uint8_t>(image[offset + i] ^ maskByte(plan.mask, p, i));
      const uint8_t length = static_cast<uint8_t>(plan.header ? n : kPacketPayloadSize);
      _packetLength.store(length, std::memory_order_relaxed);
      _packetNumber.store(static_cast<uint8_t>(p), std::memory_order_release);
      seq = _packetSeq.load(std::memory_order_relaxed) + 1;
      _packetSeq.store(seq, std::memory_order_relaxed);
      // Straight onto the link sender's queue, as the announce and check frames go: waiting for
      // the frame loop's sender to take it cost up to a frame (16.7 ms) per packet, 4 % of the
      // upload. The frame-loop sender stays registered and sends whatever is still published.
      buildAndQueue(_updateTarget.load(std::memory_order_relaxed), length, kCmdPacket, static_cast<uint8_t>(p),
                    _packetPayload, seq);
    }
    engine::logDebug("have send packNum=%d  fileSize = %d   readSize = %d  i = %d", p, size, n, offset);
    const bool onAir = engine::clock().waitFor(kPacketOnAirLimitMs, [this, &stop, seq] {
      return stop() || _packetOnAirSeq.load(std::memory_order_acquire) >= seq;
    });
    if (stop()) return;
    if (!onAir || !waitAck2(p, 1000, 5)) {
      if (stop()) return;
      if (++timeouts > 15) {
        _updateStatus.store(6, std::memory_order_release);
        postSender(false);
        return;
      }
      engine::log("============cao shi !");
      repeat = true;
      continue;
    }
    repeat = false;
    if (!uploadSleep(50)) return;
    _updateProgress.store(std::min(100, static_cast<int>(static_cast<int64_t>(offset) * 100 / size)),
                          std::memory_order_relaxed);
    if (plan.summed)
      for (int i = 0; i < n; ++i) sum += image[offset + i];
    p = (p + 1) % 256;
    offset += kPacketPayloadSize;
    timeouts = 0;
  }

  // Step 3: the check value, then the start command.
  _updateStatus.store(7, std::memory_order_release);
  postSender(false);
  engine::log("finish second step !");
  engine::log("begin third step !");
  uint8_t check[4];
  if (plan.header) std::copy(header, header + 4, check);
  else le32(check, ~sum);  // no sum for the go-kart kit: all ones
  if (!uploadSleep(500)) return;
  _packetNumber.store(0, std::memory_order_release);
  clearAckTable();
  sendUploadFrame(kCmdCheck, check, 4);
  bool accepted = false;
  for (int k = 0; k < 11 && !accepted; ++k) {
    accepted = waitAck2(0, 1000, 5) != 0;
    if (stop()) return;
    if (!accepted && k < 10) sendUploadFrame(kCmdCheck, check, 4);
  }
  if (!accepted) {
    _updateStatus.store(8, std::memory_order_release);
    return;
  }
  _updateProgress.store(100, std::memory_order_relaxed);
  if (!uploadSleep(500)) return;
  sendUploadFrame(kCmdStart, nullptr, 0);
  _updateStatus.store(9, std::memory_order_release);
}
