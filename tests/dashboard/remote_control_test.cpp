// Remote control: the work-mode gate and the entry sequence, the joystick value (scale, dead
// zone, offsets, clamps), touch and tilt steering, leaving, the page texts, the mode switch and
// the remote-key mode.
#include <cmath>
#include <thread>

#include "dashboard_names.h"
#include "engine/Director.h"
#include "engine/Sprite.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Text.h"
#include "link/HostBridge.h"

namespace {
const engine::Vec2 kCentre{320, 500};

class Remote : public dashtest::DashFixture {
 protected:
  // On the remote page of a family-1 vehicle that reports remote mode (work mode 4).
  void enter(const char* device = names::kFamily1) {
    startIdle(device);
    reg(31, 4);
    ui_->ToRemoteContralPage();
    seconds(0.5);  // the entry sequence and the page slide are over
    ASSERT_EQ(page(), 5);
    clearSent();
    clearLog();
  }
  engine::Vec2 knob() const { return ui_->_remote.touchPoint->getPosition(); }
  // The joystick value for the knob at this point while a finger is down.
  std::pair<int, int> valueAt(engine::Vec2 p) {
    ui_->_remote.touchPoint->stopAllActions();
    ui_->_remote.touchPoint->setPosition(p);
    ui_->_touchDown = true;
    clearSent();
    ui_->SendJoystickValue();
    ui_->_touchDown = false;
    const auto w = joystickWrites();
    return w.empty() ? std::pair<int, int>{-99999, -99999} : w.back();
  }
  void touchBegan(engine::Vec2 p) { engine::Director::getInstance()->dispatchTouchBegan(p); }
  void touchMoved(engine::Vec2 p) { engine::Director::getInstance()->dispatchTouchMoved(p); }
  void touchEnded(engine::Vec2 p) { engine::Director::getInstance()->dispatchTouchEnded(p); }
};

TEST_F(Remote, EntrySequenceAfterTheWorkModeGate) {
  startIdle(names::kFamily1);
  reg(31, 4);
  ui_->_isMetric = false;
  ui_->_remoteFirmware = true;
  ui_->ToRemoteContralPage();
  EXPECT_EQ(page(), 5);
  EXPECT_EQ(text(ui_->_remote.maxSpeed), "0 mph");
  EXPECT_TRUE(ui_->_remote.tip->isVisible());
  seconds(0.05);
  EXPECT_EQ(writesTo(113), std::vector<int>{1});
  EXPECT_TRUE(writesTo(122).empty());
  seconds(0.1);
  EXPECT_EQ(writesTo(122), std::vector<int>{1});
  // The page's own speed timer asks for the maximum speed at 0.05 s; the sequence does at 0.22 s.
  EXPECT_EQ(countSent(1, 125), 1);
  seconds(0.1);
  EXPECT_EQ(countSent(1, 125), 2);
  seconds(0.1);
  bool twoByteRead31 = false;
  for (const auto& f : sent()) twoByteRead31 |= f.command == 1 && f.address == 31 && f.count() == 2;
  EXPECT_TRUE(twoByteRead31);
}

TEST_F(Remote, WorkModeTwoAtEntryShowsAPromptAndStays) {
  startIdle(names::kFamily1);
  reg(31, 7);  // 7 mod 5 = 2: somebody is riding
  ui_->_remoteFirmware = false;
  ui_->ToRemoteContralPage();
  EXPECT_EQ(page(), 0);
  EXPECT_TRUE(ui_->_markedWords[24]->isVisible());
  seconds(5.2);
  EXPECT_FALSE(ui_->_markedWords[24]->isVisible());
  ui_->_remoteFirmware = true;
  ui_->ToRemoteContralPage();
  EXPECT_TRUE(ui_->_markedWords[25]->isVisible());
  EXPECT_EQ(page(), 0);
  EXPECT_TRUE(writesTo(122).empty());

  ui_->SetAppType(names::kFamily0);  // family 0 has no remote control
  reg(31, 0);
  ui_->ToRemoteContralPage();
  EXPECT_EQ(page(), 0);
}

TEST_F(Remote, JoystickScaleDeadZoneOffsetsAndClamps) {
  enter();
  struct Case {
    float dx, dy;  // knob displacement from the centre
    int y, x;      // sent
  } cases[] = {
      {0, 235, 5800, 0},           // full forward: straight ahead is not clamped
      {-8, 235, 5800, 0},          // a little turn stays in the dead zone
      {0, -235, -5800, 0},
      {-32.4f, 100, 2468, 0},      // 799 after scaling: dead zone
      {-32.42f, 100, 2468, 800},   // exactly 800: kept as it is
      {-40, 220, 5000, 187},       // past the dead zone: 800 taken off, forward clamped
      {100, -100, -2468, -1668},
      {-200, 0, 0, 2500},          // turn clamped
      {200, 120, 2961, -2500},
  };
  for (const Case& c : cases) {
    const auto [y, x] = valueAt({kCentre.x + c.dx, kCentre.y + c.dy});
    EXPECT_EQ(y, c.y) << c.dx << "," << c.dy;
    EXPECT_EQ(x, c.x) << c.dx << "," << c.dy;
  }
  // Log line: forward first, though the text says X.
  valueAt({kCentre.x - 40, kCentre.y + 220});
  EXPECT_TRUE(logged("X = 5000  Y = 187"));
  // Nobody steering in touch mode: zero whatever the knob shows.
  ui_->_remote.touchPoint->setPosition({kCentre.x, kCentre.y + 200});
  clearSent();
  ui_->SendJoystickValue();
  EXPECT_EQ(joystickWrites(), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST_F(Remote, TouchSteersAndReleaseSendsZero) {
  enter();
  touchBegan({kCentre.x, kCentre.y + 100});
  EXPECT_EQ(knob(), (engine::Vec2{kCentre.x, kCentre.y + 100}));
  EXPECT_EQ(ui_->_remote.circle->getColor().g, 222);
  touchMoved({kCentre.x, kCentre.y + 400});  // beyond the ring: the knob sits on it
  EXPECT_NEAR(knob().y, kCentre.y + 235, 0.01f);
  EXPECT_NEAR(knob().x, kCentre.x, 0.01f);
  EXPECT_NEAR(ui_->_remote.circle->getRotation(), 0.0f, 0.01f) << "ring points up at the knob";
  EXPECT_EQ(ui_->_remote.touchPoint->getOpacity(), 255);
  seconds(0.5);
  auto w = joystickWrites();
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w.back(), (std::pair<int, int>{5800, 0}));
  const size_t whileHeld = w.size();
  EXPECT_LE(whileHeld, 3u) << "one write per 0.2 s";

  touchEnded({kCentre.x, kCentre.y + 400});
  EXPECT_EQ(knob(), kCentre);
  EXPECT_EQ(ui_->_remote.circle->getColor().g, 255);
  seconds(0.3);
  w = joystickWrites();
  ASSERT_GT(w.size(), whileHeld);
  EXPECT_EQ(w.back(), (std::pair<int, int>{0, 0}));
  seconds(1.0);
  EXPECT_FLOAT_EQ(ui_->_remote.touchPoint->getScale(), 0.8f);
  EXPECT_EQ(ui_->_remote.touchPoint->getOpacity(), 102);
}

TEST_F(Remote, TouchesOnTheControlsBelowAreLeftToThem) {
  enter();
  const engine::Vec2 before = knob();
  EXPECT_FALSE(ui_->JoystickTouchBegan(nullptr));
  engine::Touch t;
  t.setTouchInfo({320, 120}, true);  // inside "NotTouchArea"
  EXPECT_FALSE(ui_->JoystickTouchBegan(&t));
  t.setTouchInfo({600, 1000}, true);  // far from the ring: claimed, knob stays
  EXPECT_TRUE(ui_->JoystickTouchBegan(&t));
  EXPECT_EQ(knob(), before);
}

// The knob, at its drag scale, never pokes out of the pad drawn around it: finger or tilt, any
// direction, any distance.
TEST_F(Remote, TheKnobStaysInsideItsPad) {
  enter();
  const engine::Node* pad = ui_->_remote.circle;
  const engine::Node* knobNode = ui_->_remote.touchPoint;
  ASSERT_EQ(pad->getPosition(), kCentre) << "the pad is centred on the joystick";
  const float padRadius = pad->getContentSize().width / 2 * pad->getScale();
  auto expectInside = [&](const std::string& how) {
    const float reach = knob().distance(kCentre) + knobNode->getContentSize().width / 2 * knobNode->getScale();
    EXPECT_LE(reach, padRadius) << how << ": the knob reaches " << reach << ", the pad " << padRadius;
  };
  for (int step = 0; step < 16; ++step) {
    const float a = float(step) * float(M_PI) / 8;
    for (float distance : {100.0f, 235.0f, 400.0f, 2000.0f}) {
      touchBegan(kCentre);
      touchMoved({kCentre.x + distance * std::cos(a), kCentre.y + distance * std::sin(a)});
      expectInside("drag " + std::to_string(step) + "/16 by " + std::to_string(int(distance)));
      touchEnded(kCentre);
    }
  }
  ui_->onClickChangeLYMode();  // tilt
  seconds(0.6);
  for (auto [x, y] : {std::pair{15, 0}, {-15, 15}, {0, -40}, {40, 40}}) {
    ui_->OnAccuracyChanged(x, y);
    expectInside("tilt " + std::to_string(x) + ", " + std::to_string(y));
  }
}

TEST_F(Remote, TiltModeKeepsSendingTheKnob) {
  enter();
  ui_->onClickChangeLYMode();
  EXPECT_EQ(ui_->_lyMode, 1);
  EXPECT_EQ(engine::UserDefault::getInstance()->getIntegerForKey("_lyMode", 0), 1);
  EXPECT_FALSE(ui_->_remote.type1->isVisible());
  EXPECT_TRUE(ui_->_remote.type2->isVisible());
  seconds(0.6);
  EXPECT_FLOAT_EQ(ui_->_remote.touchPoint->getScale(), 1.1f);
  EXPECT_EQ(ui_->_remote.touchPoint->getOpacity(), 255);

  // The host's sensor thread hands the values over; the knob moves on the next frame.
  std::thread host([] { rdDeliverAccuracyChanged(0, 10); });
  host.join();
  EXPECT_EQ(knob(), kCentre);
  frames(1);
  EXPECT_NEAR(knob().y, kCentre.y + 10 * 235 / 15.0f, 0.01f);
  clearSent();
  seconds(1.0);
  const auto w = joystickWrites();
  ASSERT_GE(w.size(), 4u);
  for (const auto& v : w) EXPECT_EQ(v, (std::pair<int, int>{3866, 0})) << "no finger, still steering";

  ui_->OnAccuracyChanged(30, 0);  // twice the edge: on the ring
  EXPECT_NEAR(knob().x, kCentre.x + 235, 0.01f);
  EXPECT_NEAR(knob().y, kCentre.y, 0.01f);
  // The ring points right, at the knob (-270 degrees is a quarter turn clockwise from up).
  EXPECT_NEAR(std::fmod(ui_->_remote.circle->getRotation() + 720.0f, 360.0f), 90.0f, 0.01f);

  const engine::Vec2 before = knob();
  touchBegan({kCentre.x, kCentre.y - 100});  // touches are not taken in tilt mode
  EXPECT_EQ(knob(), before);
  touchEnded({kCentre.x, kCentre.y - 100});

  ui_->onClickChangeLYMode();  // back to touch mode: tilt is ignored
  EXPECT_EQ(engine::UserDefault::getInstance()->getIntegerForKey("_lyMode", 1), 0);
  seconds(0.6);
  EXPECT_EQ(knob(), kCentre);
  ui_->OnAccuracyChanged(15, 15);
  EXPECT_EQ(knob(), kCentre);
}

TEST_F(Remote, PollsWhileOnThePage) {
  enter();
  reg(31, 3);  // not yet in remote mode: ask for it every 0.2 s
  seconds(1.0);
  EXPECT_GE(writesTo(122).size(), 4u);
  EXPECT_LE(writesTo(122).size(), 6u);
  EXPECT_TRUE(joystickWrites().empty()) << "no joystick until the vehicle is in remote mode";
  EXPECT_GE(countSent(1, 187), 1);
  EXPECT_GE(countSent(1, 125), 3) << "the maximum speed is asked for while it still reads zero";
  EXPECT_TRUE(logged("[[[[[[[[info page mode = 3"));

  clearSent();
  ui_->_remote.maxSpeed->setString("6 km/h");
  seconds(1.0);
  EXPECT_EQ(countSent(1, 125), 0);
}

TEST_F(Remote, WorkModeTwoOnThePageGoesHomeAndStops) {
  enter();
  reg(31, 2);
  frames(1);
  EXPECT_EQ(page(), 0);
  EXPECT_EQ(knob(), kCentre);
  frames(2);
  EXPECT_EQ(joystickWrites(), (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_TRUE(writesTo(122).empty());
  seconds(0.15);
  EXPECT_EQ(writesTo(122), std::vector<int>{0});
}

TEST_F(Remote, PageTexts) {
  enter();
  reg(34, 77);
  reg(38, -12345);
  reg(187, 253);
  frames(1);
  EXPECT_EQ(text(ui_->_remote.batteryNum), "77%");
  EXPECT_EQ(text(ui_->_remote.curSpeed), "12.3");
  EXPECT_EQ(text(ui_->_remote.curSpeedUnit), "km/h");
  EXPECT_EQ(text(ui_->_remote.temperature), "25.3 °C");
  ui_->_isMetric = false;
  frames(1);
  EXPECT_EQ(text(ui_->_remote.curSpeed), "7.7");
  EXPECT_EQ(text(ui_->_remote.curSpeedUnit), "mph");
  EXPECT_EQ(text(ui_->_remote.temperature), "77.5 °F");
}

// The follow controller's remote-key mode: written, then read back 0.1 s later.
class RemoteKey : public Remote {
 protected:
  void expectCycle(const char* device, const std::vector<int>& modes) {
    startIdle(device);
    std::vector<int> written;
    for (int mode : modes) {
      clearSent();
      ui_->SetRemoteControlKey();
      frames(1);
      ASSERT_EQ(sent().size(), 1u);
      EXPECT_EQ(sent()[0].device, 0x08);
      EXPECT_EQ(sent()[0].address, 165);
      written.push_back(sent()[0].value());
      for (int i = 0; i < 3; ++i) {
        ASSERT_NE(ui_->_setting2.plusSetKind[i], nullptr);
        EXPECT_EQ(ui_->_setting2.plusSetKind[i]->isVisible(), i == mode) << i;
      }
      seconds(0.12);
      ASSERT_EQ(sent().size(), 2u);
      EXPECT_EQ(sent()[1].device, 0x08);
      EXPECT_EQ(sent()[1].command, 1);
      EXPECT_EQ(sent()[1].count(), 2);
    }
    EXPECT_EQ(written, modes);
  }
};

TEST_F(RemoteKey, TwoModesWithTheDistributorTag) { expectCycle("MiniVorda-1:PW", {1, 0, 1, 0}); }
TEST_F(RemoteKey, ThreeModesOtherwise) { expectCycle(names::kFamily1, {1, 2, 0, 1}); }

}  // namespace
