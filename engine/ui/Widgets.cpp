// The small widgets: Text, TextBMFont, TextField, Button, Slider, ImageView, LoadingBar, Layout.
#include <algorithm>
#include <cmath>

#include "engine/ImageSize.h"
#include "engine/Label.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

namespace engine::ui {
namespace {
// The constructors are protected (app classes derive from the widgets); a lambda inside create()
// shares create()'s access.
#define RD_MAKE_WIDGET(T) ([] { auto* w = new T(); w->init(); w->autorelease(); return w; }())

// UTF-8 prefix of at most `n` code points.
std::string utf8Prefix(const std::string& s, int n) {
  // Counts lead bytes, as UTF-8 continuation bytes have the top bits 10, and cuts just before code
  // point n + 1. For the bytes 61 C3 A9 62 and n = 2, the count is 2 when i reaches 3, so the
  // first three bytes are returned and the two-byte character stays whole. With n = 0 the result
  // is empty.
  int count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}
}  // namespace

// ---------- Text ----------
Text* Text::create() { return RD_MAKE_WIDGET(Text); }
Text* Text::create(const std::string& text, const std::string& fontName, float fontSize) {
  Text* t = create();
  t->fontName_ = fontName;
  t->fontSize_ = fontSize;
  // Comes after the font size is stored, because setString measures the text with it.
  t->setString(text);
  return t;
}
bool Text::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  updateSize();
  return true;
}
void Text::setString(const std::string& text) {
  setDrawn(text_, text);
  updateSize();
}
void Text::setFontSize(float size) {
  setDrawn(fontSize_, size);
  updateSize();
}
void Text::setTextAreaSize(const Size& s) {
  setDrawn(textArea_, s);
  updateSize();
}
void Text::updateSize() {
  // An area with both sides positive fixes the size even when adaptation is off. If either side is
  // zero, the size is estimated from the text instead.
  if (textArea_.width > 0 && textArea_.height > 0) {
    setContentSize(textArea_);
  } else {
    adaptContentSize(estimateTextSize(text_, fontSize_));
  }
}

TextBMFont* TextBMFont::create() { return RD_MAKE_WIDGET(TextBMFont); }
TextBMFont* TextBMFont::create(const std::string& text, const std::string& fntFile) {
  TextBMFont* t = create();
  t->fntFile_ = fntFile;
  t->setString(text);
  return t;
}
bool TextBMFont::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  return true;
}
void TextBMFont::setString(const std::string& text) {
  setDrawn(text_, text);
  // Bitmap fonts carry their own size; 20 units per glyph is a fair guess for hit tests.
  adaptContentSize(estimateTextSize(text, 20));
}

TextField* TextField::create() { return RD_MAKE_WIDGET(TextField); }
TextField* TextField::create(const std::string& placeholder, const std::string& fontName, float fontSize) {
  TextField* t = create();
  t->placeholder_ = placeholder;
  t->fontName_ = fontName;
  t->fontSize_ = fontSize;
  return t;
}
bool TextField::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  return true;
}
void TextField::setString(const std::string& text) {
  // The conditional yields a new string in both cases, so the setters below can pass text_ itself
  // without assigning it from the member being written.
  setDrawn(text_, maxLengthEnabled_ ? utf8Prefix(text, maxLength_) : text);
}
void TextField::setMaxLengthEnabled(bool on) {
  maxLengthEnabled_ = on;
  // Cuts text that is already too long. The cut part is not kept, so turning the limit off again
  // does not bring it back.
  setString(text_);
}
void TextField::setMaxLength(int n) {
  // A negative limit counts as 0, which empties the text while the limit is enabled.
  maxLength_ = std::max(0, n);
  setString(text_);
}

