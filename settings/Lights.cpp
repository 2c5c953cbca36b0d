// The light pages: opening, the mode list and its markers, the next-mode button, the colour wheel
// and the light switches.
#include <cmath>

#include "engine/Action.h"
#include "engine/Event.h"
#include "engine/Log.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "settings/SettingsCommon.h"
#include "ui/MenuRows.h"
#include "ui/UserInterface.h"

using namespace settings;

namespace {
constexpr int kModeCount = 10;
const engine::Vec2 kWheelCentre{320, 620};
constexpr float kWheelRadius = 308;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kWheelImageOffset = 39;  // degrees between the image's zero and hue zero
constexpr float kColourWriteInterval = 0.1f;
constexpr double kHueScale = 0.6666667;  // 0..360 degrees onto the vehicle's 0..239
constexpr float kListSlide = 0.2f;
const engine::Vec2 kModeListParked{0, -360};

void showMarker(LightPageNodes& page, int mode) {
  for (int i = 0; i < kModeCount; ++i) showIf(page.modes[i], i + 1 == mode);
}

void refreshRow(const LightPageNodes& page, const char* name, int on) {
  if (menuButton* row = page.buttons.get(name)) row->refresh(on);
}
void refreshRow(const SettingsPageNodes& page, const char* name, int on) {
  if (menuButton* row = page.buttons.get(name)) row->refresh(on);
}

// Angle in degrees of `p` seen from the wheel centre, or false when it lies off the wheel.
bool wheelAngle(const engine::Vec2& p, float* degrees) {
  const float dx = p.x - kWheelCentre.x;
  const float dy = p.y - kWheelCentre.y;
  if (std::sqrt(dx * dx + dy * dy) > kWheelRadius) return false;
  *degrees = std::atan2(dy, dx) * kDegreesPerRadian;
  return true;
}

// The colour word: hue × 2/3 in the high byte, full saturation 0xF0 in the low byte.
int colourWord(double hue) { return (static_cast<int>(hue * kHueScale) << 8) | 0xF0; }
double positiveHue(double a) { return a < 0 ? a + 360 : a; }
int colourRegister(int light) { return (2 * light - 56) & 0xFF; }  // 200 + 2 × light
}  // namespace

// ---- opening -----------------------------------------------------------------------------------

void UserInterface::ToSetLightPage() {
  _pollTimer2 = 0.1f;
  _pollTimer = -1;
  _lightPollOn = true;
  ToPage(6);
  ToSetLightModePage();
  // The hub-light row belongs to a model that identification never yields.
  showIf(_light.hubLightImage, false);
}

bool UserInterface::HaveSetLightHB() {
  const int m = modelCode();
  return m == 34 || m == 44;
}

void UserInterface::ToSetLightPage4() {
  _pollTimer2 = 0.1f;
  _pollTimer = -1;
  _lightPollOn = true;
  ToPage(3);
  if (Bluetooth* b = link()) b->SendReadCmdWithAddr2(242, 6);
  UpdateLightMoveRender4();
  RefreshSetting4(242);
}

// ---- modes -------------------------------------------------------------------------------------

void UserInterface::ToSetLightModePage() {
  _pollTimer2 = 0.2f;
  _pollTimer = 0;
  _lightPollOn = false;
  if (Bluetooth* b = link()) b->SendReadCmdWithAddr2(198, 28);
  UpdateLightMoveRender();
  if (_light.list) _light.list->runAction(engine::MoveTo::create(kListSlide, kShown));
}

void UserInterface::HideSetLightModePage() {
  _lightPollOn = true;
  if (_light.list) _light.list->runAction(engine::MoveTo::create(kListSlide, kModeListParked));
}

void UserInterface::UpdateLightMoveRender() {
  const int m = reg(198);
  showMarker(_light, m + 1);
  _lightModeNumber = m + 1;
}

void UserInterface::UpdateLightMoveRender4() {
  const int m = reg(244) >> 8;
  _lightModeNumber = m + 1;
  showMarker(_light4, m + 1);
}

