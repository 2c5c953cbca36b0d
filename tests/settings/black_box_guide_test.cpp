// The black box read from a virtual vehicle (lock, one record per step, end marker, skips,
// unlock, re-asking) and the safety guide's swipes.
#include "app/GameStrings.h"
#include "engine/Director.h"
#include "engine/Event.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/PageView.h"
#include "settings/SettingsFixture.h"

namespace {
using namespace settingstest;

// Checks what the interface sends and shows while time is stepped by hand. Two black box tests use
// connect() to talk to a simulated vehicle that answers; the other two call family() and set
// registers themselves, so the test decides when a reply arrives. rows() then tells what was
// listed and recordRequests() what was asked for. The guide tests need no vehicle: they feed
// touches to the interface and compare the page number, the lit dot and the list position.
class BlackBox : public SettingsTest {
 protected:
  // A family-1 vehicle in range, connected and talking; the information page shown.
  sim::VirtualVehicle& connect() {
    sim::VirtualVehicle& v = host_->addVehicle(kFamily1);
    seconds(3.5);
    // EXPECT, not ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning a reference cannot do.
    EXPECT_EQ(host_->linkedVehicle(), &v);
    link_->SendReadCmdWithAddr2(20, 38);
    frames(2);
    EXPECT_EQ(ui_->_connectState, 5);
    ui_->ToPage(3);
    // The frames of connecting are dropped here, so the counts in a test start with its own
    // actions.
    clearSent();
    return v;
  }
  // The code labels ("code-value") of the listed rows, oldest record first.
  std::vector<std::string> rows() const {
    std::vector<std::string> v;
    for (engine::ui::Widget* item : ui_->_info2.blackBoxList->getItems()) {
      // The note shown for an empty log is no record, so it is left out; a test that wants it
      // looks at the list itself.
      if (item->getName() == kNoEventsRow) continue;
      const auto& labels = item->getChildren();
      auto* code = labels.size() > 1 ? dynamic_cast<engine::ui::Text*>(labels[1]) : nullptr;
      // The list holds the newest record first, so inserting at the front turns it round. A row
      // without a code label becomes "?" and fails the comparison instead of vanishing from it.
      v.insert(v.begin(), code ? code->getString() : "?");
    }
    return v;
  }
  // A record takes four registers and the frame carries only the low byte of the address. Record 3
  // is therefore 12, but record 64 would be 256 & 0xFF = 0 and count as record 0: use it for
  // records below 64 only.
  int recordRequests(int record) const {
    int n = 0;
    for (const uitest::SentFrame& f : sent())
      if (f.command == 5 && f.address == ((4 * record) & 0xFF)) ++n;
    return n;
  }
};

TEST_F(BlackBox, ListsEachRecordOnceInOrderSkippingTheImplausibleAndUnlocksWhenDone) {
  sim::VirtualVehicle& v = connect();
  // The fields are time in seconds, code and value: 0x371 is 881, so this one is listed as
  // "27-881".
  v.addBlackBoxRecord({100, 27, 0x371});
  v.addBlackBoxRecord({3600, 16, 0xa01});
  v.addBlackBoxRecord({611040001, 5, 5});  // time just above the limit
  v.addBlackBoxRecord({11555, 0xFFFF, 1});  // no code
  // Exactly at the limit is still accepted; the record above is one second over it and is dropped.
  v.addBlackBoxRecord({611040000, 1, 0x371});
  v.addBlackBoxRecord({42, 2, 0x20});
  ui_->ToBlackBoxPage();
  EXPECT_TRUE(ui_->_info2.blackBoxInfo->isVisible());
  seconds(0.4);
  EXPECT_EQ(v.mainReg(29) & 2, 2) << "locked for reading";
  EXPECT_NEAR(ui_->_info2.blackBoxInfo->getScale(), 1, 1e-6);
  seconds(4);
  EXPECT_TRUE(ui_->_isBlackBoxDone);
  EXPECT_EQ(rows(), (std::vector<std::string>{"27-881", "16-2561", "1-881", "2-32"}));
  EXPECT_EQ(ui_->_blackBoxRowCount, 4);
  // Six records and the end marker make seven requests. The two skipped records are asked for once
  // as well, so skipping does not lead to a retry.
  for (int r = 0; r < 7; ++r) EXPECT_EQ(recordRequests(r), 1) << "record " << r << " asked once";
  EXPECT_EQ(v.mainReg(29) & 2, 0) << "unlocked once the log is read";
  // The last item is the oldest record, and its first label is the time: 100 s reads 1 min 40 s.
  auto* first = dynamic_cast<engine::ui::Text*>(ui_->_info2.blackBoxList->getItems().back()->getChildren()[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getString(), "1 min 40 s");

  ui_->HideBlackBoxPage();
  EXPECT_FALSE(ui_->_info2.blackBoxInfo->isVisible());
}

TEST_F(BlackBox, AnEmptyLogEndsAtOnceAndUnlocks) {
  // The note is compared with its English wording below, so the English strings have to be loaded
  // first.
  ASSERT_TRUE(LoadGameStringFile("res/gameStringEN.xml"));
  sim::VirtualVehicle& v = connect();
  ui_->ToBlackBoxPage();
  seconds(1.5);
  EXPECT_TRUE(ui_->_isBlackBoxDone);
  EXPECT_TRUE(rows().empty());
  // The rider is told that there is nothing, rather than shown an empty list.
  ASSERT_EQ(ui_->_info2.blackBoxList->getItems().size(), 1u);
  engine::Node* note = ui_->_info2.blackBoxList->getItem(0);
  EXPECT_EQ(note->getName(), kNoEventsRow);
  auto* text = note->getChildren().empty() ? nullptr : dynamic_cast<engine::ui::Text*>(note->getChildren()[0]);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->getString(), "No events recorded");
  EXPECT_EQ(recordRequests(0), 1);
  // The reply for record 0 is already the end marker, so the reading stops there.
  EXPECT_EQ(recordRequests(1), 0);
  EXPECT_EQ(v.mainReg(29) & 2, 0);
  EXPECT_GE(writesTo(113).size(), 1u);
}

TEST_F(BlackBox, ARecordWithoutReplyIsAskedAgain) {
  family(kFamily1);
  ui_->ToPage(3);
  // Bit 1 of 29 is the lock. With it set beforehand the opening has no lock to ask for, and the
  // first frames are record requests.
  link_->setMapData(29, 2);  // locked; no vehicle answers
  ui_->ToBlackBoxPage();
  EXPECT_TRUE(sent().empty()) << "already locked";
  seconds(0.45);
  EXPECT_EQ(recordRequests(0), 0) << "the first step waits 0.5 s";
  seconds(0.1);
  EXPECT_EQ(recordRequests(0), 1);
  // 1.25 s after the opening: requests went out at 0.5, 0.7, 0.9 and 1.1 s, and the next is due at
  // 1.3 s.
  seconds(0.7);
  EXPECT_EQ(recordRequests(0), 4) << "one request every 0.2 s";
  // The reply arrives: the record is listed, and the next one is asked for.
  const int base = 3072;
  // Record 0 starts at 3072, with the time at +0, the code at +2 and the value at +3; 0x70 is 112,
  // hence "7-112". The low byte of 3072 is 0, which is why recordRequests() can use 4 * record
  // alone.
  link_->setMapData(base + 0, 10);
  link_->setMapData(base + 2, 7);
  link_->setMapData(base + 3, 0x70);
  clearSent();
  seconds(0.2);
  EXPECT_EQ(rows(), std::vector<std::string>{"7-112"});
  EXPECT_EQ(recordRequests(1), 1);
  EXPECT_EQ(recordRequests(0), 0);
}

TEST_F(BlackBox, LocksFirstOrWaitsWithAPromptInWorkModeTwo) {
  family(kFamily1);
  ui_->ToPage(3);
  link_->setMapData(29, 0);
  link_->setMapData(31, 7);  // 7 mod 5 = 2: the vehicle will not lock now
  ui_->ToBlackBoxPage();
  EXPECT_EQ(writesTo(112), std::vector<int>{1}) << "the opening asks once";
  clearSent();
  seconds(0.3);
  ASSERT_NE(ui_->_markedWords[24], nullptr);
  EXPECT_TRUE(ui_->_markedWords[24]->isVisible()) << "prompt 24";
  // The countdown starts at 5 s, and only 0.3 s have passed.
  EXPECT_GT(ui_->_pollTimer2, 4.5f) << "and again in 5 s";
  seconds(1.5);
  EXPECT_TRUE(writesTo(112).empty());
  EXPECT_GE(readsOf(29, 8), 3);
  // 0.9 s hold three polls of 0.3 s; the bounds leave room for one falling just outside.
  const int reads = readsOf(29, 8);
  seconds(0.9);
  EXPECT_GE(readsOf(29, 8), reads + 2) << "every 0.3 s";
  EXPECT_LE(readsOf(29, 8), reads + 3);
  // This makes 5.2 s since the opening, so the first countdown has run out and a value near 5
  // means a new one.
  seconds(2.5);
  EXPECT_GT(ui_->_pollTimer2, 4.5f) << "the 5 s prompt countdown was reloaded";

  // 3 mod 5 is 3, no longer 2, so the waiting ends and the lock is asked for.
  link_->setMapData(31, 3);
  clearSent();
  seconds(0.65);
  EXPECT_GE(writesTo(112).size(), 2u) << "lock asked every 0.3 s";
  EXPECT_LE(writesTo(112).size(), 3u);
  // Each lock request goes with one short read of 29, and the longer read used while waiting has
  // stopped.
  EXPECT_EQ(readsOf(29, 2), static_cast<int>(writesTo(112).size()));
  EXPECT_EQ(readsOf(29, 8), 0);
}

class Guide : public SettingsTest {
 protected:
  // The hold comes after the move, so holdSeconds is the whole length of the touch and decides
  // between a flick and a slow drag. A negative dx goes to the next page.
  void swipe(float dx, double holdSeconds) {
    engine::Touch t;
    t.setTouchInfo(engine::Vec2(400, 500), true);
    ui_->onTouchBegan(&t, nullptr);
    t.setTouchInfo(engine::Vec2(400 + dx, 500), false);
    ui_->onTouchMoved(&t, nullptr);
    seconds(holdSeconds);
    ui_->onTouchEnded(&t, nullptr);
  }
  // Gives page numbers, counted from 1. Comparing the whole vector also proves that no second dot
  // is lit.
  std::vector<int> litDots() const {
    std::vector<int> v;
    for (int i = 0; i < 7; ++i)
      if (ui_->_guideButtons[i]->getTextureName() == "securityGuide/securityGuide_button1_on.png") v.push_back(i + 1);
    return v;
  }
  float listX() const { return ui_->_guidePageList->getPosition().x; }
};

TEST_F(Guide, OpensOnPageOneAndSlidesIn) {
  family(kFamily1);
  ui_->EnterSecurityGuidePage();
  EXPECT_TRUE(ui_->_isGuideShown);
  EXPECT_EQ(ui_->_guidePage, 1);
  EXPECT_EQ(litDots(), std::vector<int>{1});
  EXPECT_EQ(ui_->_guideButtons[6]->getTextureName(), "securityGuide/securityGuide_button1_off.png");
  seconds(0.35);
  EXPECT_EQ(ui_->_rootPageView->getPosition(), engine::Vec2(0, 1136));
  EXPECT_EQ(ui_->_securityGuide->getPosition(), engine::Vec2(0, 1136));
}

TEST_F(Guide, SwipesPageOnWhenQuickOrLongAndSpringBackOtherwise) {
  family(kFamily1);
  ui_->EnterSecurityGuidePage();
  seconds(0.35);

  swipe(-100, 0.5);  // short and slow: back where it was
  EXPECT_EQ(ui_->_guidePage, 1);
  EXPECT_FLOAT_EQ(listX(), -100) << "followed the finger";
  // 100 units at 2000 a second take 0.05 s: still moving after 0.04 s, at rest after 0.06 s.
  seconds(0.04);
  EXPECT_NE(listX(), 0) << "springs back at 2000 units a second (0.05 s)";
  seconds(0.02);
  EXPECT_FLOAT_EQ(listX(), 0);

  swipe(-100, 0.1);  // a flick
  EXPECT_EQ(ui_->_guidePage, 2);
  EXPECT_EQ(litDots(), std::vector<int>{2});
  seconds(0.3);
  EXPECT_FLOAT_EQ(listX(), -640);

  swipe(-400, 1.0);  // slow but past half a page
  EXPECT_EQ(ui_->_guidePage, 3);
  seconds(0.2);
  // A page is 640 wide, so 330 is just past the half of 320 and pages back although the drag is
  // slow.
  swipe(330, 1.0);
  EXPECT_EQ(ui_->_guidePage, 2);
  seconds(0.2);
  // Quick enough for a flick, but without movement there is no direction to page in.
  swipe(0, 0.05);  // a tap
  EXPECT_EQ(ui_->_guidePage, 2);
}

TEST_F(Guide, EndsStayPut) {
  family(kFamily1);
  ui_->EnterSecurityGuidePage();
  swipe(100, 0.1);
  EXPECT_EQ(ui_->_guidePage, 1) << "nothing before page 1";
  // Six swipes reach page 7; the other two push against the end.
  for (int i = 0; i < 8; ++i) {
    swipe(-100, 0.1);
    seconds(0.4);
  }
  EXPECT_EQ(ui_->_guidePage, 7) << "nothing after page 7";
  EXPECT_EQ(litDots(), std::vector<int>{7});
  EXPECT_FLOAT_EQ(listX(), -6 * 640);
}
// Kick scooters open the guide from their own dashboard: it must page and lift that dashboard.
TEST_F(Guide, AKickScooterGuidePagesLikeTheOthers) {
  family(kFamily3);
  ui_->EnterSecurityGuidePage();
  seconds(0.35);
  EXPECT_EQ(ui_->_rootPageView4->getPosition(), engine::Vec2(0, 1136)) << "its dashboard's buttons stay out of reach";
  swipe(-100, 0.1);
  EXPECT_EQ(ui_->_guidePage, 2);
  EXPECT_EQ(litDots(), std::vector<int>{2});
  seconds(0.3);
  EXPECT_FLOAT_EQ(listX(), -640);
  swipe(200, 0.1);
  EXPECT_EQ(ui_->_guidePage, 1);
}

TEST_F(Guide, TheBackKeyClosesTheGuideBeforeItEndsTheApp) {
  for (const char* device : {kFamily1, kFamily3}) {
    SCOPED_TRACE(device);
    family(device);
    ui_->EnterSecurityGuidePage();
    seconds(0.35);
    ui_->onKeyReleased(engine::KeyCode::KEY_BACK, nullptr);
    EXPECT_FALSE(ui_->_isGuideShown);
    EXPECT_FALSE(engine::Director::getInstance()->isEnded()) << "back on the open guide quit the app";
    seconds(0.3);
    EXPECT_EQ(ui_->_securityGuide->getPosition(), engine::Vec2(0, 0)) << "the guide went back to rest";
    // Compares pointers, not text, which works because the loop takes the constants themselves.
    engine::ui::PageView* view = device == kFamily3 ? ui_->_rootPageView4 : ui_->_rootPageView;
    EXPECT_EQ(view->getPosition(), engine::Vec2(0, 0));
  }
  // Has to follow the loop, where each round expects that the app has not ended.
  ui_->onKeyReleased(engine::KeyCode::KEY_BACK, nullptr);
  EXPECT_TRUE(engine::Director::getInstance()->isEnded()) << "with the guide closed, back on the main page ends the app";
}
}  // namespace
