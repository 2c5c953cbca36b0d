// The receive path's shortcuts checked against the plain forms they replace: the word-wise
// checksum against a byte loop, the mask table against the rule table, the packed identification
// against the flags it packs, the window's chunked moves against a byte-by-byte window, and the
// upload answers' lazily asked G5 and kart-kit tests against the rule asked eagerly.
#include <random>

#include "LinkTestDoubles.h"
#include "support/ModelFlagBits.h"

namespace linktest {
namespace {

uint16_t byteLoopSum(const uint8_t* p, int n, uint8_t mask = 0) {
  uint16_t s = 0;
  for (int i = 0; i < n; ++i) s = static_cast<uint16_t>(s + (p[i] ^ mask));
  return s;
}

TEST(ByteSum, EveryLengthAlignmentAndMaskMatchesTheByteLoop) {
  std::mt19937 rng(7);
  std::vector<uint8_t> random(400), ones(400, 0xFF), zeros(400, 0x00);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  // 0xFF unmasked, and 0x00 under mask 0xFF, fill every lane to its top.
  for (const std::vector<uint8_t>* data : {&random, &ones, &zeros}) {
    for (const uint8_t mask : {uint8_t{0x00}, uint8_t{0x5A}, uint8_t{0xFF}}) {
      const uint64_t m8 = 0x0101010101010101ull * mask;
      for (int offset = 0; offset < 16; ++offset) {
        for (int n = 0; n <= 320; ++n) {
          const uint8_t* p = data->data() + offset;
          const uint16_t expected = byteLoopSum(p, n, mask);
          ASSERT_EQ(frame::byteSum16(p, n, m8), expected) << "n " << n << " offset " << offset << " mask " << int{mask};
          ASSERT_EQ(frame::detail::byteSum16Words(p, n, m8), expected)
              << "n " << n << " offset " << offset << " mask " << int{mask};
        }
      }
    }
  }
}

TEST(ByteSum, ChecksumReadsNothingOutsideTheFrame) {
  // Each frame sits at the very end of its own allocation: a read past its checksum would be
  // outside the vector (AddressSanitizer builds catch it), and bytes before it must not count.
  for (int payload = 0; payload <= frame::kMaxPayload; ++payload) {
    const Bytes f = makeFrame(0x0D, 0x01, 20, Bytes(static_cast<size_t>(payload), static_cast<uint8_t>(payload)));
    Bytes exact(f.begin(), f.end());
    exact.shrink_to_fit();
    ASSERT_TRUE(frame::verify(exact.data())) << "payload " << payload;
    uint16_t sum = 0;
    for (size_t i = 2; i + 2 < exact.size(); ++i) sum = static_cast<uint16_t>(sum + exact[i]);
    ASSERT_EQ(frame::checksum(exact.data()), static_cast<uint16_t>(~sum)) << "payload " << payload;
  }
}

TEST(PackedIdentification, EveryFamilyAndFlagCombinationRoundTripsAndMasksAsTheRuleTable) {
  for (int type = 0; type < 16; ++type) {
    for (unsigned bits = 0; bits < 128; ++bits) {
      const ModelFlags f = testsupport::modelFlagsOf(static_cast<uint8_t>(bits));
      const uint32_t w = ident::pack(type, f);
      SCOPED_TRACE(testing::Message() << "type " << type << " flags " << bits);
      ASSERT_EQ(ident::appType(w), type);
      const ModelFlags back = ident::flags(w);
      ASSERT_EQ(ident::pack(type, back), w);
      ASSERT_EQ(linkmask::maskForIdentification(w), linkmask::maskFor(type, f));
    }
  }
  for (const char* name : {"K8", "MiniVorda", "P7KWexal", " Taloxa", "Y2Vorda", "J4", "E9", "H2Vorda", "QNScooter:PW", "x"}) {
    const DeviceClass d = classifyDeviceName(name);
    EXPECT_EQ(linkmask::maskForIdentification(ident::pack(d)), linkmask::maskFor(d.appType, d.flags)) << name;
  }
}

// The UI's way of being a hook: the identification is published as one word; appType() and
// modelFlags() answer from it and count how often they are asked.
class PublishingHooks : public RecordingHooks {
 public:
  explicit PublishingHooks(EventLog* events) : RecordingHooks(events) {}
  void publish(const std::string& name) {
    useDevice(name);
    publishIdentification(ident::pack(classifyDeviceName(name)));
  }
  int appType() const override {
    ++asked;
    return ident::appType(publishedIdentification());
  }
  ModelFlags modelFlags() const override {
    ++asked;
    ModelFlags f = ident::flags(publishedIdentification());
    f.isKartKit = flags.isKartKit;
    return f;
  }
  mutable int asked = 0;
};

class ReceiveFastPathTest : public LinkTest {};

TEST_F(ReceiveFastPathTest, APublishedIdentificationIsReadWithoutAskingAndFollowsEveryChange) {
  PublishingHooks ui(&events);
  Bluetooth::setHooks(&ui);
  ui.publish("J4-1");
  EXPECT_EQ(ui.identification(), ident::pack(classifyDeviceName("J4-1")));
  ui.asked = 0;
  auto send = [&](const Bytes& f, int mask) {
    const Bytes air = masked(f, mask);
    link->ReadMsg(air.data(), static_cast<int>(air.size()));
  };
  send(makeFrame(0x0D, 0x01, 34, regs({11})), linkmask::kMaskB);
  EXPECT_EQ(link->getMapData(34), 11);
  ui.publish("E9-2");  // between deliveries: the next one is read with the new mask
  send(makeFrame(0x0D, 0x01, 35, regs({12})), linkmask::kMaskA);
  EXPECT_EQ(link->getMapData(35), 12);
  ui.publish("H2Vorda");
  send(makeFrame(0x23, 0x61, 123, regs({13})), linkmask::kMaskD);
  EXPECT_EQ(link->getMapData(123), 13);
  EXPECT_TRUE(link->refreshFlag(14)) << "parsed as family 3";
  EXPECT_EQ(ui.asked, 0) << "register replies need neither call";

  // Only a packet answer of a model that takes upload answers asks for the kart-kit flag.
  ui.publish("J4-1");
  ui.flags.isKartKit = true;
  link->clearAckTable();
  link->_packetNumber.store(5);
  send(makeFrame(0x0D, 8, 0, {0x21}), linkmask::kMaskB);
  EXPECT_EQ(ui.asked, 1);
  EXPECT_EQ(link->_ackTable[5].load(), 1) << "a kart kit's answer counts for the awaited packet";
  EXPECT_EQ(link->_ackTable[0x21].load(), 0);
  Bluetooth::setHooks(&hooks);
}

// The window as the receive path describes it, one byte at a time: append (the last slot takes
// what the count cannot), drop a byte that does not start a sync pair, consume a complete frame's
// claimed length, and zero what was consumed.
struct ByteWindow {
  uint8_t w[Bluetooth::kWindowSize] = {};
  int count = 0;

