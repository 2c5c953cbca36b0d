// SceneNodes: the references the UI controller keeps to scene nodes, grouped by page. Each is
// looked up once by exact name while the controller is built (SceneLookup.cpp) and stays null
// when the scene lacks the node or the node has another kind; the operations that use a null
// reference do nothing with it. The nodes belong to the scene; nothing here owns them.
//
// Index: forward declarations | RowSet (named rows of one list) | scan and connect | dashboard |
// information pages | settings pages | remote control | lights | update page and overlays.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {
class Node;
class Sprite;
class ProgressTimer;
class Label;
namespace ui {
class Widget;       // base of every widget kind
class PageView;     // pages with a current index and animated scroll
class ListView;     // rows (items) in order
class ImageView;    // an image widget
class Text;         // a text label widget
class TextBMFont;   // bitmap-font text
class Button;       // normal / pressed / disabled images
class Slider;       // integer percent with a maximum percent
class LoadingBar;   // percent bar
class Layout;       // a panel
}  // namespace ui
}  // namespace engine

class memuText;
class menuButton;
class menuButtonNoText;
class menuSlider;

// Named references of one list, in look-up order. Row objects (memuText, menuButton, ...) are
// owned by the set: they live as long as the controller, which the app never destroys (tests do,
// and must not leak them); destroying such a set needs the row classes complete (ui/MenuRows.h).
// Scene nodes (image views) belong to the scene and are only referred to.
template <typename Row, bool Owned = true>
struct RowSet {
  std::vector<std::pair<std::string, Row*>> rows;
  Row* get(const std::string& name) const {
    for (const auto& [rowName, row] : rows)
      if (rowName == name) return row;
    return nullptr;
  }
  void add(const std::string& name, Row* row) {
    rows.emplace_back(name, row);
    if constexpr (Owned) owned_.emplace_back(row);
  }

 private:
  struct Nothing {};
  std::conditional_t<Owned, std::vector<std::unique_ptr<Row>>, Nothing> owned_;
};

// Scan list and connect page of one main page ("MainPage" or "MainPage_4").
struct ScanConnectNodes {
  engine::Node* viewScanBLE = nullptr;
  engine::Node* bleList = nullptr;      // rows "BleDevice_0".."BleDevice_9", each with "BLENAME"
  engine::Node* connectPage = nullptr;
  engine::Sprite* circle = nullptr;     // "connectPage/BaseLayer/circle", the spinner
  engine::Node* stateNodes[4] = {};     // "searching", "searchFail", "connecting", "connectFail"
  engine::ui::Text* name = nullptr;     // "Name": the remembered device
  engine::ui::TextBMFont* carName = nullptr;  // "CarName": the serial-number line
};

// Dashboard nodes of one main page. The family-3 quick controls exist only on "MainPage_4".
struct DashboardNodes {
  engine::Node* viceMeter = nullptr;
  engine::ui::ImageView* carStatus = nullptr;
  engine::ui::ImageView* carStatus0 = nullptr;
  engine::ui::Text* speedNumber = nullptr;
  engine::ui::Text* speedUnitText = nullptr;
  engine::ui::Text* batteryNum = nullptr;
  engine::ui::Button* lockButton = nullptr;   // "T_LockCar"
  engine::ui::Button* limitButton = nullptr;  // "T_Limit"
  engine::Sprite* mainMeter = nullptr;        // kept for "MainPage" only
  engine::Sprite* limitSpeed = nullptr;
  engine::ui::Text* limitSpeedNum = nullptr;
  engine::ui::Text* textLimit1 = nullptr;      // Chinese scene only
  engine::ui::Text* textLimit2 = nullptr;      // Chinese scene only
  engine::ui::Text* remainDistance = nullptr;  // Chinese scene only
  engine::ProgressTimer* speedArc = nullptr;   // created
  engine::ProgressTimer* batteryArc = nullptr; // created
  // "Node/..." quick controls of the family-3 main page.
  engine::ui::Button* quickB002 = nullptr;
  engine::ui::Button* quickB001 = nullptr;
  engine::ui::Button* quickLock = nullptr;
  engine::ui::Button* quickLight = nullptr;
  engine::Sprite* circleAni = nullptr;
  engine::ui::Text* textUnLock = nullptr;
  engine::ui::Text* textOff = nullptr;
  engine::ui::Text* textLightSet = nullptr;
  engine::ui::Text* textMode1 = nullptr;
  engine::ui::Text* textMode2 = nullptr;
  engine::ui::Text* textLock = nullptr;  // "LOCK"
  engine::ui::Text* textOn = nullptr;    // "ON"
};

