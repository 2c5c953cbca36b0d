// Scan and connect: the scan list, the choice of a vehicle (a tapped row, the only vehicle in
// range, or the remembered one), the connect page with its four states, the time-outs, the first
// reads once the link is up and the hand-over to the main page.
#include <cstdio>
#include <initializer_list>

#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/Sprite.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/LinkActions.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

namespace {
enum ConnectStates { kSearching = 1, kSearchFailed = 2, kConnecting = 3, kConnectFailed = 4, kConnected = 5 };
constexpr float kAutoConnectDelay = 3.0f;  // the only vehicle in range is connected after this
constexpr float kSearchTimeout = 5.0f;
constexpr float kConnectTimeout = 5.0f;
constexpr float kConfigFetchDelay = 4.0f;
constexpr int kMaxScanRows = 10;  // "BleDevice_0".."BleDevice_9"
const engine::Vec2 kShown{0, 0};
const engine::Vec2 kScanParked{-640, 0};
const engine::Vec2 kConnectParked{-1280, 0};

Bluetooth* link() { return Bluetooth::existingInstance(); }

void park(engine::Node* node, const engine::Vec2& at) {
  if (node) node->setPosition(at);
}
}  // namespace

void UserInterface::EnterScanBLEMode() {
  StopBackgroundSearch();  // the rider scans by hand
  ClearReciveMsgFlags();
  if (Bluetooth* bt = link()) bt->BeginScanBLE();
  EnterConnectPage(kSearching);
  SetCarSeriNumber("");
  if (engine::Node* view = _scan[familyIndex()].viewScanBLE) view->setPosition(kShown);
  _scanMode = true;
  // A new vehicle: forget what the last one reported.
  for (bool& due : _needUpdate) due = false;
  _updateStep = 0;
  _updateType = -1;
  _hasBatteryModule3 = false;
  _isKartKit.store(false, std::memory_order_relaxed);
  _scooterIIICount = 0;
}

void UserInterface::ExitScanBLEMode(bool connecting) {
  if (Bluetooth* bt = link()) bt->FinshScanBLE();
  if (engine::Node* view = _scan[familyIndex()].viewScanBLE) view->setPosition(kScanParked);
  _scanMode = false;
  EnterConnectPage(connecting ? kConnecting : kSearchFailed);
}

int UserInterface::ViewScanCar(const std::vector<std::string>& names) {
  engine::Node* list = _scan[familyIndex()].bleList;
  if (list == nullptr) return static_cast<int>(names.size());
  size_t next = 0;
  for (int i = 0; i < kMaxScanRows; ++i) {
    char rowName[16];
    std::snprintf(rowName, sizeof rowName, "BleDevice_%d", i);
    engine::Node* row = list->getChildByName(rowName);
    if (row == nullptr) continue;
    if (next < names.size()) {
      const std::string& name = names[next++];
      auto* label = dynamic_cast<engine::ui::TextBMFont*>(row->getChildByName("BLENAME"));
      if (label) label->setString(appType() == 3 ? FamilyDisplayName(name) : name);
      row->setVisible(true);
    } else {
      row->setVisible(false);
    }
  }
  return static_cast<int>(names.size());
}

void UserInterface::EnterConnectPage(int state) {
  if (state == _connectState) return;
  _connectTimer = 0;
  _connectState = state;
  ShowConnectState();
}

// The connect page of the shown page view carries the state; the other family's views rest, so a
// state left on a hidden page view never reappears when the family changes again.
void UserInterface::ShowConnectState() {
  const int state = _connectState;
  ScanConnectNodes& other = _scan[1 - familyIndex()];
  park(other.connectPage, kConnectParked);
  park(other.viewScanBLE, kScanParked);
  ScanConnectNodes& nodes = _scan[familyIndex()];
  if (nodes.connectPage) nodes.connectPage->setPosition(kShown);
  for (int s = kSearching; s <= kConnectFailed; ++s) {
    if (engine::Node* n = nodes.stateNodes[s - 1]) n->setVisible(s == state);
  }
  if (nodes.circle) nodes.circle->setVisible(state == kSearching || state == kConnecting);
}