// ---------- Button ----------
Button* Button::create() { return RD_MAKE_WIDGET(Button); }
Button* Button::create(const std::string& normal, const std::string& pressed, const std::string& disabled) {
  Button* b = create();
  b->loadTextures(normal, pressed, disabled);
  return b;
}
bool Button::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  setTouchEnabled(true);
  return true;
}
void Button::loadTextures(const std::string& normal, const std::string& pressed, const std::string& disabled) {
  // Only the normal image sets the content size; the pressed and disabled images do not affect
  // layout or hit tests.
  loadTextureNormal(normal);
  setDrawn(pressed_, pressed);
  setDrawn(disabled_, disabled);
}
void Button::loadTextureNormal(const std::string& name) {
  setDrawn(normal_, name);
  adaptContentSizeToImage(name);
}
const std::string& Button::getDisplayedTextureName() const {
  // Disabled outranks pressed. A state with no image of its own falls through, in the end to the
  // normal image.
  if (!isEnabled() && !disabled_.empty()) return disabled_;
  if (isHighlighted() && !pressed_.empty()) return pressed_;
  return normal_;
}

// ---------- Slider ----------
Slider* Slider::create() { return RD_MAKE_WIDGET(Slider); }
bool Slider::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  setTouchEnabled(true);
  // A drag along the track must not scroll the list the slider sits in.
  setPropagateTouchEvents(false);
  return true;
}
void Slider::loadBarTexture(const std::string& name) {
  setDrawn(bar_, name);
  adaptContentSizeToImage(name);
}
void Slider::setPercent(int percent) { setDrawn(percent_, std::clamp(percent, 0, maxPercent_)); }
void Slider::setMaxPercent(int max) {
  // A maximum of at least 1 keeps the division in getBallPosition away from zero and the clamp
  // range in setPercent valid.
  setDrawn(maxPercent_, std::max(1, max));
  // Clamps the current value to the new range without rescaling it: 80 becomes 50 when the maximum
  // drops to 50, and stays 50 if the maximum is raised again.
  setPercent(percent_);
}
Vec2 Slider::getBallPosition() const {
  float w = getContentSize().width;
  // The knob's centre in node space: a width of 200 at 25 of 100 gives x = 50, halfway up the
  // track.
  return Vec2(w * static_cast<float>(percent_) / static_cast<float>(maxPercent_), getContentSize().height / 2);
}
int Slider::percentAt(const Vec2& worldPoint) const {
  float w = getContentSize().width;
  // Without a width there is no track to measure against, so the value stays put and the division
  // below is skipped.
  if (w <= 0) return percent_;
  float x = convertToNodeSpace(worldPoint).x;
  // Points beyond the ends count as the ends. With a width of 200 and a maximum of 10, x = 50
  // gives 0.25, then 2.5, which lround takes to 3.
  float f = std::clamp(x / w, 0.0f, 1.0f);
  return static_cast<int>(std::lround(f * static_cast<float>(maxPercent_)));
}
bool Slider::hitTest(const Vec2& worldPoint) const {
  Vec2 p = convertToNodeSpace(worldPoint);
  const Size& s = getContentSize();
  // The knob is easier to grab than the thin track: accept the knob's square too.
  Size ball;
  // Without a readable knob image, a square as high as the track stands in for it.
  if (!readPngSize(ball_, &ball)) ball = Size(s.height, s.height);
  Vec2 c = getBallPosition();
  Rect knob(c.x - ball.width / 2, c.y - ball.height / 2, ball.width, ball.height);
  // The knob's rectangle can reach past the track: at 0 percent a knob 40 wide covers x from -20
  // to 20. percentAt clamps such touches to the end value.
  return Rect(0, 0, s.width, s.height).containsPoint(p) || knob.containsPoint(p);
}
bool Slider::onTouchBegan(Touch* touch, Event* event) {
  Vec2 p = touch->getLocation();
  // The same tests as in Widget::onTouchBegan, made here first because the value changes before
  // the base is called; a touch that fails them must not move the knob.
  if (!isEnabled() || !isVisibleInTree() || !hitTest(p) || !isClippingParentContainsPoint(p)) return false;
  retain();
  setPercent(percentAt(p));
  fireEvent(EVENT_PERCENT_CHANGED);
  // The base tests again after the event call-back has run, so a call-back that disables the
  // slider leaves the touch unclaimed.
  bool claimed = Widget::onTouchBegan(touch, event);
  release();
  return claimed;
}
void Slider::onTouchMoved(Touch* touch, Event* event) {
  retain();
  setPercent(percentAt(touch->getLocation()));
  // Sent on each move, even when the rounded value is the same as before.
  fireEvent(EVENT_PERCENT_CHANGED);
  Widget::onTouchMoved(touch, event);
  release();
}

