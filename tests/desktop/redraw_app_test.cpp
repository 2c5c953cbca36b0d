// Frames only when something changed, on the whole app against a virtual vehicle: an idle page
// draws nothing once it has settled; a changed text, a moved node, a running action, a slider
// drag, a list drag and a page scroll each draw; and on a walk through every page, riding, the
// frame the rule last drew is always the frame that drawing every frame shows (no stale screen).
//
// Each frame runs the app's tick once, then draws the way the window does (a tracker and a
// software renderer that draws again only its damage rectangles), the rule with whole frames, and,
// beside them, today's way: every frame whole, for the comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/AppConfig.h"
#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/Redraw.h"
#include "engine/Scene.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "render/SoftwareRenderer.h"
#include "support/FamilyRun.h"
#include "ui/UserInterface.h"

namespace {

using testsupport::FamilyRun;

const testsupport::PageFamily kFamily1{"family1", "MiniVorda-7", false, {}};

bool samePixels(const render::PixelFrame& a, const render::PixelFrame& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), size_t(a.width()) * 4) != 0) return false;
  return true;
}

// The first node under `root` (depth first, drawing order) that is a T, shown, and whose centre
// lies on the design surface.
template <typename T>
T* firstShown(engine::Node* root) {
  if (!root || !root->isVisible()) return nullptr;
  if (auto* t = dynamic_cast<T*>(root)) {
    const engine::Size s = root->getContentSize();
    const engine::Vec2 c = root->convertToWorldSpace({s.width / 2, s.height / 2});
    if (c.x > 0 && c.x < 640 && c.y > 0 && c.y < 1136 && s.width > 0) return t;
  }
  for (engine::Node* child : root->getChildren())
    if (T* found = firstShown<T>(child)) return found;
  return nullptr;
}

}  // namespace

class RedrawAppTest : public ::testing::Test {
 protected:
  static constexpr int kW = 270, kH = 480;

  void SetUp() override {
    engine::setDrawEveryFrame(false);
    today.setDamage(false);
    rule.setDamage(false);
    kept.setDamage(true);
    ui = run.startConnected();
    ASSERT_NE(ui, nullptr) << "the vehicle did not connect";
  }

  // One frame of the app, drawn both ways; true when the rule drew it.
  bool frame() {
    run.seconds(FamilyRun::kFrame);
    today.renderRunningScene();
    bool drew = false;
    if (tracker.wanted()) {
      rule.renderRunningScene();
      kept.renderRunningScene();
      for (const render::IRect& r : kept.lastDamage()) damagedArea += long(r.w) * r.h;
      tracker.drawn();
      drew = true;
    }
    if (!samePixels(today.frame(), rule.frame())) ++stale;
    if (!samePixels(today.frame(), kept.frame())) ++staleKept;
    return drew;
  }
  // Frames the rule drew in the next `seconds`.
  int framesIn(double seconds) {
    int drawn = 0;
    for (int i = 0, n = int(seconds * 60 + 0.5); i < n; ++i) drawn += frame() ? 1 : 0;
    return drawn;
  }
  engine::Node* currentPage() const { return ui->_rootPageView->getItem(ui->currentPage()); }

  FamilyRun run{{&kFamily1, false}, "rd_redraw_app"};
  UserInterface* ui = nullptr;
  engine::RedrawTracker tracker;
  render::SoftwareRenderer rule{kW, kH}, today{kW, kH}, kept{kW, kH};
  int stale = 0;
  int staleKept = 0;     // frames where the damage-only drawing differs from drawing all
  long damagedArea = 0;  // pixels the damage-only drawing drew again
};

TEST_F(RedrawAppTest, AnIdleSettingsPageDrawsNothingOnceSettled) {
  ui->EnterSetPage();
  EXPECT_GT(framesIn(3), 0) << "the page scrolling in";
  EXPECT_EQ(framesIn(20), 0) << "frames of a page where nothing changes";
  EXPECT_EQ(stale, 0);
  EXPECT_EQ(staleKept, 0);
}

