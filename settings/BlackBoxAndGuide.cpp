// The black box (the vehicle's event log, read one record per step while the vehicle is locked)
// and the seven-page safety guide paged by swiping.
#include <cmath>
#include <cstdint>

#include "engine/Action.h"
#include "engine/Event.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "app/GameStrings.h"
#include "link/RegisterAreas.h"
#include "settings/SettingsCommon.h"
#include "ui/MenuRows.h"
#include "ui/UserInterface.h"

using namespace settings;

namespace {
constexpr uint32_t kMaxPlausibleTime = 611040000;
constexpr uint16_t kEndWord = 0xFFFF;
constexpr float kRecordStep = 0.2f;    // one record request per step
constexpr float kLockRetry = 0.3f;
constexpr float kBusyPromptEvery = 5;  // prompt 24 while the vehicle cannot lock
constexpr int kBusyPrompt = 24;
constexpr int kBusyWorkMode = 2;       // reg 31 mod 5

InfoPageNodes* blackBoxPage(UserInterface& ui) {
  if (ui.appType() == 1) return &ui._info2;
  if (ui.appType() == 2) return &ui._info3;
  return nullptr;
}

bool locked() { return (reg(29) & 2) != 0; }

uint16_t recordWord(int record, int word) {
  return static_cast<uint16_t>(reg(linkmap::kBlackBoxArea + record * linkmap::kRegistersPerRecord + word));
}

void lockAndAsk() {
  if (Bluetooth* b = link()) {
    b->SendWriteCmd2(112, 1);
    b->SendReadCmdWithAddr2(29, 2);
  }
}
}  // namespace

void UserInterface::ToBlackBoxPage() {
  _blackBoxRowCount = 0;
  _blackBoxScanned = 0;
  _isBlackBoxShown = true;
  _pollTimer = 0.5f;
  _isBlackBoxDone = false;
  InfoPageNodes* page = blackBoxPage(*this);
  if (page && page->blackBoxList) page->blackBoxList->removeAllItems();
  // The vehicle serves its log only while locked.
  if (!locked()) lockAndAsk();
  if (page && page->blackBoxInfo) {
    page->blackBoxInfo->setVisible(true);
    page->blackBoxInfo->runAction(engine::ScaleTo::create(0.3f, 1));
  }
}

void UserInterface::HideBlackBoxPage() {
  if (InfoPageNodes* page = blackBoxPage(*this)) showIf(page->blackBoxInfo, false);
}

void UserInterface::RefreshBlackBoxPage(float) {
  Bluetooth* b = link();
  if (_isBlackBoxDone) {
    // The whole log is read: unlock again.
    if (locked() && _pollTimer < 0) {
      _pollTimer = kRecordStep;
      if (b) {
        b->SendWriteCmd2(113, 1);
        b->SendReadCmdWithAddr2(29, 2);
      }
    }
    return;
  }
  if (locked()) {
    if (_pollTimer > 0) return;
    _pollTimer = kRecordStep;
    for (int i = 0; i < linkmap::kBlackBoxRecords; ++i) {
      const uint16_t w[4] = {recordWord(i, 0), recordWord(i, 1), recordWord(i, 2), recordWord(i, 3)};
      if (w[0] == kEndWord && w[1] == kEndWord && w[2] == kEndWord && w[3] == kEndWord) {
        _isBlackBoxDone = true;
        // An empty list would look like a list still loading: say that there is nothing.
        InfoPageNodes* page = blackBoxPage(*this);
        if (_blackBoxRowCount == 0 && page && page->blackBoxList)
          page->blackBoxList->pushBackCustomItem(createNoEventsRow(riderText("noEvents")));
        return;
      }
      if (w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0) {
        // Not read yet (or its reply was lost): ask for it; the next step looks again.
        if (b) b->SendReadBlackBoxWithAddr(static_cast<unsigned short>(4 * i));
        return;
      }
      // Each record is examined once: a skipped one must not shift the next ones into a repeat.
      if (i < _blackBoxScanned) continue;
      _blackBoxScanned = i + 1;
      const uint32_t time = static_cast<uint32_t>(w[1]) << 16 | w[0];
      if (time <= kMaxPlausibleTime && w[2] != kEndWord && w[3] != kEndWord) {
        AddMenuItem(static_cast<int>(time), w[2], w[3]);
        ++_blackBoxRowCount;
      }
    }
    return;
  }
  if (reg(31) % 5 == kBusyWorkMode) {
    // The vehicle is busy and will not lock: say so now and then, and keep watching its state.
    if (_pollTimer2 < 0) {
      _pollTimer2 = kBusyPromptEvery;
      ShowMarkedWords(kBusyPrompt);
    }
    if (_pollTimer < 0) {
      _pollTimer = kLockRetry;
      if (b) b->SendReadCmdWithAddr2(29, 8);
    }
  } else if (_pollTimer < 0) {
    _pollTimer = kLockRetry;
    lockAndAsk();
  }
}

