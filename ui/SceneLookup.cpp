// The scene-node contract: every node the controller looks up, its kind, and the start state the
// controller gives it right after the look-up. A missing node, or one of another kind, leaves a
// null reference; a missing row is logged by its row class.
#include <cstdio>

#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "ui/InfoRowNames.h"
#include "ui/MenuRows.h"
#include "ui/UserInterface.h"

namespace {
using engine::Node;
using engine::Sprite;
using engine::Vec2;
namespace eui = engine::ui;

// The node at `path` below `parent` ("a/b/c", exact names), when it has the kind asked for.
template <typename Kind = Node>
Kind* find(Node* parent, const char* path) {
  // Passing a null parent on as null lets look-ups be chained without checks: if a page is
  // missing, everything searched below it becomes null as well. The cast also turns a node of
  // another kind into null, while the default Kind accepts any node.
  if (parent == nullptr) return nullptr;
  return dynamic_cast<Kind*>(parent->getChildByPath(path));
}

void hide(Node* n) {
  if (n) n->setVisible(false);
}
void setZ(Node* n, int z) {
  if (n) n->setLocalZOrder(z);
}
void spin(Node* n, float secondsPerTurn) {
  // One full turn repeated without end; 3 seconds per turn is 120 degrees a second. Every call
  // adds another action, so call it once per node.
  if (n) n->runAction(engine::RepeatForever::create(engine::RotateBy::create(secondsPerTurn, 360)));
}

using SliderListener = void (UserInterface::*)(engine::Ref*, int);

// One table entry for addSliderRows. A null listener means the slider is left as the scene has it:
// neither maxPercent nor a listener is applied.
struct SliderRow {
  const char* name;
  int maxPercent;
  SliderListener listener;
  bool alsoImage;  // the row itself is also kept as an image view
};

struct ButtonRow {
  const char* name;
  bool noText;     // caption-less row (menuButtonNoText)
  bool alsoImage;
};

// Gives an empty string for an entry outside 0..13, so an unexpected capacity kind shows a blank
// text instead of reading past the table.
const char* capacityName(int entry) {
  return entry >= 0 && entry < 14 ? UserInterface::kCapacityNames[entry] : "";
}
}  // namespace

// The order matters because entries are chosen by index. "4.4 Ah", "5.0 Ah" and "5.7 Ah" occur
// twice, at 1..3 and again at 4..6, so the text alone does not identify an entry.
const char* const UserInterface::kCapacityNames[14] = {
    "4.0 Ah", "4.4 Ah", "5.0 Ah", "5.7 Ah", "4.4 Ah", "5.0 Ah", "5.7 Ah",
    "6.0 Ah", "6.6 Ah", "7.8 Ah", "8.0 Ah", "8.8 Ah", "9.6 Ah", "10.4 Ah",
};

