// Text widgets (engine::ui): Text (TrueType text), TextBMFont (bitmap-font text), TextField (an
// editable text with placeholder and maximum length; the engine has no on-screen keyboard, so its
// text changes through setString). Content size: the text area when set, else estimateTextSize.
#pragma once

#include <string>

#include "engine/ui/Widget.h"

namespace engine::ui {

// The setters defined inline here only pass a value to setDrawn and do not call updateSize
// themselves. A new property that affects the content size therefore needs more than an inline
// setter of this kind.
class Text : public Widget {
 public:
  static Text* create();
  static Text* create(const std::string& text, const std::string& fontName, float fontSize);
  bool init() override;

  void setString(const std::string& text);
  // Returns a reference to the member, so a caller that needs the old text after a later setString
  // must copy it.
  const std::string& getString() const { return text_; }
  void setFontName(const std::string& name) { setDrawn(fontName_, name); }
  const std::string& getFontName() const { return fontName_; }
  void setFontSize(float size);
  float getFontSize() const { return fontSize_; }
  void setTextColor(const Color4B& c) { setDrawn(textColor_, c); }
  const Color4B& getTextColor() const { return textColor_; }
  void setTextHorizontalAlignment(TextHAlignment a) { setDrawn(hAlign_, a); }
  TextHAlignment getTextHorizontalAlignment() const { return hAlign_; }
  void setTextVerticalAlignment(TextVAlignment a) { setDrawn(vAlign_, a); }
  TextVAlignment getTextVerticalAlignment() const { return vAlign_; }
  // 0 x 0 = fit the text.
  void setTextAreaSize(const Size& s);
  const Size& getTextAreaSize() const { return textArea_; }

 protected:
  // Protected, so outside code cannot construct a Text directly and has to go through create.
  Text() = default;
  // Not virtual: a subclass can call it but not replace what Text itself runs.
  void updateSize();
  std::string text_;
  std::string fontName_;
  float fontSize_ = 20;
  Color4B textColor_;
  TextHAlignment hAlign_ = TextHAlignment::LEFT;
  TextVAlignment vAlign_ = TextVAlignment::TOP;
  Size textArea_;
};

// Holds just a string and a font file name; it has no font size, colour or text area members like
// those of Text.
class TextBMFont : public Widget {
 public:
  static TextBMFont* create();
  static TextBMFont* create(const std::string& text, const std::string& fntFile);
  bool init() override;
  void setFntFile(const std::string& file) { setDrawn(fntFile_, file); }
  const std::string& getFntFile() const { return fntFile_; }
  void setString(const std::string& text);
  const std::string& getString() const { return text_; }

 protected:
  TextBMFont() = default;
  std::string text_;
  std::string fntFile_;
};

// The placeholder is stored apart from the text, so getString on an empty field gives an empty
// string and not the placeholder.
class TextField : public Widget {
 public:
  static TextField* create();
  static TextField* create(const std::string& placeholder, const std::string& fontName, float fontSize);
  bool init() override;

  // Cut to the maximum length (in UTF-8 code points) when that is enabled.
  void setString(const std::string& text);
  const std::string& getString() const { return text_; }
  void setPlaceHolder(const std::string& p) { setDrawn(placeholder_, p); }
  const std::string& getPlaceHolder() const { return placeholder_; }
  void setMaxLengthEnabled(bool on);
  bool isMaxLengthEnabled() const { return maxLengthEnabled_; }
  // The limit counts code points, not bytes: with a limit of 3, three two-byte letters fit, and
  // getString().size() is then 6.
  void setMaxLength(int n);
  int getMaxLength() const { return maxLength_; }
  void setFontName(const std::string& n) { setDrawn(fontName_, n); }
  const std::string& getFontName() const { return fontName_; }
  void setFontSize(float s) { setDrawn(fontSize_, s); }
  float getFontSize() const { return fontSize_; }
  void setTextColor(const Color4B& c) { setDrawn(textColor_, c); }
  const Color4B& getTextColor() const { return textColor_; }

 protected:
  TextField() = default;
  std::string text_, placeholder_, fontName_;
  float fontSize_ = 20;
  Color4B textColor_;
  // The switch and the number are separate, so a length can be stored while the limit is off, and
  // the initial 0 cuts nothing until the limit is enabled.
  bool maxLengthEnabled_ = false;
  int maxLength_ = 0;
};

}  // namespace engine::ui