  void dropFront(int n) {
    for (int i = 0; i + n < count; ++i) w[i] = w[i + n];
    for (int i = count - n; i < count; ++i) w[i] = 0;
    count -= n;
  }
  void cut() {
    while (count > 0) {
      if (w[0] != 0x55 || (count >= 2 && w[1] != 0xAA)) {
        dropFront(1);
        continue;
      }
      if (count < 3 || count < w[2] + 6) return;
      dropFront(w[2] + 6);
    }
  }
  // ReadMsg: pieces of at most what the window can still count, each cut before the next.
  void deliver(const uint8_t* bytes, int n, int mask) {
    while (n > 0) {
      const int piece = std::min({n, Bluetooth::kWindowSize, std::max(1, Bluetooth::kWindowSize - 1 - count)});
      for (int i = 0; i < piece; ++i) {
        w[count] = static_cast<uint8_t>(mask >= 0 ? bytes[i] ^ mask : bytes[i]);
        if (count < Bluetooth::kWindowSize - 1) ++count;
      }
      cut();
      bytes += piece;
      n -= piece;
    }
  }
};

TEST_F(ReceiveFastPathTest, WindowMatchesTheByteByByteWindowForAnySplitAndSizeOfFrames) {
  hooks.useDevice("Ninebot");
  std::mt19937 rng(11);
  // Valid frames of every length, noise, false sync pairs and lone sync bytes.
  Bytes stream;
  for (int i = 0; i < 600; ++i) {
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 6) {
      const int len = kind == 0 ? static_cast<int>(rng() % 254) : static_cast<int>(rng() % 60);
      Bytes payload(static_cast<size_t>(len));
      for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
      const Bytes f = makeFrame(0x0D, 0x01, static_cast<uint8_t>(rng() % 200), payload);
      stream.insert(stream.end(), f.begin(), f.end());
    } else if (kind < 8) {
      for (int k = static_cast<int>(rng() % 7); k >= 0; --k) stream.push_back(static_cast<uint8_t>(rng()));
    } else if (kind == 8) {
      stream.insert(stream.end(), {0x55, 0xAA, static_cast<uint8_t>(rng() % 40)});
    } else {
      stream.push_back(0x55);
    }
  }
  const Bytes air = masked(stream, mask());
  ByteWindow ref;
  size_t off = 0;
  int deliveries = 0;
  while (off < air.size()) {
    const int sizes[] = {1, 2, 3, 7, 15, 16, 17, 20, 31, 33, 64, 65, 200, 512, 1024};
    const int n = std::min<int>(sizes[rng() % std::size(sizes)], static_cast<int>(air.size() - off));
    link->ReadMsg(air.data() + off, n);
    ref.deliver(air.data() + off, n, mask());
    off += static_cast<size_t>(n);
    ++deliveries;
    ASSERT_EQ(link->recvCount(), ref.count) << "delivery " << deliveries;
    for (int i = 0; i < Bluetooth::kWindowSize; ++i)
      ASSERT_EQ(link->recvWindow()[i], ref.w[i]) << "delivery " << deliveries << " byte " << i;
  }
  // A long delivery behind a full window of false frame: the last slot and the pieces.
  Bytes fill = {0x55, 0xAA, 250};
  fill.resize(1030, 0x33);
  const Bytes fillAir = masked(fill, mask());
  link->pushRecvDataToSlideWindow(Bytes(fillAir).data(), static_cast<int>(fillAir.size()));
  for (int i = 0; i < static_cast<int>(fillAir.size()); ++i) {
    ref.w[ref.count] = fill[static_cast<size_t>(i)];
    if (ref.count < Bluetooth::kWindowSize - 1) ++ref.count;
  }
  link->combiningFrame();
  ref.cut();
  ASSERT_EQ(link->recvCount(), ref.count);
  for (int i = 0; i < Bluetooth::kWindowSize; ++i) ASSERT_EQ(link->recvWindow()[i], ref.w[i]) << "byte " << i;
}

TEST_F(ReceiveFastPathTest, RegistersDoNotDependOnHowTheStreamIsSplit) {
  hooks.useDevice("H2");
  std::mt19937 rng(5);
  Bytes stream;
  const uint8_t codes[] = {0x23, 0x25, 0x21, 0x06, 0x0E};
  for (int i = 0; i < 300; ++i) {
    Bytes payload(static_cast<size_t>(rng() % 40));
    for (uint8_t& b : payload) b = static_cast<uint8_t>(rng());
    const Bytes f = makeFrame(codes[rng() % std::size(codes)], static_cast<uint8_t>(rng() % 3 == 0 ? 5 : 0x61),
                              static_cast<uint8_t>(rng() % 250), payload);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  const Bytes air = masked(stream, mask());
  link->ReadMsg(air.data(), static_cast<int>(air.size()));
  const std::vector<int16_t> whole = snapshotMap();
  Bluetooth::destroyInstanceForTests();
  link = Bluetooth::getInstance();
  ASSERT_NE(link, nullptr);
  for (size_t off = 0; off < air.size(); off += 20) link->ReadMsg(air.data() + off, static_cast<int>(std::min<size_t>(20, air.size() - off)));
  EXPECT_EQ(snapshotMap(), whole);
}

TEST_F(ReceiveFastPathTest, ChecksumTakenFromTheDeliveredBytesJudgesAsTheFrameDoesAtEverySplit) {
  // Part of a frame's checksummed span sits in the window from an earlier delivery, the rest is
  // summed from the delivery itself (still masked): every split point, with the frame behind a
  // little noise or alone, and every checksummed byte behind the length corrupted in turn.
  hooks.useDevice("Ninebot");
  ASSERT_GE(mask(), 0) << "a masked family, so the sum from the delivered bytes unmasks";
  const Bytes good = makeFrame(0x0D, 0x01, 40, regs({0x1234, 0x7FFF, 0x0080, 0x00FF, 0x55AA, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A}));
  auto run = [&](const Bytes& f, size_t split, const Bytes& before) {
    link->setMapData(40, 0);
    clearLog();
    const Bytes air = masked(concat({before, f}), mask());
    const size_t cut = before.size() + split;
    link->ReadMsg(air.data(), static_cast<int>(cut));
    if (cut < air.size()) link->ReadMsg(air.data() + cut, static_cast<int>(air.size() - cut));
    EXPECT_EQ(link->recvCount(), 0);
    return countLog("CheckSum != recvCheck") == 0 && link->getMapData(40) == 0x1234;
  };
  for (const Bytes& before : {Bytes{}, Bytes{0x13, 0x00, 0x55}}) {
    for (size_t split = 0; split <= good.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "split " << split << " behind " << before.size() << " bytes");
      EXPECT_TRUE(run(good, split, before));
      for (size_t bad = 3; bad + 2 < good.size(); ++bad) {  // the length byte (2) would move the end
        Bytes f = good;
        f[bad] ^= 0x40;
        ASSERT_FALSE(run(f, split, before)) << "byte " << bad << " corrupted";
      }
    }
  }
}

// The acknowledgement rule for replies other than 0x0E/0x23/0x25, asked eagerly, as written.
int eagerAckEntry(const ModelFlags& f, bool g5, uint8_t c, uint8_t a, const Bytes& payload, int awaited, int* state) {
  if (!(f.isMiniVorda || f.isJ4 || g5)) return -1;
  if (c == 7 || c == 9 || c == 10) {
    *state = a == 0 ? 1 : a;
    return awaited;
  }
  if (c != 8) return -1;
  *state = a == 0 ? 1 : 0;
  if (f.isKartKit || g5) return awaited;
  return payload.empty() ? -1 : payload[0];
}

TEST_F(ReceiveFastPathTest, UploadAnswersAskG5AndKartKitOnlyWhenNeededYetFileAsTheEagerRule) {
  const int awaited = 3;
  for (const char* device : {"Ninebot", "J4", "MiniVorda", "E9"}) {
    for (int g5 = 0; g5 < 2; ++g5) {
      for (int kart = 0; kart < 2; ++kart) {
        for (uint8_t c = 0; c <= 12; ++c) {
          for (uint8_t a : {uint8_t{0}, uint8_t{4}}) {
            for (const Bytes& payload : {Bytes{}, Bytes{0x40}}) {
              SCOPED_TRACE(testing::Message() << device << " g5 " << g5 << " kart " << kart << " C " << int(c)
                                              << " A " << int(a) << " payload " << payload.size());
              hooks.useDevice(device);
              hooks.g5.store(g5 == 1);
              hooks.flags.isKartKit = kart == 1;
              link->clearAckTable();
              link->_packetNumber.store(awaited);
              ASSERT_EQ(parse(makeFrame(0x0D, c, a, payload)), 1);
              int state = 0;
              const int entry = eagerAckEntry(hooks.flags, g5 == 1, c, a, payload, awaited, &state);
              for (int i = 0; i < Bluetooth::kAckTableSize; ++i)
                ASSERT_EQ(link->_ackTable[i].load(), i == entry ? state : 0) << "entry " << i;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace linktest
