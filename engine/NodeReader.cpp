/*
 * Turns one parsed scene record into a configured node. The kind's name is matched to an enum
 * value that picks the factory and the default anchor, while the trait bits of the finished node
 * decide which casts and setters apply. createNode runs the whole path: make the node, apply what
 * belongs to its kind, then apply what all kinds share. That order matters, because an explicit
 * size must come after the image that would otherwise set it. Attaching the node to a parent is
 * left to the caller.
 */
#include "engine/SceneLoader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/Log.h"
#include "engine/SceneLoaderParts.h"

// The default reader: a node of each kind of the format, and the properties every kind takes.
namespace engine {
namespace {
using namespace sceneparts;  // short names, the cast bits and traitsOf

// The node kinds of the format, in the order of docs/scene-format.md.
enum class Kind : uint8_t {
  // kindOf casts an index of kKindNames to this enum, so both lists need the same order. unknown
  // has to stay last, as its value doubles as the number of names.
  Node, Sprite, ImageView, Text, TextBMFont, TextField, Button, Slider, ListView, PageView, Layout,
  LoadingBar, unknown
};
constexpr std::string_view kKindNames[] = {"Node", "Sprite", "ImageView", "Text",
                                           "TextBMFont", "TextField", "Button", "Slider",
                                           "ListView", "PageView", "Layout", "LoadingBar"};
// Catches a kind added to only one of the lists, but not two entries in a different order.
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::unknown));

// Lengths are compared first because sameShortName takes a single length for both strings. A name
// that matches nothing, such as an empty one, gives unknown.
Kind kindOf(std::string_view kind) {
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    const std::string_view name = kKindNames[i];
    if (name.size() == kind.size() && sameShortName(name.data(), kind.data(), kind.size())) return static_cast<Kind>(i);
  }
  return Kind::unknown;
}

bool isTextKind(Kind k) { return k == Kind::Text || k == Kind::TextBMFont || k == Kind::TextField; }

// Nodes that show an image or text hang from their middle. The default branch covers Node,
// ListView, PageView, Layout and unknown, which sit on their lower left corner.
Vec2 anchorOf(Kind k) {
  switch (k) {
    case Kind::Sprite: case Kind::ImageView: case Kind::Text: case Kind::TextBMFont:
    case Kind::Button: case Kind::Slider: case Kind::LoadingBar: case Kind::TextField:
      return Vec2::ANCHOR_MIDDLE;
    default:
      return Vec2::ZERO;
  }
}

// A missing or unrecognised value falls back to left.
TextHAlignment parseHAlign(std::string_view s) {
  if (s == "center") return TextHAlignment::CENTER;
  if (s == "right") return TextHAlignment::RIGHT;
  return TextHAlignment::LEFT;
}

TextVAlignment parseVAlign(std::string_view s) {
  if (s == "center") return TextVAlignment::CENTER;
  if (s == "bottom") return TextVAlignment::BOTTOM;
  return TextVAlignment::TOP;
}

}  // namespace

// ---------- NodeReader ----------
Vec2 NodeReader::defaultAnchor(std::string_view kind) { return anchorOf(kindOf(kind)); }

namespace {
// Listing every kind without a default label lets a compiler warn when a new one is not handled.
// unknown gives nullptr, and the caller decides what that means.
Node* createOfKind(Kind kind) {
  switch (kind) {
    case Kind::Node: return Node::create();
    case Kind::Sprite: return Sprite::create();
    case Kind::ImageView: return ui::ImageView::create();
    case Kind::Text: return ui::Text::create();
    case Kind::TextBMFont: return ui::TextBMFont::create();
    case Kind::TextField: return ui::TextField::create();
    case Kind::Button: return ui::Button::create();
    case Kind::Slider: return ui::Slider::create();
    case Kind::ListView: return ui::ListView::create();
    case Kind::PageView: return ui::PageView::create();
    case Kind::Layout: return ui::Layout::create();
    case Kind::LoadingBar: return ui::LoadingBar::create();
    case Kind::unknown: break;
  }
  return nullptr;
}
}  // namespace

// Returns nullptr for an unknown kind, whereas createNode falls back to a plain node.
Node* NodeReader::createNodeOfKind(std::string_view kind) { return createOfKind(kindOf(kind)); }

