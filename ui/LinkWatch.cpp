// Honest link state and the search that brings the link back.
//
// Banner: while connected, the main and information pages show "Connection lost, reconnecting"
// and dim their live values as soon as the host reports the link down or no reply has come for
// kStaleAfter; the banner goes with the first reply after that.
//
// Background search: when the reconnect watchdog gives up, the connect-failed box shows as before
// and the app keeps looking for the remembered vehicle: a short scan every kFirstInterval,
// doubling up to kMaxInterval, for kSearchFor. When the vehicle is in range (or the host has the
// link up again) the ordinary connecting state takes over and closes the box once frames flow.
// Neither runs during a firmware update, whose module wait is its own.
#include <algorithm>

#include "app/GameStrings.h"
#include "engine/Log.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ProgressTimer.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/UserInterface.h"

namespace {
constexpr int kConnecting = 3;
constexpr int kConnected = 5;
constexpr float kStaleAfter = 0.8f;     // pollers ask ten times a second: this much silence is a loss
constexpr float kFirstInterval = 5.0f;
constexpr float kMaxInterval = 30.0f;
constexpr float kScanWindow = 3.0f;     // how long one background scan listens
constexpr float kSearchFor = 600.0f;    // ten minutes
constexpr uint8_t kDimmed = 90;
constexpr uint8_t kLit = 255;
const char* const kBannerName = "rd_linkLostBanner";
const char* const kStopSearchName = "rd_stopSearch";
// The connect-failed box's layout while the background search runs, and as the scene has it.
constexpr float kStopY = 445;
constexpr float kRetryYSearching = 535;
constexpr float kTitleYSearching = 735;
constexpr float kHintYSearching = 655;

Bluetooth* link() { return Bluetooth::existingInstance(); }

// A strip across the top of a page in the prompt colours of the pages.
engine::Node* makeBanner() {
  auto* strip = engine::ui::Layout::create();
  strip->setName(kBannerName);
  strip->setContentSize({640, 64});
  strip->setPosition({0, 940});
  strip->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
  strip->setBackGroundColor({150, 90, 20});
  strip->setBackGroundColorOpacity(230);
  strip->setLocalZOrder(50);
  auto* text = engine::ui::Text::create(riderText("link_lost"), "msyh.ttf", 28);
  text->setName("text");
  text->setPosition({320, 32});
  text->setTextColor({255, 255, 255, 255});
  strip->addChild(text);
  strip->setVisible(false);
  return strip;
}
}  // namespace

void UserInterface::SetUpLinkWatch() {
  engine::Node* pages[] = {_rootPageView ? _rootPageView->getChildByName("MainPage") : nullptr,
                           _rootPageView4 ? _rootPageView4->getChildByName("MainPage_4") : nullptr,
                           _info.page, _info2.page, _info3.page, _info4.page};
  int i = 0;
  for (engine::Node* page : pages) {
    engine::Node* banner = nullptr;
    if (page) {
      banner = makeBanner();
      page->addChild(banner);
    }
    _linkBanners[i++] = banner;
  }
  for (int f = 0; f < 2; ++f) {
    engine::Node* box = _scan[f].stateNodes[3];  // "connectFail"
    if (box == nullptr) continue;
    // Inside the box's panel (400..800), under "Search again", which moves up while the
    // background search runs: the box's own children sit in page coordinates.
    auto* stop = engine::ui::Button::create("ui/button_wide.png");
    stop->setName(kStopSearchName);
    stop->setContentSize({300, 72});
    stop->setPosition({320, kStopY});
    stop->setTitleText(riderText("stop_search"));
    stop->setTitleFontName("msyh.ttf");
    stop->setTitleFontSize(26);
    stop->addClickEventListener([this](engine::Ref*) { StopBackgroundSearch(); });
    stop->setVisible(false);
    box->addChild(stop);
    _stopSearchButtons[f] = stop;
  }
}

// The connect-failed box says what is true: while the background search runs it reads "still
// searching" and offers to stop; otherwise it is the scene's "Connection failed" box.
void UserInterface::ShowBackgroundSearchInBox(bool searching) {
  for (int f = 0; f < 2; ++f) {
    engine::Node* box = _scan[f].stateNodes[3];  // "connectFail"
    if (box == nullptr) continue;
    auto* title = dynamic_cast<engine::ui::Text*>(box->getChildByName("text"));
    auto* hint = dynamic_cast<engine::ui::Text*>(box->getChildByName("hint"));
    engine::Node* retry = box->getChildByName("retry");
    BoxTexts& keep = _failBoxTexts[f];
    if (keep.title.empty() && title) {
      keep.title = title->getString();
      keep.hint = hint ? hint->getString() : "";
      keep.titleY = title->getPositionY();
      keep.hintY = hint ? hint->getPositionY() : 0;
      keep.retryY = retry ? retry->getPositionY() : 0;
    }
    if (title) {
      title->setString(searching ? riderText("still_searching") : keep.title);
      title->setPositionY(searching ? kTitleYSearching : keep.titleY);
    }
    if (hint) {
      hint->setString(searching ? riderText("still_searching_hint") : keep.hint);
      hint->setPositionY(searching ? kHintYSearching : keep.hintY);
    }
    if (retry) retry->setPositionY(searching ? kRetryYSearching : keep.retryY);
    if (_stopSearchButtons[f]) _stopSearchButtons[f]->setVisible(searching);
  }
}