// ---- safety guide ------------------------------------------------------------------------------

namespace {
constexpr int kGuidePages = 7;
constexpr float kGuidePageWidth = 640;
constexpr float kQuickSwipe = 0.2f;       // seconds: a flick pages whatever its length
constexpr float kLongSwipe = 320;         // units: half a page pages whatever its speed
constexpr float kSpringSpeed = 2000;      // units per second
const engine::Vec2 kGuideShownOffset{0, 1136};
const char* const kDotOn = "securityGuide/securityGuide_button1_on.png";
const char* const kDotOff = "securityGuide/securityGuide_button1_off.png";

void setDot(engine::ui::ImageView* dot, bool on) {
  if (dot) dot->loadTexture(on ? kDotOn : kDotOff);
}
}  // namespace

void UserInterface::EnterSecurityGuidePage() {
  _isGuideShown = true;
  _guidePage = 1;
  if (_guidePageList) _guidePageList->setPosition(0, 0);
  for (int i = 0; i < kGuidePages; ++i) setDot(_guideButtons[i], i == 0);
  // The family's own page view moves out of the way, so nothing under the guide takes a tap.
  if (engine::ui::PageView* view = familyPageView()) view->runAction(engine::MoveTo::create(0.3f, kGuideShownOffset));
  if (_securityGuide) _securityGuide->runAction(engine::MoveTo::create(0.3f, kGuideShownOffset));
}

bool UserInterface::GuideTouchBegan(engine::Touch* touch) {
  if (touch) _guideTouchStart = touch->getLocation();
  return true;
}

void UserInterface::GuideTouchMoved(engine::Touch* touch) {
  if (touch == nullptr || _guidePageList == nullptr) return;
  const float x = (touch->getLocation().x - _guideTouchStart.x) - (_guidePage * kGuidePageWidth - kGuidePageWidth);
  _guidePageList->setPosition(x, 0);
}

void UserInterface::GuideTouchEnded(engine::Touch* touch) {
  const float d = touch ? touch->getLocation().x - _guideTouchStart.x : 0;
  const int before = _guidePage;
  if (d != 0 && (_touchHoldTime <= kQuickSwipe || std::fabs(d) >= kLongSwipe)) {
    if (d < 0 && _guidePage <= kGuidePages - 1) ++_guidePage;
    else if (d > 0 && _guidePage != 1) --_guidePage;
  }
  if (_guidePage != before) {
    setDot(_guideButtons[before - 1], false);
    setDot(_guideButtons[_guidePage - 1], true);
  }
  if (_guidePageList == nullptr) return;
  const float target = -(_guidePage - 1) * kGuidePageWidth;
  const float distance = std::fabs(_guidePageList->getPosition().x - target);
  _guidePageList->stopAllActions();
  _guidePageList->runAction(engine::MoveTo::create(distance / kSpringSpeed, engine::Vec2(target, 0)));
}
