// The update-server client on the UI controller: the version file and its decisions, the
// firmware image, the app configuration. Requests go out from page actions; the answers arrive
// on the frame thread as completions of the HTTP client. Every body is saved (atomically) in the
// writable directory before it is used, and a body that cannot be saved counts as a failed
// download.
#include <tinyxml2.h>

#include <memory>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/HttpClient.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"
#include "update/UpdateSettings.h"
#include "update/VersionRules.h"

namespace {
constexpr const char* kVersionFile = "V.xml";
constexpr const char* kImageFile = "update.bin";
constexpr const char* kConfigFile = "config.xml";
constexpr const char* kConfigPath = "/upload/Apps/config.xml";
constexpr int kStatusDownloadFailed = 10;
constexpr int kStatusNothingToUpdate = 14;
constexpr int kStatusDownloading = 15;
constexpr int kModuleRow = 3;  // "type4"
constexpr int kMainRow = 5;    // "type6"
constexpr int kNewerAppVersion = 880;

Bluetooth* link() { return Bluetooth::existingInstance(); }

void setLinkStatus(int s) {
  if (Bluetooth* bt = link()) bt->_updateStatus.store(s, std::memory_order_release);
}

// The server address of a path; "" (a request that fails) when there is no path, or when the
// base is plain HTTP and the settings did not ask for it.
std::string addressOf(const std::string& path) {
  if (path.empty()) return "";
  const std::string base = UpdateSettings::serverBase();
  if (base.rfind("http://", 0) == 0 && !UpdateSettings::plainHttpAllowed()) {
    engine::log("update: plain http to %s refused", base.c_str());
    return "";
  }
  return base + path;
}

// GET through the engine's client; the answer reaches `finish` only while the controller lives.
void request(UserInterface* ui, const std::string& path,
             void (UserInterface::*finish)(bool, int, const std::vector<uint8_t>&)) {
  std::weak_ptr<int> alive = ui->_updateAlive;
  const std::string url = addressOf(path);
  engine::log("update: GET %s", url.c_str());
  engine::HttpClient::getInstance()->get(url, [ui, alive, finish](bool ok, int status, std::vector<uint8_t> body) {
    if (alive.expired()) return;
    (ui->*finish)(ok, status, body);
  });
}

// Writes the body to name in the writable directory; false when it is not there completely.
bool save(const char* name, const std::vector<uint8_t>& body, std::string* path = nullptr) {
  const std::string dir = engine::FileUtils::getInstance()->getWritablePath();
  if (dir.empty()) {
    engine::log("update: no writable directory for %s", name);
    return false;
  }
  const std::string full = dir + name;
  if (!engine::writeFileAtomically(full, body.data(), body.size())) {
    engine::log("update: can't write %s", full.c_str());
    return false;
  }
  if (path) *path = full;
  return true;
}

unsigned mainReg(int r) {
  Bluetooth* bt = link();
  return bt ? static_cast<unsigned>(bt->getMapData(r)) & 0xFFFF : 0;
}
unsigned bleReg(int r) {
  Bluetooth* bt = link();
  return bt ? static_cast<unsigned>(bt->getMapDataBLE(r)) & 0xFFFF : 0;
}

update::VehicleInfo vehicleOf(UserInterface& ui) {
  update::VehicleInfo v;
  v.appType = ui.appType();
  v.flags = ui.modelFlags();
  v.g5 = ui.IsHaveUpdateG5();
  v.scooterIII = ui.IsScooterIII();
  v.reg = mainReg;
  v.ble = bleReg;
  return v;
}

void showRow(engine::ui::Text* row, const std::string& text) {
  if (row == nullptr) return;
  row->setVisible(true);
  if (auto* version = dynamic_cast<engine::ui::Text*>(row->getChildByName("version"))) version->setString(text);
}
}  // namespace

void UserInterface::SetUpdateType(int type) {
  _updateType = type;
  if (Bluetooth* bt = link()) bt->_updateType.store(type, std::memory_order_release);
}

// ---- version file ----------------------------------------------------------------------------

void UserInterface::ToGetVersionFile() {
  request(this, update::versionFilePath(vehicleOf(*this)), &UserInterface::GetVersionFileFinish);
}