// One detailed-information page. Which members a page has depends on the page (see the look-up).
struct InfoPageNodes {
  engine::Node* page = nullptr;
  engine::ui::ListView* list = nullptr;  // "ListPage"
  RowSet<memuText> rows;                 // text rows, in the order of the page's name table
  engine::Node* mdWait = nullptr;        // "detailedInfo" work modes
  engine::Node* mdAuxiliary = nullptr;
  engine::Node* mdRun = nullptr;
  engine::Node* workMode[5] = {};        // "workMode/type1".."type5"
  engine::Node* batteryState[3] = {};    // "batteryState/type1".."type3"
  engine::ui::Text* versionText = nullptr;   // "version/viewString"
  engine::ui::Text* capacityText = nullptr;  // "BatteryCapacity/viewString"
  engine::ui::ImageView* updata = nullptr;   // with UpdatePage
  engine::ui::ImageView* versionRows[5] = {};  // "V1".."V5", with UpdatePage
  engine::Node* blackBoxInfo = nullptr;
  engine::ui::ListView* blackBoxList = nullptr;
};

// One settings page: its list and the row objects by row name.
struct SettingsPageNodes {
  engine::Node* page = nullptr;
  engine::Node* calibrationPage = nullptr;
  engine::Node* noteLockPage = nullptr;
  engine::ui::ListView* list = nullptr;  // "SetList"
  RowSet<menuSlider> sliders;
  RowSet<menuButton> buttons;            // with and without caption
  RowSet<engine::ui::ImageView, false> rowImages;  // rows also referenced as image views
  engine::Node* dwMetric = nullptr;      // "MetricOrInch/dwMetric"
  engine::Node* dwInch = nullptr;
  // "Setting_2"
  engine::ui::Layout* tipPage = nullptr;        // Chinese only
  engine::Node* resetSetPage = nullptr;         // Chinese only
  engine::ui::ImageView* setFollowPage = nullptr;  // with UpdatePage
  engine::ui::ListView* setFollowList = nullptr;   // with UpdatePage
  engine::ui::Text* capacityKind = nullptr;     // "BatteryCapacityKind/kind"
  engine::ui::Text* setMode1 = nullptr;         // "SetMode/mode1"
  engine::ui::Text* setMode2 = nullptr;         // "SetMode/mode2"
  engine::ui::ImageView* plusSet1 = nullptr;    // with UpdatePage
  engine::ui::ImageView* plusSet2 = nullptr;    // with UpdatePage
  engine::ui::Text* plusSetKind[3] = {};        // "PlusSet1/kind1".."kind3", with UpdatePage
  // "Setting_4"
  engine::ui::Text* nlhsqdKind[4] = {};         // "NLHSQD/kind1".."kind4"
  engine::ui::Text* driveTypeKind[2] = {};      // "DriveType/kind1", "kind2"
};

// Page 5 "RemoteControl".
struct RemoteControlNodes {
  engine::Node* page = nullptr;
  engine::ui::Text* tip = nullptr;
  engine::Node* touchPoint = nullptr;
  engine::Node* circle = nullptr;
  engine::ui::Slider* setBar = nullptr;
  engine::ui::Text* maxSpeed = nullptr;
  engine::ui::Text* batteryNum = nullptr;
  engine::ui::Text* curSpeed = nullptr;
  engine::ui::Text* curSpeedUnit = nullptr;
  engine::ui::Text* temperature = nullptr;
  engine::Sprite* notTouchArea = nullptr;
  engine::ui::Text* type1 = nullptr;
  engine::ui::Text* type2 = nullptr;
};

// A lights page ("SetLight" of either page view).
struct LightPageNodes {
  engine::Node* page = nullptr;
  engine::ui::ListView* list = nullptr;
  engine::Node* lightMode = nullptr;     // "SetList/lightMode"
  engine::Node* modes[10] = {};          // "Mode1".."Mode10"
  engine::Node* colorCircle = nullptr;   // "ColorCricle_0"
  RowSet<menuButton> buttons;
  engine::ui::ImageView* hubLightImage = nullptr;
};

// The firmware update page and the root overlays.
struct UpdatePageNodes {
  engine::ui::LoadingBar* updateBar = nullptr;
  engine::ui::Text* tip = nullptr;
  engine::Node* steps[6] = {};
  engine::Sprite* step1Circle = nullptr;
  engine::ui::Text* versionLabels[6] = {};  // "Step3/type1".."type6"
  engine::ui::Text* step4Tip = nullptr;
  engine::ProgressTimer* ring = nullptr;    // created over "SJ/SJ_UI3.png"
};
