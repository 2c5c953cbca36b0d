// The vehicle side of the firmware upload: announce, numbered packets, check value, start, with
// the acknowledgement style of each family and model, masked images, refused and ignored packets,
// a wrong check value and the module restart after a Bluetooth-module announce.
#include <numeric>

#include <gtest/gtest.h>

#include "link/UploadMask.h"
#include "sim/VirtualVehicle.h"
#include "tests/sim/SimTestUtil.h"

using namespace simtest;
using sim::VirtualVehicle;

namespace {

class UploadTest : public ClockTest {};

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes testBody(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

uint32_t notSumOf(const Bytes& b) { return ~std::accumulate(b.begin(), b.end(), 0u); }

enum class Mask { None, Family3, G5 };

// One vehicle model and target, and what the app's upload does for it, written out from the
// upload rules (not taken from the vehicle's code).
struct Case {
  const char* label;
  const char* name;
  void (*setup)(VirtualVehicle&);
  uint8_t target;  // device code of the upload frames
  bool header;     // the image starts with its 4-byte check value
  Mask mask;
  bool summed;     // a non-header image is checked with NOT(sum); else 0xFFFFFFFF
  uint8_t ackT;    // reply code of the answers
  bool echoPacket; // packet answers carry the packet number as their payload
};

void none(VirtualVehicle&) {}
void g5(VirtualVehicle& v) { v.setG5Firmware(true); }
void kit(VirtualVehicle& v) { v.setKartKit(true); }
void third(VirtualVehicle& v) { v.setScooterIII(true); }

const Case kCases[] = {
    {"family 3 main", "H2 City", none, 0x20, false, Mask::Family3, true, 0x23, false},
    {"family 3 third generation main", "H2 City", third, 0x20, true, Mask::None, false, 0x23, false},
    {"QNScooter main", "QNScooter-1", none, 0x20, false, Mask::Family3, true, 0x23, false},
    {"MiniVorda main", "MiniVorda-01", none, 0x0A, true, Mask::None, false, 0x0D, true},
    {"J4 main", "J4 Kid", none, 0x0A, true, Mask::None, false, 0x0D, true},
    {"G5 main", "Vorda-01", g5, 0x0A, false, Mask::G5, true, 0x0D, true},
    {"kart kit main", "Vorda-01", kit, 0x0A, false, Mask::None, false, 0x0E, false},
    {"J4 kart kit main", "J4 Kid", kit, 0x0A, false, Mask::None, false, 0x0D, true},
};

uint8_t maskByte(Mask m, int packet, int pos) {
  switch (m) {
    case Mask::Family3: return uploadMaskFamily3(pos);
    case Mask::G5: return uploadMaskG5(packet, pos);
    case Mask::None: break;
  }
  return 0;
}

// Plays the app's three steps and checks every answer.
void runUpload(const Case& c, VirtualVehicle& v, const Bytes& body) {
  Air air{v};
  const Bytes image = c.header ? [&] {
    Bytes img = le32(notSumOf(body));
    img.insert(img.end(), body.begin(), body.end());
    return img;
  }() : body;

  auto expectAnswer = [&](uint8_t cmd, int packet) {
    auto r = air.replies();
    ASSERT_EQ(r.size(), 1u) << "C=" << int(cmd) << " packet " << packet;
    const Bytes& f = r[0];
    EXPECT_EQ(f[3], c.ackT);
    EXPECT_EQ(f[4], cmd);
    EXPECT_EQ(f[5], 0) << "status";
    if (cmd == 8 && c.echoPacket) {
      ASSERT_EQ(f.size(), 9u);
      EXPECT_EQ(f[6], packet) << "echoed packet number";
    } else {
      EXPECT_EQ(f.size(), 8u) << "no payload";
    }
  };

  air.send(makeFrame(c.target, 7, 0, le32(static_cast<uint32_t>(body.size()))));
  expectAnswer(7, 0);

  const size_t start = c.header ? 4 : 0;
  int p = 0;
  for (size_t off = start; off < image.size(); off += 128, p = (p + 1) % 256) {
    const size_t n = std::min<size_t>(128, image.size() - off);
    Bytes payload(c.header ? n : 128, 0);
    for (size_t i = 0; i < n; ++i) payload[i] = static_cast<uint8_t>(image[off + i] ^ maskByte(c.mask, p, static_cast<int>(i)));
    air.send(makeFrame(c.target, 8, static_cast<uint8_t>(p), payload));
    expectAnswer(8, p);
  }

  const uint32_t check = c.header ? notSumOf(body) : c.summed ? notSumOf(body) : 0xFFFFFFFFu;
  air.send(makeFrame(c.target, 9, 0, c.header ? Bytes(image.begin(), image.begin() + 4) : le32(check)));
  expectAnswer(9, 0);
  air.send(makeFrame(c.target, 10, 0, {}));
  expectAnswer(10, 0);
}

TEST_F(UploadTest, CompleteUploadPerModelIsAcknowledgedAndUnmasked) {
  const Bytes body = testBody(300);  // two full packets and a short one
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    VirtualVehicle v(c.name);
    c.setup(v);
    runUpload(c, v, body);
    auto ups = v.uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].board, sim::Board::Main);
    EXPECT_EQ(ups[0].packetsAccepted, 3);
    EXPECT_TRUE(ups[0].checkOk);
    EXPECT_TRUE(ups[0].started);
    EXPECT_EQ(hexOf(ups[0].data), hexOf(body)) << "the vehicle holds the image as it was before masking";
  }
}

