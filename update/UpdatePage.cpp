// The update page: the six steps of a firmware update (checking, failure, offer, progress,
// done, nothing to do), driven every frame by the update status that the client and the upload
// publish; the update hint page and the app-update page.
#include <cstdio>

#include "app/GameStrings.h"
#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/ProgressTimer.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Text.h"
#include "engine/Clock.h"
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"
#include "update/PageNotes.h"
#include "update/TimeLeft.h"
#include "update/VersionRules.h"

namespace {
constexpr float kVersionRequestDelay = 1.0f;
constexpr float kNextPartDelay = 8.0f;
constexpr int kStatusChecking = 13;
constexpr int kStatusFinished = 9;
constexpr int kStatusDownloading = 15;
constexpr int kStatusSending = 5;
constexpr int kFlashingStep = 4;
// How long the line that says why back is refused stays up.
constexpr int64_t kBackRefusedShownMs = 4000;
constexpr int kLastPart = 4;
constexpr int kUnupdatableFirst = 1;       // family-3 controllers 0x0001..0x10FF are not
constexpr int kUnupdatableLast = 0x10FF;   // updated by the app
const engine::Vec2 kShown{0, 0};
const engine::Vec2 kParked{0, -3000};
const engine::Vec2 kAppPageParked{-2000, 2000};
// The page's own delayed steps (the version request, the next part), stopped when it closes.
constexpr int kUpdateActionTag = 0x5D;

Bluetooth* link() { return Bluetooth::existingInstance(); }

const std::string& tip(int i) {
  static const std::string none;
  return (i >= 0 && i < kTipCount) ? _gTip[i] : none;
}

bool isFailure(int s) { return s == 1 || s == 2 || s == 4 || s == 6 || s == 8 || s == 10; }

engine::ui::Text* textIn(engine::Node* step, const char* name) {
  return step ? dynamic_cast<engine::ui::Text*>(step->getChildByName(name)) : nullptr;
}

// A rider text into a label of the page; a text the file lacks leaves the scene's own.
void showText(engine::ui::Text* label, const std::string& text) {
  if (label && !text.empty()) label->setString(text);
}

// "part: message", a space after the colon so the two do not run together; the same in both
// languages.
std::string partLine(const std::string& part, const std::string& message) { return part + ": " + message; }

// The estimate of the time left while packets go out; nothing before they do or after.
void refreshTimeLeft(engine::Node* step4, int status, int progress) {
  update::PageNotes& notes = update::pageNotes();
  const int64_t now = engine::clock().nowMs();
  if (engine::ui::Text* notice = textIn(step4, "notice"))
    notice->setVisible(notes.backRefusedUntilMs >= 0 && now < notes.backRefusedUntilMs);
  engine::ui::Text* label = textIn(step4, "timeLeft");
  if (label == nullptr) return;
  if (status != kStatusSending) {
    notes.packetsStartMs = -1;
    label->setString("");
    return;
  }
  if (notes.packetsStartMs < 0) {
    notes.packetsStartMs = now;
    notes.packetsStartProgress = progress;
  }
  const int64_t left = update::secondsLeft(notes.imageBytes, notes.packetsStartMs, notes.packetsStartProgress, now, progress);
  std::string text;
  if (left >= 0) {
    text = riderText("updateTimeLeft");
    const size_t slot = text.find("{}");
    if (slot != std::string::npos) text.replace(slot, 2, update::durationText(left));
    else text = update::durationText(left);
  }
  label->setString(text);
}
}  // namespace

void UserInterface::onTouchToUpdate() {
  if (_isUpdating) return;
  if (link() && link()->uploadBusy()) {
    engine::log("update: an upload is still running; the update page stays closed");
    return;
  }
  if (appType() == 3) {
    const int r26 = link() ? (link()->getMapData(26) & 0xFFFF) : 0;
    if (r26 >= kUnupdatableFirst && r26 <= kUnupdatableLast) return;
  }
  if (_enterInfoOnUpdate) {
    EnterDetailedInfo();
    _enterInfoOnUpdate = false;
  }
  update::resetPageNotes();
  _isUpdating = true;
  if (_updatePage) _updatePage->setPosition(kShown);
  if (_updateBar) _updateBar->setPercent(0);
  _updateRetries = 0;
  ShowUpdateTip(false);
  ToUpdateStep(1, "");
}

