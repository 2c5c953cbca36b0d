// Remote control of families 1 and 2: entering the page, the polls and joystick writes while it
// is open, its texts, the knob steered by the finger or by the phone's tilt, the mode switch, and
// the follow controller's remote-key mode.
#include <cmath>
#include <cstdlib>

#include "dashboard/DashboardText.h"
#include "engine/Action.h"
#include "engine/Event.h"
#include "engine/Log.h"
#include "engine/Sprite.h"
#include "engine/platform/MainQueue.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Text.h"
#include "link/HostBridge.h"
#include "ui/LinkActions.h"
#include "ui/UserInterface.h"

using dash::R;

namespace {
constexpr int kRemotePage = 5;
constexpr int kWorkModeBusy = 2;    // somebody is riding: no remote driving
constexpr int kWorkModeRemote = 4;  // the vehicle is in remote mode
const engine::Vec2 kCentre{320, 500};
constexpr float kRadius = 235;
// Joystick value with the knob on the ring: 235 units off centre gives 5800, and half that
// distance gives 2900.
constexpr double kFullDeflection = 5800;
constexpr int kDeadZone = 800;
// Limit on the turn after the dead zone is taken off, so turning saturates at a raw value of 3300,
// about 134 units off centre.
constexpr int kMaxTurn = 2500;
constexpr int kMaxForward = 5000;
constexpr float kTiltFull = 15;  // tilt value that reaches the ring
const engine::Color3B kRingSteering{176, 222, 228};
const engine::Color3B kRingAtRest{255, 255, 255};

// Only the remainder counts, so a register value of 9 reads as 4, remote mode, just as 4 itself
// does.
int workMode() { return R(31) % 5; }

// Where the knob goes for a finger or tilt at `target`: there, or on the ring in its direction.
engine::Vec2 onDisc(const engine::Vec2& target) {
  const float dx = target.x - kCentre.x;
  const float dy = target.y - kCentre.y;
  const float len = std::sqrt(dx * dx + dy * dy);
  // This early return also covers a target on the centre itself, where the division below would be
  // by zero. A target at (320, 970) is 470 units away and comes back as (320, 735).
  if (len <= kRadius) return target;
  return {kCentre.x + dx / len * kRadius, kCentre.y + dy / len * kRadius};
}

// The ring points at the knob.
float ringRotation(const engine::Vec2& target) {
  const float vx = kCentre.x - target.x;
  const float vy = kCentre.y - target.y;
  // Straight up, (320, 735), gives atan2(-235, 0) = -90 degrees and so a rotation of 0. Straight
  // right gives 180 and so -270, the same pose as 90.
  return -(std::atan2(vy, vx) * 180.0f / 3.14159265f) - 90.0f;
}

// The remote limit reads 0 until the vehicle has answered with its value.
std::string zeroMaxSpeed(bool metric) { return uitext::speedWhole(0, metric); }

// Looks the link up at each call and drops the command when there is none, so delayed actions may
// call it after the link has gone.
void write2(int reg, short v) {
  if (Bluetooth* l = dash::link()) l->SendWriteCmd2(reg, v);
}
void read2(int reg, int bytes) {
  if (Bluetooth* l = dash::link()) l->SendReadCmdWithAddr2(reg, bytes);
}
}  // namespace

void UserInterface::ToRemoteContralPage() {
  if (appType() == 0) return;
  if (workMode() == kWorkModeBusy) {
    ShowMarkedWords(_remoteFirmware ? 25 : 24);
    return;
  }
  RemoteControlNodes& r = _remote;
  if (r.tip) r.tip->setVisible(_remoteFirmware);
  if (r.touchPoint) r.touchPoint->setPosition(kCentre);
  if (r.circle) r.circle->setColor(kRingAtRest);
  // Showing the zero text again makes the poll read register 125 until the label holds something
  // else.
  if (r.maxSpeed) r.maxSpeed->setString(zeroMaxSpeed(_isMetric));
  _pollTimer2 = 0.2f;
  _pollTimer = 0.1f;
  ToPage(kRemotePage);
  using namespace engine;
  // The four commands go out 0.02, 0.12, 0.22 and 0.32 s after entry, one at a time. The writes to
  // 113 and 122 come before the read of 31, so that read can already show the changed mode.
  runOnLinkNode(Sequence::create(DelayTime::create(0.02f), CallFunc::create([] { write2(113, 1); }),
                                 DelayTime::create(0.1f), CallFunc::create([] { write2(122, 1); }),
                                 DelayTime::create(0.1f), CallFunc::create([] { read2(125, 2); }),
                                 DelayTime::create(0.1f), CallFunc::create([] { read2(31, 2); })),
                this);
}

