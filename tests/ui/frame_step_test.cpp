// The per-frame step: the reconnect watchdog, the back key, page changes and the retry of
// unanswered reads.
#include "engine/ui/PageView.h"
#include "ui/ProcessWide.h"
#include "ui/UiFixture.h"

namespace {
// The tests act on the fixture's UI object, advance simulated time with frames() or seconds(), and
// then read three kinds of evidence: the public state of the UI, the calls recorded by the bridge,
// and the frames sent over the link. The watchdog tests share connectedThenLost(), which must run
// before attemptSeconds() because that method measures from the moment stored here.
class FrameStep : public uitest::UiFixture {
 protected:
  // Connected as far as the controller knows; the link itself is down.
  void connectedThenLost() {
    // The controller is walked into state 5 by hand: the scan is ended first, then the connect
    // page is told the connection succeeded. No vehicle takes part, so nothing but the watchdog
    // calls for a default connection.
    start();
    frames(2);
    ui_->ExitScanBLEMode(true);
    ui_->EnterConnectPage(5);
    bridge_->connectedOverride = 0;
    // Emptying the record makes entry 0 the first attempt after the loss, which the indexed checks
    // rely on.
    bridge_->defaultConns.clear();
    // No frame runs between dropping the link and this reading, so the times count from the loss
    // itself.
    lossMs_ = engine::clock().nowMs();
  }
  // Attempt times, in whole seconds after the loss (rounded to the nearest frame).
  std::vector<double> attemptSeconds() const {
    std::vector<double> v;
    // The difference is cast before the division to keep the fraction: 3016 ms after the loss
    // becomes 3.016, not 3.
    for (int64_t ms : bridge_->defaultConns) v.push_back(static_cast<double>(ms - lossMs_) / 1000.0);
    return v;
  }
  int64_t lossMs_ = 0;
};

// An attempt fires in the first frame in which the countdown is below zero, so each attempt may
// come up to one frame late, and the lateness adds up because the countdown is reloaded, not
// carried over.
void expectTimes(const std::vector<double>& got, const std::vector<double>& want) {
  // Guards the indexing below. A failed ASSERT leaves just this helper, so the calling test
  // carries on with its next line.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_GE(got[i], want[i]) << "attempt " << i + 1;
    // The allowance grows with the attempt number: one frame for the first attempt, five frames
    // for the fifth. The extra 0.001 absorbs the rounding of the clock to whole milliseconds.
    EXPECT_LE(got[i], want[i] + (i + 1) * uitest::kFrame + 0.001) << "attempt " << i + 1;
  }
}

TEST_F(FrameStep, WatchdogTriesFiveTimesThenShowsConnectFailed) {
  connectedThenLost();
  // Stops 0.1 s short of the fifth attempt, to show that four failures do not yet change the page.
  // The next step ends at 11.1 s, which leaves 0.1 s for the summed lateness.
  seconds(10.9);
  EXPECT_EQ(ui_->_connectState, 5);
  seconds(0.2);
  expectTimes(attemptSeconds(), {3, 5, 7, 9, 11});
  EXPECT_EQ(ui_->_connectState, 4);
  EXPECT_EQ(bridge_->defaultConnNames.front(), "defaultNoDevice");
  // Five more seconds would hold at least two further attempts at the 2 s spacing if the watchdog
  // were still running.
  seconds(5);
  EXPECT_EQ(bridge_->defaultConns.size(), 5u) << "the watchdog ends with the connected state";
}