namespace {
// Slider rows get their range and the controller's listener once, here; refresh changes only the value.
void addSliderRows(UserInterface* ui, SettingsPageNodes& page, eui::ListView* list,
                   std::initializer_list<SliderRow> rows) {
  for (const SliderRow& r : rows) {
    // The row object is made even when the scene lacks the row; its slider is then null and the
    // set-up below is skipped. Rows are never deleted, as they live as long as the process.
    auto* row = new menuSlider(list, r.name);
    if (eui::Slider* s = row->slider(); s && r.listener) {
      s->setMaxPercent(r.maxPercent);
      // The member pointer is copied out because the closure outlives the initializer list that r
      // refers to. The closure also keeps the raw ui pointer, so the controller must outlive the
      // sliders' events.
      SliderListener fn = r.listener;
      s->addEventListener([ui, fn](engine::Ref* sender, int code) { (ui->*fn)(sender, code); });
    }
    // Registered under its scene name even without a slider, so a look-up by name still finds a
    // row whose refresh does nothing for the absent parts.
    page.sliders.add(r.name, row);
    if (r.alsoImage) page.rowImages.add(r.name, find<eui::ImageView>(list, r.name));
  }
}

void addButtonRows(SettingsPageNodes& page, eui::ListView* list, std::initializer_list<ButtonRow> rows) {
  for (const ButtonRow& r : rows) {
    // Both kinds are kept as menuButton. Since refresh is virtual, callers need not know which
    // rows have no caption.
    menuButton* row = r.noText ? new menuButtonNoText(list, r.name) : new menuButton(list, r.name);
    page.buttons.add(r.name, row);
    if (r.alsoImage) page.rowImages.add(r.name, find<eui::ImageView>(list, r.name));
  }
}

void addTextRows(InfoPageNodes& page, const char* const* names, size_t count) {
  // Uses page.list, so the list must be looked up before this is called. The count is passed
  // separately so that a page can take only the first names of a longer table.
  for (size_t i = 0; i < count; ++i) page.rows.add(names[i], new memuText(page.list, names[i]));
}

// Runs once per main page: slot 0 for the shared page view, slot 1 for family 3. With a null main
// page all references in the slot become null.
void lookUpScanConnect(ScanConnectNodes& s, Node* mainPage) {
  s.viewScanBLE = find(mainPage, "viewScanBLE");
  // Drawn above the connect page, which gets 20, so an open scan list covers it.
  setZ(s.viewScanBLE, 25);
  s.bleList = find(s.viewScanBLE, "BLEList");
  s.connectPage = find(mainPage, "connectPage");
  setZ(s.connectPage, 20);
  s.circle = find<Sprite>(s.connectPage, "BaseLayer/circle");
  // The turning sprite is a child with the same name as its parent. Only the child spins; s.circle
  // keeps the parent.
  spin(find<Sprite>(s.circle, "circle"), 3);
  // The position in this table is the index into stateNodes: 0 searching, 1 searchFail, 2
  // connecting, 3 connectFail. Reordering it changes which node each index shows.
  static const char* const kStates[4] = {"searching", "searchFail", "connecting", "connectFail"};
  Node* base = find(s.connectPage, "BaseLayer");
  for (int i = 0; i < 4; ++i) s.stateNodes[i] = find(base, kStates[i]);
  s.name = find<eui::Text>(mainPage, "Name");
  s.carName = find<eui::TextBMFont>(mainPage, "CarName");
}

void lookUpDashboardTexts(DashboardNodes& d, Node* mainPage) {
  // Stacking on a main page, from the back: speed arc 1, MainMeter 2, these meter texts 3, battery
  // arc 9, battery number and logo 10, speed limit sign 11, then the connect page at 20 and the
  // scan view at 25. A new child needs a value that fits this order.
  d.viceMeter = find(mainPage, "ViceMeter");
  setZ(d.viceMeter, 3);
  d.carStatus = find<eui::ImageView>(d.viceMeter, "CarStatus");
  // The two status images start as a pair with just the first one visible.
  if (d.carStatus) d.carStatus->setVisible(true);
  d.carStatus0 = find<eui::ImageView>(d.viceMeter, "CarStatus_0");
  hide(d.carStatus0);
  d.speedNumber = find<eui::Text>(mainPage, "SpeedNumber");
  setZ(d.speedNumber, 3);
  d.speedUnitText = find<eui::Text>(mainPage, "SpeedUnitText");
  setZ(d.speedUnitText, 3);
  d.batteryNum = find<eui::Text>(mainPage, "BatteryNum");
  setZ(d.batteryNum, 10);
}

// A progress arc over an image, added to a main page.
engine::ProgressTimer* createArc(Node* page, const char* image, int z, Vec2 at, float rotation) {
  // Starts at 0 percent, so nothing of the arc shows until a percentage is set. Each call creates
  // and attaches a new arc, so the look-up that uses this must run only once per scene.
  auto* arc = engine::ProgressTimer::create(Sprite::create(image));
  arc->setPosition(at);
  arc->setRotation(rotation);
  arc->setPercentage(0);
  if (page) page->addChild(arc, z);
  return arc;
}
}  // namespace

