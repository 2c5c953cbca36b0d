// The update-server client on the UI controller: the version file and its decisions, the
// firmware image, the app configuration. Requests go out from page actions; the answers arrive
// on the frame thread as completions of the HTTP client. Every body is saved (atomically) in the
// writable directory before it is used, and a body that cannot be saved counts as a failed
// download. What counts as an acceptable answer is update/Downloads.h; each check and download
// carries a number, so that the answer of one the page has left is dropped.
#include <tinyxml2.h>

#include <functional>
#include <memory>

#include "app/GameStrings.h"
#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/HttpClient.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "link/ImageDigest.h"
#include "ui/UserInterface.h"
#include "update/Downloads.h"
#include "update/PageNotes.h"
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
constexpr int kStatusImageRefused = 2;
using update::kMaxImageBytes;
using update::kMaxXmlBytes;
static_assert(update::kMaxImageBytes == static_cast<size_t>(Bluetooth::kMaxImageBytes));

Bluetooth* link() { return Bluetooth::existingInstance(); }

// A part in the log's words (the rider's names are localized texts).
std::string partForLog(int type) {
  if (type == update::kTypeModule) return "the Bluetooth module";
  if (type == update::kTypeMain) return "the main controller";
  return "no part chosen";
}
// An answer's status in the log's words: 0 means no answer came.
std::string statusForLog(int status) { return status > 0 ? "HTTP " + std::to_string(status) : "no answer"; }

void setLinkStatus(int s) {
  if (Bluetooth* bt = link()) bt->publishClientStatus(s);
}

// Request numbers shared by checks and downloads, so no two requests of a run have the same one.
uint64_t nextGeneration() {
  static uint64_t next = 0;
  return ++next;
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

using Answer = std::function<void(UserInterface&, engine::HttpClient::Response&)>;

// GET through the engine's client. The answer reaches `handle` only while the controller lives
// and while `generation` (a field of the controller) still holds the number this request was
// sent with: an answer for a closed check or an abandoned download is dropped. An empty address
// is never asked for: false, and nothing is sent.
bool request(UserInterface* ui, const std::string& url, size_t maxBytes, uint64_t UserInterface::*generation,
             const char* what, Answer handle) {
  if (url.empty()) return false;
  std::weak_ptr<int> alive = ui->_updateAlive;
  const uint64_t sentWith = ui->*generation;
  engine::logDebug("update: GET %s", url.c_str());  // the failure, if any, is logged at info
  engine::HttpClient::getInstance()->get(
      url, maxBytes, [ui, alive, generation, sentWith, what, handle](engine::HttpClient::Response r) {
        if (alive.expired()) return;
        if (ui->*generation != sentWith) {
          engine::log("update: answer for a closed %s dropped", what);
          return;
        }
        handle(*ui, r);
      });
  return true;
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
  if (_checkGeneration == 0) _checkGeneration = nextGeneration();  // asked for outside the page's step 1
  const std::string path = update::versionFilePath(vehicleOf(*this));
  if (path.empty()) {
    // Nothing is published for this vehicle: say so, and ask for no empty address.
    engine::log("update: no firmware is published for this vehicle; nothing is asked for");
    _checkGeneration = 0;
    update::pageNotes().noFirmwarePublished = true;
    setLinkStatus(kStatusNothingToUpdate);
    ToUpdateStep(6, riderText("updateHintNoFirmware"));
    return;
  }
  const bool sent = request(this, addressOf(path), kMaxXmlBytes, &UserInterface::_checkGeneration, "version check",
                            [](UserInterface& ui, engine::HttpClient::Response& r) {
                              ui.GetVersionFileFinish(r.succeeded, r.status, r.body);
                            });
  if (!sent) {
    // The server address itself is refused (addressOf said why): retrying asks nothing either.
    _updateRetries = 0;
    _checkGeneration = 0;
    setLinkStatus(kStatusDownloadFailed);
  }
}

void UserInterface::GetVersionFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body) {
  std::string path;
  if (!succeeded || !save(kVersionFile, body, &path)) {
    engine::log("update: version file failed (%s)", statusForLog(httpStatus).c_str());
    if (_updateRetries < 3) {
      ++_updateRetries;
      ToGetVersionFile();
    } else {
      _updateRetries = 0;
      _checkGeneration = 0;
      setLinkStatus(kStatusDownloadFailed);
    }
    return;
  }
  _updateRetries = 0;
  _checkGeneration = 0;  // answered: a late duplicate must not decide again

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
  if (d.main.checked) _declaredImage[update::kTypeMain] = update::declaredFor(*element, d.main.attribute);
  if (d.module.checked) _declaredImage[update::kTypeModule] = update::declaredFor(*element, d.module.attribute);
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
  _downloadGeneration = nextGeneration();
  update::PageNotes& notes = update::pageNotes();
  notes.haveAnswer = false;
  notes.cause = update::ImageCause::None;
  const std::string path = update::firmwarePath(vehicleOf(*this), _updateType);
  if (path.empty()) {
    engine::log("update: no firmware is published for %s of this vehicle; nothing is asked for",
                partForLog(_updateType).c_str());
    notes.noFirmwarePublished = true;
  }
  const bool sent = request(this, path.empty() ? "" : addressOf(path), kMaxImageBytes,
                            &UserInterface::_downloadGeneration, "image download",
                            [](UserInterface& ui, engine::HttpClient::Response& r) {
                              // What the handler's signature cannot carry: the answer's type and
                              // why it failed.
                              update::PageNotes& n = update::pageNotes();
                              n.haveAnswer = true;
                              n.fault = r.fault;
                              n.contentType = r.contentType;
                              n.failure = r.failure;
                              ui.GetUpdateFileFinish(r.succeeded, r.status, r.body);
                            });
  if (!sent) {
    _updateRetries = 0;
    _downloadGeneration = 0;
    setLinkStatus(kStatusDownloadFailed);
  }
}

