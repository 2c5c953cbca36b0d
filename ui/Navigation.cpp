// Page navigation, the back key, touch routing and the key handler of the UI controller.
#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "link/Bluetooth.h"
#include "ui/LinkActions.h"
#include "ui/UserInterface.h"

namespace {
// ToPage also uses this as the resting distance between pages: page i is parked at x = i * 640, so
// page 5 waits at 3200.
constexpr float kPageWidth = 640;
constexpr int kRemotePage = 5;
constexpr int kLightPage = 6;
constexpr int kLightPage4 = 3;
const engine::Vec2 kJoystickCentre{320, 500};

// Digit keys add a sample black-box row: (code, value) per digit 0..9.
constexpr struct {
  int code;
  int value;
} kSampleBlackBoxRows[10] = {
    {0x1b, 0x371}, {0x11, 0xa12}, {0x12, 0x333}, {1, 0x371},   {2, 0x371},
    {10, 0x371},   {0xd, 0xa01},  {0xe, 0x371},  {0xf, 0x371}, {0x10, 0x371},
};
constexpr int kSampleBlackBoxTime = 11555;
}  // namespace

// Family 3 has a page view of its own and the other families share one. The reference is null when
// the scene lacks that view, so callers check it.
engine::ui::PageView* UserInterface::familyPageView() const {
  return appType() == 3 ? _rootPageView4 : _rootPageView;
}

int UserInterface::currentPage() const {
  engine::ui::PageView* view = familyPageView();
  // -1 matches no page, so comparisons with a page number fail cleanly when the view is missing.
  return view ? view->getCurrentPageIndex() : -1;
}

void UserInterface::ToPage(int page) {
  engine::ui::PageView* view = familyPageView();
  if (view == nullptr) return;
  // Highest page index of each view. A page outside 1..last matches nothing in the loop: pages
  // 1..last are hidden and no scroll starts.
  const int last = appType() == 3 ? 3 : 8;
  // Page 0 stays where it is; the chosen page is placed right of it and scrolled to.
  for (int i = 1; i <= last; ++i) {
    engine::ui::Widget* p = view->getItem(i);
    if (p == nullptr) continue;
    if (i == page) {
      // Placing the target at 640 makes it the direct neighbour of page 0, whatever its index. The
      // other pages go back to their own slots and are hidden, so none overlaps it there.
      p->setPosition(kPageWidth, 0);
      p->setVisible(true);
      view->scrollToPage(page);
    } else {
      p->setVisible(false);
      p->setPosition(kPageWidth * static_cast<float>(i), 0);
    }
  }
}

void UserInterface::GoBack() {
  // The order of these checks is the priority of the back key: a running update takes it first,
  // then the open guide, then the current page decides.
  if (_isUpdating) {
    BackOnUpdatePage();
    return;
  }
  // The open guide covers the page under it: back closes the guide, never the app behind it.
  if (_isGuideShown) {
    BackToMainPage();
    return;
  }
  const int cur = currentPage();
  if (cur == 0) {
    // A running scan is stopped before the application ends. The instance is only asked for if it
    // exists, and may be null.
    if (_scanMode) {
      if (Bluetooth* bt = Bluetooth::existingInstance()) bt->FinshScanBLE();
    }
    engine::Director::getInstance()->end();
    return;
  }
  // The open black box sits over the information page: back closes it and stays there, as the
  // black box's own Back does.
  if ((cur == 3 || cur == 8) && _isBlackBoxShown && (appType() == 1 || appType() == 2)) {
    BackToInfoPage();
    return;
  }
  BackToMainPage();
}

void UserInterface::BackToMainPage() {
  using namespace engine;
  // Closing the guide: slide it back to rest and put the page view back.
  auto closeGuide = [this](ui::PageView* view) {
    // Without an open guide this does nothing, so coming back from an ordinary page leaves the
    // page view's position alone. The guide slides for 0.15 s while the view jumps back at once.
    if (!_isGuideShown) return;
    _isGuideShown = false;
    if (_securityGuide) _securityGuide->runAction(MoveTo::create(0.15f, Vec2(0, 0)));
    if (view) view->setPosition(0, 0);
  };
  if (appType() == 3) {
    closeGuide(_rootPageView4);
    if (_scan[1].viewScanBLE) _scan[1].viewScanBLE->setPosition(-640, 0);
    if (_rootPageView4) _rootPageView4->scrollToPage(0);
  } else {
    // This test has to come before the scroll to page 0 below, because it depends on the remote
    // page still being the current one.
    if (_rootPageView && _rootPageView->getCurrentPageIndex() == kRemotePage) {
      // Stop remote driving: knob to the centre, then zero speed and direction, then stop.
      if (_remote.touchPoint) _remote.touchPoint->setPosition(kJoystickCentre);
      {
        // The zeros go out at once and the stop command 0.1 s later. Each callback fetches the
        // link again, so one that has gone away during the delay is skipped instead of being used
        // through an old pointer.
        runOnLinkNode(Sequence::create(
            CallFunc::create([] {
              // Static storage keeps the array valid after the callback returns.
              static const unsigned char zeros[4] = {0, 0, 0, 0};
              if (Bluetooth* l = Bluetooth::existingInstance()) l->SendWriteArray(123, 4, zeros);
            }),
            DelayTime::create(0.1f),
            CallFunc::create([] {
              if (Bluetooth* l = Bluetooth::existingInstance()) l->SendWriteCmd2(122, 0);
            })),
            this);
      }
    }
    closeGuide(_rootPageView);
    if (_scan[0].viewScanBLE) _scan[0].viewScanBLE->setPosition(-640, 0);
    if (_rootPageView) _rootPageView->scrollToPage(0);
    if (appType() != 0 && _dash[0].remainDistance) _dash[0].remainDistance->setVisible(true);
  }
  _pollTimer2 = 0.2f;
  _pollTimer = 0.1f;
  RefreshLogo();
  // Cleared last for both families; from then on, back on page 0 ends the application without a
  // call to stop scanning.
  _scanMode = false;
}

