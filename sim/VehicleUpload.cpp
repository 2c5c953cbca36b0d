// The virtual vehicle's side of the three-step firmware upload: announce, packets, check, start,
// and the module restart after the announce.
#include "sim/VirtualVehicle.h"

#include <algorithm>
#include <cstdlib>

#include "engine/Log.h"
#include "link/FrameCodec.h"
#include "link/LinkMask.h"
#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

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

}  // namespace sim
