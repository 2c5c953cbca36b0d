// The link sender: one thread per link that writes the queued frames to the host in order.
//
// The radio takes 20 bytes per write and needs 50 ms after every piece of a longer frame (the
// last piece included). Pacing that on the caller froze the frame loop for about 350 ms per
// upload packet; here the pauses are the sender's alone. Whole frames are queued, so the pieces
// of two frames never interleave, and a frame of at most 20 bytes is one SendMessage call with
// no pause. The host's SendMessage is called from this thread only, except under simulated time,
// where the driving thread writes a short frame itself while the sender has nothing (sendInline).
#include <algorithm>
#include <cstring>

#include "engine/Log.h"
#include "link/Bluetooth.h"
#include "link/HostBridge.h"

namespace {
constexpr size_t kQueueReserve = 16;  // frames; a frame's pollers send a few at a time
}  // namespace

void Bluetooth::startSender() {
  _sendQueue.reserve(kQueueReserve);
  _sendBatch.reserve(kQueueReserve);
  // Under simulated time the sender is a lockstep participant of the clock that drives the test.
  _sendManualClock = dynamic_cast<engine::ManualClock*>(&engine::clock());
  if (_sendManualClock != nullptr) _sendManualClock->reserveParticipant();
  _sender = std::thread([this, manual = _sendManualClock] {
    if (manual != nullptr) {
      engine::ManualClock::Participant part(*manual, true);
      senderLoop();
    } else {
      senderLoop();
    }
  });
}

void Bluetooth::stopSender() {
  if (!_sender.joinable()) return;
  _sendStop.store(true, std::memory_order_release);
  engine::clock().notifyAll();
  _sender.join();
  // Nothing writes any more: what is still queued, or was taken but not written, is dropped now
  // (each upload packet among it reported, so nobody waits for it) and no frame outlives the
  // sender.
  std::lock_guard<std::mutex> lock(_sendMutex);
  const size_t dropped = _sendQueue.size() + _sendBatch.size();
  for (const QueuedFrame& f : _sendBatch) reportOnAir(f.packetSeq);
  for (const QueuedFrame& f : _sendQueue) reportOnAir(f.packetSeq);
  std::vector<QueuedFrame>().swap(_sendBatch);
  std::vector<QueuedFrame>().swap(_sendQueue);
  _sendQueued.store(0, std::memory_order_release);
  if (dropped > 0) engine::log("link sender: %zu queued frames dropped at teardown", dropped);
}

void Bluetooth::sendFrameBytes(const uint8_t* f, int n, uint64_t packetSeq) {
  if (n <= 0 || n > frame::kMaxFrame) return;
  if (hostBridge() == nullptr) {
    engine::log("_jobj == null");
    reportOnAir(packetSeq);
    return;
  }
  if (sendInline(f, n, packetSeq)) return;
  {
    std::lock_guard<std::mutex> lock(_sendMutex);
    if (_sendStop.load(std::memory_order_acquire)) {
      // The sender is gone: nobody would ever write this frame.
      engine::log("link sender stopped: a frame of %d bytes is dropped", n);
      reportOnAir(packetSeq);
      return;
    }
    QueuedFrame& q = _sendQueue.emplace_back();
    q.n = n;
    q.packetSeq = packetSeq;
    std::memcpy(q.bytes, f, static_cast<size_t>(n));
    _sendQueued.store(static_cast<int>(_sendQueue.size()), std::memory_order_release);
  }
  engine::clock().notifyAll();
  // In simulated time no time passes between the call and the first piece: let the sender write
  // what it can now, as it would within microseconds on the real clock.
  if (_sendManualClock != nullptr && _sendManualClock->onDriverThread()) _sendManualClock->settle();
}

bool Bluetooth::sendInline(const uint8_t* f, int n, uint64_t packetSeq) {
  if (_sendManualClock == nullptr || n > frame::kPieceSize || !_sendManualClock->onDriverThread()) return false;
  {
    std::lock_guard<std::mutex> lock(_sendMutex);
    if (!_sendQueue.empty() || _sendWriting) return false;
    _sendInline.store(true, std::memory_order_release);
  }
  QueuedFrame q;
  q.n = n;
  q.packetSeq = packetSeq;
  std::memcpy(q.bytes, f, static_cast<size_t>(n));
  writeFrame(q);  // one piece, no pause
  _sendInline.store(false, std::memory_order_release);
  // Frames that other threads queued meanwhile go out now, as they would have after this one.
  engine::clock().notifyAll();
  _sendManualClock->settle();
  return true;
}

void Bluetooth::sendPark(const uint8_t* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  sendFrameBytes(bytes, n);
}

// The frames in writing are the link's (_sendBatch), not this thread's: when the sender stops
// half-way through a batch, stopSender finds what is left and accounts for it.
void Bluetooth::senderLoop() {
  auto stopping = [this] { return _sendStop.load(std::memory_order_acquire); };
  for (;;) {
    engine::clock().waitFor(-1, [this] {
      return _sendStop.load(std::memory_order_acquire) ||
             (_sendQueued.load(std::memory_order_acquire) > 0 && !_sendInline.load(std::memory_order_acquire));
    });
    if (stopping()) return;
    {
      std::lock_guard<std::mutex> lock(_sendMutex);
      if (_sendInline.load(std::memory_order_acquire)) continue;  // the driving thread is writing
      _sendBatch.swap(_sendQueue);
      _sendQueued.store(0, std::memory_order_relaxed);
      _sendWriting = !_sendBatch.empty();
    }
    // Only this thread touches the batch until the lock below (stopSender reads it after the join).
    size_t written = 0;
    while (written < _sendBatch.size() && !stopping()) writeFrame(_sendBatch[written++]);
    std::lock_guard<std::mutex> lock(_sendMutex);
    // A frame cut by the stop counts as not written.
    if (stopping() && written > 0) --written;
    _sendBatch.erase(_sendBatch.begin(), _sendBatch.begin() + static_cast<std::ptrdiff_t>(written));
    _sendWriting = false;
    if (stopping()) return;
  }
}

// Tells the upload worker that its packet is out (or dropped): its acknowledgement wait starts.
void Bluetooth::reportOnAir(uint64_t packetSeq) {
  if (packetSeq == 0) return;
  uint64_t seen = _packetOnAirSeq.load(std::memory_order_relaxed);
  while (seen < packetSeq &&
         !_packetOnAirSeq.compare_exchange_weak(seen, packetSeq, std::memory_order_release, std::memory_order_relaxed)) {
  }
  engine::clock().notifyAll();
}

void Bluetooth::writeFrame(const QueuedFrame& f) {
  HostBridge* b = hostBridge();
  if (b == nullptr) {
    engine::log("_jobj == null");
    reportOnAir(f.packetSeq);
    return;
  }
  if (f.n <= frame::kPieceSize) {
    b->SendMessage(f.bytes, f.n);
    reportOnAir(f.packetSeq);
    return;
  }
  for (int off = 0; off < f.n; off += frame::kPieceSize) {
    const int piece = std::min(frame::kPieceSize, f.n - off);
    b->SendMessage(f.bytes + off, piece);
    if (off + piece == f.n) reportOnAir(f.packetSeq);
    if (engine::clock().waitFor(kPiecePauseMs, [this] { return _sendStop.load(std::memory_order_acquire); })) return;
  }
}