void UserInterface::GetUpdateFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body) {
  update::PageNotes& notes = update::pageNotes();
  engine::HttpClient::Response answer;
  answer.succeeded = succeeded;
  answer.status = httpStatus;
  if (notes.haveAnswer) {
    answer.fault = notes.fault;
    answer.contentType = notes.contentType;
    answer.failure = notes.failure;
    notes.haveAnswer = false;
  }
  if (succeeded) answer.body = body;
  const bool part = _updateType >= 0 && _updateType < kPartCount;
  Sha256 digest{};
  std::string why;
  update::ImageCause cause = update::ImageCause::None;
  const update::ImageVerdict verdict = update::judgeImage(
      answer, part ? _declaredImage[_updateType] : update::DeclaredImage{}, &digest, &why, &cause);
  if (verdict == update::ImageVerdict::Refused) {
    engine::log("update: image of %s refused: %s", partForLog(_updateType).c_str(), why.c_str());
    _updateRetries = 0;
    _downloadGeneration = 0;
    notes.cause = cause;
    setLinkStatus(kStatusImageRefused);
    return;
  }
  // A body that is not on the disk completely must not leave the upload to send an old image.
  if (verdict != update::ImageVerdict::Usable || !save(kImageFile, body)) {
    engine::log("update: image download failed (%s): %s", statusForLog(httpStatus).c_str(),
                why.empty() ? "not saved" : why.c_str());
    if (_updateRetries > 2) {
      _updateRetries = 0;
      _downloadGeneration = 0;
      notes.cause = verdict == update::ImageVerdict::Usable ? update::ImageCause::Network : cause;
      setLinkStatus(kStatusDownloadFailed);
    } else {
      ++_updateRetries;
      ToGetUpdateFile();
    }
    return;
  }
  _updateRetries = 0;
  _downloadGeneration = 0;
  notes.imageBytes = body.size();
  notes.packetsStartMs = -1;
  Bluetooth* bt = link();
  if (bt == nullptr) return;
  bt->_updateType.store(_updateType, std::memory_order_release);
  Bluetooth::UploadRequest upload;
  upload.hasDigest = true;
  upload.digest = digest;
  if (!bt->requestUpload(upload)) {
    const std::string& name = _updateType >= 0 ? _gTip[16 + _updateType] : _gTip[15];
    ToUpdateStep(2, name + ": " + riderText("uploadBusy"));
  }
}

// ---- app configuration -------------------------------------------------------------------------

void UserInterface::ToGetConfigFile() {
  // Its own number: a configuration answer never closes a check, and a second ask replaces the first.
  _configGeneration = nextGeneration();
  request(this, addressOf(kConfigPath), kMaxXmlBytes, &UserInterface::_configGeneration, "configuration request",
          [](UserInterface& ui, engine::HttpClient::Response& r) { ui.GetConfigFileFinish(r.succeeded, r.status, r.body); });
}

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
