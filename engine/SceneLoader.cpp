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
#include "engine/SceneLoaderParts.h"
#include "engine/platform/FileUtils.h"

namespace engine {
using namespace sceneparts;  // the cast bits and traitsOf, for the builder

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