TEST_F(RedrawAppTest, EachChangeOnASettledPageDrawsAndThenTheRuleRestsAgain) {
  ui->EnterSetPage();
  framesIn(3);
  ASSERT_EQ(framesIn(1), 0);
  engine::Node* page = currentPage();
  auto* text = firstShown<engine::ui::Text>(page);
  auto* slider = firstShown<engine::ui::Slider>(page);
  auto* list = firstShown<engine::ui::ListView>(page);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(list, nullptr);
  engine::Director* d = engine::Director::getInstance();

  struct Case {
    const char* name;
    std::function<void()> act;  // then the frames of the next half second
    int atLeast;                // frames drawn in that half second
    bool restsAfter = true;     // the main page pulses its status icon while data flows
  };
  const Case cases[] = {
      {"a changed text", [&] { text->setString(text->getString() + " 1"); }, 1},
      {"a moved node", [&] { text->setPosition(text->getPosition() + engine::Vec2(0, 6)); }, 1},
      {"a running action", [&] { text->runAction(engine::FadeTo::create(0.25f, 90)); }, 14},
      {"a slider drag",
       [&] {
         const engine::Vec2 from = slider->convertToWorldSpace(slider->getBallPosition());
         d->dispatchTouchBegan(from);
         frame();
         d->dispatchTouchMoved(from + engine::Vec2(-60, 0));
         frame();
         d->dispatchTouchEnded(from + engine::Vec2(-60, 0));
       },
       1},
      {"a list drag",
       [&] {
         const engine::Vec2 at = list->convertToWorldSpace({20, list->getContentSize().height / 2});
         d->dispatchTouchBegan(at);
         for (int i = 1; i <= 6; ++i) {
           frame();
           d->dispatchTouchMoved(at + engine::Vec2(0, 15.0f * i));
         }
         d->dispatchTouchEnded(at + engine::Vec2(0, 90));
       },
       1},
      // The lights page takes the settings page's place at once: no slide.
      {"a page turn", [&] { ui->ToSetLightPage(); }, 1},
      {"a page scroll back to the main page", [&] { ui->BackToMainPage(); }, 15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_GE(framesIn(0.5), c.atLeast);
    framesIn(3);  // read-backs and replies settle
    if (c.restsAfter) {
      EXPECT_EQ(framesIn(2), 0) << "frames after it settled";
    }
  }
  EXPECT_EQ(stale, 0) << "frames whose change was not drawn";
  EXPECT_EQ(staleKept, 0) << "frames drawn again in part that differ from whole ones";
}

TEST_F(RedrawAppTest, AWalkThroughEveryPageRidingNeverLeavesAStaleFrame) {
  run.vehicle().setRiderSpeed(14000);
  struct Step {
    const char* name;
    std::function<void()> go;
  };
  const Step steps[] = {
      {"main page", [] {}},
      {"information", [&] { ui->EnterDetailedInfo(); }},
      {"back", [&] { ui->BackToMainPage(); }},
      {"settings", [&] { ui->EnterSetPage(); }},
      {"lights", [&] { ui->ToSetLightPage(); }},
      {"remote control", [&] { ui->ToRemoteContralPage(); }},
      {"back again", [&] { ui->BackToMainPage(); }},
  };
  int drawn = 0, frames = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.go();
    drawn += framesIn(4);
    frames += 4 * 60;
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(staleKept, 0) << "a frame drawn again in part differs from the whole one";
  }
  // The dashboard's status icon pulses every frame while data flows, so frames are drawn there;
  // the other pages draw far fewer than every frame.
  EXPECT_GT(drawn, 0);
  EXPECT_LT(drawn, frames);
  // ...but mostly only the icon's part of them: pages sliding in are drawn whole, the rest not.
  EXPECT_LT(damagedArea, long(drawn) * kW * kH / 4);
}

TEST_F(RedrawAppTest, TheSwitchDrawsEveryFrame) {
  ui->EnterSetPage();
  framesIn(3);
  engine::setDrawEveryFrame(true);
  EXPECT_EQ(framesIn(1), 60);
  engine::setDrawEveryFrame(false);
  EXPECT_EQ(framesIn(1), 0);
}
