// Label: a text node drawn with a TrueType font file. The engine measures nothing; the content size
// is the dimensions when set, else an estimate (see estimateTextSize) the renderer may refine.
#pragma once

#include <string>

#include "engine/Node.h"

namespace engine {

// Rough text extent: fontSize * 0.6 per character (UTF-8 code points), fontSize * 1.2 per line.
Size estimateTextSize(const std::string& text, float fontSize);

class Label : public Node {
 public:
  static Label* create();
  static Label* createWithTTF(const std::string& text, const std::string& fontFile, float fontSize);

  void setString(const std::string& text);
  const std::string& getString() const { return text_; }
  void setTTF(const std::string& fontFile, float fontSize);
  const std::string& getFontName() const { return fontFile_; }
  float getFontSize() const { return fontSize_; }
  void setTextColor(const Color4B& c) { setDrawn(textColor_, c); }
  const Color4B& getTextColor() const { return textColor_; }
  void setAlignment(TextHAlignment h) { setDrawn(hAlign_, h); }
  void setAlignment(TextHAlignment h, TextVAlignment v) {
    setDrawn(hAlign_, h);
    setDrawn(vAlign_, v);
  }
  TextHAlignment getHorizontalAlignment() const { return hAlign_; }
  TextVAlignment getVerticalAlignment() const { return vAlign_; }
  // 0 x 0 = fit the text.
  void setDimensions(float w, float h);
  Size getDimensions() const { return dimensions_; }

 protected:
  Label();
  void updateSize();
  std::string text_;
  std::string fontFile_;
  float fontSize_ = 12;
  Color4B textColor_;
  TextHAlignment hAlign_ = TextHAlignment::LEFT;
  TextVAlignment vAlign_ = TextVAlignment::TOP;
  Size dimensions_;
};

}  // namespace engine