TEST_F(FrameStep, ReturnOfTheLinkResetsTheCountButNotTheCountdown) {
  connectedThenLost();
  // Attempts fall due at 3, 5 and 7 s, so this stop lies about half a second into the fourth
  // countdown.
  seconds(7.5);  // three attempts
  EXPECT_EQ(processwide::values().reconnectAttempts, 3);
  bridge_->connectedOverride = 1;
  const int64_t upMs = engine::clock().nowMs();
  // A single frame with the link up is enough to clear the count.
  frames(1);
  EXPECT_EQ(processwide::values().reconnectAttempts, 0);
  // The countdown stands still while the link is up; otherwise this second would shorten the wait
  // measured below.
  seconds(1.0);
  bridge_->connectedOverride = 0;
  const int64_t relostMs = engine::clock().nowMs();
  // Long enough for all five new attempts: with about 1.5 s left over they fall near 1.5, 3.5,
  // 5.5, 7.5 and 9.5 s after the second loss.
  seconds(12);
  ASSERT_GE(bridge_->defaultConns.size(), 4u);
  // What was left of the 2 s when the link came back runs out first.
  const double left = 2.0 - static_cast<double>(upMs - bridge_->defaultConns[2]) / 1000.0;
  // With the third attempt at about 7.0 s and the link back at 7.5 s, 2.0 - 0.5 leaves 1.5 s, and
  // the fourth attempt must come that long after the second loss.
  EXPECT_NEAR(static_cast<double>(bridge_->defaultConns[3] - relostMs) / 1000.0, left, uitest::kFrame + 0.001);
  EXPECT_EQ(ui_->_connectState, 4);
  EXPECT_EQ(bridge_->defaultConns.size(), 8u) << "five more attempts after the second loss";
}

TEST_F(FrameStep, DuringAnUpdateTheWatchdogKeepsTrying) {
  connectedThenLost();
  ui_->_isUpdating = true;
  // Runs past the five attempts that would normally end in state 4. The last 0.2 s leaves room for
  // the lateness of seven attempts.
  seconds(15.2);
  expectTimes(attemptSeconds(), {3, 5, 7, 9, 11, 13, 15});
  EXPECT_EQ(ui_->_connectState, 5);
}

TEST_F(FrameStep, BackKeyOnTheMainPageStopsTheScanAndEnds) {
  start();
  frames(2);
  ASSERT_TRUE(ui_->isScanMode());
  // The key goes through the dispatcher, so the scene's own key binding is tested as well. No
  // frame follows, so the effects checked below must happen inside the call.
  engine::Director::getInstance()->dispatchKeyReleased(engine::KeyCode::KEY_BACK);
  EXPECT_EQ(bridge_->scanStops, 1);
  EXPECT_TRUE(engine::Director::getInstance()->isEnded());
  EXPECT_TRUE(logged("Key Code : 6"));
}

TEST_F(FrameStep, BackKeyDuringAnUpdateDoesNothing) {
  start();
  frames(2);
  ui_->ToPage(3);
  // Gives the page change time to finish, so that a page index other than 3 later on can come from
  // GoBack() alone.
  seconds(0.5);
  ui_->_isUpdating = true;
  ui_->GoBack();
  seconds(0.5);
  EXPECT_EQ(ui_->_rootPageView->getCurrentPageIndex(), 3);
  EXPECT_FALSE(engine::Director::getInstance()->isEnded());
}

