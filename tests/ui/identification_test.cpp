// Device identification: the name table, the model flags, the page view of the family, the
// third-generation test with its once-per-scan renaming, and the G5 test.
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "ui/UiFixture.h"

namespace {
// Names and register values are set by hand here, without any vehicle in range. SetAppType() picks
// the family and its flags from the name alone, while IsScooterIII() and IsHaveUpdateG5() also
// look at register values, so those tests need both steps before they ask.
class Identification : public uitest::UiFixture {};

// One row of the name table: the input name, the expected family number and the expected model
// flags. The rows are filled by position, so a new field must be added to every row in the same
// place.
struct NameCase {
  const char* name;
  int appType;
  bool miniVorda, unmasked, y2, j4, qn, twoKeys;
};

TEST_F(Identification, NameTableFirstMatchWins) {
  start();
  // Several rows fix the order of the checks: "E9K8" gives family 0, so K8 wins over E9, and
  // "MiniVorda J4" does not set the J4 flag. Position counts too: "My Taloxa", with the word at
  // index 3, sets the unmasked flag, but the word at index 0 or 1 does not. A name that matches
  // nothing falls back to family 1.
  const NameCase cases[] = {
      {"defaultNoDevice", 1, false, false, false, false, false, false},
      {"Unknown Scooter", 1, false, false, false, false, false, false},
      {"Kart K8 MiniVorda", 0, false, false, false, false, false, false},
      {"E9K8", 0, false, false, false, false, false, false},
      {"MiniVorda J4", 1, true, false, false, false, false, false},
      {"J4 MiniVorda", 1, true, false, false, false, false, false},
      {"P7KWexal-01", 1, false, true, false, false, false, false},
      {"My Taloxa", 1, false, true, false, false, false, false},
      {"Taloxa", 1, false, false, false, false, false, false},
      {"XTaloxa", 1, false, false, false, false, false, false},
      {"Y2Vorda", 1, false, false, true, false, false, false},
      {"J4-123", 1, false, false, false, true, false, false},
      {"E9 Scooter", 2, false, false, false, false, false, false},
      {"H2Vorda77", 3, false, false, false, false, false, false},
      {"QNScooter", 3, false, false, false, false, true, false},
      {"MiniVorda:PW", 1, true, false, false, false, false, true},
  };
  // All names go through the same object, so a flag left over from the previous name would fail
  // here: "J4-123" comes right after "Y2Vorda" and expects the Y2 flag to be off.
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ui_->SetAppType(c.name);
    EXPECT_EQ(ui_->appType(), c.appType);
    const ModelFlags f = ui_->modelFlags();
    EXPECT_EQ(f.isMiniVorda, c.miniVorda);
    EXPECT_EQ(f.unmaskedLink, c.unmasked);
    EXPECT_EQ(f.isY2Vorda, c.y2);
    EXPECT_EQ(f.isJ4, c.j4);
    EXPECT_EQ(f.isQNScooter, c.qn);
    EXPECT_EQ(f.twoKeyModes, c.twoKeys);
    EXPECT_FALSE(f.isKartKit);
    // Exactly one of the two page views is visible for any family; showing both or neither fails
    // one of these two checks.
    EXPECT_EQ(ui_->_rootPageView4->isVisible(), c.appType == 3);
    EXPECT_EQ(ui_->_rootPageView->isVisible(), c.appType != 3);
  }
}

TEST_F(Identification, StartUpClassifiesTheRememberedDevice) {
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", "H2Vorda5");
  // The mark is stored per device, under "QRW:" plus the full name, and has to exist before
  // start() fills the labels.
  engine::UserDefault::getInstance()->setBoolForKey("QRW:H2Vorda5", true);
  start();
  EXPECT_EQ(ui_->appType(), 3);
  EXPECT_EQ(ui_->_lastConnDevice, "H2Vorda5");
  EXPECT_EQ(ui_->_scan[0].name->getString(), "H2Vorda5");
  // The part after "H2Vorda" is kept as the suffix, here "5". The other scan page and the stored
  // name keep the raw text.
  EXPECT_EQ(ui_->_scan[1].name->getString(), "Electric scooter 5");
}

