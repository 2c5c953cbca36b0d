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
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"

namespace {
constexpr float kVersionRequestDelay = 1.0f;
constexpr float kNextPartDelay = 8.0f;
constexpr int kStatusChecking = 13;
constexpr int kStatusFinished = 9;
constexpr int kStatusDownloading = 15;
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
  _updateStep = step;
  if (_updateTip) _updateTip->setString(text);
  for (int i = 0; i < 6; ++i)
    if (_update.steps[i]) _update.steps[i]->setVisible(step == i + 1);
  Bluetooth* bt = link();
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
    case 2:
    case 5:
      if (bt) bt->FinishUpdate();
      break;
    case 4:
      ToGetUpdateFile();
      if (appType() == 3 && bt) bt->SendWriteCmd_HB(112, 1);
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
  if (isFailure(s) && _updateStep != 2) ToUpdateStep(2, part + ":" + tip(s));
  if (s == kStatusFinished && _updateStep == 4) {
    bt->_updateStatus.store(0, std::memory_order_release);
    UpdateOK();
  }
  if (_updateStep == 4) {
    if (s != kStatusDownloading) {
      const int progress = bt->_updateProgress.load(std::memory_order_relaxed);
      char text[128];
      std::snprintf(text, sizeof text, "%s %d%%", part.c_str(), progress);
      if (_updateTip2) _updateTip2->setString(text);
      if (_updateRing) _updateRing->setPercentage(static_cast<float>(progress));
    }
    if (_updateTip) _updateTip->setString(part + ":" + tip(s));
  } else {
    if (_updateTip2) _updateTip2->setString("0%");
    if (_updateRing) _updateRing->setPercentage(0);
  }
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