// ---- touches ------------------------------------------------------------------------------------

bool UserInterface::onTouchBegan(engine::Touch* touch, engine::Event*) {
  // Hold time and the down flag are set before routing, so they hold for every page, including
  // those without a touch handler of their own.
  _touchHoldTime = 0;
  _touchDown = true;
  if (appType() == 3) {
    // The current page is tested before the guide flag, so the colour wheel gets the touch even
    // while the flag is set.
    if (_rootPageView4 && _rootPageView4->getCurrentPageIndex() == kLightPage4) return ColorWheelTouchBegan(touch);
    // Kick scooters open the same guide from their dashboard, so it pages the same way.
    if (_isGuideShown) return GuideTouchBegan(touch);
    return true;
  }
  const int cur = _rootPageView ? _rootPageView->getCurrentPageIndex() : -1;
  if (cur == kLightPage) return ColorWheelTouchBegan(touch);
  if (cur == kRemotePage) return JoystickTouchBegan(touch);
  if (_isGuideShown) return GuideTouchBegan(touch);
  return true;
}

void UserInterface::onTouchMoved(engine::Touch* touch, engine::Event*) {
  if (appType() == 3) {
    if (_rootPageView4 && _rootPageView4->getCurrentPageIndex() == kLightPage4) ColorWheelTouchMoved(touch);
    else if (_isGuideShown) GuideTouchMoved(touch);
    return;
  }
  // The page index is read afresh for each event, in the same order of tests as in onTouchBegan.
  // Keep the three routers alike, or a gesture could begin in one handler and end in another.
  const int cur = _rootPageView ? _rootPageView->getCurrentPageIndex() : -1;
  if (cur == kLightPage) {
    ColorWheelTouchMoved(touch);
  } else if (cur == kRemotePage) {
    JoystickTouchMoved(touch);
  } else if (_isGuideShown) {
    GuideTouchMoved(touch);
  }
}

void UserInterface::onTouchEnded(engine::Touch* touch, engine::Event*) {
  // The flag drops before the page's handler runs, so that handler already sees the touch as
  // released.
  _touchDown = false;
  if (appType() == 3) {
    if (_rootPageView4 && _rootPageView4->getCurrentPageIndex() == kLightPage4) ColorWheelTouchEnded(touch);
    else if (_isGuideShown) GuideTouchEnded(touch);
    return;
  }
  const int cur = _rootPageView ? _rootPageView->getCurrentPageIndex() : -1;
  if (cur == kLightPage) {
    ColorWheelTouchEnded(touch);
  } else if (cur == kRemotePage) {
    JoystickTouchEnded(touch);
  } else if (_isGuideShown) {
    GuideTouchEnded(touch);
  }
}

// ---- keys ---------------------------------------------------------------------------------------

void UserInterface::onKeyReleased(engine::KeyCode code, engine::Event*) {
  const int key = static_cast<int>(code);
  engine::logDebug("Key Code : %d", key);
  if (code == engine::KeyCode::KEY_BACK) {
    GoBack();
    return;
  }
  // Relies on the digit key codes being consecutive. KEY_0 + 3 gives digit 3, which adds the row
  // with code 1 and value 0x371; keys outside 0..9 are ignored.
  const int digit = key - static_cast<int>(engine::KeyCode::KEY_0);
  if (digit >= 0 && digit <= 9) {
    AddMenuItem(kSampleBlackBoxTime, kSampleBlackBoxRows[digit].code, kSampleBlackBoxRows[digit].value);
  }
}

void UserInterface::RegisterInputListeners() {
  using namespace engine;
  auto* touches = EventListenerTouchOneByOne::create();
  // Not swallowing lets the same touch reach other listeners too, such as the buttons and sliders
  // on the page.
  touches->setSwallowTouches(false);
  touches->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
  touches->onTouchMoved = [this](Touch* t, Event* e) { onTouchMoved(t, e); };
  touches->onTouchEnded = [this](Touch* t, Event* e) { onTouchEnded(t, e); };
  Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(touches, this);

  auto* keys = EventListenerKeyboard::create();
  keys->onKeyReleased = [this](KeyCode c, Event* e) { onKeyReleased(c, e); };
  Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);
}