Node* NodeReader::createNode(const SceneNodeData& data) {
  Node* node = createOfKind(kindOf(data.kind()));
  if (!node) {
    // The names are string views with no guaranteed terminator, so their lengths are passed along
    // as int, the type that %.*s expects.
    log("SceneLoader: unknown kind \"%.*s\" of \"%.*s\", made a plain node", int(data.kind().size()),
        data.kind().data(), int(data.name().size()), data.name().data());
    node = Node::create();
  }
  using K = SceneNodeData::Key;
  // A node of an image kind given both a width and a height ends at that size whatever its image
  // measures, so no image header is read for it (dozens of files at start-up): a widget is marked
  // fixed before its image is named, a sprite gets its size with the name. A width or height that
  // does not read as a number leaves the image's own size in place, so then the image is measured
  // as before.
  const float width = data.getFloat(K::width, NAN), height = data.getFloat(K::height, NAN);
  // NAN stands for "missing or not a number", so a record with width 100 and no height is not
  // sized and its image is measured.
  const bool sized = !std::isnan(width) && !std::isnan(height);
  const uint16_t t = traitsOf(node);
  constexpr uint16_t kImageWidgets = kImageView | kButton | kSlider | kLoadingBar;
  if (sized && (t & kImageWidgets)) static_cast<ui::Widget*>(node)->ignoreContentAdaptWithSize(false);
  // This branch replaces applyKindProperties, which for a sprite would only load the image. Nodes
  // that also carry the layout bit are kept out, since their panel properties would be skipped.
  if (sized && (t & kSprite) && !(t & kLayout) && data.has(K::image)) {
    static_cast<Sprite*>(node)->setTexture(std::string(data.get(K::image)), Size(width, height));
  } else {
    applyKindProperties(node, data);
  }
  applyCommonProperties(node, data);
  return node;
}

// The first chain picks one branch per node. The panel and list blocks below stand apart from it
// because a ListView needs both.
void NodeReader::applyKindProperties(Node* node, const SceneNodeData& d) {
  using K = SceneNodeData::Key;
  const uint16_t t = traitsOf(node);
  if (t & kSprite) {
    if (d.has(K::image)) static_cast<Sprite*>(node)->setTexture(std::string(d.get(K::image)));
  } else if (t & kImageView) {
    if (d.has(K::image)) static_cast<ui::ImageView*>(node)->loadTexture(std::string(d.get(K::image)));
  } else if (t & kText) {
    auto* txt = static_cast<ui::Text*>(node);
    txt->setFontName(std::string(d.get(K::font)));
    // The widget's current size is the default, so a record without a font size leaves it alone.
    txt->setFontSize(d.getFloat(K::fontSize, txt->getFontSize()));
    txt->setTextHorizontalAlignment(parseHAlign(d.get(K::hAlign)));
    txt->setTextVerticalAlignment(parseVAlign(d.get(K::vAlign)));
    txt->setString(std::string(d.get(K::text)));
  } else if (t & kBMFont) {
    auto* b = static_cast<ui::TextBMFont*>(node);
    b->setFntFile(std::string(d.get(K::font)));
    b->setString(std::string(d.get(K::text)));
  } else if (t & kTextField) {
    auto* f = static_cast<ui::TextField*>(node);
    f->setPlaceHolder(std::string(d.get(K::placeholder)));
    f->setFontName(std::string(d.get(K::font)));
    f->setFontSize(d.getFloat(K::fontSize, f->getFontSize()));
    // The limit is switched on only if the record names one, and before setString, so that it is
    // in force when the text arrives.
    if (d.has(K::maxLength)) {
      f->setMaxLength(d.getInt(K::maxLength, 0));
      f->setMaxLengthEnabled(true);
    }
    f->setString(std::string(d.get(K::text)));
  } else if (t & kButton) {
    auto* btn = static_cast<ui::Button*>(node);
    btn->loadTextures(std::string(d.get(K::normal)), std::string(d.get(K::pressed)),
                      std::string(d.get(K::disabled)));
    btn->setTitleText(std::string(d.get(K::title)));
    btn->setTitleFontName(std::string(d.get(K::titleFont)));
    btn->setTitleFontSize(d.getFloat(K::titleSize, btn->getTitleFontSize()));
    btn->setTitleColor(d.getColor(K::titleColor, btn->getTitleColor()));
    btn->setEnabled(d.getBool(K::enabled, true));
  } else if (t & kSlider) {
    auto* sl = static_cast<ui::Slider*>(node);
    sl->loadBarTexture(std::string(d.get(K::bar)));
    sl->loadProgressBarTexture(std::string(d.get(K::progress)));
    sl->loadSlidBallTextures(std::string(d.get(K::ball)));
    // The maximum goes first, so that percent is set against the right range: with maxPercent 200
    // and percent 150, the slider already has its maximum of 200 when 150 arrives.
    sl->setMaxPercent(d.getInt(K::maxPercent, 100));
    sl->setPercent(d.getInt(K::percent, 0));
    sl->setEnabled(d.getBool(K::enabled, true));
  } else if (t & kLoadingBar) {
    auto* bar = static_cast<ui::LoadingBar*>(node);
    bar->loadTexture(std::string(d.get(K::image)));
    bar->setPercent(d.getFloat(K::percent, 0));
    // Only the exact word "right" selects RIGHT; a missing or different value means LEFT.
    bar->setDirection(d.get(K::direction) == "right" ? ui::LoadingBar::Direction::RIGHT
                                                     : ui::LoadingBar::Direction::LEFT);
  }
  // Panels: Layout and the two containers derived from it.
  if (t & kLayout) {
    auto* lay = static_cast<ui::Layout*>(node);
    const bool container = (t & (kListView | kPageView)) != 0;
    if (d.has(K::image)) lay->setBackGroundImage(std::string(d.get(K::image)));
    if (d.has(K::bgColor)) lay->setBackGroundColor(d.getColor(K::bgColor, Color3B::WHITE));
    if (d.has(K::bgOpacity)) lay->setBackGroundColorOpacity(static_cast<uint8_t>(d.getInt(K::bgOpacity, 255)));
    // Without a clip entry, list and page views clip their content and a plain Layout does not.
    lay->setClippingEnabled(d.getBool(K::clip, container));
  }
  if (t & kListView) {
    auto* list = static_cast<ui::ListView*>(node);
    list->setDirection(d.get(K::direction) == "horizontal" ? ui::ListView::Direction::HORIZONTAL
                                                           : ui::ListView::Direction::VERTICAL);
    list->setItemsMargin(d.getFloat(K::itemsMargin, 0));
  }
}

