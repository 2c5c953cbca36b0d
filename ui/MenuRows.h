// Row classes of the information and settings lists. Each wraps one row node of a list view laid
// out in the scene, found by its row name, and redraws it with one call. The objects only refer
// to scene nodes (which the scene owns) and live as long as the process; they are never copied.
//
// Fixed children: a text row has the text "viewString", a slider row "viewString" and the slider
// "setBar", a button row (with or without caption) the button "Button". A reference is null when
// the row or the child is missing or of another kind; a refresh then leaves that part alone.
#pragma once

#include <string>

namespace engine {
class Node;
namespace ui {
class Text;
class Button;
class Slider;
class ImageView;
}  // namespace ui
}  // namespace engine

class memuText {
 public:
  // Logs "error: can't find %s" with the row name when the row is missing.
  memuText(engine::Node* list, const char* name);
  memuText(const memuText&) = delete;
  memuText& operator=(const memuText&) = delete;
  virtual ~memuText() = default;
  virtual void refresh(char* text);
  // Same, for the many callers that format into a const buffer.
  void refresh(const char* text) { refresh(const_cast<char*>(text)); }
  engine::ui::Text* text() const { return _text; }

 protected:
  engine::ui::Text* _text = nullptr;
};

class menuButton {
 public:
  menuButton(engine::Node* list, const char* name);
  menuButton(const menuButton&) = delete;
  menuButton& operator=(const menuButton&) = delete;
  virtual ~menuButton() = default;
  // Any non-zero value shows the ON images.
  virtual void refresh(int on);
  engine::ui::Button* button() const { return _button; }

 protected:
  engine::ui::Button* _button = nullptr;
};

class menuButtonNoText : public menuButton {
 public:
  menuButtonNoText(engine::Node* list, const char* name);
  void refresh(int on) override;
};

class menuSlider : public memuText {
 public:
  // A missing row logs twice: the text row's message and "error: can't find " (without a name).
  menuSlider(engine::Node* list, const char* name);
  using memuText::refresh;
  virtual void refresh(const char* text, int percent);
  engine::ui::Slider* slider() const { return _slider; }

 protected:
  engine::ui::Slider* _slider = nullptr;
};

// Shows or hides a row of a list view. A hidden row also gives up its height, so the list closes
// up around it instead of leaving a blank band where it sits. Does nothing for a null row; a node
// that is not an item of a list view is only shown or hidden.
void setRowShown(engine::Node* row, bool shown);

// The black-box list's note that the log holds no event: a row of the event rows' art with `text`
// centred, named kNoEventsRow; AddMenuItem removes it when an event row comes.
inline constexpr const char* kNoEventsRow = "noEvents";
engine::ui::ImageView* createNoEventsRow(const std::string& text);
