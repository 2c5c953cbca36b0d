// The update-server client on the UI controller: the version file and its decisions, the
// firmware image, the app configuration. Requests go out from page actions; the answers arrive
// on the frame thread as completions of the HTTP client. Every body is saved (atomically) in the
// writable directory before it is used, and a body that cannot be saved counts as a failed
// download.
#include <tinyxml2.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/HttpClient.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "app/GameStrings.h"
#include "link/Bluetooth.h"
#include "link/ImageDigest.h"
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
constexpr int kStatusImageRefused = 2;
// Per kind, enforced while the body arrives: the XML files are a few hundred bytes, images tens
// of kilobytes.
constexpr size_t kMaxXmlBytes = 64u * 1024u;
constexpr size_t kMaxImageBytes = static_cast<size_t>(Bluetooth::kMaxImageBytes);

Bluetooth* link() { return Bluetooth::existingInstance(); }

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
// sent with: an answer for a closed check or an abandoned download is dropped.
void request(UserInterface* ui, const std::string& path, size_t maxBytes, uint64_t UserInterface::*generation,
             const char* what, Answer handle) {
  std::weak_ptr<int> alive = ui->_updateAlive;
  const uint64_t sentWith = ui->*generation;
  const std::string url = addressOf(path);
  engine::log("update: GET %s", url.c_str());
  engine::HttpClient::getInstance()->get(
      url, maxBytes, [ui, alive, generation, sentWith, what, handle](engine::HttpClient::Response r) {
        if (alive.expired()) return;
        if (ui->*generation != sentWith) {
          engine::log("update: answer for a closed %s dropped", what);
          return;
        }
        handle(*ui, r);
      });
}

// A firmware image is binary: a text type or a body that opens as a markup document is an error
// page or a listing that a server answered with 200.
bool looksLikeText(const engine::HttpClient::Response& r) {
  std::string type = r.contentType;
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  type.erase(0, type.find_first_not_of(" \t"));
  if (type.rfind("text/", 0) == 0) return true;
  size_t i = 0;
  const std::vector<uint8_t>& b = r.body;
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
  static const char* const kMarkup[] = {"<!doctype", "<html", "<?xml", "<head", "<body", "<!--"};
  for (const char* m : kMarkup) {
    const size_t n = std::strlen(m);
    if (b.size() - i < n) continue;
    bool same = true;
    for (size_t k = 0; k < n && same; ++k) same = std::tolower(b[i + k]) == m[k];
    if (same) return true;
  }
  return false;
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

// What the version file declares for the image of the part whose version sits in `attribute`:
// "<attribute>_size" (bytes) and "<attribute>_sha256" (64 hex digits). A declaration that cannot
// be read keeps a size of -2 so that every image is refused: the server meant to be checked.
UserInterface::DeclaredImage declaredFor(const tinyxml2::XMLElement& element, const std::string& attribute) {
  UserInterface::DeclaredImage d;
  if (attribute.empty()) return d;
  if (const char* size = element.Attribute((attribute + "_size").c_str())) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(size, &end, 10);
    d.size = (errno == 0 && end != size && *end == '\0' && v >= 0) ? v : -2;
  }
  if (const char* digest = element.Attribute((attribute + "_sha256").c_str())) {
    Sha256 parsed{};
    d.sha256 = parseSha256Hex(digest, &parsed) ? sha256Hex(parsed) : std::string("unreadable");
  }
  return d;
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
  request(this, update::versionFilePath(vehicleOf(*this)), kMaxXmlBytes, &UserInterface::_checkGeneration,
          "version check", [](UserInterface& ui, engine::HttpClient::Response& r) {
            ui.GetVersionFileFinish(r.succeeded, r.status, r.body);
          });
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
  if (d.main.checked) _declaredImage[update::kTypeMain] = declaredFor(*element, d.main.attribute);
  if (d.module.checked) _declaredImage[update::kTypeModule] = declaredFor(*element, d.module.attribute);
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
  request(this, update::firmwarePath(vehicleOf(*this), _updateType), kMaxImageBytes,
          &UserInterface::_downloadGeneration, "image download",
          [](UserInterface& ui, engine::HttpClient::Response& r) {
            bool usable = r.succeeded;
            if (usable && looksLikeText(r)) {
              engine::log("update: the image is a text document (%s), not firmware", r.contentType.c_str());
              usable = false;
            }
            ui.GetUpdateFileFinish(usable, r.status, usable ? r.body : std::vector<uint8_t>{});
          });
}

void UserInterface::GetUpdateFileFinish(bool succeeded, int httpStatus, const std::vector<uint8_t>& body) {
  Sha256 digest{};
  const bool digested = succeeded && sha256(body.data(), body.size(), &digest);
  // A body that is not on the disk completely must not leave the upload to send an old image.
  if (!digested || !save(kImageFile, body)) {
    engine::log("update: image download failed (HTTP %d)", httpStatus);
    if (_updateRetries > 2) {
      _updateRetries = 0;
      _downloadGeneration = 0;
      setLinkStatus(kStatusDownloadFailed);
    } else {
      ++_updateRetries;
      ToGetUpdateFile();
    }
    return;
  }
  _updateRetries = 0;
  _downloadGeneration = 0;
  if (_updateType >= 0 && _updateType < kPartCount) {
    const DeclaredImage& want = _declaredImage[_updateType];
    const std::string got = sha256Hex(digest);
    const bool sizeWrong = want.size != -1 && want.size != static_cast<long long>(body.size());
    const bool digestWrong = !want.sha256.empty() && want.sha256 != got;
    if (sizeWrong || digestWrong) {
      engine::log("update: image of part %d refused: %zu bytes, SHA-256 %s; the version file declares %lld bytes, %s",
                  _updateType, body.size(), got.c_str(), want.size, want.sha256.empty() ? "no digest" : want.sha256.c_str());
      setLinkStatus(kStatusImageRefused);
      return;
    }
  }
  Bluetooth* bt = link();
  if (bt == nullptr) return;
  bt->_updateType.store(_updateType, std::memory_order_release);
  Bluetooth::UploadRequest upload;
  upload.hasDigest = true;
  upload.digest = digest;
  if (!bt->requestUpload(upload)) {
    const std::string& part = _updateType >= 0 ? _gTip[16 + _updateType] : _gTip[15];
    ToUpdateStep(2, part + ":" + riderText("uploadBusy"));
  }
}

// ---- app configuration -------------------------------------------------------------------------

void UserInterface::ToGetConfigFile() {
  // Its own number: a configuration answer never closes a check, and a second ask replaces the first.
  _configGeneration = nextGeneration();
  request(this, kConfigPath, kMaxXmlBytes, &UserInterface::_configGeneration, "configuration request",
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