// The black box opens over the information page; the back key closes it there, as its own Back
// does, and the next back returns to the main page.
TEST_F(FrameStep, BackKeyOnTheBlackBoxClosesItAndStaysOnInformation) {
  start();
  frames(2);
  const struct {
    const char* device;
    int page;
  } cases[] = {{"Vorda-7", 3}, {"E9-Max", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    ui_->SetAppType(c.device);
    ui_->ToPage(c.page);
    seconds(0.5);
    ui_->_isBlackBoxShown = true;
    ui_->GoBack();
    seconds(0.5);
    EXPECT_EQ(ui_->_rootPageView->getCurrentPageIndex(), c.page);
    EXPECT_FALSE(ui_->_isBlackBoxShown);
    ui_->GoBack();
    seconds(0.5);
    EXPECT_EQ(ui_->_rootPageView->getCurrentPageIndex(), 0);
    EXPECT_FALSE(engine::Director::getInstance()->isEnded());
    EXPECT_FALSE(ui_->isScanMode()) << "returning home ends scan mode (the host scan goes on)";
  }
}

TEST_F(FrameStep, ToPageMovesOnlyPagesOfTheFamilysView) {
  // Must be stored before start(), which classifies the remembered name. A family 3 name makes
  // _rootPageView4 the view that ToPage() works on.
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", "H2Vorda1");
  start();
  engine::ui::PageView* view = ui_->_rootPageView4;
  ui_->ToPage(5);  // beyond pages 0..3
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(view->getItem(i)->isVisible()) << i;
    // Unvisited pages rest side by side, 640 apart, so page 2 waits at 1280.
    EXPECT_EQ(view->getItem(i)->getPositionX(), 640.0f * i) << i;
  }
  EXPECT_EQ(view->getCurrentPageIndex(), 0);
  EXPECT_TRUE(view->getItem(0)->isVisible());

  ui_->ToPage(2);
  EXPECT_TRUE(view->getItem(2)->isVisible());
  // The target is brought from 1280 to 640, right beside the current page. No frame has run since
  // ToPage(), so this is the position before any movement, although the index already names the
  // new page.
  EXPECT_EQ(view->getItem(2)->getPositionX(), 640.0f);
  EXPECT_EQ(view->getCurrentPageIndex(), 2);
  EXPECT_EQ(ui_->_rootPageView->getCurrentPageIndex(), 0) << "the other family's view stays";
}

TEST_F(FrameStep, SettingsPageRetriesOnlyUnansweredReads) {
  start();
  frames(2);
  ui_->ToPage(4);
  ui_->setReadAnswered(29, false);   // sent by the page's entry, not answered yet
  ui_->setReadAnswered(116, true);   // answered
  // Drops the reads sent on entering the page, so the counts below are retries and periodic reads.
  clearSent();
  seconds(1.0);
  const int retries29 = readsOf(29);
  EXPECT_GE(retries29, 3);
  // One second holds three full periods of 0.3 s, and a fourth read may fall inside it depending
  // on where the period stood at the start.
  EXPECT_LE(retries29, 4);
  EXPECT_EQ(readsOf(116), 0);
  EXPECT_GE(readsOf(98), 3) << "98 is read every 0.3 s regardless";

  ui_->setReadAnswered(29, true);  // the reply arrives
  clearSent();
  // Four periods of 0.3 s: the unconditional read of 98 must appear four times while 29 stays
  // silent.
  seconds(1.2);
  EXPECT_EQ(readsOf(29), 0);
  EXPECT_EQ(readsOf(98), 4);
}

TEST_F(FrameStep, Family3LightsPageReadsItsBlockEvery300ms) {
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", "H2Vorda1");
  start();
  frames(2);
  ui_->ToPage(3);
  clearSent();
  seconds(3.0);
  // 3.0 s at one read per 0.3 s gives ten, with one either way for the phase of the timer.
  EXPECT_NEAR(readsOf(242), 10, 1);
  for (const uitest::SentFrame& f : sent()) {
    if (f.address == 242) {
      EXPECT_EQ(f.count(), 6);
    }
  }
}

TEST_F(FrameStep, Family3SettingsPageAlternatesTwoBlocks) {
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", "H2Vorda1");
  start();
  frames(2);
  ui_->ToPage(2);
  clearSent();
  seconds(4.05);
  std::vector<int> order;
  // Other traffic on the page is filtered out, as it would otherwise sit between the two blocks
  // and hide a repeat.
  for (const uitest::SentFrame& f : sent())
    if (f.address == 123 || f.address == 240) order.push_back(f.address);
  // Without a minimum length the loop below could pass on an empty list. Comparing neighbours
  // leaves open which block comes first.
  ASSERT_GE(order.size(), 4u);
  for (size_t i = 1; i < order.size(); ++i) EXPECT_NE(order[i], order[i - 1]);
}
}  // namespace
