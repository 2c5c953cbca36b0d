#include "engine/SceneLoader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/ImageSize.h"
#include "engine/Log.h"
#include "engine/Sprite.h"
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
const std::string kEmpty;

bool parseFloat(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

TextHAlignment parseHAlign(const std::string& s) {
  if (s == "center") return TextHAlignment::CENTER;
  if (s == "right") return TextHAlignment::RIGHT;
  return TextHAlignment::LEFT;
}

TextVAlignment parseVAlign(const std::string& s) {
  if (s == "center") return TextVAlignment::CENTER;
  if (s == "bottom") return TextVAlignment::BOTTOM;
  return TextVAlignment::TOP;
}

bool isTextKind(const std::string& kind) {
  return kind == "Text" || kind == "TextBMFont" || kind == "TextField";
}

SceneNodeData dataOf(const tinyxml2::XMLElement* e) {
  std::vector<SceneNodeData::Attribute> attrs;
  attrs.reserve(16);
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) attrs.emplace_back(a->Name(), a->Value());
  return SceneNodeData(std::move(attrs));
}
}  // namespace

// ---------- SceneNodeData ----------
SceneNodeData::SceneNodeData(std::vector<Attribute> attributes) : attributes_(std::move(attributes)) {}

SceneNodeData::SceneNodeData(const std::map<std::string, std::string>& attributes)
    : attributes_(attributes.begin(), attributes.end()) {}

const std::string* SceneNodeData::find(std::string_view attr) const {
  for (const Attribute& a : attributes_)
    if (a.first == attr) return &a.second;
  return nullptr;
}

const std::string& SceneNodeData::get(std::string_view attr) const {
  const std::string* v = find(attr);
  return v == nullptr ? kEmpty : *v;
}

std::string SceneNodeData::getString(std::string_view attr, const std::string& fallback) const {
  const std::string* v = find(attr);
  return v == nullptr ? fallback : *v;
}

float SceneNodeData::getFloat(std::string_view attr, float fallback) const {
  float v;
  return parseFloat(get(attr), &v) ? v : fallback;
}

int SceneNodeData::getInt(std::string_view attr, int fallback) const {
  const std::string& s = get(attr);
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0') return fallback;
  return static_cast<int>(v);
}

bool SceneNodeData::getBool(std::string_view attr, bool fallback) const {
  const std::string& s = get(attr);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return fallback;
}

