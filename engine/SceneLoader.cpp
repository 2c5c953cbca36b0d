#include "engine/SceneLoader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/ImageSize.h"
#include "engine/Log.h"
#include "engine/Sprite.h"
#include "engine/TypeMemo.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

namespace engine {
namespace {
using Key = SceneNodeData::Key;

constexpr std::string_view kKeyNames[] = {
    "kind", "class", "name", "x", "y", "width", "height", "anchorX", "anchorY", "scale", "scaleX",
    "scaleY", "rotation", "opacity", "color", "visible", "z", "tag", "touchEnabled", "callbackType",
    "callbackName", "image", "text", "font", "fontSize", "hAlign", "vAlign", "placeholder",
    "maxLength", "normal", "pressed", "disabled", "title", "titleFont", "titleSize", "titleColor",
    "enabled", "bar", "progress", "ball", "percent", "maxPercent", "direction", "bgColor",
    "bgOpacity", "clip", "itemsMargin"};
static_assert(std::size(kKeyNames) == static_cast<size_t>(Key::count));

// A perfect hash of the key names (first, last and second-to-last byte; checked below), so that a
// name costs one table read and one comparison.
constexpr size_t keyHash(std::string_view n) {
  const auto c = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(n[i])); };
  const size_t last = n.size() - 1;
  return (c(0) + 23 * c(last) + 18 * c(last == 0 ? 0 : last - 1)) & 127;
}
struct KeyTable {
  uint8_t key[128] = {};
  bool perfect = true;
};
constexpr KeyTable makeKeyTable() {
  KeyTable t;
  for (std::string_view n : kKeyNames)
    if (n.empty() || n.size() > 16) t.perfect = false;  // sameShortName compares up to 16 bytes
  for (uint8_t& k : t.key) k = static_cast<uint8_t>(Key::count);
  for (size_t k = 0; k < std::size(kKeyNames); ++k) {
    uint8_t& slot = t.key[keyHash(kKeyNames[k])];
    if (slot != static_cast<uint8_t>(Key::count)) t.perfect = false;
    slot = static_cast<uint8_t>(k);
  }
  return t;
}
constexpr KeyTable kKeyTable = makeKeyTable();