TEST_F(Identification, ScooterIIINeedsRegister26AndRenamesOncePerScan) {
  start();
  frames(2);  // the first scan has started
  // No connection is made in this test, so the remembered name and the family are both set by
  // hand; the stored key checked below contains that name.
  ui_->SetLastConnDeviceName("H2VordaAB");
  ui_->SetAppType("H2VordaAB");
  engine::UserDefault* store = engine::UserDefault::getInstance();

  link_->setMapData(29, 47);
  EXPECT_FALSE(ui_->IsScooterIII()) << "register 26 not received yet";
  EXPECT_FALSE(store->getBoolForKey("QRW:H2VordaAB", false));

  // The cast keeps the 16-bit pattern, which a signed short reads as -32767.
  link_->setMapData(26, static_cast<short>(0x8001));
  EXPECT_TRUE(ui_->IsScooterIII());
  // The query has side effects: the first positive answer also stores the mark and changes the
  // label.
  EXPECT_TRUE(store->getBoolForKey("QRW:H2VordaAB", false));
  EXPECT_EQ(ui_->_nameText4->getString(), "Electric scooter AB");

  // Later calls in the same scan leave the label alone.
  ui_->_nameText4->setString("shown");
  EXPECT_TRUE(ui_->IsScooterIII());
  EXPECT_EQ(ui_->_nameText4->getString(), "shown");

  // A new scan allows one more renaming (the scan start clears the registers too).
  ui_->EnterScanBLEMode();
  link_->setMapData(26, static_cast<short>(0x8001));
  // Both registers must be filled again before the call, since the renaming depends on the value
  // in 29 as well as on 26.
  link_->setMapData(29, 47);
  EXPECT_TRUE(ui_->IsScooterIII());
  EXPECT_EQ(ui_->_nameText4->getString(), "Electric scooter AB");

  // Another model code: third generation by register 26, but no renaming.
  ui_->EnterScanBLEMode();
  // A marker text shows whether the label was touched; comparing with the earlier name could not
  // tell a repeated renaming from none.
  ui_->_nameText4->setString("kept");
  link_->setMapData(26, static_cast<short>(0x8001));
  // 47 renamed the device above, 44 does not, yet both count as third generation.
  link_->setMapData(29, 44);
  EXPECT_TRUE(ui_->IsScooterIII());
  EXPECT_EQ(ui_->_nameText4->getString(), "kept");

  // The test changes nothing but the name here, so a false answer comes from the family and not
  // from new register values.
  for (const char* other : {"K8", "MiniVorda", "E9"}) {
    ui_->SetAppType(other);
    EXPECT_FALSE(ui_->IsScooterIII()) << other;
  }
}

TEST_F(Identification, G5OnlyForFamilyOne) {
  start();
  link_->setMapData(20, 0x3130);
  link_->setMapData(21, 0x3332);
  link_->setMapData(22, 0x3534);
  const std::pair<const char*, bool> cases[] = {
      {"defaultNoDevice", true}, {"MiniVorda", true}, {"K8", false}, {"E9", false}, {"H2", false}};
  // The same three register values serve every name; the two family 1 names pass and the other
  // families are refused.
  for (const auto& [name, g5] : cases) {
    ui_->SetAppType(name);
    EXPECT_EQ(ui_->IsHaveUpdateG5(), g5) << name;
  }
  // Family 1 has to be restored first, or the false result below would come from the family and
  // say nothing about the registers.
  ui_->SetAppType("defaultNoDevice");
  // One step away from 0x3534 in a single register is enough to fail, so the other two matching
  // values do not suffice.
  link_->setMapData(22, 0x3535);
  EXPECT_FALSE(ui_->IsHaveUpdateG5());
}

TEST_F(Identification, MessageFlagFollowsTheFamily) {
  start();
  ui_->SetAppType("K8");
  ui_->SetHaveReciveMsg(true);
  EXPECT_TRUE(ui_->HaveReciveMsg());
  ui_->SetAppType("E9");
  EXPECT_FALSE(ui_->HaveReciveMsg()) << "families 1 to 3 share the other flag";
  ui_->SetHaveReciveMsg(true);
  // The flag was set under family 2 and is read under family 3, which shows the two use the same
  // storage.
  ui_->SetAppType("H2");
  EXPECT_TRUE(ui_->HaveReciveMsg());
  ui_->EnterScanBLEMode();
  EXPECT_FALSE(ui_->HaveReciveMsg());
  // Switching back to family 0 checks the second flag: the scan start has to clear both, whichever
  // family was active at the time.
  ui_->SetAppType("K8");
  EXPECT_FALSE(ui_->HaveReciveMsg());
}
}  // namespace