void UserInterface::UpdateScanAndConnect(float dt) {
  Bluetooth* bt = link();
  processwide::Values& pw = processwide::values();
  if (_scanMode) {
    _connectTimer += dt;
    const int n = ViewScanCar(bt ? bt->getScanBleList() : std::vector<std::string>{});
    if (n == 0) {
      pw.singleDeviceTimer = 0;
      if (_connectTimer > kSearchTimeout) {
        _connectTimer = 0;
        ExitScanBLEMode(false);
        EnterConnectPage(kSearchFailed);
      }
    } else if (n == 1) {
      pw.singleDeviceTimer += dt;
      if (pw.singleDeviceTimer > kAutoConnectDelay) {
        pw.singleDeviceTimer = 0;
        ExitScanBLEMode(true);
        const int familyBefore = familyIndex();
        const std::string name = bt ? bt->ConnectBLE(0) : std::string();
        SetLastConnDeviceName(name);
        // Connecting chose the vehicle's family, and with it maybe the other page view: the rider
        // must see "connecting" there too, not a dashboard without data.
        if (familyIndex() != familyBefore) ShowConnectState();
      }
    }
    return;
  }
  if (_connectState != kConnecting) return;

  const bool qn = _isQNScooter.load(std::memory_order_relaxed);
  // Keep the vehicle talking so that a frame arrives as soon as the link is up.
  if (!qn) {
    switch (appType()) {
      case 0: getMainPageNewDate(dt); break;
      case 3: getMainPageNewDate4(dt); break;
      default: getMainPageNewDate2(dt); break;
    }
  }
  _connectTimer += dt;
  if (bt && bt->IsConnect() && (qn || HaveReciveMsg())) {
    ExitConnectPage();
    if (!qn) {
      using namespace engine;
      runOnLinkNode(Sequence::create(
          CallFunc::create([] { if (Bluetooth* l = link()) l->SendReadCmdWithAddr2(237, 2); }),
          DelayTime::create(0.1f),
          CallFunc::create([] { if (Bluetooth* l = link()) l->SendReadCmdWithAddr2(237, 2); }),
          DelayTime::create(0.1f),
          CallFunc::create([] { if (Bluetooth* l = link()) l->SendReadCmdWithAddr2(237, 2); })),
          this);
    }
  }
  if (_connectTimer > kConnectTimeout) {
    _connectTimer = 0;
    EnterConnectPage(kConnectFailed);
  }
}

void UserInterface::ExitConnectPage() {
  DashboardNodes& d4 = _dash[1];
  // The captions go with their buttons: older scooters never redraw them, and a caption alone
  // would claim a lock or light state that nobody read.
  for (engine::Node* n : std::initializer_list<engine::Node*>{d4.quickLock, d4.quickLight, d4.textUnLock, d4.textLock,
                                                              d4.textOff, d4.textOn, d4.textLightSet})
    if (n) n->setVisible(false);
  ClearReciveMsgFlags();
  _capacityChoiceBlocked = true;
  _connectTimer = 0;
  _connectState = kConnected;
  for (ScanConnectNodes& nodes : _scan) park(nodes.connectPage, kConnectParked);
  BackToMainPage();

  engine::UserDefault* store = engine::UserDefault::getInstance();
  if (appType() == 3) {
    _batterCapacityKind = store->getIntegerInRange("_batterCapacityKind", 0, 9, 5);
    const int entry = 4 + _batterCapacityKind;
    const char* name = (entry >= 4 && entry < 14) ? kCapacityNames[entry] : "";
    if (_setting4.capacityKind) _setting4.capacityKind->setString(name);
    if (_info4.capacityText) _info4.capacityText->setString(name);
  } else {
    _batterCapacityKind = store->getIntegerInRange("_batterCapacityKind", 0, 3, 0);
    if (_batterCapacityKind > 3 || _batterCapacityKind < 0) _batterCapacityKind = 0;
    const char* name = kCapacityNames[_batterCapacityKind];
    if (_setting2.capacityKind) _setting2.capacityKind->setString(name);
    if (_info2.capacityText) _info2.capacityText->setString(name);
  }

  using namespace engine;
  runAction(Sequence::create(DelayTime::create(kConfigFetchDelay),
                             CallFunc::create([this] { ToGetConfigFile(); })));
}

void UserInterface::SetLastConnDeviceName(const std::string& name) {
  _lastConnDevice = name;
  engine::UserDefault::getInstance()->setStringForKey("lastConnDevice", name);
  engine::UserDefault::getInstance()->flush();
  if (engine::ui::Text* label = _scan[familyIndex()].name)
    label->setString(appType() == 3 ? FamilyDisplayName(name) : name);
}

void UserInterface::SetCarSeriNumber(const std::string& text) {
  if (engine::ui::TextBMFont* label = _scan[familyIndex()].carName) label->setString(text);
}