// Equality of two names of n bytes, 1 <= n <= 16, by two overlapping loads from each end instead
// of a call to memcmp or a loop that mispredicts its exit.
bool sameShortName(const char* a, const char* b, size_t n) {
  const auto load64 = [](const char* p) { uint64_t v; std::memcpy(&v, p, 8); return v; };
  const auto load32 = [](const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  if (n >= 8) return load64(a) == load64(b) && load64(a + n - 8) == load64(b + n - 8);
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}
static_assert(kKeyTable.perfect, "a key name is empty or too long, or two share a hash (change keyHash)");

// The node kinds of the format, in the order of docs/scene-format.md.
enum class Kind : uint8_t {
  Node, Sprite, ImageView, Text, TextBMFont, TextField, Button, Slider, ListView, PageView, Layout,
  LoadingBar, unknown
};
constexpr std::string_view kKindNames[] = {"Node", "Sprite", "ImageView", "Text",
                                           "TextBMFont", "TextField", "Button", "Slider",
                                           "ListView", "PageView", "Layout", "LoadingBar"};
static_assert(std::size(kKindNames) == static_cast<size_t>(Kind::unknown));

Kind kindOf(std::string_view kind) {
  for (size_t i = 0; i < std::size(kKindNames); ++i) {
    const std::string_view name = kKindNames[i];
    if (name.size() == kind.size() && sameShortName(name.data(), kind.data(), kind.size())) return static_cast<Kind>(i);
  }
  return Kind::unknown;
}

bool isTextKind(Kind k) { return k == Kind::Text || k == Kind::TextBMFont || k == Kind::TextField; }

Vec2 anchorOf(Kind k) {
  switch (k) {
    case Kind::Sprite: case Kind::ImageView: case Kind::Text: case Kind::TextBMFont:
    case Kind::Button: case Kind::Slider: case Kind::LoadingBar: case Kind::TextField:
      return Vec2::ANCHOR_MIDDLE;
    default:
      return Vec2::ZERO;
  }
}

// What the builder's dynamic_casts answer for a node, as bits, worked out once per dynamic type.
enum : uint16_t {
  kWidget = 1 << 0, kSprite = 1 << 1, kImageView = 1 << 2, kText = 1 << 3, kBMFont = 1 << 4,
  kTextField = 1 << 5, kButton = 1 << 6, kSlider = 1 << 7, kLoadingBar = 1 << 8, kLayout = 1 << 9,
  kListView = 1 << 10, kPageView = 1 << 11, kHandler = 1 << 12,
};

uint16_t castsOf(Node* n) {
  uint16_t b = 0;
  if (dynamic_cast<ui::Widget*>(n)) b |= kWidget;
  if (dynamic_cast<Sprite*>(n)) b |= kSprite;
  if (dynamic_cast<ui::ImageView*>(n)) b |= kImageView;
  if (dynamic_cast<ui::Text*>(n)) b |= kText;
  if (dynamic_cast<ui::TextBMFont*>(n)) b |= kBMFont;
  if (dynamic_cast<ui::TextField*>(n)) b |= kTextField;
  if (dynamic_cast<ui::Button*>(n)) b |= kButton;
  if (dynamic_cast<ui::Slider*>(n)) b |= kSlider;
  if (dynamic_cast<ui::LoadingBar*>(n)) b |= kLoadingBar;
  if (dynamic_cast<ui::Layout*>(n)) b |= kLayout;
  if (dynamic_cast<ui::ListView*>(n)) b |= kListView;
  if (dynamic_cast<ui::PageView*>(n)) b |= kPageView;
  if (dynamic_cast<WidgetCallbackHandler*>(n)) b |= kHandler;
  return b;
}

uint16_t traitsOf(Node* n) {
  thread_local TypeMemo<uint16_t> memo;
  return memo.get(n, castsOf);
}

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

// Only these characters can make a plain decimal number; anything else (blanks, hex, inf, nan)
// goes to strtof as it is.
bool plainDecimal(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  return true;
}

// "[-]digits[.digits]" with at most seven digits in all, the way scene files write coordinates.
// Such a value is N / 10^k with N < 2^24 and k <= 7, both exact in a float, so one float division
// gives the correctly rounded result, the same float strtof gives.
bool shortDecimal(std::string_view s, float* out) {
  constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  uint32_t n = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 7) return false;
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const float v = static_cast<float>(n) / kPow10[fraction];
  *out = negative ? -v : v;
  return true;
}

// One to three decimal digits at *p, stopping at `end` or a non-digit; -1 when there are none or
// more than three.
int smallNumber(const char*& p, const char* end) {
  int v = 0, n = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    if (++n > 3) return -1;
    v = v * 10 + (*p++ - '0');
  }
  return n == 0 ? -1 : v;
}
}  // namespace

// ---------- SceneNodeData ----------
SceneNodeData::Key SceneNodeData::keyOf(std::string_view attr) {
  if (attr.empty()) return Key::count;
  const uint8_t k = kKeyTable.key[keyHash(attr)];
  if (k == static_cast<uint8_t>(Key::count) || kKeyNames[k].size() != attr.size()) return Key::count;
  return sameShortName(kKeyNames[k].data(), attr.data(), attr.size()) ? static_cast<Key>(k) : Key::count;
}

std::string_view SceneNodeData::nameOf(Key key) { return kKeyNames[static_cast<size_t>(key)]; }

