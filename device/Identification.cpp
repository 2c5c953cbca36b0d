// Device identification on the UI controller: the family and model flags of the chosen name,
// the third-generation kick-scooter test, the G5 firmware test, the message-received flags and
// the display name of family-3 vehicles.
#include "engine/Log.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"

namespace {
// Family-3 model code (low byte of register 29) of the third generation.
constexpr int kScooterIIIModelCode = 47;
constexpr const char* kRenamedPrefix = "Electric scooter ";
constexpr size_t kRenamedCut = 7;  // "H2Vorda" is replaced by the prefix

int mainRegister(int r) {
  Bluetooth* link = Bluetooth::existingInstance();
  return link ? link->getMapData(r) : 0;
}
}  // namespace

std::string scooterDisplayName(const std::string& name) {
  return kRenamedPrefix + (name.size() > kRenamedCut ? name.substr(kRenamedCut) : std::string());
}

void UserInterface::SetAppType(const std::string& deviceName) {
  const DeviceClass cls = classifyDeviceName(deviceName);
  // The flag cells serve the pages that read one flag; the link and appType()/modelFlags() read
  // the word, published last, so that family and flags always come from the same name.
  _twoKeyModes.store(cls.flags.twoKeyModes, std::memory_order_relaxed);
  _isY2Vorda.store(cls.flags.isY2Vorda, std::memory_order_relaxed);
  _isJ4.store(cls.flags.isJ4, std::memory_order_relaxed);
  _isMiniVorda.store(cls.flags.isMiniVorda, std::memory_order_relaxed);
  _unmaskedLink.store(cls.flags.unmaskedLink, std::memory_order_relaxed);
  _isQNScooter.store(cls.flags.isQNScooter, std::memory_order_relaxed);
  _isKartKit.store(false, std::memory_order_relaxed);
  _appType.store(cls.appType, std::memory_order_release);
  publishIdentification(ident::pack(cls));

  const bool family3 = cls.appType == 3;
  if (_rootPageView4) _rootPageView4->setVisible(family3);
  if (_rootPageView) _rootPageView->setVisible(!family3);
  if (_rootPageViewKDC) _rootPageViewKDC->setVisible(false);
  ShowRemoteForFamily(cls.appType);
}

// Remote control is for families 1 and 2: a family-0 dashboard does not offer a button that could
// only do nothing, nor a range it cannot know. The bar's other three buttons then share its width evenly.
void UserInterface::ShowRemoteForFamily(int appType) {
  engine::Node* page = _rootPageView ? _rootPageView->getChildByName("MainPage") : nullptr;
  engine::Node* nav = page ? page->getChildByName("nav") : nullptr;
  if (nav == nullptr) return;
  const bool remote = appType != 0;
  struct Slot {
    const char* name;
    float withRemote, without;
  };
  static constexpr Slot kSlots[] = {{"toSetting", 88, 107}, {"toLight", 245, 320}, {"toGuide", 552, 533}};
  for (const Slot& s : kSlots)
    if (engine::Node* b = nav->getChildByName(s.name)) b->setPositionX(remote ? s.withRemote : s.without);
  if (engine::Node* b = nav->getChildByName("toRemote")) b->setVisible(remote);
  // Family 0 reports no range either: no caption over a lone "--".
  for (const char* name : {"rangeCaption", "remainDistance"})
    if (engine::Node* n = page->getChildByName(name)) n->setVisible(remote);
}

bool UserInterface::IsScooterIII() {
  if (static_cast<int16_t>(mainRegister(26)) >= 0) return false;
  if (appType() != 3) return false;
  if ((mainRegister(29) & 0xFF) == kScooterIIIModelCode) {
    ++_scooterIIICount;
    if (_scooterIIICount == 1) {
      engine::UserDefault::getInstance()->setBoolForKey("QRW:" + _lastConnDevice, true);
      if (_nameText4) _nameText4->setString(scooterDisplayName(_lastConnDevice));
    }
  }
  return true;
}

bool UserInterface::IsHaveUpdateG5() {
  return appType() == 1 && isG5Serial(mainRegister(20), mainRegister(21), mainRegister(22));
}

void UserInterface::SetHaveReciveMsg(bool received) {
  _msgReceived[appType() == 0 ? 0 : 1].store(received, std::memory_order_release);
  if (received) _replyCount.fetch_add(1, std::memory_order_release);
}

bool UserInterface::HaveReciveMsg() {
  return _msgReceived[appType() == 0 ? 0 : 1].load(std::memory_order_acquire);
}

void UserInterface::ClearReciveMsgFlags() {
  _msgReceived[0].store(false, std::memory_order_release);
  _msgReceived[1].store(false, std::memory_order_release);
}

std::string UserInterface::FamilyDisplayName(const std::string& name) {
  // The key is the remembered device's, also when another list entry is shown.
  if (name.find("H2Vorda") != std::string::npos &&
      engine::UserDefault::getInstance()->getBoolForKey("QRW:" + _lastConnDevice, false)) {
    return scooterDisplayName(name);
  }
  return name;
}
