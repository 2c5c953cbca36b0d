// The honest link state and the background search, against a virtual vehicle in simulated time.
#include <gtest/gtest.h>

#include "app/GameStrings.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "ui/UiFixture.h"

namespace {

using uitest::kFrame;
// Each test connects a virtual vehicle, cuts its link and steps simulated time while watching the
// page state, the banner and the scan count. A loss has two stages: first the banner shows while
// the state is still kConnected, then the watchdog gives up, the state becomes kConnectFailed and
// the background search starts. Tests of the search therefore wait for kConnectFailed before they
// count scans.
constexpr int kConnected = 5;
constexpr int kConnectFailed = 4;

class LinkWatchTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
  }
  // Leaves the app connected with no loss showing, the starting point of each test. The speed is
  // in metres per hour, so 12300 is 12.3 km/h. A failed ASSERT returns from this helper only, not
  // from the test that called it.
  void connect() {
    host_->addVehicle("Vorda-01").setRiderSpeed(12300);
    start();
    seconds(6);
    ASSERT_EQ(ui_->_connectState, kConnected);
    ASSERT_FALSE(ui_->isLinkLostShown());
  }
  // Frames until pred holds or `limit` seconds pass; the seconds it took, or -1.
  template <class Pred>
  double until(double limit, Pred pred) {
    const int64_t t0 = clock_.nowMs();
    // One simulated second is 60 frames, so a limit of 1.0 allows 60 steps. The condition is
    // tested before each step, and one that already holds gives 0.
    for (int i = 0; i < static_cast<int>(limit * 60); ++i) {
      if (pred()) return (clock_.nowMs() - t0) / 1000.0;
      frames(1);
    }
    // Catches a condition that came true in the very last frame; callers check for >= 0 because 0
    // is a success.
    return pred() ? limit : -1;
  }
  engine::Node* banner() { return ui_->_linkBanners[0]; }  // on "MainPage"
};

TEST_F(LinkWatchTest, AFortySecondLossShowsTheBannerAtOnceAndReconnectsWithoutATap) {
  connect();
  ASSERT_NE(banner(), nullptr);
  EXPECT_FALSE(banner()->isVisible());
  host_->dropLink();
  const double shown = until(1.0, [&] { return ui_->isLinkLostShown(); });
  ASSERT_GE(shown, 0) << "no banner within 1 s of the last reply";
  EXPECT_TRUE(banner()->isVisible());
  EXPECT_EQ(ui_->_dash[0].speedNumber->getOpacity(), 90);
  EXPECT_EQ(riderText("link_lost"), "Connection lost, reconnecting");

  // The watchdog gives up as specified; the box shows and the search goes on behind it.
  ASSERT_GE(until(15, [&] { return ui_->_connectState == kConnectFailed; }), 0);
  EXPECT_TRUE(ui_->isBackgroundSearching());
  EXPECT_TRUE(ui_->_scan[0].stateNodes[3]->isVisible());
  EXPECT_TRUE(ui_->_stopSearchButtons[0]->isVisible());
  // Taken after the watchdog gave up, so the growth checked below comes from the background search
  // alone.
  const int scansBefore = bridge_->scans;
  // Brings the loss to roughly 40 s in all, allowing 11.5 s from the banner to the give-up: with
  // the banner at 0.5 s this waits 28 s more.
  seconds(40 - shown - 11.5);
  EXPECT_GT(bridge_->scans, scansBefore) << "no background scan during the loss";
  EXPECT_EQ(ui_->_connectState, kConnectFailed);

  host_->restoreLink();
  // Forgets the earlier traffic, so the reads counted below belong to the time after the link
  // returned.
  clearSent();
  const double back = until(30, [&] { return ui_->_connectState == kConnected; });
  ASSERT_GE(back, 0) << "not reading again within 30 s of the vehicle's return";
  seconds(0.5);
  EXPECT_GT(readsOf(20), 0) << "the dashboard poller is not reading";
  EXPECT_FALSE(ui_->isLinkLostShown());
  EXPECT_FALSE(banner()->isVisible());
  EXPECT_EQ(ui_->_dash[0].speedNumber->getOpacity(), 255);
  EXPECT_FALSE(ui_->isBackgroundSearching());
  EXPECT_FALSE(ui_->_scan[0].stateNodes[3]->isVisible() && ui_->_connectState != kConnected);
}

TEST_F(LinkWatchTest, AShortDropIsShownAndGoesWithTheFirstReply) {
  connect();
  host_->dropLink();
  ASSERT_GE(until(1.0, [&] { return ui_->isLinkLostShown(); }), 0);
  seconds(2);
  host_->restoreLink();  // the watchdog's default connection is still standing
  ASSERT_GE(until(5, [&] { return !ui_->isLinkLostShown(); }), 0);
  EXPECT_EQ(ui_->_connectState, kConnected);
  // The replies came back before the watchdog gave up, so no search was ever needed.
  EXPECT_FALSE(ui_->isBackgroundSearching());
}

TEST_F(LinkWatchTest, TheSearchBacksOffStopsOnRequestAndEndsAfterTenMinutes) {
  connect();
  host_->dropLink();
  ASSERT_GE(until(15, [&] { return ui_->_connectState == kConnectFailed; }), 0);
  // Scans at +5, +10, +20, +30, +30 ... after the give-up: count them over two minutes.
  const int s0 = bridge_->scans;
  seconds(120);
  const int inTwoMinutes = bridge_->scans - s0;
  // Taken as gaps, those waits put scans at 5, 15, 35, 65 and 95 s, with the next at 125 s; the
  // range leaves room for a shift at either end.
  EXPECT_GE(inTwoMinutes, 5);
  EXPECT_LE(inTwoMinutes, 7);
  // Together with the 120 s above this makes 610 s, just over the 600 s limit.
  seconds(490);  // past ten minutes since the give-up
  EXPECT_FALSE(ui_->isBackgroundSearching());
  const int s1 = bridge_->scans;
  seconds(60);
  EXPECT_EQ(bridge_->scans, s1) << "still scanning after ten minutes";
  EXPECT_EQ(ui_->_connectState, kConnectFailed);
}

TEST_F(LinkWatchTest, StopSearchingLeavesTheBoxAsSpecified) {
  connect();
  host_->dropLink();
  ASSERT_GE(until(15, [&] { return ui_->_connectState == kConnectFailed; }), 0);
  auto* stop = dynamic_cast<engine::ui::Button*>(ui_->_stopSearchButtons[0]);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->getTitleText(), riderText("stop_search"));
  ui_->StopBackgroundSearch();
  EXPECT_FALSE(stop->isVisible());
  const int s0 = bridge_->scans;
  // The vehicle can be found again from here on, so an unchanged scan count and state show that
  // the stop itself holds.
  host_->restoreLink();
  seconds(60);
  EXPECT_EQ(bridge_->scans, s0);
  EXPECT_EQ(ui_->_connectState, kConnectFailed);
}

TEST_F(LinkWatchTest, NothingOfItRunsDuringAFirmwareUpdate) {
  connect();
  // Set before the link drops, so no frame sees the loss without the update.
  ui_->_isUpdating = true;
  host_->dropLink();
  // Longer than the 15 s within which the other tests expect the watchdog to give up.
  seconds(20);
  EXPECT_FALSE(ui_->isLinkLostShown());
  EXPECT_EQ(ui_->_connectState, kConnected);  // the upload's own wait keeps the page
  EXPECT_FALSE(ui_->isBackgroundSearching());
  ui_->_isUpdating = false;
}

}  // namespace