SceneNodeData::SceneNodeData(std::vector<Attribute> attributes) {
  clear();
  // Every string is in place before the first view of it: owned_ must not move afterwards.
  owned_.reserve(attributes.size() * 2);
  for (Attribute& a : attributes) {
    owned_.push_back(std::move(a.first));
    owned_.push_back(std::move(a.second));
  }
  attributes_.reserve(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) add(owned_[2 * i], owned_[2 * i + 1]);
}

SceneNodeData::SceneNodeData(const std::map<std::string, std::string>& attributes) {
  clear();
  std::vector<View> views(attributes.begin(), attributes.end());
  copyFrom(views);
}

SceneNodeData::SceneNodeData(const SceneNodeData& other) {
  clear();
  copyFrom(other.attributes_);
}

SceneNodeData& SceneNodeData::operator=(const SceneNodeData& other) {
  if (this != &other) {
    clear();
    copyFrom(other.attributes_);
  }
  return *this;
}

SceneNodeData::SceneNodeData(SceneNodeData&& other) noexcept
    : attributes_(std::move(other.attributes_)), overflow_(other.overflow_), owned_(std::move(other.owned_)) {
  std::copy(std::begin(other.slot_), std::end(other.slot_), std::begin(slot_));
  other.clear();
}

SceneNodeData& SceneNodeData::operator=(SceneNodeData&& other) noexcept {
  if (this != &other) {
    attributes_ = std::move(other.attributes_);
    owned_ = std::move(other.owned_);
    overflow_ = other.overflow_;
    std::copy(std::begin(other.slot_), std::end(other.slot_), std::begin(slot_));
    other.clear();
  }
  return *this;
}

void SceneNodeData::clear() {
  attributes_.clear();
  owned_.clear();
  std::fill(std::begin(slot_), std::end(slot_), kNone);
  overflow_ = false;
}

void SceneNodeData::add(std::string_view name, std::string_view value) {
  const size_t index = attributes_.size();
  attributes_.emplace_back(name, value);
  const Key key = keyOf(name);
  if (key == Key::count) return;
  uint16_t& slot = slot_[static_cast<size_t>(key)];
  if (slot != kNone) return;  // the first value stays
  if (index < kNone) {
    slot = static_cast<uint16_t>(index);
  } else {
    overflow_ = true;
  }
}

void SceneNodeData::copyFrom(const std::vector<View>& views) {
  // Every string is made before the first view of them: owned_ must not move afterwards.
  owned_.reserve(views.size() * 2);
  for (const View& v : views) {
    owned_.emplace_back(v.first);
    owned_.emplace_back(v.second);
  }
  attributes_.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) add(owned_[2 * i], owned_[2 * i + 1]);
}

const std::string_view* SceneNodeData::scan(std::string_view attr) const {
  for (const View& a : attributes_)
    if (a.first == attr) return &a.second;
  return nullptr;
}

const std::string_view* SceneNodeData::find(std::string_view attr) const {
  const Key key = keyOf(attr);
  return key == Key::count ? scan(attr) : findKey(key);
}

std::string_view SceneNodeData::get(std::string_view attr) const {
  const std::string_view* v = find(attr);
  return v == nullptr ? std::string_view() : *v;
}

std::string SceneNodeData::getString(std::string_view attr, const std::string& fallback) const {
  const std::string_view* v = find(attr);
  return v == nullptr ? fallback : std::string(*v);
}