TEST_F(UploadTest, HeaderImageOfOnlyItsHeaderAndPacketNumbersThatWrap) {
  // MiniVorda: header image with an empty body; announce 0, no packet, check with the header.
  {
    VirtualVehicle v("MiniVorda-01");
    runUpload(kCases[3], v, {});
    ASSERT_EQ(v.uploads().size(), 1u);
    EXPECT_TRUE(v.uploads()[0].started);
  }
  // 257 packets: numbers run 0..255, 0; the second 0 is new data, not a repeat.
  {
    VirtualVehicle v("Vorda-01");
    v.setKartKit(true);
    const Bytes body = testBody(257 * 128);
    runUpload(kCases[6], v, body);
    ASSERT_EQ(v.uploads().size(), 1u);
    EXPECT_EQ(v.uploads()[0].packetsAccepted, 257);
    EXPECT_EQ(v.uploads()[0].data, body);
  }
}

TEST_F(UploadTest, RefusedIgnoredAndOutOfOrderPackets) {
  VirtualVehicle v("H2 City");
  Air air{v};
  const Bytes body = testBody(256);
  auto packet = [&](int p) {
    Bytes payload(128);
    for (int i = 0; i < 128; ++i) payload[i] = static_cast<uint8_t>(body[p * 128 + i] ^ uploadMaskFamily3(i));
    return makeFrame(0x20, 8, static_cast<uint8_t>(p), payload);
  };
  auto status = [&]() -> int {
    auto r = air.replies();
    if (r.empty()) return -1;
    EXPECT_EQ(r.size(), 1u);
    return r[0][5];
  };

  air.send(packet(0));
  EXPECT_EQ(status(), sim::kUploadNotAnnounced) << "packets before an announce";
  air.send(makeFrame(0x20, 7, 0, le32(256)));
  EXPECT_EQ(status(), 0);

  v.setPacketPolicy(sim::PacketPolicy::Refuse, 2, 9);
  air.send(packet(0));
  EXPECT_EQ(status(), 9);
  air.send(packet(0));
  EXPECT_EQ(status(), 9);
  air.send(packet(0));
  EXPECT_EQ(status(), 0) << "accepting again after two refusals";

  v.setPacketPolicy(sim::PacketPolicy::Ignore, 1);
  air.send(packet(1));
  EXPECT_EQ(status(), -1) << "an ignored packet gets no answer";
  air.send(packet(0));
  EXPECT_EQ(status(), 0) << "a repeat of the last accepted packet is answered again";
  air.send(makeFrame(0x20, 8, 5, Bytes(128, 0)));
  EXPECT_EQ(status(), sim::kUploadOutOfOrder);
  air.send(packet(1));
  EXPECT_EQ(status(), 0);

  // A wrong check value is refused, and then the start command too.
  air.send(makeFrame(0x20, 9, 0, le32(notSumOf(body) + 1)));
  EXPECT_EQ(status(), sim::kUploadBadCheck);
  air.send(makeFrame(0x20, 10, 0, {}));
  EXPECT_EQ(status(), sim::kUploadNotChecked);
  EXPECT_FALSE(v.uploads().back().started);
  // The right one is taken.
  air.send(makeFrame(0x20, 9, 0, le32(notSumOf(body))));
  EXPECT_EQ(status(), 0);
  air.send(makeFrame(0x20, 10, 0, {}));
  EXPECT_EQ(status(), 0);
  EXPECT_TRUE(v.uploads().back().started);
  EXPECT_EQ(v.uploads().back().data, body);
}