Color3B SceneNodeData::getColor(std::string_view attr, const Color3B& fallback) const {
  const std::string& s = get(attr);
  int r, g, b;
  char tail;
  if (std::sscanf(s.c_str(), "%d , %d , %d %c", &r, &g, &b, &tail) != 3) return fallback;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return fallback;
  return Color3B(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

// ---------- NodeReader ----------
Vec2 NodeReader::defaultAnchor(const std::string& kind) {
  static const char* const kCentred[] = {"Sprite", "ImageView", "Text", "TextBMFont",
                                         "Button", "Slider", "LoadingBar", "TextField"};
  for (const char* k : kCentred)
    if (kind == k) return Vec2::ANCHOR_MIDDLE;
  return Vec2::ZERO;
}

Node* NodeReader::createNodeOfKind(const std::string& kind) {
  if (kind == "Node") return Node::create();
  if (kind == "Sprite") return Sprite::create();
  if (kind == "ImageView") return ui::ImageView::create();
  if (kind == "Text") return ui::Text::create();
  if (kind == "TextBMFont") return ui::TextBMFont::create();
  if (kind == "TextField") return ui::TextField::create();
  if (kind == "Button") return ui::Button::create();
  if (kind == "Slider") return ui::Slider::create();
  if (kind == "ListView") return ui::ListView::create();
  if (kind == "PageView") return ui::PageView::create();
  if (kind == "Layout") return ui::Layout::create();
  if (kind == "LoadingBar") return ui::LoadingBar::create();
  return nullptr;
}

Node* NodeReader::createNode(const SceneNodeData& data) {
  Node* node = createNodeOfKind(data.kind());
  if (!node) {
    log("SceneLoader: unknown kind \"%s\" of \"%s\", made a plain node", data.kind().c_str(),
        data.name().c_str());
    node = Node::create();
  }
  applyKindProperties(node, data);
  applyCommonProperties(node, data);
  return node;
}

void NodeReader::applyKindProperties(Node* node, const SceneNodeData& d) {
  if (auto* s = dynamic_cast<Sprite*>(node)) {
    if (d.has("image")) s->setTexture(d.get("image"));
  } else if (auto* v = dynamic_cast<ui::ImageView*>(node)) {
    if (d.has("image")) v->loadTexture(d.get("image"));
  } else if (auto* t = dynamic_cast<ui::Text*>(node)) {
    t->setFontName(d.get("font"));
    t->setFontSize(d.getFloat("fontSize", t->getFontSize()));
    t->setTextHorizontalAlignment(parseHAlign(d.get("hAlign")));
    t->setTextVerticalAlignment(parseVAlign(d.get("vAlign")));
    t->setString(d.get("text"));
  } else if (auto* b = dynamic_cast<ui::TextBMFont*>(node)) {
    b->setFntFile(d.get("font"));
    b->setString(d.get("text"));
  } else if (auto* f = dynamic_cast<ui::TextField*>(node)) {
    f->setPlaceHolder(d.get("placeholder"));
    f->setFontName(d.get("font"));
    f->setFontSize(d.getFloat("fontSize", f->getFontSize()));
    if (d.has("maxLength")) {
      f->setMaxLength(d.getInt("maxLength", 0));
      f->setMaxLengthEnabled(true);
    }
    f->setString(d.get("text"));
  } else if (auto* btn = dynamic_cast<ui::Button*>(node)) {
    btn->loadTextures(d.get("normal"), d.get("pressed"), d.get("disabled"));
    btn->setTitleText(d.get("title"));
    btn->setTitleFontName(d.get("titleFont"));
    btn->setTitleFontSize(d.getFloat("titleSize", btn->getTitleFontSize()));
    btn->setTitleColor(d.getColor("titleColor", btn->getTitleColor()));
    btn->setEnabled(d.getBool("enabled", true));
  } else if (auto* sl = dynamic_cast<ui::Slider*>(node)) {
    sl->loadBarTexture(d.get("bar"));
    sl->loadProgressBarTexture(d.get("progress"));
    sl->loadSlidBallTextures(d.get("ball"));
    sl->setMaxPercent(d.getInt("maxPercent", 100));
    sl->setPercent(d.getInt("percent", 0));
    sl->setEnabled(d.getBool("enabled", true));
  } else if (auto* bar = dynamic_cast<ui::LoadingBar*>(node)) {
    bar->loadTexture(d.get("image"));
    bar->setPercent(d.getFloat("percent", 0));
    bar->setDirection(d.get("direction") == "right" ? ui::LoadingBar::Direction::RIGHT
                                                    : ui::LoadingBar::Direction::LEFT);
  }
  // Panels: Layout and the two containers derived from it.
  if (auto* lay = dynamic_cast<ui::Layout*>(node)) {
    bool container = dynamic_cast<ui::ListView*>(node) || dynamic_cast<ui::PageView*>(node);
    if (d.has("image")) lay->setBackGroundImage(d.get("image"));
    if (d.has("bgColor")) lay->setBackGroundColor(d.getColor("bgColor", Color3B::WHITE));
    if (d.has("bgOpacity")) lay->setBackGroundColorOpacity(static_cast<uint8_t>(d.getInt("bgOpacity", 255)));
    lay->setClippingEnabled(d.getBool("clip", container));
  }
  if (auto* list = dynamic_cast<ui::ListView*>(node)) {
    list->setDirection(d.get("direction") == "horizontal" ? ui::ListView::Direction::HORIZONTAL
                                                          : ui::ListView::Direction::VERTICAL);
    list->setItemsMargin(d.getFloat("itemsMargin", 0));
  }
}

void NodeReader::applyCommonProperties(Node* node, const SceneNodeData& d) {
  if (!node) return;
  const std::string& kind = d.kind();
  node->setName(d.name());
  auto* widget = dynamic_cast<ui::Widget*>(node);
  if (d.has("width") || d.has("height")) {
    // An explicit size stays even when an image is loaded later.
    if (widget) widget->ignoreContentAdaptWithSize(false);
    Size s(d.getFloat("width", node->getContentSize().width), d.getFloat("height", node->getContentSize().height));
    if (auto* t = dynamic_cast<ui::Text*>(node)) {
      t->setTextAreaSize(s);
    } else {
      node->setContentSize(s);
    }
  }
  Vec2 anchor = defaultAnchor(kind);
  node->setAnchorPoint(Vec2(d.getFloat("anchorX", anchor.x), d.getFloat("anchorY", anchor.y)));
  node->setPosition(d.getFloat("x", 0), d.getFloat("y", 0));
  float scale = d.getFloat("scale", 1);
  node->setScale(d.getFloat("scaleX", scale), d.getFloat("scaleY", scale));
  node->setRotation(d.getFloat("rotation", 0));
  node->setOpacity(static_cast<uint8_t>(std::clamp(d.getInt("opacity", 255), 0, 255)));
  Color3B color = d.getColor("color", Color3B::WHITE);
  if (isTextKind(kind) && d.has("color")) {
    if (auto* t = dynamic_cast<ui::Text*>(node)) t->setTextColor(Color4B(color, 255));
    if (auto* f = dynamic_cast<ui::TextField*>(node)) f->setTextColor(Color4B(color, 255));
    if (dynamic_cast<ui::TextBMFont*>(node)) node->setColor(color);
  } else {
    node->setColor(color);
  }
  node->setVisible(d.getBool("visible", true));
  node->setLocalZOrder(d.getInt("z", 0));
  node->setTag(d.getInt("tag", Node::INVALID_TAG));
  if (widget && d.has("touchEnabled")) widget->setTouchEnabled(d.getBool("touchEnabled", true));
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

namespace {
struct Builder {
  const std::map<std::string, SceneLoader::ReaderFactory>& readers;
  NodeReader defaultReader;
  std::vector<Node*> ancestors;  // created nodes from the root down to the current parent

  void bindCallback(Node* node, const SceneNodeData& d) {
    auto* widget = dynamic_cast<ui::Widget*>(node);
    const std::string& type = d.get("callbackType");
    const std::string& name = d.get("callbackName");
    if (!widget || type.empty() || name.empty()) return;
    WidgetCallbackHandler* handler = nullptr;
    for (auto it = ancestors.rbegin(); it != ancestors.rend() && !handler; ++it)
      handler = dynamic_cast<WidgetCallbackHandler*>(*it);
    if (!handler) return;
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
      log("SceneLoader: unknown callbackType \"%s\" of \"%s\"", type.c_str(), d.name().c_str());
    }
    // A widget that names a touch or click call-back is meant to be tapped (image views and texts
    // take no touches by default); an explicit touchEnabled attribute still wins.
    if (bound && !d.has("touchEnabled")) widget->setTouchEnabled(true);
  }

  Node* build(const tinyxml2::XMLElement* e) {
    SceneNodeData d = dataOf(e);
    Node* node = nullptr;
    if (!d.className().empty()) {
      std::string readerName = d.className() + "Reader";
      auto it = readers.find(readerName);
      if (it != readers.end() && it->second) {
        if (NodeReader* reader = it->second()) node = reader->createNode(d);
      } else {
        log("SceneLoader: no reader %s for \"%s\"", readerName.c_str(), d.name().c_str());
      }
    }
    if (!node) node = defaultReader.createNode(d);
    bindCallback(node, d);
    ancestors.push_back(node);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement("Node"); c; c = c->NextSiblingElement("Node")) {
      Node* child = build(c);
      attach(node, child);
    }
    ancestors.pop_back();
    return node;
  }

  static void attach(Node* parent, Node* child) {
    auto* widget = dynamic_cast<ui::Widget*>(child);
    if (auto* list = dynamic_cast<ui::ListView*>(parent); list && widget) {
      list->pushBackCustomItem(widget);
    } else if (auto* pages = dynamic_cast<ui::PageView*>(parent); pages && widget) {
      pages->addPage(widget);
    } else {
      parent->addChild(child, child->getLocalZOrder());
    }
  }
};
}  // namespace

Node* SceneLoader::load(const std::string& fileName) {
  if (!FileUtils::getInstance()->isFileExist(fileName)) {
    log("SceneLoader: can't find %s", fileName.c_str());
    return nullptr;
  }
  return loadFromString(FileUtils::getInstance()->getStringFromFile(fileName), fileName);
}

Node* SceneLoader::loadFromString(const std::string& xml, const std::string& nameForLog) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    log("SceneLoader: can't parse %s (%s)", nameForLog.c_str(), doc.ErrorStr());
    return nullptr;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "Scene") {
    log("SceneLoader: %s has no <Scene> root", nameForLog.c_str());
    return nullptr;
  }
  // The root may carry a custom class too, so that every widget of the scene finds a callback
  // handler without an extra node between a page and its children.
  Node* rootNode = nullptr;
  if (const char* cls = root->Attribute("class")) {
    auto it = readers_.find(std::string(cls) + "Reader");
    if (it != readers_.end() && it->second) {
      if (NodeReader* reader = it->second()) rootNode = reader->createNode(dataOf(root));
    } else {
      log("SceneLoader: no reader %sReader for the scene root", cls);
    }
  }
  if (!rootNode) rootNode = Node::create();
  rootNode->setContentSize(Size(root->FloatAttribute("width", 0), root->FloatAttribute("height", 0)));
  rootNode->setAnchorPoint(Vec2::ZERO);
  rootNode->setPosition(0, 0);
  Builder builder{readers_, {}, {rootNode}};
  for (const tinyxml2::XMLElement* c = root->FirstChildElement("Node"); c; c = c->NextSiblingElement("Node"))
    Builder::attach(rootNode, builder.build(c));
  return rootNode;
}

}  // namespace engine