float SceneNodeData::parseFloat(std::string_view s, float fallback) {
  if (s.empty()) return fallback;
  float quick;
  if (shortDecimal(s, &quick)) return quick;
  if (plainDecimal(s)) {
    float v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  // What from_chars leaves (a sign '+', blanks, hex, inf and nan, out-of-range values) is for
  // strtof to decide, exactly as before.
  const std::string z(s);
  char* end = nullptr;
  const float v = std::strtof(z.c_str(), &end);
  if (end == z.c_str() || *end != '\0') return fallback;
  return v;
}

int SceneNodeData::parseInt(std::string_view s, int fallback) {
  if (s.empty()) return fallback;
  long v;
  auto [last, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec == std::errc() && last == s.data() + s.size()) return static_cast<int>(v);
  const std::string z(s);
  char* end = nullptr;
  v = std::strtol(z.c_str(), &end, 10);
  if (end == z.c_str() || *end != '\0') return fallback;
  return static_cast<int>(v);
}

bool SceneNodeData::parseBool(std::string_view s, bool fallback) {
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return fallback;
}

Color3B SceneNodeData::parseColor(std::string_view s, const Color3B& fallback) {
  if (s.empty()) return fallback;  // what sscanf makes of ""
  int c[3];
  // The form the scene files use, "r,g,b" with plain digits; any other spelling goes to sscanf.
  const char* p = s.data();
  const char* end = p + s.size();
  bool plain = true;
  for (int i = 0; i < 3 && plain; ++i) {
    c[i] = smallNumber(p, end);
    plain = c[i] >= 0 && (i == 2 ? p == end : (p != end && *p++ == ','));
  }
  if (!plain) {
    const std::string z(s);
    char tail;
    if (std::sscanf(z.c_str(), "%d , %d , %d %c", &c[0], &c[1], &c[2], &tail) != 3) return fallback;
  }
  for (int v : c)
    if (v < 0 || v > 255) return fallback;
  return Color3B(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
}

// ---------- NodeReader ----------
Vec2 NodeReader::defaultAnchor(std::string_view kind) { return anchorOf(kindOf(kind)); }

namespace {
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

Node* NodeReader::createNodeOfKind(std::string_view kind) { return createOfKind(kindOf(kind)); }

Node* NodeReader::createNode(const SceneNodeData& data) {
  Node* node = createOfKind(kindOf(data.kind()));
  if (!node) {
    log("SceneLoader: unknown kind \"%.*s\" of \"%.*s\", made a plain node", int(data.kind().size()),
        data.kind().data(), int(data.name().size()), data.name().data());
    node = Node::create();
  }
  applyKindProperties(node, data);
  applyCommonProperties(node, data);
  return node;
}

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
    sl->setMaxPercent(d.getInt(K::maxPercent, 100));
    sl->setPercent(d.getInt(K::percent, 0));
    sl->setEnabled(d.getBool(K::enabled, true));
  } else if (t & kLoadingBar) {
    auto* bar = static_cast<ui::LoadingBar*>(node);
    bar->loadTexture(std::string(d.get(K::image)));
    bar->setPercent(d.getFloat(K::percent, 0));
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
    lay->setClippingEnabled(d.getBool(K::clip, container));
  }
  if (t & kListView) {
    auto* list = static_cast<ui::ListView*>(node);
    list->setDirection(d.get(K::direction) == "horizontal" ? ui::ListView::Direction::HORIZONTAL
                                                           : ui::ListView::Direction::VERTICAL);
    list->setItemsMargin(d.getFloat(K::itemsMargin, 0));
  }
}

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
    Size s(d.getFloat(K::width, node->getContentSize().width), d.getFloat(K::height, node->getContentSize().height));
    if (t & kText) {
      static_cast<ui::Text*>(node)->setTextAreaSize(s);
    } else {
      node->setContentSize(s);
    }
  }
  Vec2 anchor = anchorOf(kind);
  node->setAnchorPoint(Vec2(d.getFloat(K::anchorX, anchor.x), d.getFloat(K::anchorY, anchor.y)));
  node->setPosition(d.getFloat(K::x, 0), d.getFloat(K::y, 0));
  float scale = d.getFloat(K::scale, 1);
  node->setScale(d.getFloat(K::scaleX, scale), d.getFloat(K::scaleY, scale));
  node->setRotation(d.getFloat(K::rotation, 0));
  node->setOpacity(static_cast<uint8_t>(std::clamp(d.getInt(K::opacity, 255), 0, 255)));
  Color3B color = d.getColor(K::color, Color3B::WHITE);
  if (isTextKind(kind) && d.has(K::color)) {
    if (t & kText) static_cast<ui::Text*>(node)->setTextColor(Color4B(color, 255));
    if (t & kTextField) static_cast<ui::TextField*>(node)->setTextColor(Color4B(color, 255));
    if (t & kBMFont) node->setColor(color);
  } else {
    node->setColor(color);
  }
  node->setVisible(d.getBool(K::visible, true));
  node->setLocalZOrder(d.getInt(K::z, 0));
  node->setTag(d.getInt(K::tag, Node::INVALID_TAG));
  if (widget && d.has(K::touchEnabled)) widget->setTouchEnabled(d.getBool(K::touchEnabled, true));
}