// kind comes from the record and t from the node, and the two can differ: an unknown kind arrives
// here as a plain node with anchor zero. Most properties are written even if the record lacks
// them, so calling this on a node already set up resets them to the defaults.
void NodeReader::applyCommonProperties(Node* node, const SceneNodeData& d) {
  using K = SceneNodeData::Key;
  if (!node) return;
  const Kind kind = kindOf(d.kind());
  const uint16_t t = traitsOf(node);
  node->setName(std::string(d.name()));
  auto* widget = (t & kWidget) ? static_cast<ui::Widget*>(node) : nullptr;
  if (d.has(K::width) || d.has(K::height)) {
    // An explicit size stays even when an image is loaded later.
    if (widget) widget->ignoreContentAdaptWithSize(false);
    // A missing side keeps its current value: an 80x40 node given only width 100 becomes 100x40.
    // This relies on the image being loaded already.
    Size s(d.getFloat(K::width, node->getContentSize().width), d.getFloat(K::height, node->getContentSize().height));
    if (t & kText) {
      static_cast<ui::Text*>(node)->setTextAreaSize(s);
    } else {
      node->setContentSize(s);
    }
  }
  Vec2 anchor = anchorOf(kind);
  // Each axis falls back by itself, so a Sprite with only anchorX 0 gets (0, 0.5).
  node->setAnchorPoint(Vec2(d.getFloat(K::anchorX, anchor.x), d.getFloat(K::anchorY, anchor.y)));
  node->setPosition(d.getFloat(K::x, 0), d.getFloat(K::y, 0));
  float scale = d.getFloat(K::scale, 1);
  // scale is the default for both axes and the single ones override it: scale 2 with scaleY 1
  // gives (2, 1).
  node->setScale(d.getFloat(K::scaleX, scale), d.getFloat(K::scaleY, scale));
  node->setRotation(d.getFloat(K::rotation, 0));
  // Clamped before the cast to a byte, which would otherwise turn 300 into 44 and -5 into 251.
  node->setOpacity(static_cast<uint8_t>(std::clamp(d.getInt(K::opacity, 255), 0, 255)));
  Color3B color = d.getColor(K::color, Color3B::WHITE);
  // For Text and TextField a given colour goes to the glyphs and the node's own colour is left
  // alone. Without one, the else branch sets the node to white and the widget keeps its text
  // colour.
  if (isTextKind(kind) && d.has(K::color)) {
    if (t & kText) static_cast<ui::Text*>(node)->setTextColor(Color4B(color, 255));
    if (t & kTextField) static_cast<ui::TextField*>(node)->setTextColor(Color4B(color, 255));
    if (t & kBMFont) node->setColor(color);
  } else {
    node->setColor(color);
  }
  node->setVisible(d.getBool(K::visible, true));
  // A node without a parent just stores z, and addChild(child) later sorts by it; one that is
  // already attached is reordered at once.
  node->setLocalZOrder(d.getInt(K::z, 0));
  node->setTag(d.getInt(K::tag, Node::INVALID_TAG));
  // Set only when the record mentions it, so that each widget otherwise keeps its own touch
  // setting.
  if (widget && d.has(K::touchEnabled)) widget->setTouchEnabled(d.getBool(K::touchEnabled, true));
}

}  // namespace engine
