// Creation and construction sequence of the UI controller, and its LinkHooks cells.
#include "ui/UserInterface.h"

#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/SceneLoader.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/MenuRows.h"
#include "ui/ProcessWide.h"
#include "ui/TriggerLogic.h"

namespace {
UserInterface* g_instance = nullptr;
constexpr const char* kSceneChinese = "CarScene_CH_KDC.csb";
constexpr const char* kSceneEnglish = "CarScene_EN.csb";
constexpr float kFirstScanDelay = 0.01f;
}  // namespace

namespace processwide {
namespace {
Values g_values;
}
Values& values() { return g_values; }
void resetForTests() { g_values = Values{}; }
}  // namespace processwide

UserInterface* UserInterface::getInstance() {
  if (g_instance) return g_instance;
  auto* created = new UserInterface();
  // Set before the construction sequence: handlers and the link reach the controller through it.
  g_instance = created;
  if (!created->init()) {
    g_instance = nullptr;
    Bluetooth::setHooks(nullptr);
    created->release();
    return nullptr;
  }
  return created;
}

UserInterface* UserInterface::existingInstance() { return g_instance; }

void UserInterface::destroyInstanceForTests() {
  UserInterface* ui = g_instance;
  g_instance = nullptr;
  if (Bluetooth::hooks() == ui) Bluetooth::setHooks(nullptr);
  processwide::resetForTests();
  if (ui == nullptr) return;
  ui->stopAllActions();
  ui->unscheduleAllCallbacks();
  if (ui->getParent()) ui->removeFromParent();
  ui->release();
}

// Family 0 with no flags until a name is classified.
UserInterface::UserInterface() : LinkHooks(ident::pack(0, ModelFlags{})) {}

UserInterface::~UserInterface() {
  if (g_instance == this) g_instance = nullptr;
  if (Bluetooth::hooks() == this) Bluetooth::setHooks(nullptr);
}

bool UserInterface::init() {
  if (!engine::Layer::init()) return false;
  // The link files replies into our cells from its first frame on.
  Bluetooth::setHooks(this);
  engine::UserDefault* store = engine::UserDefault::getInstance();

  // 1. Start values (the field initialisers), the remote-control mode, all reads answered.
  _lyMode = store->getIntegerInRange("_lyMode", 0, 1, 0);
  for (auto& f : _readAnswered) f.store(1, std::memory_order_relaxed);

  // 2. Scene file by language.
  _isChinese = engine::getCurrentLanguage() == engine::LanguageType::CHINESE;
  _sceneFile = _isChinese ? kSceneChinese : kSceneEnglish;

  // 3. The callback binder, before the scene loads.
  engine::SceneLoader* loader = engine::SceneLoader::getInstance();
  loader->registerCustomReader("TriggerLogicReader", [] { return TriggerLogicReader::getInstance(); });

  // 4. Load, falling back to the English scene.
  _sceneRoot = loader->load(_sceneFile);
  if (_sceneRoot == nullptr) {
    engine::log("can't load %s", _sceneFile.c_str());
    _sceneFile = kSceneEnglish;
    _sceneRoot = loader->load(_sceneFile);
  }
  if (_sceneRoot) addChild(_sceneRoot);

  // 5. Page views, lists, rows, dashboard texts, scan and connect views.
  LookUpSceneNodes();

  // 6. Units: each of the two refreshes inverts the flag, stores it and redraws, so inverting
  //    before each leaves the stored value in place and every list showing it.
  _isMetric = store->getBoolForKey("MetricValue", true);
  SetCarSeriNumber("...");
  _isMetric = !_isMetric;
  RefreshSettingMetric();
  _isMetric = !_isMetric;
  RefreshSettingMetric2();

  // 7.-9. Lights pages, remote-control page, light rows.
  LookUpLightPages();
  LookUpRemoteControlPage();
  ConnectTiltInput();
  CreateLightRows();

  // 10. Input.
  RegisterInputListeners();

  // 11. Dashboards, prompts, black box, guide, capacity texts, Chinese-only nodes, update page.
  // Kinds 0..9 (app type 3; others use 0..3): the capacity texts index a table by 4 + kind.
  _batterCapacityKind = store->getIntegerInRange("_batterCapacityKind", 0, 9, 0);
  LookUpDashboardAndOverlays();
  SetUpLinkWatch();

  // 12.-13. The remembered vehicle, and with it the family and its page view.
  _lastConnDevice = store->getStringForKey("lastConnDevice", "defaultNoDevice");
  ShowRememberedDevice();
  SetAppType(_lastConnDevice);

  // 14. Searching, and the first scan a moment later.
  EnterConnectPage(1);
  runAction(engine::Sequence::create(engine::DelayTime::create(kFirstScanDelay),
                                     engine::CallFunc::create([this] { EnterScanBLEMode(); })));

  // 15.
  BackToMainPage();
  RefreshLogo();
  scheduleUpdate();
  return true;
}

void UserInterface::ShowRememberedDevice() {
  // "defaultNoDevice" is the store's mark for "none yet", not a vehicle name a rider should read.
  const std::string shown = _lastConnDevice == "defaultNoDevice" ? std::string() : _lastConnDevice;
  if (_scan[0].name) _scan[0].name->setString(shown);
  if (_scan[1].name) {
    const bool renamed = engine::UserDefault::getInstance()->getBoolForKey("QRW:" + _lastConnDevice, false);
    const bool h2 = _lastConnDevice.find("H2Vorda") != std::string::npos;
    _scan[1].name->setString(renamed && h2 ? scooterDisplayName(_lastConnDevice) : shown);
  }
}

// ---- LinkHooks cells -----------------------------------------------------------------------------

void UserInterface::setReadAnswered(int addr, bool answered) {
  if (addr < 0 || addr >= kReadAnsweredCount) return;
  _readAnswered[addr].store(answered ? 1 : 0, std::memory_order_release);
}

bool UserInterface::readAnswered(int addr) const {
  if (addr < 0 || addr >= kReadAnsweredCount) return true;
  return _readAnswered[addr].load(std::memory_order_acquire) != 0;
}