// Step 5: page views, scan lists, calibration and lock-note pages, information and settings
// pages with their rows, dashboard texts, scan and connect views.
void UserInterface::LookUpSceneNodes() {
  Node* root = _sceneRoot;
  // The presence of the update page in the scene switches on the rows that go with it: the version
  // rows, the follow sliders, the PlusSet rows and the sound slider's listener. It is tested
  // before anything else because several pages below depend on it.
  const bool withUpdatePage = find(root, "UpdatePage") != nullptr;
  // The page views come first, since nearly all later look-ups start from one of them. The later
  // steps also read these members instead of searching again.
  _rootPageView = find<eui::PageView>(root, "rootPageView");
  _rootPageView4 = find<eui::PageView>(root, "rootPageView_4");
  _rootPageViewKDC = find<eui::PageView>(root, "rootPageView_KDC");

  Node* mainPage = find(_rootPageView, "MainPage");
  Node* mainPage4 = find(_rootPageView4, "MainPage_4");
  lookUpScanConnect(_scan[0], mainPage);
  lookUpScanConnect(_scan[1], mainPage4);
  // A second reference to the same text node, not another node.
  _nameText4 = _scan[1].name;

  // Page 1 "detailedInfo".
  _info.page = find(_rootPageView, "detailedInfo");
  _info.list = find<eui::ListView>(_info.page, "ListPage");
  // _info.list is already set here, as addTextRows requires; the same order holds on each
  // information page.
  addTextRows(_info, inforows::kTableA, std::size(inforows::kTableA));
  // Only mdWait is left showing, so the work mode row starts with one label instead of three on
  // top of each other.
  _info.mdWait = find(_info.list, "workMode/mdWait");
  _info.mdAuxiliary = find(_info.list, "workMode/mdAuxiliary");
  _info.mdRun = find(_info.list, "workMode/mdRun");
  hide(_info.mdAuxiliary);
  hide(_info.mdRun);

  // Page 2 "Setting".
  _setting.page = find(_rootPageView, "Setting");
  _setting.calibrationPage = find(_setting.page, "calibrationPage");
  _setting.noteLockPage = find(_setting.page, "NoteLockPage");
  _setting.list = find<eui::ListView>(_setting.page, "SetList");
  // maxPercent is the slider's top position, not a percentage: NorSpeedLimit runs 0..10 and
  // turnScale 0..99. The listener receives the sender and an event code and has to read the
  // position from the slider itself.
  addSliderRows(this, _setting, _setting.list,
                {{"NorSpeedLimit", 10, &UserInterface::sliderEventNormalSpeed, false},
                 {"TrainSpeedLimit", 6, &UserInterface::sliderEventTrainSpeed, false},
                 {"turnScale", 99, &UserInterface::sliderEventTurnScale, false}});
  addButtonRows(_setting, _setting.list,
                {{"singleLow", false, false}, {"autoTurnScale", false, false},
                 {"useBigBettery", false, false}, {"getOffWait", false, false},
                 {"backWarning", false, false}, {"MetricOrInch", true, false}});
  _setting.dwMetric = find(_setting.list, "MetricOrInch/dwMetric");
  _setting.dwInch = find(_setting.list, "MetricOrInch/dwInch");

  // Page 3 "detailedInfo_2".
  _info2.page = find(_rootPageView, "detailedInfo_2");
  _info2.list = find<eui::ListView>(_info2.page, "ListPage");
  addTextRows(_info2, inforows::kTableB, std::size(inforows::kTableB));
  char path[64];
  // Array index i stands for the scene name type(i+1): workMode[0] is "type1" and workMode[4] is
  // "type5". Only index 0 stays visible at the start.
  for (int i = 0; i < 5; ++i) {
    std::snprintf(path, sizeof path, "workMode/type%d", i + 1);
    _info2.workMode[i] = find(_info2.list, path);
    if (i > 0) hide(_info2.workMode[i]);
  }
  for (int i = 0; i < 3; ++i) {
    std::snprintf(path, sizeof path, "batteryState/type%d", i + 1);
    // Unlike the same row on detailedInfo_4, no label is hidden here, so all three keep the
    // visibility the scene gives them.
    _info2.batteryState[i] = find(_info2.list, path);
  }
  _info2.versionText = find<eui::Text>(_info2.list, "version/viewString");
  if (_info2.versionText) _info2.versionText->setString("");
  // Nothing writes this row: an empty caption-only row would only puzzle a rider.
  if (_info2.list) setRowShown(_info2.list->getChildByName("version"), false);
  _info2.capacityText = find<eui::Text>(_info2.list, "BatteryCapacity/viewString");
  // Without the update page these references are not looked up at all, so code using them has to
  // allow for that.
  if (withUpdatePage) {
    _info2.updata = find<eui::ImageView>(_info2.list, "updata");
    for (int i = 0; i < 5; ++i) {
      std::snprintf(path, sizeof path, "V%d", i + 1);
      _info2.versionRows[i] = find<eui::ImageView>(_info2.list, path);
    }
  }

  // Page 4 "Setting_2".
  _setting2.page = find(_rootPageView, "Setting_2");
  _setting2.calibrationPage = find(_setting2.page, "calibrationPage");
  _setting2.noteLockPage = find(_setting2.page, "NoteLockPage");
  // Looked up only in Chinese; in other languages the reference is not set here.
  if (_isChinese) _setting2.tipPage = find<eui::Layout>(_setting2.page, "tipPage");
  if (withUpdatePage) {
    _setting2.setFollowPage = find<eui::ImageView>(_setting2.page, "SetFollowPage");
    // Parked far outside the 640-wide page instead of being hidden, so opening it means moving it
    // back into view.
    if (_setting2.setFollowPage) _setting2.setFollowPage->setPosition(-2000, 2000);
    // This list is also called "SetList", like the page's main list. Searching from setFollowPage
    // keeps the two apart; its sliders are stored in the same _setting2.sliders under their own
    // names.
    _setting2.setFollowList = find<eui::ListView>(_setting2.setFollowPage, "SetList");
    addSliderRows(this, _setting2, _setting2.setFollowList,
                  {{"SetFollow1", 3500, &UserInterface::sliderEventSetFollow1, false},
                   {"SetFollow2", 8000, &UserInterface::sliderEventSetFollow2, false},
                   {"SetFollow3", 1800, &UserInterface::sliderEventSetFollow3, false}});
  }
  _setting2.list = find<eui::ListView>(_setting2.page, "SetList");
  // These four rows use the same ranges and listeners as their namesakes on Setting_3. A change in
  // one of those listeners, or in a range, therefore concerns both pages.
  addSliderRows(this, _setting2, _setting2.list,
                {{"NorSpeedLimit", 6, &UserInterface::sliderEventTrainSpeed2, false},
                 {"turnScale", 99, &UserInterface::sliderEventTurnScale2, true},
                 {"powerBalance", 400, &UserInterface::sliderEventPowerBalance, false},
                 {"ridingScale", 99, &UserInterface::sliderEventRidingScale, false}});
  // Without the update page the sound row keeps the scene's range and gets no listener.
  addSliderRows(this, _setting2, _setting2.list,
                {{"SetSound", 924, withUpdatePage ? &UserInterface::sliderEventSetSound : nullptr, false}});
  addButtonRows(_setting2, _setting2.list,
                {{"autoTurnScale", false, false}, {"ridingAutoScale", false, false},
                 {"lockShutDown", false, false}, {"lockWarn", false, false},
                 {"backTooFastAlarm", false, false}, {"MetricOrInch", true, false}});
  _setting2.dwMetric = find(_setting2.list, "MetricOrInch/dwMetric");
  _setting2.dwInch = find(_setting2.list, "MetricOrInch/dwInch");
  // This row has no menu row object: only its image and its "kind" text are kept. The text is
  // filled later, in LookUpDashboardAndOverlays, from the capacity kind.
  _setting2.rowImages.add("BatteryCapacityKind", find<eui::ImageView>(_setting2.list, "BatteryCapacityKind"));
  _setting2.capacityKind = find<eui::Text>(_setting2.list, "BatteryCapacityKind/kind");
  addButtonRows(_setting2, _setting2.list, {{"SetMode", true, false}});
  _setting2.setMode2 = find<eui::Text>(_setting2.list, "SetMode/mode2");
  _setting2.setMode1 = find<eui::Text>(_setting2.list, "SetMode/mode1");
  // The two captions share one row, so mode1 is hidden and mode2 is the one left at the start.
  hide(_setting2.setMode1);
  if (withUpdatePage) {
    _setting2.plusSet1 = find<eui::ImageView>(_setting2.list, "PlusSet1");
    _setting2.plusSet2 = find<eui::ImageView>(_setting2.list, "PlusSet2");
    for (int i = 0; i < 3; ++i) {
      std::snprintf(path, sizeof path, "PlusSet1/kind%d", i + 1);
      _setting2.plusSetKind[i] = find<eui::Text>(_setting2.list, path);
      // Only kind1 remains visible, so the three alternative texts do not overlap.
      if (i > 0) hide(_setting2.plusSetKind[i]);
    }
  }

  // Page 7 "Setting_3".
  _setting3.page = find(_rootPageView, "Setting_3");
  _setting3.calibrationPage = find(_setting3.page, "calibrationPage");
  _setting3.noteLockPage = find(_setting3.page, "NoteLockPage");
  _setting3.list = find<eui::ListView>(_setting3.page, "SetList");
  // The rows of Setting_2 plus ridingBalance, without the sound row. The names repeat, but each
  // page keeps its own collection, so a refresh must go to the collection of the page being shown.
  addSliderRows(this, _setting3, _setting3.list,
                {{"NorSpeedLimit", 6, &UserInterface::sliderEventTrainSpeed2, false},
                 {"turnScale", 99, &UserInterface::sliderEventTurnScale2, true},
                 {"powerBalance", 400, &UserInterface::sliderEventPowerBalance, false},
                 {"ridingScale", 99, &UserInterface::sliderEventRidingScale, false},
                 {"ridingBalance", 1000, &UserInterface::sliderEventRidingBalance, false}});
  addButtonRows(_setting3, _setting3.list,
                {{"autoTurnScale", false, false}, {"ridingAutoScale", false, false},
                 {"lockShutDown", false, false}, {"lockWarn", false, false},
                 {"backTooFastAlarm", false, false}, {"headLightsSwitch", false, false},
                 {"brakeLightSwitch", false, false}, {"carLightSwitch", false, false},
                 {"MetricOrInch", true, false}});
  _setting3.dwMetric = find(_setting3.list, "MetricOrInch/dwMetric");
  _setting3.dwInch = find(_setting3.list, "MetricOrInch/dwInch");

  // Page 8 "detailedInfo_3".
  _info3.page = find(_rootPageView, "detailedInfo_3");
  _info3.list = find<eui::ListView>(_info3.page, "ListPage");
  // Takes the first kTableDCount names of the table that detailedInfo_2 uses in full. Inserting or
  // reordering names near the front of that table therefore changes this page as well.
  addTextRows(_info3, inforows::kTableB, inforows::kTableDCount);
  for (int i = 0; i < 5; ++i) {
    std::snprintf(path, sizeof path, "workMode/type%d", i + 1);
    _info3.workMode[i] = find(_info3.list, path);
    if (i > 0) hide(_info3.workMode[i]);
  }
  _info3.versionText = find<eui::Text>(_info3.list, "version/viewString");
  if (_info3.versionText) _info3.versionText->setString("");
  // Nothing writes this row: an empty caption-only row would only puzzle a rider.
  if (_info3.list) setRowShown(_info3.list->getChildByName("version"), false);
  _info3.capacityText = find<eui::Text>(_info3.list, "BatteryCapacity/viewString");
  // This page has a fixed capacity. It is left out of the list of texts that
  // LookUpDashboardAndOverlays fills from the capacity kind, so this string is not overwritten
  // there.
  if (_info3.capacityText) _info3.capacityText->setString("8.8 Ah");

  // rootPageView_4, page 1 "detailedInfo_4".
  _info4.page = find(_rootPageView4, "detailedInfo_4");
  _info4.list = find<eui::ListView>(_info4.page, "ListPage");
  addTextRows(_info4, inforows::kTableE, std::size(inforows::kTableE));
  for (int i = 0; i < 3; ++i) {
    std::snprintf(path, sizeof path, "batteryState/type%d", i + 1);
    _info4.batteryState[i] = find(_info4.list, path);
    // Index 0, "type1", is the start state; the other two stay hidden until something selects
    // them.
    if (i > 0) hide(_info4.batteryState[i]);
  }
  _info4.versionText = find<eui::Text>(_info4.list, "version/viewString");
  if (_info4.versionText) _info4.versionText->setString("");
  // Nothing writes this row: an empty caption-only row would only puzzle a rider.
  if (_info4.list) setRowShown(_info4.list->getChildByName("version"), false);
  _info4.capacityText = find<eui::Text>(_info4.list, "BatteryCapacity/viewString");
  if (withUpdatePage) _info4.updata = find<eui::ImageView>(_info4.list, "updata");

  // Page 2 "Setting_4".
  _setting4.page = find(_rootPageView4, "Setting_4");
  _setting4.list = find<eui::ListView>(_setting4.page, "SetList");
  // All three speed rows are also kept as images, so the row itself can be reached and not just
  // its slider. The ranges differ per row: 0..20, 0..16 and 0..23.
  addSliderRows(this, _setting4, _setting4.list,
                {{"LimitSpeed1", 20, &UserInterface::sliderEventLimitSpeed4_1, true},
                 {"LimitSpeed2", 16, &UserInterface::sliderEventLimitSpeed4_2, true},
                 {"LimitSpeed3", 23, &UserInterface::sliderEventLimitSpeed4_3, true}});
  addButtonRows(_setting4, _setting4.list,
                {{"button_DSXH", false, false}, {"button_LQD", false, true},
                 {"button_FWD", false, false}, {"MetricOrInch", true, false}});
  _setting4.dwMetric = find(_setting4.list, "MetricOrInch/dwMetric");
  _setting4.dwInch = find(_setting4.list, "MetricOrInch/dwInch");
  _setting4.capacityKind = find<eui::Text>(_setting4.list, "BatteryCapacityKind/kind");
  for (int i = 0; i < 4; ++i) {
    std::snprintf(path, sizeof path, "NLHSQD/kind%d", i + 1);
    _setting4.nlhsqdKind[i] = find<eui::Text>(_setting4.list, path);
    // As with the other alternative texts, only kind1 shows at first. Whoever selects another kind
    // has to hide the previous one too.
    if (i > 0) hide(_setting4.nlhsqdKind[i]);
  }
  for (int i = 0; i < 2; ++i) {
    std::snprintf(path, sizeof path, "DriveType/kind%d", i + 1);
    _setting4.driveTypeKind[i] = find<eui::Text>(_setting4.list, path);
    if (i > 0) hide(_setting4.driveTypeKind[i]);
  }

  // Done for both main pages, whichever family is connected, so slot 0 and slot 1 are both filled
  // from the start. Arcs and buttons are added to the same slots in LookUpDashboardAndOverlays.
  lookUpDashboardTexts(_dash[0], mainPage);
  lookUpDashboardTexts(_dash[1], mainPage4);
}