// ---------- ImageView ----------
ImageView* ImageView::create() { return RD_MAKE_WIDGET(ImageView); }
ImageView* ImageView::create(const std::string& imageName) {
  ImageView* v = create();
  v->loadTexture(imageName);
  return v;
}
bool ImageView::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  return true;
}
void ImageView::loadTexture(const std::string& imageName) {
  setDrawn(image_, imageName);
  adaptContentSizeToImage(imageName);
}

// ---------- LoadingBar ----------
LoadingBar* LoadingBar::create() { return RD_MAKE_WIDGET(LoadingBar); }
LoadingBar* LoadingBar::create(const std::string& imageName, float percent) {
  LoadingBar* b = create();
  b->loadTexture(imageName);
  b->setPercent(percent);
  return b;
}
bool LoadingBar::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  return true;
}
void LoadingBar::loadTexture(const std::string& imageName) {
  setDrawn(image_, imageName);
  adaptContentSizeToImage(imageName);
}
void LoadingBar::setPercent(float percent) { setDrawn(percent_, std::clamp(percent, 0.0f, 100.0f)); }

// ---------- Layout ----------
Layout* Layout::create() { return RD_MAKE_WIDGET(Layout); }

// Looks through the held widgets first, skipping those not currently attached to inner_, then the
// children of inner_, then the container's own. With duplicate names the first match in that order
// wins.
Node* DragContainer::childByName(const std::vector<Widget*>& held, const std::string& name) const {
  for (Widget* w : held)
    if (w->getName() == name && w->getParent() == inner_) return w;
  if (inner_)
    if (Node* n = inner_->getChildByName(name)) return n;
  return Layout::getChildByName(name);
}

bool DragContainer::init() {
  inner_ = Node::create();
  inner_->setName("innerContainer");
  addChild(inner_);
  // With clipping on, widgets inside refuse touches that begin outside the container, through
  // isClippingParentContainsPoint.
  setClippingEnabled(true);
  setTouchEnabled(true);
  return true;
}

void DragContainer::interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch) {
  // Touches that began on a descendant arrive here through propagateTouch with that widget as
  // sender; the container's own touches reach handleDrag from the handlers below with itself as
  // sender.
  handleDrag(type, sender, touch);
}

bool DragContainer::onTouchBegan(Touch* touch, Event* event) {
  const bool claimed = Layout::onTouchBegan(touch, event);
  // A refused touch must not start a drag.
  if (claimed) handleDrag(TouchEventType::BEGAN, this, touch);
  return claimed;
}

void DragContainer::onTouchMoved(Touch* touch, Event* event) {
  Layout::onTouchMoved(touch, event);
  // Runs after the inherited handling has updated the highlight, so a change handleDrag makes to
  // it is not overwritten by the same move.
  handleDrag(TouchEventType::MOVED, this, touch);
}

void DragContainer::onTouchEnded(Touch* touch, Event* event) {
  Layout::onTouchEnded(touch, event);
  // The container's own lift call-backs have already run by now. For a descendant's touch the
  // order is reversed: the container hears of the lift before the descendant picks between click
  // and cancel.
  handleDrag(TouchEventType::ENDED, this, touch);
}

void DragContainer::onTouchCancelled(Touch* touch, Event* event) {
  Layout::onTouchCancelled(touch, event);
  handleDrag(TouchEventType::CANCELED, this, touch);
}
bool Layout::init() { return true; }
void Layout::setBackGroundColor(const Color3B& c) {
  setDrawn(bgColor_, c);
  // Choosing a colour also switches the background to a solid fill, replacing a type set earlier.
  setDrawn(bgType_, BackGroundColorType::SOLID);
}

}  // namespace engine::ui
