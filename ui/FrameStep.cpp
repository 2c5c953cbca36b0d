// The UI controller's per-frame step: touch-hold time, the shared poll countdowns, the reconnect
// watchdog, and the work of the current page chosen by app type and page index.
#include "engine/Log.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/PageView.h"
#include "link/Bluetooth.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

namespace {
constexpr int kConnected = 5;
constexpr int kConnectFailed = 4;
constexpr float kReconnectInterval = 2.0f;
constexpr int kMaxReconnectAttempts = 4;  // more than this and the app gives up
constexpr float kRetryInterval = 0.3f;    // unanswered reads of the settings and lights pages
constexpr float kType3SettingsInterval = 1.0f;

Bluetooth* link() { return Bluetooth::existingInstance(); }
}  // namespace

// Countdowns run first, then the link state is settled, then the page works, so a page sees this
// frame's values. Each test reads _connectState afresh because the call before it may have changed
// it.
void UserInterface::update(float dt) {
  if (_touchDown) _touchHoldTime += dt;
  // A countdown stops once below zero and stays due until a page restarts it: 0.1 at 0.016 s a
  // frame goes negative on the seventh frame. Pages can share these two because one page case runs
  // per frame.
  if (_pollTimer >= 0) _pollTimer -= dt;
  if (_pollTimer2 >= 0) _pollTimer2 -= dt;

  // -1 (no page view) matches no page case; app type 3 ignores this value and asks its own view.
  const int cur = _rootPageView ? static_cast<int>(_rootPageView->getCurrentPageIndex()) : -1;

  if (_connectState == kConnected) RunReconnectWatchdog(dt);
  // Called in every state, since outside kConnected it also has to take the lost-link banner down.
  WatchLinkState(dt);
  if (_connectState == kConnectFailed) RunBackgroundSearch(dt);
  if (_connectState == kConnected && _bgSearching) StopBackgroundSearch();  // found it

  switch (appType()) {
    case 0:
      DispatchAppType0(dt, cur);
      break;
    case 1:
    case 2:
      DispatchAppType12(dt, cur);
      break;
    case 3:
      DispatchAppType3(dt);
      break;
    default:
      break;
  }
}

// Runs while the UI still counts as connected. With the link down a try is made every 2 s; the
// fifth takes the count past 4 and gives up in the same frame, about 8 s after the first. A live
// link clears the count but not the countdown, so the next loss starts with whatever time was
// left.
void UserInterface::RunReconnectWatchdog(float dt) {
  Bluetooth* bt = link();
  if (bt == nullptr) return;
  processwide::Values& pw = processwide::values();
  if (bt->IsConnect()) {
    pw.reconnectAttempts = 0;
    return;
  }
  pw.reconnectCountdown -= dt;
  if (pw.reconnectCountdown < 0) {
    pw.reconnectCountdown = kReconnectInterval;
    const std::string last =
        engine::UserDefault::getInstance()->getStringForKey("lastConnDevice", "defaultNoDevice");
    bt->SetDefaultConn(last);
    ++pw.reconnectAttempts;
  }
  // During an update the upload waits for the link itself; leaving would strand it.
  if (pw.reconnectAttempts > kMaxReconnectAttempts && !_isUpdating) {
    // Page 0 comes first because its case is the one that runs UpdateScanAndConnect while not
    // connected. The count also rises during an update, so a link still down when the update ends
    // gives up at once.
    BackToMainPage();
    EnterConnectPage(kConnectFailed);
    ShowUpdateTip(false);
    StartBackgroundSearch();
  }
}

void UserInterface::DispatchAppType0(float dt, int cur) {
  switch (cur) {
    case 0:
      if (_connectState == kConnected) {
        getMainPageNewDate(dt);
        RefreshMainPage(dt);
      } else {
        UpdateScanAndConnect(dt);
      }
      break;
    case 1:
      getDetailedInfoNewDate(dt);
      RefreshInfo(dt);
      break;
    case 2:
      if (_pollTimer < 0) {
        _pollTimer = 0.1f;
        if (Bluetooth* bt = link()) bt->SendReadCmdWithAddr(178, 2);
      }
      break;
    default:
      break;
  }
}

