/*
 * Holds the state of the nodes that show images, polygons, text and a percentage of a sprite; no
 * drawing happens here. The static create functions return autoreleased nodes. Setters record what
 * is to be drawn through setDrawn or noteDrawnChange, and content sizes come from a PNG header,
 * the caller, a text estimate or the wrapped sprite.
 */
#include "engine/Sprite.h"

#include <algorithm>

#include "engine/DrawNode.h"
#include "engine/ImageSize.h"
#include "engine/Label.h"
#include "engine/ProgressTimer.h"

namespace engine {

// ---------- Sprite ----------
Sprite::Sprite() = default;

Sprite* Sprite::create() {
  auto* s = new Sprite();
  s->init();
  s->autorelease();
  return s;
}

Sprite* Sprite::create(const std::string& imageName) {
  Sprite* s = create();
  s->setTexture(imageName);
  return s;
}

bool Sprite::init() {
  setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  return true;
}

void Sprite::setTexture(const std::string& imageName) {
  setDrawn(imageName_, imageName);
  Size size;
  hasImageSize_ = readPngSize(imageName, &size);
  imageLookedAt_ = true;
  // When no size can be read, the content size of the previous image stays in place.
  if (hasImageSize_) setContentSize(size);
}

void Sprite::setTexture(const std::string& imageName, const Size& size) {
  setDrawn(imageName_, imageName);
  imageLookedAt_ = false;
  setContentSize(size);
}

bool Sprite::hasImageSize() const {
  if (!imageLookedAt_) {
    // Passes no size to fill in, so asking never alters the content size the caller gave.
    hasImageSize_ = readPngSize(imageName_, nullptr);
    imageLookedAt_ = true;
  }
  return hasImageSize_;
}

// ---------- DrawNode ----------
DrawNode* DrawNode::create() {
  auto* d = new DrawNode();
  d->init();
  d->autorelease();
  return d;
}

void DrawNode::drawPolygon(const Vec2* vertices, int count, const Color4F& fill, float borderWidth,
                           const Color4F& border) {
  if (!vertices || count < 3) return;
  Polygon p;
  p.vertices.assign(vertices, vertices + count);
  p.fill = fill;
  p.borderWidth = borderWidth;
  p.border = border;
  polygons_.push_back(std::move(p));
  noteDrawnChange();
}

void DrawNode::drawSolidRect(const Vec2& o, const Vec2& d, const Color4F& fill) {
  // d is the corner opposite o, not a size: (0,0) and (10,5) give (0,0), (10,0), (10,5), (0,5), in
  // order around the edge.
  Vec2 v[4] = {o, Vec2(d.x, o.y), d, Vec2(o.x, d.y)};
  drawPolygon(v, 4, fill, 0, fill);
}

// ---------- Label ----------
Size estimateTextSize(const std::string& text, float fontSize) {
  // Starts at one line, so empty text is 0 wide but one line high. "ab\ncde" at size 10 has 2
  // lines, the longest of 3, giving 18 x 24.
  size_t lines = 1, longest = 0, current = 0;
  for (unsigned char ch : text) {
    if (ch == '\n') {
      ++lines;
      longest = std::max(longest, current);
      current = 0;
    } else if ((ch & 0xC0) != 0x80) {  // count code points, not continuation bytes
      ++current;
    }
  }
  // The last line has no newline after it to record its length.
  longest = std::max(longest, current);
  return Size(static_cast<float>(longest) * fontSize * 0.6f, static_cast<float>(lines) * fontSize * 1.2f);
}

Label::Label() = default;

Label* Label::create() {
  auto* l = new Label();
  l->init();
  l->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  l->autorelease();
  return l;
}

Label* Label::createWithTTF(const std::string& text, const std::string& fontFile, float fontSize) {
  Label* l = create();
  // Font fields are set before setString, which measures the text with fontSize_.
  l->fontFile_ = fontFile;
  l->fontSize_ = fontSize;
  l->setString(text);
  return l;
}

void Label::setString(const std::string& text) {
  setDrawn(text_, text);
  updateSize();
}

void Label::setTTF(const std::string& fontFile, float fontSize) {
  setDrawn(fontFile_, fontFile);
  setDrawn(fontSize_, fontSize);
  updateSize();
}

void Label::setDimensions(float w, float h) {
  setDrawn(dimensions_, Size(w, h));
  updateSize();
}

void Label::updateSize() {
  // Both sides must be positive; a width alone is ignored and the estimate is used.
  if (dimensions_.width > 0 && dimensions_.height > 0) {
    setContentSize(dimensions_);
  } else {
    setContentSize(estimateTextSize(text_, fontSize_));
  }
}

// ---------- ProgressTimer ----------
ProgressTimer* ProgressTimer::create(Sprite* sprite) {
  auto* p = new ProgressTimer();
  p->init();
  p->setAnchorPoint(Vec2::ANCHOR_MIDDLE);
  p->setSprite(sprite);
  p->autorelease();
  return p;
}

ProgressTimer::~ProgressTimer() {
  if (sprite_) sprite_->release();
}

void ProgressTimer::setSprite(Sprite* sprite) {
  // Retaining first keeps the sprite alive when the same one is set again and this node holds its
  // last reference.
  if (sprite) sprite->retain();
  if (sprite_) sprite_->release();
  if (sprite_ != sprite) noteDrawnChange();
  sprite_ = sprite;
  // The size is taken once here; resizing the sprite later does not pass through this method.
  setContentSize(sprite ? sprite->getContentSize() : Size::ZERO);
}

void ProgressTimer::setPercentage(float p) { setDrawn(percentage_, std::clamp(p, 0.0f, 100.0f)); }

}  // namespace engine