void UserInterface::getRemoteContralNewDate(float dt) {
  const int m = workMode();
  engine::logDebug("[[[[[[[[info page mode = %d", m);
  if (m == kWorkModeBusy) {
    BackToMainPage();
    return;
  }
  // Until the vehicle reports remote mode, keep asking for it.
  if (m != kWorkModeRemote && _pollTimer < 0) {
    _pollTimer = 0.2f;
    write2(122, 1);
    read2(31, 2);
  }
  if (_pollTimer2 < 0) {
    _pollTimer2 = 1.0f;
    read2(187, 2);
  }
  _speedTimer -= dt;
  if (_speedTimer < 0) {
    _speedTimer = 0.25f;
    if (_remote.maxSpeed && _remote.maxSpeed->getString() == zeroMaxSpeed(_isMetric)) read2(125, 2);
  }
  if (_pollTimer < 0) {
    _pollTimer = 0.1f;
    if (++_sendTick > 1) {
      _sendTick = 0;
      SendJoystickValue();
      return;
    }
    read2(31, 16);
  }
}

void UserInterface::SendJoystickValue() {
  int16_t x = 0;
  int16_t y = 0;
  if ((_touchDown || _lyMode == 1) && _remote.touchPoint) {
    const engine::Vec2 p = _remote.touchPoint->getPosition();
    x = static_cast<int16_t>(static_cast<int>(-(p.x - kCentre.x) * kFullDeflection / kRadius));
    y = static_cast<int16_t>(static_cast<int>((p.y - kCentre.y) * kFullDeflection / kRadius));
    if (x >= -(kDeadZone - 1) && x <= kDeadZone - 1) {
      // Straight ahead: no turn, and the forward value goes out as it is.
      x = 0;
    } else {
      if (x > kDeadZone) x = static_cast<int16_t>(x - kDeadZone);
      if (x < -kDeadZone) x = static_cast<int16_t>(x + kDeadZone);
      x = static_cast<int16_t>(std::clamp<int>(x, -kMaxTurn, kMaxTurn));
      y = static_cast<int16_t>(std::clamp<int>(y, -kMaxForward, kMaxForward));
    }
  }
  engine::logDebug("X = %d  Y = %d", y, x);
  const uint16_t uy = static_cast<uint16_t>(y);
  const uint16_t ux = static_cast<uint16_t>(x);
  const unsigned char bytes[4] = {static_cast<unsigned char>(uy & 0xFF), static_cast<unsigned char>(uy >> 8),
                                  static_cast<unsigned char>(ux & 0xFF), static_cast<unsigned char>(ux >> 8)};
  if (Bluetooth* l = dash::link()) l->SendWriteArray(123, 4, bytes);
}

void UserInterface::RefreshRemoteContralPage(float) {
  RemoteControlNodes& r = _remote;
  const int speed = R(38);
  if (r.batteryNum) r.batteryNum->setString(uitext::percent(R(34)));
  if (r.curSpeed) r.curSpeed->setString(uitext::speedFigure(speed / 1000.0, _isMetric));
  if (r.curSpeedUnit) r.curSpeedUnit->setString(uitext::speedUnit(_isMetric));
  if (r.temperature) r.temperature->setString(uitext::temperature(R(187) / 10.0, _isMetric));
}

// ---- the knob ---------------------------------------------------------------------------------

bool UserInterface::JoystickTouchBegan(engine::Touch* touch) {
  RemoteControlNodes& r = _remote;
  if (_lyMode != 0 || touch == nullptr) return false;  // tilt mode steers; touches go elsewhere
  // kCentre and the knob are in the page's coordinates, so the touch has to be converted before it
  // is compared with them.
  const engine::Vec2 p = r.page ? r.page->convertToNodeSpace(touch->getLocation()) : touch->getLocation();
  if (r.notTouchArea && r.notTouchArea->getBoundingBox().containsPoint(p)) return false;
  // A touch that starts outside the ring is accepted but leaves the knob alone. JoystickTouchMoved
  // has no such check, so dragging that finger does steer.
  if (p.distance(kCentre) > kRadius) return true;
  if (r.circle) r.circle->setColor(kRingSteering);
  if (r.touchPoint) {
    // Ends the return animation of an earlier release, whose MoveTo would otherwise pull the knob
    // back to the centre under the finger.
    r.touchPoint->stopAllActions();
    r.touchPoint->setPosition(p);
    r.touchPoint->runAction(engine::Spawn::create(engine::ScaleTo::create(0.2f, 1.1f), engine::FadeTo::create(0.2f, 255)));
  }
  _pollTimer = -1;  // send at the next frame
  return true;
}