namespace {
void lookUpLightPage(LightPageNodes& l, Node* page) {
  // A null page is accepted: it is stored as it is and every look-up below it gives null.
  l.page = page;
  l.list = find<eui::ListView>(page, "SetList");
  l.lightMode = find(l.list, "lightMode");
  char name[16];
  for (int i = 0; i < 10; ++i) {
    // modes[0] is "Mode1" and modes[9] is "Mode10"; the longest name takes 7 bytes with its
    // terminator, well within the buffer.
    std::snprintf(name, sizeof name, "Mode%d", i + 1);
    l.modes[i] = find(l.lightMode, name);
  }
  l.colorCircle = find(page, "ColorCricle_0");
}
}  // namespace

// Step 7.
void UserInterface::LookUpLightPages() {
  // Both page views have a page called "SetLight"; the parent alone tells the two apart.
  lookUpLightPage(_light, find(_rootPageView, "SetLight"));
  lookUpLightPage(_light4, find(_rootPageView4, "SetLight"));
}

// Step 8.
void UserInterface::LookUpRemoteControlPage() {
  RemoteControlNodes& r = _remote;
  r.page = find(_rootPageView, "RemoteControl");
  r.tip = find<eui::Text>(r.page, "Tip");
  r.touchPoint = find(r.page, "TouchPoint");
  if (r.touchPoint) {
    // The same point as kJoystickCentre in the navigation code, which puts the knob back there on
    // leaving the page. Change both together, or the knob rests in two different places.
    r.touchPoint->setPosition(320, 500);
    // In mode 1 the knob is opaque and enlarged. In any other mode it is dimmed to 102 of 255,
    // which is 40 percent, and shrunk to 0.8.
    r.touchPoint->setOpacity(_lyMode == 1 ? 255 : 102);
    r.touchPoint->setScale(_lyMode == 1 ? 1.1f : 0.8f);
  }
  r.circle = find(r.page, "Circle");
  r.setBar = find<eui::Slider>(r.page, "setBar");
  if (r.setBar) {
    // Gives the slider nine positions, 0..8.
    r.setBar->setMaxPercent(8);
    r.setBar->addEventListener([this](engine::Ref* s, int code) { sliderEventMaxSpeed(s, code); });
  }
  r.maxSpeed = find<eui::Text>(r.page, "MaxSpeed");
  r.batteryNum = find<eui::Text>(r.page, "BatteryNum");
  r.curSpeed = find<eui::Text>(r.page, "CurSpeed");
  r.curSpeedUnit = find<eui::Text>(r.page, "CurSpeedUnit");
  r.temperature = find<eui::Text>(r.page, "Temperature");
  r.notTouchArea = find<Sprite>(r.page, "NotTouchArea");
  r.type1 = find<eui::Text>(r.page, "type1");
  // type1 belongs to mode 0 and type2 to mode 1, so at most one of them shows; any other mode
  // value hides both.
  if (r.type1) r.type1->setVisible(_lyMode == 0);
  r.type2 = find<eui::Text>(r.page, "type2");
  if (r.type2) r.type2->setVisible(_lyMode == 1);
}