void UserInterface::ToUpdateStep(int step, const std::string& text) {
  // Step 4 ends on the upload's final status (step 2 or 5), never on a late check.
  if (_updateStep == 4 && (step == 1 || step == 3 || step == 6)) {
    engine::log("update: step %d refused while step 4 runs", step);
    return;
  }
  if (step == 1 || step == 2) {
    // A new check, or the end of this one: whatever was asked before is answered to nobody.
    stopActionByTag(kUpdateActionTag);
    _checkGeneration = 0;
    _downloadGeneration = 0;
  }
  if (step == 1) {
    update::resetPageNotes();
    // A vehicle with no version file on the server is told so at once; nothing is asked for.
    Bluetooth* bt = link();
    update::VehicleInfo v;
    v.appType = appType();
    v.flags = modelFlags();
    v.g5 = IsHaveUpdateG5();
    v.scooterIII = IsScooterIII();
    v.reg = [bt](int r) { return bt ? static_cast<unsigned>(bt->getMapData(r)) & 0xFFFF : 0u; };
    v.ble = [bt](int r) { return bt ? static_cast<unsigned>(bt->getMapDataBLE(r)) & 0xFFFF : 0u; };
    if (update::versionFilePath(v).empty()) {
      engine::log("update: no firmware is published for this vehicle; nothing is asked for");
      update::pageNotes().noFirmwarePublished = true;
      if (bt) bt->publishClientStatus(14);
      ToUpdateStep(6, riderText("updateHintNoFirmware"));
      return;
    }
  }
  _updateStep = step;
  if (_updateTip) _updateTip->setString(text);
  for (int i = 0; i < 6; ++i)
    if (_update.steps[i]) _update.steps[i]->setVisible(step == i + 1);
  Bluetooth* bt = link();
  update::PageNotes& notes = update::pageNotes();
  switch (step) {
    case 1: {
      if (bt) bt->publishClientStatus(kStatusChecking);
      // The check gets its number when it is sent; closing the page before stops this action.
      engine::Action* ask = engine::Sequence::create(engine::DelayTime::create(kVersionRequestDelay),
                                                     engine::CallFunc::create([this] { ToGetVersionFile(); }));
      ask->setTag(kUpdateActionTag);
      runAction(ask);
      break;
    }
    case 2: {
      // The hint under the headline names what to do about this cause, not always the internet.
      const int s = bt ? bt->_updateStatus.load(std::memory_order_acquire) : 0;
      const std::string hint = update::failureHint(s, notes);
      showText(textIn(_update.steps[1], "hint"), hint.empty() ? riderText("updateHintNetwork") : hint);
      if (bt) bt->FinishUpdate();
      break;
    }
    case 5:
      if (bt) bt->FinishUpdate();
      break;
    case 4:
      notes.packetsStartMs = -1;
      notes.backRefusedUntilMs = -1;
      if (engine::ui::Text* t = textIn(_update.steps[3], "timeLeft")) t->setString("");
      if (engine::ui::Text* t = textIn(_update.steps[3], "notice")) t->setVisible(false);
      ToGetUpdateFile();
      if (appType() == 3 && bt) bt->SendWriteCmd_HB(112, 1);
      break;
    case 6:
      // "Up to date" is not what a vehicle without published firmware is.
      showText(textIn(_update.steps[5], "text"),
               notes.noFirmwarePublished ? riderText("updateNoFirmwareTitle") : riderText("updateUpToDate"));
      break;
    default:
      break;
  }
}

void UserInterface::RefreshUpdatePage() {
  Bluetooth* bt = link();
  if (bt == nullptr) return;
  const int s = bt->_updateStatus.load(std::memory_order_acquire);
  const std::string& part = tip(_updateType >= 0 ? 16 + _updateType : 15);
  update::PageNotes& notes = update::pageNotes();
  if (isFailure(s) && _updateStep != 2) ToUpdateStep(2, partLine(part, update::failureMessage(s, notes)));
  if (s == kStatusFinished && _updateStep == kFlashingStep) {
    bt->_updateStatus.store(0, std::memory_order_release);
    UpdateOK();
  }
  if (_updateStep == kFlashingStep) {
    const int progress = bt->_updateProgress.load(std::memory_order_relaxed);
    if (s != kStatusDownloading) {
      char text[128];
      std::snprintf(text, sizeof text, "%s %d%%", part.c_str(), progress);
      if (_updateTip2) _updateTip2->setString(text);
      if (_updateRing) _updateRing->setPercentage(static_cast<float>(progress));
    }
    if (_updateTip) _updateTip->setString(partLine(part, tip(s)));
    refreshTimeLeft(_update.steps[3], s, progress);
  } else {
    if (_updateTip2) _updateTip2->setString("0%");
    if (_updateRing) _updateRing->setPercentage(0);
  }
}

void UserInterface::BackOnUpdatePage() {
  if (!_isUpdating) return;
  if (_updateStep == kFlashingStep) {
    // Leaving now would strand the vehicle half flashed: say so instead.
    engine::log("update: back refused, the vehicle is being flashed");
    update::pageNotes().backRefusedUntilMs = engine::clock().nowMs() + kBackRefusedShownMs;
    if (engine::ui::Text* notice = textIn(_update.steps[3], "notice")) {
      showText(notice, riderText("updateBackRefused"));
      notice->setVisible(true);
    }
    return;
  }
  FinishUpdate();
}

void UserInterface::UpdateOK() {
  if (_updateType >= 0 && _updateType < kPartCount) _needUpdate[_updateType] = false;
  for (int i = _updateType + 1; i <= kLastPart; ++i) {
    if (i < 0 || !_needUpdate[i]) continue;
    // The next part follows without another confirmation; the page stays in step 4.
    engine::Action* next = engine::Sequence::create(engine::DelayTime::create(kNextPartDelay),
                                                    engine::CallFunc::create([this, i] { SetUpdateType(i); }),
                                                    engine::CallFunc::create([this] { ToGetUpdateFile(); }));
    next->setTag(kUpdateActionTag);
    runAction(next);
    return;
  }
  ToUpdateStep(5, "");
}

void UserInterface::FinishUpdate() {
  stopActionByTag(kUpdateActionTag);
  _checkGeneration = 0;
  _downloadGeneration = 0;
  _isUpdating = false;
  if (_updatePage) _updatePage->setPosition(kParked);
  if (Bluetooth* bt = link()) bt->FinishUpdate();
}

void UserInterface::ShowUpdateTip(bool show) {
  if (_tipPage == nullptr) return;
  _tipPage->setVisible(show);
  _tipPage->setPosition(show ? kShown : kParked);
}

void UserInterface::HideUpdateAPPPage() {
  if (_tipPageCn2 == nullptr) return;
  _tipPageCn2->setVisible(false);
  _tipPageCn2->setPosition(kAppPageParked);
}
