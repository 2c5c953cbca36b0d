// Row classes and the black-box row builder.
#include "ui/MenuRows.h"

#include <cstdio>

#include "engine/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "app/GameStrings.h"
#include "ui/UnitText.h"
#include "ui/UserInterface.h"

namespace {
engine::Node* findRow(engine::Node* list, const char* name) {
  return list ? list->getChildByName(name) : nullptr;
}

template <typename Kind>
Kind* childOfKind(engine::Node* row, const char* child) {
  return row ? dynamic_cast<Kind*>(row->getChildByName(child)) : nullptr;
}

void showButtonImages(engine::ui::Button* button, const char* image) {
  if (button) button->loadTextures(image, image, "");
}
}  // namespace

memuText::memuText(engine::Node* list, const char* name) {
  engine::Node* row = findRow(list, name);
  if (row == nullptr) {
    engine::log("error: can't find %s", name);
    return;
  }
  _text = childOfKind<engine::ui::Text>(row, "viewString");
}

void memuText::refresh(char* text) {
  if (_text) _text->setString(text ? text : "");
}

menuButton::menuButton(engine::Node* list, const char* name) {
  engine::Node* row = findRow(list, name);
  if (row == nullptr) {
    engine::log("error: can't find %s", name);
    return;
  }
  _button = childOfKind<engine::ui::Button>(row, "Button");
}

void menuButton::refresh(int on) { showButtonImages(_button, on ? "setButtonON.png" : "setButtonOFF.png"); }

menuButtonNoText::menuButtonNoText(engine::Node* list, const char* name) : menuButton(list, name) {}

void menuButtonNoText::refresh(int on) {
  showButtonImages(_button, on ? "setButtonNoTextON.png" : "setButtonNoTextOFF.png");
}

menuSlider::menuSlider(engine::Node* list, const char* name) : memuText(list, name) {
  engine::Node* row = findRow(list, name);
  if (row == nullptr) {
    engine::log("error: can't find ");
    return;
  }
  _slider = childOfKind<engine::ui::Slider>(row, "setBar");
}

void menuSlider::refresh(const char* text, int percent) {
  memuText::refresh(const_cast<char*>(text));
  if (_slider) _slider->setPercent(percent);
}

void setRowShown(engine::Node* row, bool shown) {
  if (row == nullptr) return;
  row->setVisible(shown);
  const float height = shown ? 1.0f : 0.0f;
  if (row->getScaleY() == height) return;
  engine::Node* inner = row->getParent();
  auto* list = inner ? dynamic_cast<engine::ui::ListView*>(inner->getParent()) : nullptr;
  auto* item = dynamic_cast<engine::ui::Widget*>(row);
  if (list == nullptr || item == nullptr || list->getIndex(item) < 0) return;
  row->setScaleY(height);
  list->doLayout();
}

// ---- black-box rows ---------------------------------------------------------------------------

namespace {
constexpr float kRowFontSize = 30;
constexpr const char* kRowFont = "simhei.ttf";
// Columns wide enough for the longest time (611040000 s), code and event of each language. The
// English events are long words, so English rows use a smaller size to keep all three on a line.
struct RowLayout {
  float size, timeX, codeX, eventX;
};
// The row art leaves a 12-unit margin at either end, so the texts keep clear of the screen edges.
constexpr RowLayout kChineseRow{26, 24, 320, 616};
constexpr RowLayout kEnglishRow{22, 24, 262, 616};
// Light colours that read on the row's navy panel: the time in the readings' green, the code in
// the warning amber, the description in the captions' ink.
const engine::Color3B kCodeColour{255, 190, 90};
const engine::Color3B kEventColour{235, 240, 250};

engine::ui::Text* rowLabel(const std::string& text, engine::Vec2 anchor, engine::Vec2 at,
                           engine::Color3B colour, float size = kRowFontSize) {
  engine::ui::Text* label = engine::ui::Text::create(text, kRowFont, size);
  label->setAnchorPoint(anchor);
  label->setPosition(at);
  // The text colour alone: the node's own colour would tint it a second time.
  label->setTextColor(engine::Color4B(colour, 255));
  return label;
}
}  // namespace

engine::ui::ImageView* createNoEventsRow(const std::string& text) {
  engine::ui::ImageView* row = engine::ui::ImageView::create("title3.png");
  row->setName(kNoEventsRow);
  row->addChild(rowLabel(text, {0.5f, 0.5f}, {320, 31}, {170, 185, 210}));
  return row;
}

void UserInterface::AddMenuItem(int time, int code, int value) {
  engine::ui::ListView* list = nullptr;
  if (appType() == 1) list = _info2.blackBoxList;
  if (appType() == 2) list = _info3.blackBoxList;
  // Built for every family; only families 1 and 2 have a black-box list to put it in.
  engine::ui::ImageView* row = engine::ui::ImageView::create("title3.png");

  // The time as every page writes a duration, the code and its value both in decimal.
  const std::string timeText = uitext::duration(static_cast<unsigned>(time));
  const std::string codeText = uitext::format("%d-%u", code, static_cast<unsigned>(value) & 0xFFFF);
  // An event without a description of its own says so in words rather than with dashes.
  std::string event = GetHXZ_Text(code, value);
  if (event.rfind("--", 0) == 0) event = riderText("bb_other");

  // Both languages say what the event was (the scene's column headings match these columns).
  const RowLayout& l = _isChinese ? kChineseRow : kEnglishRow;
  row->addChild(rowLabel(timeText, {0, 0.5f}, {l.timeX, 31}, {144, 238, 144}, l.size));
  row->addChild(rowLabel(codeText, {0.5f, 0.5f}, {l.codeX, 31}, kCodeColour, l.size));
  row->addChild(rowLabel(event, {1, 0.5f}, {l.eventX, 31}, kEventColour, l.size));

  if (list) {
    // The first event replaces the note of an empty log. The note is the list's last item (rows
    // go in on top), and looking only there keeps a row's cost free of the list's length.
    const std::vector<engine::ui::Widget*>& items = list->getItems();
    if (!items.empty() && items.back()->getName() == kNoEventsRow && items.back()->getParent() == list->getInnerContainer())
      list->removeItem(static_cast<int>(items.size()) - 1);
    list->insertCustomItem(row, 0);
  }
}