// Step 9.
void UserInterface::CreateLightRows() {
  // Needs the lists that LookUpLightPages finds, so this step must come after it. Run earlier, the
  // rows would be built without a list and their buttons would not be found.
  for (const char* name : {"headLightsSwitch", "brakeLightSwitch", "HubLightSwitch"})
    _light.buttons.add(name, new menuButton(_light.list, name));
  _light.hubLightImage = find<eui::ImageView>(_light.list, "HubLightSwitch");
  // The family 3 light page gets just this one switch row.
  _light4.buttons.add("headLightsSwitch", new menuButton(_light4.list, "headLightsSwitch"));
}

// Step 11: arcs, the rest of the dashboards, prompt images, black-box views, safety guide,
// capacity texts, Chinese-only nodes, the update page, the tip overlays, family-3 buttons.
void UserInterface::LookUpDashboardAndOverlays() {
  Node* root = _sceneRoot;
  Node* mainPage = find(_rootPageView, "MainPage");
  Node* mainPage4 = find(_rootPageView4, "MainPage_4");
  char name[32];

  DashboardNodes& d = _dash[0];
  // The family 3 arcs below use the same images and rotations but sit 18 units lower in y (702 and
  // 706 against 720 and 724). Each speed arc is 4 units below its battery arc.
  d.speedArc = createArc(mainPage, "trigger/SpeedProgressBar2.png", 1, {320, 720}, 220.5f);
  d.batteryArc = createArc(mainPage, "trigger/BatteryWidget.png", 9, {320, 724}, 141);
  d.lockButton = find<eui::Button>(mainPage, "T_LockCar");
  d.limitButton = find<eui::Button>(mainPage, "T_Limit");
  d.mainMeter = find<Sprite>(mainPage, "MainMeter");
  setZ(d.mainMeter, 2);
  setZ(find<Sprite>(mainPage, "batteryLogo"), 10);
  d.limitSpeed = find<Sprite>(mainPage, "LimitSpeed");
  // Only the z order is set here. The family 3 sign below is also hidden, whereas this one keeps
  // the visibility the scene gives it.
  setZ(d.limitSpeed, 11);
  d.limitSpeedNum = find<eui::Text>(d.limitSpeed, "num");

  DashboardNodes& d4 = _dash[1];
  d4.speedArc = createArc(mainPage4, "trigger/SpeedProgressBar2.png", 1, {320, 702}, 220.5f);
  d4.batteryArc = createArc(mainPage4, "trigger/BatteryWidget.png", 9, {320, 706}, 141);
  setZ(find<Sprite>(mainPage4, "MainMeter"), 2);
  setZ(find<Sprite>(mainPage4, "batteryLogo"), 10);
  d4.limitSpeed = find<Sprite>(mainPage4, "LimitSpeed");
  hide(d4.limitSpeed);
  setZ(d4.limitSpeed, 11);
  d4.limitSpeedNum = find<eui::Text>(d4.limitSpeed, "num");

  // Prompt images: all hidden until a fault shows one.
  Node* marked = find(root, "markedWords");
  // The child's name is its index, "0" to "29", so a prompt number selects its image directly. The
  // family 3 set has its own parent node and only 19 images.
  for (int i = 0; i < 30; ++i) {
    std::snprintf(name, sizeof name, "%d", i);
    _markedWords[i] = find<eui::ImageView>(marked, name);
    hide(_markedWords[i]);
  }
  Node* marked4 = find(root, "markedWords_4");
  for (int i = 0; i < 19; ++i) {
    std::snprintf(name, sizeof name, "%d", i);
    _markedWords4[i] = find<eui::ImageView>(marked4, name);
    hide(_markedWords4[i]);
  }

  // Black-box views of "detailedInfo_2" and "detailedInfo_3", folded away until opened.
  for (InfoPageNodes* info : {&_info2, &_info3}) {
    info->blackBoxInfo = find(info->page, "blackBoxInfo");
    if (Node* box = info->blackBoxInfo) {
      // A scale near zero folds the view to a point while keeping its transform invertible. With
      // the anchor in the middle, it grows evenly around (320, 568) when it is scaled up again.
      box->setScale(0.001f);
      box->setAnchorPoint({0.5f, 0.5f});
      box->setPosition(320, 568);
      box->setVisible(false);
    }
    // Searched below blackBoxInfo, not below the page, so it is null whenever the black-box view
    // is missing.
    info->blackBoxList = find<eui::ListView>(info->blackBoxInfo, "ListView");
  }

  _securityGuide = find(root, "SecurityGuide");
  // (0, 0) is the guide's rest position, the same point to which BackToMainPage slides it when
  // closing.
  if (_securityGuide) _securityGuide->setPosition(0, 0);
  _guidePageList = find(_securityGuide, "pageList");
  for (int i = 0; i < 7; ++i) {
    std::snprintf(name, sizeof name, "button/page%d", i + 1);
    _guideButtons[i] = find<eui::ImageView>(_securityGuide, name);
  }

  // Capacity kinds start at entry 4 of the table: kind 0 gives "4.4 Ah", kind 3 gives entry 7,
  // "6.0 Ah", and kind 9 gives the last entry, "10.4 Ah". Kind 10 would be entry 14 and gives an
  // empty text.
  const std::string capacity = capacityName(4 + _batterCapacityKind);
  // These references come from LookUpSceneNodes, which therefore has to run first; a text that was
  // not found is skipped.
  for (eui::Text* t : {_setting2.capacityKind, _setting4.capacityKind, _info2.capacityText, _info4.capacityText})
    if (t) t->setString(capacity);

  // The range and the factory reset are there in every language, so English has what Chinese has.
  d.remainDistance = find<eui::Text>(mainPage, "remainDistance");
  _setting2.resetSetPage = find(_setting2.page, "resetSetPage");
  ToReset(false);
  // In other languages these members are not set here, so code that uses them must check for null.
  // Of the nodes in this block, textLimit1 and tipPage4 keep the visibility the scene gives them.
  if (_isChinese) {
    d.textLimit1 = find<eui::Text>(mainPage, "Text_Limit1");
    d.textLimit2 = find<eui::Text>(mainPage, "Text_Limit2");
    hide(d.textLimit2);
    _tipPageCn2 = find<eui::Layout>(root, "tipPage2");
    setZ(_tipPageCn2, 203);
    hide(_tipPageCn2);
    _tipPage4 = find<eui::Layout>(root, "tipPage4");
  }

  _updatePage = find<eui::Layout>(root, "UpdatePage");
  if (_updatePage) {
    // Kept 3000 units below the screen while idle, so showing the page is a matter of moving it.
    // The cleared flag matches that state: GoBack hands the back key to the update page only while
    // it is set.
    _updatePage->setPosition(0, -3000);
    _isUpdating = false;
    UpdatePageNodes& u = _update;
    u.updateBar = find<eui::LoadingBar>(_updatePage, "updateBar");
    u.tip = find<eui::Text>(_updatePage, "tip");
    for (int i = 0; i < 6; ++i) {
      std::snprintf(name, sizeof name, "Step%d", i + 1);
      // steps[0] is "Step1" and so on. The look-ups below go by index: the circle is in Step1, the
      // version labels are in Step3, and the tip and the progress ring are in Step4. A missing
      // step just makes its children null.
      u.steps[i] = find(_updatePage, name);
    }
    u.step1Circle = find<Sprite>(u.steps[0], "circle");
    spin(u.step1Circle, 3);
    for (int i = 0; i < 6; ++i) {
      std::snprintf(name, sizeof name, "type%d", i + 1);
      u.versionLabels[i] = find<eui::Text>(u.steps[2], name);
    }
    u.step4Tip = find<eui::Text>(u.steps[3], "tip");
    // Above the ring, which is added to the same step at 10, so the text stays readable over it.
    setZ(u.step4Tip, 20);
    u.ring = engine::ProgressTimer::create(Sprite::create("SJ/SJ_UI3.png"));
    u.ring->setPosition(320, 758.55f);
    u.ring->setRotation(360);
    u.ring->setPercentage(0);
    if (u.steps[3]) u.steps[3]->addChild(u.ring, 10);
    // Second references to nodes already held in _update. If one of these nodes is ever replaced,
    // both places have to be set.
    _updateBar = u.updateBar;
    _updateTip = u.tip;
    _updateTip2 = u.step4Tip;
    _updateRing = u.ring;

    _tipPage = find<eui::Layout>(root, "tipPage");
    // The overlays under the root are stacked by these values: tipPage 200, tipPage1 202 and the
    // Chinese tipPage2 203. When several are open, the one with the highest value covers the
    // others.
    setZ(_tipPage, 200);
    hide(_tipPage);
  }
  _tipPage1 = find<eui::Layout>(root, "tipPage1");
  setZ(_tipPage1, 202);
  hide(_tipPage1);

  // Family-3 quick controls.
  d4.quickB002 = find<eui::Button>(mainPage4, "Node/B002");
  d4.quickB001 = find<eui::Button>(mainPage4, "Node/B001");
  d4.quickLock = find<eui::Button>(mainPage4, "Node/Lock");
  d4.quickLight = find<eui::Button>(mainPage4, "Node/Light");
  d4.circleAni = find<Sprite>(mainPage4, "Node/circleAni");
  if (d4.circleAni) {
    spin(d4.circleAni, 1);
    // The negative x scale mirrors the sprite left to right while both axes are enlarged 1.3
    // times. Writing a plain positive scale later would undo the mirroring.
    d4.circleAni->setScale(-1.3f, 1.3f);
    d4.circleAni->setVisible(false);
  }
  d4.textUnLock = find<eui::Text>(mainPage4, "Node/UnLock");
  d4.textOff = find<eui::Text>(mainPage4, "Node/OFF");
  d4.textLightSet = find<eui::Text>(mainPage4, "Node/LightSet");
  d4.textMode1 = find<eui::Text>(mainPage4, "Node/mode1");
  d4.textMode2 = find<eui::Text>(mainPage4, "Node/mode2");
  d4.textLock = find<eui::Text>(mainPage4, "Node/LOCK");
  // LOCK and ON are hidden as the counterparts of UnLock and OFF, so the quick controls start with
  // the unlocked and off captions. Code that switches a state has to change both texts of the
  // pair.
  hide(d4.textLock);
  d4.textOn = find<eui::Text>(mainPage4, "Node/ON");
  hide(d4.textOn);
}