// ---------- SceneLoader ----------
SceneLoader* SceneLoader::getInstance() {
  static SceneLoader* instance = new SceneLoader();
  return instance;
}

void SceneLoader::registerCustomReader(const std::string& readerName, ReaderFactory factory) {
  readers_[readerName] = std::move(factory);
}

bool SceneLoader::hasCustomReader(const std::string& readerName) const {
  return readers_.count(readerName) > 0;
}

void SceneLoader::clearCustomReaders() { readers_.clear(); }

void SceneLoader::assignAttributes(SceneNodeData& data, const tinyxml2::XMLElement* e) {
  data.clear();
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) data.add(a->Name(), a->Value());
}

struct SceneLoader::Builder {
  const std::map<std::string, SceneLoader::ReaderFactory>& readers;
  NodeReader defaultReader;
  // One element's data at a time: it is done with before the element's children are read, so one
  // object (and its buffer) serves the whole document.
  SceneNodeData data;
  std::string readerName;
  std::vector<Node*> ancestors;  // created nodes from the root down to the current parent
  // handlers[i]: the nearest callback handler among ancestors[0..i], or nullptr.
  std::vector<WidgetCallbackHandler*> handlers;

  void push(Node* node) {
    WidgetCallbackHandler* h = (traitsOf(node) & kHandler) ? dynamic_cast<WidgetCallbackHandler*>(node) : nullptr;
    if (!h && !handlers.empty()) h = handlers.back();
    ancestors.push_back(node);
    handlers.push_back(h);
  }
  void pop() {
    ancestors.pop_back();
    handlers.pop_back();
  }

  void bindCallback(Node* node, const SceneNodeData& d) {
    using K = SceneNodeData::Key;
    if (!(traitsOf(node) & kWidget)) return;
    auto* widget = static_cast<ui::Widget*>(node);
    const std::string_view type = d.get(K::callbackType);
    const std::string_view viewName = d.get(K::callbackName);
    if (type.empty() || viewName.empty()) return;
    WidgetCallbackHandler* handler = handlers.empty() ? nullptr : handlers.back();
    if (!handler) return;
    const std::string name(viewName);
    bool bound = false;
    if (type == "Touch") {
      if (auto cb = handler->onLocateTouchCallback(name)) {
        widget->addTouchEventListener(std::move(cb));
        bound = true;
      }
    } else if (type == "Click") {
      if (auto cb = handler->onLocateClickCallback(name)) {
        widget->addClickEventListener(std::move(cb));
        bound = true;
      }
    } else if (type == "Event") {
      if (auto cb = handler->onLocateEventCallback(name)) widget->addEventListener(std::move(cb));
    } else {
      log("SceneLoader: unknown callbackType \"%.*s\" of \"%.*s\"", int(type.size()), type.data(),
          int(d.name().size()), d.name().data());
    }
    // A widget that names a touch or click call-back is meant to be tapped (image views and texts
    // take no touches by default); an explicit touchEnabled attribute still wins.
    if (bound && !d.has(K::touchEnabled)) widget->setTouchEnabled(true);
  }