void UserInterface::SwitchLightMode() {
  _lightModeNumber = _lightModeNumber >= kModeCount ? 1 : _lightModeNumber + 1;
  Bluetooth* b = link();
  if (appType() == 3) {
    // The mode sits in the high byte; the hue in the low byte stays.
    const short v = static_cast<short>((reg(244) & 0xFF) | ((_lightModeNumber - 1) << 8));
    setReg(244, v);
    if (b) b->SendWriteCmd_HB(244, v);
    UpdateLightMoveRender4();
  } else {
    const short v = static_cast<short>(_lightModeNumber - 1);
    setReg(198, v);
    if (b) b->SendWriteCmd2(198, v);
    UpdateLightMoveRender();
  }
}

void UserInterface::SetLightColor(int n) { _selectedLight = n; }

// ---- colour wheel ------------------------------------------------------------------------------

bool UserInterface::ColorWheelTouchBegan(engine::Touch* touch) {
  _pollTimer = -1;
  _wheelTouched = false;
  float a = 0;
  if (touch && wheelAngle(touch->getLocation(), &a)) {
    _wheelTouched = true;
    const bool type3 = appType() == 3;
    (type3 ? _colorAngle4 : _colorAngle) = a;
    if (engine::Node* wheel = (type3 ? _light4 : _light).colorCircle) wheel->setRotation(-a - kWheelImageOffset);
  }
  return true;  // claimed either way
}

void UserInterface::ColorWheelTouchMoved(engine::Touch* touch) {
  float a = 0;
  if (touch == nullptr || !wheelAngle(touch->getLocation(), &a)) return;
  _wheelTouched = true;
  const bool type3 = appType() == 3;
  (type3 ? _colorAngle4 : _colorAngle) = a;
  if (engine::Node* wheel = (type3 ? _light4 : _light).colorCircle) wheel->setRotation(-a - kWheelImageOffset);
  if (type3) return;  // family 3 sends the colour on release only
  if (_pollTimer < 0) {
    _pollTimer = kColourWriteInterval;
    if (Bluetooth* b = link())
      b->SendWriteCmd2(colourRegister(_selectedLight), static_cast<short>(colourWord(positiveHue(a))));
  }
}

void UserInterface::ColorWheelTouchEnded(engine::Touch*) {
  // A touch that never reached the wheel leaves the colour alone.
  if (!_wheelTouched) return;
  _wheelTouched = false;
  Bluetooth* b = link();
  if (appType() == 3) {
    const int hue = static_cast<int>(positiveHue(_colorAngle4));
    const short v = static_cast<short>((reg(244) & 0xFF00) | (static_cast<int>(hue * kHueScale) & 0xFF));
    if (b) b->SendWriteCmd_HB(244, v);
    return;
  }
  const int hue = static_cast<int>(positiveHue(_colorAngle));
  const int v = colourWord(hue);
  if (b) b->SendWriteCmd2(colourRegister(_selectedLight), static_cast<short>(v));
  engine::log("**** light%d    val=%x", (_selectedLight + 100) * 2, v);
}

// ---- switches ----------------------------------------------------------------------------------

void UserInterface::HeadlightsSwitch() {
  Bluetooth* b = link();
  if (appType() == 3) {
    const int v = reg(242) ^ 1;
    setReg(242, v);
    if (b) b->SendWriteCmd_HB(242, static_cast<short>(v));
    refreshRow(_light4, "headLightsSwitch", v & 1);
    return;
  }
  const int v = reg(211) ^ 1;
  setReg(211, v);
  if (b) b->SendWriteCmd2(211, static_cast<short>(v));
  if (appType() == 2) refreshRow(_setting3, "headLightsSwitch", v & 1);
  else if (appType() == 1) refreshRow(_light, "headLightsSwitch", v & 1);
}

void UserInterface::BrakeLightSwitch() {
  const int v = reg(211) ^ 2;
  setReg(211, v);
  if (Bluetooth* b = link()) b->SendWriteCmd2(211, static_cast<short>(v));
  if (appType() == 1) refreshRow(_light, "brakeLightSwitch", v & 2);
  else if (appType() == 2) refreshRow(_setting3, "brakeLightSwitch", v & 2);
}

void UserInterface::CarLightSwitch() {
  const int v = reg(211) ^ 0x80;
  setReg(211, v);
  if (Bluetooth* b = link()) b->SendWriteCmd2(211, static_cast<short>(v));
  refreshRow(_setting3, "carLightSwitch", v & 0x80);
}

void UserInterface::onTouchHubLightSwitch() {
  // Only a model that identification never yields has a hub light.
}