void UserInterface::SetLinkLostShown(bool lost) {
  _linkLost = lost;
  for (engine::Node* b : _linkBanners)
    if (b) b->setVisible(lost);
  const uint8_t o = lost ? kDimmed : kLit;
  for (DashboardNodes& d : _dash) {
    engine::Node* live[] = {d.speedNumber, d.batteryNum, d.speedArc, d.batteryArc, d.limitSpeedNum, d.remainDistance};
    for (engine::Node* n : live)
      if (n) n->setOpacity(o);
  }
  for (InfoPageNodes* p : {&_info, &_info2, &_info3, &_info4})
    if (p->list) p->list->setOpacity(o);
}

void UserInterface::WatchLinkState(float dt) {
  Bluetooth* bt = link();
  const uint32_t replies = _replyCount.load(std::memory_order_acquire);
  const bool fresh = replies != _seenReplies;
  _seenReplies = replies;
  if (_connectState != kConnected || _isUpdating || bt == nullptr) {
    _staleTime = 0;
    if (_linkLost) SetLinkLostShown(false);
    return;
  }
  // Only the dashboard pages poll without pause; elsewhere silence says nothing.
  const int page = currentPage();
  const int type = appType();
  const bool infoPage = type == 0 || type == 3 ? page == 1 : page == 3 || page == 8;
  const bool polling = (page == 0 || infoPage) && !_isBlackBoxShown;
  if (page != _watchedPage) {
    _watchedPage = page;
    _staleTime = 0;
  }
  const bool up = bt->IsConnect();
  if (fresh && up) {
    _staleTime = 0;
    if (_linkLost) SetLinkLostShown(false);
    return;
  }
  if (polling) _staleTime += dt;
  if (!_linkLost && (!up || (polling && _staleTime > kStaleAfter))) SetLinkLostShown(true);
}

void UserInterface::StartBackgroundSearch() {
  if (_isUpdating) return;
  _bgSearching = true;
  _bgElapsed = 0;
  _bgInterval = kFirstInterval;
  _bgCountdown = kFirstInterval;
  _bgScanTime = -1;
  ShowBackgroundSearchInBox(true);
  engine::log("link: searching for the remembered vehicle in the background");
}

void UserInterface::StopBackgroundSearch() {
  if (_bgScanTime >= 0) {
    if (Bluetooth* bt = link()) bt->FinshScanBLE();
  }
  _bgSearching = false;
  _bgScanTime = -1;
  ShowBackgroundSearchInBox(false);
}

void UserInterface::TryBackgroundConnect(int scanIndex) {
  Bluetooth* bt = link();
  if (_bgScanTime >= 0) bt->FinshScanBLE();
  _bgScanTime = -1;
  if (scanIndex >= 0) {
    bt->ConnectBLE(scanIndex);
  } else {
    SetAppType(engine::UserDefault::getInstance()->getStringForKey("lastConnDevice", "defaultNoDevice"));
  }
  ClearReciveMsgFlags();  // only frames of the new link may close the box
  EnterConnectPage(kConnecting);
}

// Runs while the connect-failed box shows. A failed attempt comes back here (the connecting
// state times out into the box again) and the search goes on where it was.
void UserInterface::RunBackgroundSearch(float dt) {
  if (!_bgSearching) return;
  Bluetooth* bt = link();
  if (bt == nullptr || _isUpdating || _scanMode) return;
  _bgElapsed += dt;
  if (_bgElapsed > kSearchFor) {
    StopBackgroundSearch();
    engine::log("link: background search gave up");
    return;
  }
  // The host may bring the link back itself (it still has the default connection).
  if (bt->IsConnect()) {
    TryBackgroundConnect(-1);
    return;
  }
  if (_bgScanTime >= 0) {
    _bgScanTime += dt;
    const std::string last =
        engine::UserDefault::getInstance()->getStringForKey("lastConnDevice", "defaultNoDevice");
    const std::vector<std::string> names = bt->getScanBleList();
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == last) {
        TryBackgroundConnect(static_cast<int>(i));
        return;
      }
    }
    if (_bgScanTime > kScanWindow) {
      bt->FinshScanBLE();
      _bgScanTime = -1;
    }
  }
  _bgCountdown -= dt;
  if (_bgCountdown <= 0 && _bgScanTime < 0) {
    _bgInterval = std::min(kMaxInterval, _bgInterval * 2);
    _bgCountdown = _bgInterval;
    _bgScanTime = 0;
    bt->BeginScanBLE();
  }
}