  Node* build(const tinyxml2::XMLElement* e) {
    SceneLoader::assignAttributes(data, e);
    Node* node = nullptr;
    if (!data.className().empty()) {
      readerName.assign(data.className());
      readerName += "Reader";
      auto it = readers.find(readerName);
      if (it != readers.end() && it->second) {
        if (NodeReader* reader = it->second()) node = reader->createNode(data);
      } else {
        log("SceneLoader: no reader %s for \"%.*s\"", readerName.c_str(), int(data.name().size()),
            data.name().data());
      }
    }
    if (!node) node = defaultReader.createNode(data);
    bindCallback(node, data);
    // `data` is not used past this point: the children reuse it.
    push(node);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement("Node"); c; c = c->NextSiblingElement("Node")) {
      Node* child = build(c);
      attach(node, child);
    }
    pop();
    return node;
  }

  static void attach(Node* parent, Node* child) {
    const uint16_t p = traitsOf(parent);
    const bool widget = (traitsOf(child) & kWidget) != 0;
    if ((p & kListView) && widget) {
      static_cast<ui::ListView*>(parent)->pushBackCustomItem(static_cast<ui::Widget*>(child));
    } else if ((p & kPageView) && widget) {
      static_cast<ui::PageView*>(parent)->addPage(static_cast<ui::Widget*>(child));
    } else {
      parent->addChild(child, child->getLocalZOrder());
    }
  }
};

Node* SceneLoader::load(const std::string& fileName) {
  if (!FileUtils::getInstance()->isFileExist(fileName)) {
    log("SceneLoader: can't find %s", fileName.c_str());
    return nullptr;
  }
  // Read straight into the parser's own buffer: going through a string first zeroed and then
  // copied the whole file (about 200 KB, a fifth of a cold start's page faults).
  FILE* file = std::fopen(FileUtils::getInstance()->fullPathForFilename(fileName).c_str(), "rb");
  if (file == nullptr) return loadFromString("", fileName);  // logged as an empty document, as before
  tinyxml2::XMLDocument doc;
  const bool parsed = doc.LoadFile(file) == tinyxml2::XML_SUCCESS;
  std::fclose(file);
  return build(doc, parsed, fileName);
}

Node* SceneLoader::loadFromString(const std::string& xml, const std::string& nameForLog) {
  tinyxml2::XMLDocument doc;
  const bool parsed = doc.Parse(xml.data(), xml.size()) == tinyxml2::XML_SUCCESS;
  return build(doc, parsed, nameForLog);
}

Node* SceneLoader::build(const tinyxml2::XMLDocument& doc, bool parsed, const std::string& nameForLog) {
  if (!parsed) {
    log("SceneLoader: can't parse %s (%s)", nameForLog.c_str(), doc.ErrorStr());
    return nullptr;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "Scene") {
    log("SceneLoader: %s has no <Scene> root", nameForLog.c_str());
    return nullptr;
  }
  Builder builder{readers_, {}, {}, {}, {}, {}};
  // The root may carry a custom class too, so that every widget of the scene finds a callback
  // handler without an extra node between a page and its children.
  Node* rootNode = nullptr;
  if (const char* cls = root->Attribute("class")) {
    auto it = readers_.find(std::string(cls) + "Reader");
    if (it != readers_.end() && it->second) {
      if (NodeReader* reader = it->second()) {
        assignAttributes(builder.data, root);
        rootNode = reader->createNode(builder.data);
      }
    } else {
      log("SceneLoader: no reader %sReader for the scene root", cls);
    }
  }
  if (!rootNode) rootNode = Node::create();
  rootNode->setContentSize(Size(root->FloatAttribute("width", 0), root->FloatAttribute("height", 0)));
  rootNode->setAnchorPoint(Vec2::ZERO);
  rootNode->setPosition(0, 0);
  builder.push(rootNode);
  for (const tinyxml2::XMLElement* c = root->FirstChildElement("Node"); c; c = c->NextSiblingElement("Node"))
    Builder::attach(rootNode, builder.build(c));
  return rootNode;
}

}  // namespace engine