void UserInterface::DispatchAppType12(float dt, int cur) {
  if (_connectState == kConnected) CheckError(dt);
  Bluetooth* bt = link();
  switch (cur) {
    case 0:
      if (_connectState == kConnected) {
        getMainPageNewDate2(dt);
        RefreshMainPage2(dt);
      } else {
        UpdateScanAndConnect(dt);
      }
      break;
    case 3:
      if (_isUpdating) {
        RefreshUpdatePage();
      } else if (_isBlackBoxShown) {
        RefreshBlackBoxPage(dt);
      } else {
        getDetailedInfoNewDate2(dt);
        RefreshInfo2(dt);
      }
      break;
    case 4:
      // Re-send what the page's entry asked for and the vehicle has not answered yet.
      if (_pollTimer < 0) {
        _pollTimer = kRetryInterval;
        // Each register is repeated until its own answer is in, so 29 can fall silent while 116 is
        // still asked for every 0.3 s.
        if (bt && !readAnswered(29)) bt->SendReadCmdWithAddr2(29, 2);
        if (bt && !readAnswered(116)) bt->SendReadCmdWithAddr2(116, 2);
      }
      if (_pollTimer2 < 0) {
        _pollTimer2 = kRetryInterval;
        if (bt && !readAnswered(161)) bt->SendReadCmdWithAddr2(161, 6);
        if (bt && !readAnswered(211)) bt->SendReadCmdWithAddr2(211, 30);
      }
      // update does not count this one, so it stands still on other pages. Register 98 has no
      // answered test and is read for as long as the page shows.
      _pollTimer3 -= dt;
      if (_pollTimer3 < 0) {
        _pollTimer3 = kRetryInterval;
        if (bt) bt->SendReadCmdWithAddr2(98, 2);
      }
      break;
    case 5:
      getRemoteContralNewDate(dt);
      RefreshRemoteContralPage(dt);
      break;
    case 6:
      if (_lightPollOn && !readAnswered(198) && _pollTimer < 0) {
        _pollTimer = kRetryInterval;
        if (bt) bt->SendReadCmdWithAddr2(198, 28);
      }
      break;
    case 8:
      if (_isBlackBoxShown) {
        RefreshBlackBoxPage(dt);
      } else {
        getDetailedInfoNewDate2(dt);
        RefreshInfo3(dt);
      }
      break;
    default:  // 1, 2 and 7 have no work of their own
      break;
  }
}

void UserInterface::DispatchAppType3(float dt) {
  if (_connectState == kConnected) CheckError4(dt);
  const int cur = _rootPageView4 ? static_cast<int>(_rootPageView4->getCurrentPageIndex()) : -1;
  Bluetooth* bt = link();
  switch (cur) {
    case 0:
      if (_connectState == kConnected) {
        getMainPageNewDate4(dt);
        RefreshMainPage4(dt);
      } else {
        UpdateScanAndConnect(dt);
      }
      break;
    case 1:
      if (_isUpdating) {
        RefreshUpdatePage();
      } else {
        getDetailedInfoNewDate4(dt);
        RefreshInfo4(dt);
      }
      break;
    case 2:
      // Two register blocks, read in turn once a second.
      if (_pollTimer < 0) {
        _pollTimer = kType3SettingsInterval;
        // 1 reads 123 and passes to 2, 2 reads 240 and passes back, so each block comes round
        // every 2 s. The turn passes even without a link; any other value sends nothing and stays.
        int& toggle = processwide::values().type3SettingsToggle;
        if (toggle == 1) {
          if (bt) bt->SendReadCmdWithAddr2(123, 10);
          toggle = 2;
        } else if (toggle == 2) {
          if (bt) bt->SendReadCmdWithAddr2(240, 8);
          toggle = 1;
        }
      }
      break;
    case 3:
      if (_pollTimer < 0) {
        _pollTimer = kRetryInterval;
        if (bt) bt->SendReadCmdWithAddr2(242, 6);
      }
      break;
    default:
      break;
  }
}