TEST_F(UploadTest, RefusalWithSubCodeAnswersCarriesTheErrorCode) {
  VirtualVehicle v("J4 Kid");
  Air air{v};
  air.send(makeFrame(0x0A, 7, 0, le32(128)));
  air.replies();
  v.setPacketPolicy(sim::PacketPolicy::Refuse, 1, 6);
  air.send(makeFrame(0x0A, 8, 0, Bytes(128, 1)));
  auto r = air.replies();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(hexOf(r[0]), hexOf(makeFrame(0x0D, 8, 6, {0})));
}

TEST_F(UploadTest, BluetoothModuleAnnounceRestartsTheModule) {
  for (auto [name, target] : {std::pair{"H2 City", 0x21}, std::pair{"MiniVorda-01", 0x0B}}) {
    SCOPED_TRACE(name);
    VirtualVehicle v(name);
    v.setModuleRestartMs(3000);
    Air air{v};
    const Bytes body = testBody(130);
    air.send(makeFrame(static_cast<uint8_t>(target), 7, 0, le32(130)));
    EXPECT_TRUE(air.replies().empty()) << "the module restarts instead of answering";
    EXPECT_FALSE(v.linkUp());
    EXPECT_EQ(v.nextEventMs(), clock.nowMs() + 3000);

    clock.advanceMs(2999);
    v.poll();
    EXPECT_FALSE(v.linkUp());
    clock.advanceMs(1);
    v.poll();
    EXPECT_TRUE(v.linkUp());
    EXPECT_TRUE(v.moduleInLoader());
    auto r = air.replies();
    ASSERT_EQ(r.size(), 1u) << "back in its loader it accepts the announced image";
    EXPECT_EQ(r[0][4], 7);
    EXPECT_EQ(r[0][5], 0);

    // A repeated announce in the loader is answered at once, without another restart.
    air.send(makeFrame(static_cast<uint8_t>(target), 7, 0, le32(130)));
    EXPECT_EQ(air.replies().size(), 1u);
    EXPECT_TRUE(v.linkUp());

    // Module images carry the header on both models.
    const Bytes image = [&] {
      Bytes img = le32(notSumOf(body));
      img.insert(img.end(), body.begin(), body.end());
      return img;
    }();
    air.send(makeFrame(static_cast<uint8_t>(target), 8, 0, Bytes(image.begin() + 4, image.begin() + 132)));
    air.send(makeFrame(static_cast<uint8_t>(target), 8, 1, Bytes(image.begin() + 132, image.end())));
    air.send(makeFrame(static_cast<uint8_t>(target), 9, 0, Bytes(image.begin(), image.begin() + 4)));
    air.send(makeFrame(static_cast<uint8_t>(target), 10, 0, {}));
    EXPECT_EQ(air.replies().size(), 4u);
    EXPECT_TRUE(v.uploads().back().started);
    EXPECT_EQ(v.uploads().back().board, sim::Board::Ble);
    EXPECT_EQ(v.uploads().back().data, body);
    EXPECT_FALSE(v.moduleInLoader()) << "the started module leaves its loader";
  }
}

}  // namespace