void UserInterface::GetVersionFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body) {
  std::string path;
  if (!succeeded || !save(kVersionFile, body, &path)) {
    engine::log("update: version file failed (HTTP %d)", httpStatus);
    if (_updateRetries < 3) {
      ++_updateRetries;
      ToGetVersionFile();
    } else {
      _updateRetries = 0;
      setLinkStatus(kStatusDownloadFailed);
    }
    return;
  }
  _updateRetries = 0;

  const update::VehicleInfo vehicle = vehicleOf(*this);
  const update::Family family = update::familyOf(vehicle);
  XMLDocumentEx doc;
  doc.LoadFileEx(path.c_str());
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* element = root ? root->FirstChildElement() : nullptr;
  if (element == nullptr) {
    engine::log("can't load file %s", path.c_str());
    if (family == update::Family::KartKit) return;
    setLinkStatus(kStatusNothingToUpdate);
    ToUpdateStep(6, "");
    return;
  }

  const update::VersionDecision d = update::decideVersions(vehicle, *element);
  for (engine::ui::Text* row : _update.versionLabels)
    if (row) row->setVisible(false);
  if (d.clearNeedUpdate)
    for (bool& due : _needUpdate) due = false;
  if (d.family == update::Family::Other) {
    setLinkStatus(kStatusNothingToUpdate);
    ToUpdateStep(6, "");
    return;
  }
  engine::log("update: %s = %d, installed %x; module %s = %d", d.main.attribute.c_str(), d.main.newest,
              d.main.installed, d.module.attribute.c_str(), d.module.newest);
  if (d.main.due) {
    showRow(_update.versionLabels[kMainRow], d.main.text);
    if (d.setsNeedUpdate) _needUpdate[update::kTypeMain] = true;
  }
  if (d.module.due) {
    showRow(_update.versionLabels[kModuleRow], d.module.text);
    _needUpdate[update::kTypeModule] = true;
  }
  // The module goes first; the main controller follows once the module is done.
  if (d.module.due) {
    SetUpdateType(update::kTypeModule);
    ToUpdateStep(3, "");
  } else if (d.main.due) {
    SetUpdateType(update::kTypeMain);
    ToUpdateStep(3, "");
  } else {
    setLinkStatus(kStatusNothingToUpdate);
    ToUpdateStep(6, "");
  }
}

// ---- firmware image --------------------------------------------------------------------------

void UserInterface::ToGetUpdateFile() {
  setLinkStatus(kStatusDownloading);
  request(this, update::firmwarePath(vehicleOf(*this), _updateType), &UserInterface::GetUpdateFileFinish);
}

void UserInterface::GetUpdateFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body) {
  // A body that is not on the disk completely must not leave the upload to send an old image.
  if (!succeeded || !save(kImageFile, body)) {
    engine::log("update: image download failed (HTTP %d)", httpStatus);
    if (_updateRetries > 2) {
      _updateRetries = 0;
      setLinkStatus(kStatusDownloadFailed);
    } else {
      ++_updateRetries;
      ToGetUpdateFile();
    }
    return;
  }
  _updateRetries = 0;
  if (Bluetooth* bt = link()) {
    bt->_updateType.store(_updateType, std::memory_order_release);
    bt->OnTouchUpdate();
  }
}

// ---- app configuration -------------------------------------------------------------------------

void UserInterface::ToGetConfigFile() { request(this, kConfigPath, &UserInterface::GetConfigFileFinish); }

void UserInterface::GetConfigFileFinish(bool succeeded, int, const std::vector<uint8_t>& body) {
  std::string path;
  if (!succeeded || !save(kConfigFile, body, &path)) return;
  if (!_isChinese) return;
  XMLDocumentEx doc;
  doc.LoadFileEx(path.c_str());
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* element = root ? root->FirstChildElement() : nullptr;
  if (element == nullptr) {
    engine::log("can't load file %s", path.c_str());
    return;
  }
  if (element->IntAttribute("MiniVordaV", 0) > kNewerAppVersion && _tipPageCn2) {
    _tipPageCn2->setVisible(true);
    _tipPageCn2->setPosition(0, 0);
  }
}