void UserInterface::JoystickTouchMoved(engine::Touch* touch) {
  RemoteControlNodes& r = _remote;
  if (_lyMode != 0 || touch == nullptr) return;
  const engine::Vec2 p = r.page ? r.page->convertToNodeSpace(touch->getLocation()) : touch->getLocation();
  if (r.circle) {
    r.circle->setRotation(ringRotation(p));
    r.circle->setColor(kRingSteering);
  }
  if (r.touchPoint) {
    r.touchPoint->setOpacity(255);
    r.touchPoint->setScale(1.1f);
    // The finger may leave the ring; the knob then stays on it, in the finger's direction.
    r.touchPoint->setPosition(onDisc(p));
  }
}

void UserInterface::JoystickTouchEnded(engine::Touch*) {
  RemoteControlNodes& r = _remote;
  if (_lyMode != 0) return;
  if (r.circle) r.circle->setColor(kRingAtRest);
  if (r.touchPoint) {
    r.touchPoint->stopAllActions();
    // The knob jumps to the centre at once, so its position reads as zero immediately; only the
    // shrinking and fading take the full second.
    r.touchPoint->setPosition(kCentre);
    r.touchPoint->runAction(engine::Spawn::create(engine::ScaleTo::create(1.0f, 0.8f), engine::FadeTo::create(1.0f, 102),
                                                  engine::MoveTo::create(1.0f, kCentre)));
  }
}

// Maps tilt to a knob position: x = 6 gives 320 + 6 * 235 / 15 = 414. Tilts past 15 are held on
// the ring by onDisc, and finger mode ignores the call.
void UserInterface::OnAccuracyChanged(int x, int y) {
  if (_lyMode == 0) return;
  const engine::Vec2 target{kCentre.x + x * kRadius / kTiltFull, kCentre.y + y * kRadius / kTiltFull};
  RemoteControlNodes& r = _remote;
  if (r.circle) r.circle->setRotation(ringRotation(target));
  if (r.touchPoint) r.touchPoint->setPosition(onDisc(target));
}

void UserInterface::ConnectTiltInput() {
  // The host calls on its own thread; the knob is moved on the frame thread. The controller is
  // looked up at delivery so that a value that arrives after it is gone is dropped.
  setAccuracyHandler([](int x, int y) {
    engine::MainQueue::post([x, y] {
      if (UserInterface* ui = UserInterface::existingInstance()) ui->OnAccuracyChanged(x, y);
    });
  });
}

void UserInterface::onClickChangeLYMode() {
  // Any stored value other than 0 switches back to 0, the finger mode.
  _lyMode = _lyMode == 0 ? 1 : 0;
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setIntegerForKey("_lyMode", _lyMode);
  store->flush();
  RemoteControlNodes& r = _remote;
  const bool tilt = _lyMode == 1;
  if (r.type1) r.type1->setVisible(!tilt);
  if (r.type2) r.type2->setVisible(tilt);
  if (r.circle) r.circle->setColor(tilt ? kRingSteering : kRingAtRest);
  if (r.touchPoint) {
    r.touchPoint->stopAllActions();
    r.touchPoint->runAction(engine::Spawn::create(engine::ScaleTo::create(0.5f, tilt ? 1.1f : 0.8f),
                                                  engine::FadeTo::create(0.5f, tilt ? 255 : 102),
                                                  engine::MoveTo::create(0.5f, kCentre)));
  }
}

void UserInterface::SetRemoteControlKey() {
  const int last = _twoKeyModes.load(std::memory_order_relaxed) ? 1 : 2;
  // Steps 0, 1, 0 with two modes and 0, 1, 2, 0 with three. The >= also brings a mode of 2 back to
  // 0 when only two modes are allowed.
  _remoteKeyMode = _remoteKeyMode >= last ? 0 : _remoteKeyMode + 1;
  for (int i = 0; i < 3; ++i) {
    if (engine::ui::Text* kind = _setting2.plusSetKind[i]) kind->setVisible(i == _remoteKeyMode);
  }
  const short mode = static_cast<short>(_remoteKeyMode);
  using namespace engine;
  // The write carries the mode copied at the click. The read 0.1 s later fetches what the vehicle
  // actually holds in register 165.
  runOnLinkNode(Sequence::create(CallFunc::create([mode] {
                                   if (Bluetooth* l = dash::link()) l->SendWriteCmdToXieKong(165, mode);
                                 }),
                                 DelayTime::create(0.1f), CallFunc::create([] {
                                   if (Bluetooth* l = dash::link()) l->SendReadCmdWithAddrXieKong(165, 2);
                                 })),
                this);
}
