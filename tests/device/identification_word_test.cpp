// The UI controller's identification as the link reads it: one published word, which must agree
// with appType() and modelFlags() through every change of name and of the kart-kit cell, and
// which the receive path uses for the mask and the family of every delivery.
#include "ui/UiFixture.h"

namespace {
class IdentificationWord : public uitest::UiFixture {};

TEST_F(IdentificationWord, FollowsEveryNameAndAgreesWithTheSingleCalls) {
  start();
  for (const char* name : {"K8 Kart", "MiniVorda:PW", "P7KWexal", "My Taloxa", "Y2Vorda", "J4-1", "E9", "H2Vorda",
                           "QNScooter", "defaultNoDevice", "K8"}) {
    SCOPED_TRACE(name);
    ui_->SetAppType(name);
    const DeviceClass d = classifyDeviceName(name);
    EXPECT_EQ(ui_->identification(), ident::pack(d));
    EXPECT_EQ(ui_->appType(), d.appType);
    EXPECT_EQ(ident::pack(ui_->appType(), ui_->modelFlags()), ident::pack(d));
    // The single cells the pages read say the same.
    EXPECT_EQ(ui_->_isY2Vorda.load(), d.flags.isY2Vorda);
    EXPECT_EQ(ui_->_twoKeyModes.load(), d.flags.twoKeyModes);
    EXPECT_EQ(ui_->_isQNScooter.load(), d.flags.isQNScooter);
  }
}

TEST_F(IdentificationWord, KartKitIsTheMainPagesCellAndANameClearsIt) {
  start();
  ui_->SetAppType("J4-7");
  ui_->_isKartKit = true;
  EXPECT_TRUE(ui_->modelFlags().isKartKit);
  EXPECT_EQ(ui_->identification() & ident::kKartKit, 0u) << "the link asks modelFlags() for it";
  EXPECT_EQ(ui_->identification(), ident::pack(classifyDeviceName("J4-7")));

  // A kart kit's packet answer is filed for the awaited packet, not the echoed number.
  link_->clearAckTable();
  link_->_packetNumber.store(6);
  uint8_t f[frame::kMaxFrame];
  const uint8_t echo = 0x30;
  const int n = frame::build(f, 0x0D, 8, 0, &echo, 1);
  frame::applyMask(f, static_cast<size_t>(n), linkmask::kMaskB);
  link_->ReadMsg(f, n);
  EXPECT_EQ(link_->_ackTable[6].load(), 1);
  EXPECT_EQ(link_->_ackTable[0x30].load(), 0);

  ui_->SetAppType("J4-7");
  EXPECT_FALSE(ui_->modelFlags().isKartKit) << "a new name starts without the kit";
}

TEST_F(IdentificationWord, TheLinkUnmasksAndParsesWithThePublishedFamily) {
  start();
  struct Case {
    const char* name;
    uint8_t reply;
  };
  const Case cases[] = {{"E9", 0x0D}, {"Y2Vorda", 0x0D}, {"J4-2", 0x0D}, {"Scooter", 0x0D}, {"H2Vorda", 0x23},
                        {"QNScooter", 0x23}, {"P7KWexal", 0x0D}};
  int value = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->SetAppType(c.name);
    const DeviceClass d = classifyDeviceName(c.name);
    const uint8_t payload[2] = {static_cast<uint8_t>(value), 0};
    uint8_t f[frame::kMaxFrame];
    const int n = frame::build(f, c.reply, 0x01, 40, payload, 2);
    frame::applyMask(f, static_cast<size_t>(n), linkmask::maskFor(d.appType, d.flags));
    link_->ReadMsg(f, n);
    EXPECT_EQ(link_->getMapData(40), value);
    ++value;
  }
}
}  // namespace
