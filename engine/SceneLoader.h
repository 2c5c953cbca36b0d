// SceneLoader: builds a node tree from a scene file in our XML format (docs/scene-format.md).
//
// Index: WidgetCallbackHandler (the three callback look-ups), SceneNodeData (one element's
// attributes), NodeReader (creates a node from data; custom readers derive from it),
// SceneLoader (registration of custom readers by name, load).
//
// Contract:
//  1. load(name) finds the file through FileUtils and returns the root node (autoreleased): a plain
//     node of the <Scene> size, anchor (0, 0) at (0, 0). A missing or unparsable file (or a root that
//     is not <Scene>) logs one line and returns nullptr.
//  2. An element with `class` is created by the reader registered under class + "Reader"; without
//     such a reader the line "SceneLoader: no reader %s" is logged and the element is built by kind.
//     Elements without `class` are built by the default NodeReader. An unknown kind logs a line and
//     gives a plain Node (its children are still built).
//  3. Children are built depth first, in document order, and attached after their own subtree:
//     under a ListView a widget child becomes an item (pushBackCustomItem), under a PageView a page
//     (addPage); anything else is addChild with the element's z.
//  4. A widget element with callbackType ("Touch", "Click", "Event") and callbackName is bound
//     through its nearest already created ancestor that is a WidgetCallbackHandler: the matching
//     onLocate...Callback(name) is asked once and a non-empty result is attached with
//     addTouchEventListener / addClickEventListener / addEventListener. No handler ancestor, or an
//     empty result, leaves the widget without that call-back.
//  5. Kind-specific attributes are applied before the common ones, so an explicit width/height wins
//     over the image size (and turns off the widget's size adaptation).
//  6. Frame thread only. Readers are not owned: the factory returns a reader that outlives the load.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "engine/ui/Widget.h"

namespace engine {

class WidgetCallbackHandler {
 public:
  virtual ~WidgetCallbackHandler() = default;
  virtual std::function<void(Ref*, ui::TouchEventType)> onLocateTouchCallback(const std::string& name) = 0;
  virtual std::function<void(Ref*)> onLocateClickCallback(const std::string& name) = 0;
  virtual std::function<void(Ref*, int)> onLocateEventCallback(const std::string& name) = 0;
};

class SceneNodeData {
 public:
  using Attribute = std::pair<std::string, std::string>;

  SceneNodeData() = default;
  explicit SceneNodeData(std::vector<Attribute> attributes);
  explicit SceneNodeData(const std::map<std::string, std::string>& attributes);

  const std::string& kind() const { return get("kind"); }
  const std::string& className() const { return get("class"); }
  const std::string& name() const { return get("name"); }
  bool has(std::string_view attr) const { return find(attr) != nullptr; }
  // "" when absent.
  const std::string& get(std::string_view attr) const;
  std::string getString(std::string_view attr, const std::string& fallback) const;
  float getFloat(std::string_view attr, float fallback) const;
  int getInt(std::string_view attr, int fallback) const;
  // "true"/"1" and "false"/"0"; anything else gives the fallback.
  bool getBool(std::string_view attr, bool fallback) const;
  // "r,g,b" with 0..255 each; a malformed value gives the fallback.
  Color3B getColor(std::string_view attr, const Color3B& fallback) const;
  // In document order; a repeated name keeps its first value.
  const std::vector<Attribute>& attributes() const { return attributes_; }

 private:
  // An element has about a dozen attributes and each is asked for a few times while its node is
  // built: a flat list searched by name beats a tree of allocated nodes (start-up builds a few
  // thousand of these).
  const std::string* find(std::string_view attr) const;
  std::vector<Attribute> attributes_;
};

class NodeReader {
 public:
  virtual ~NodeReader() = default;
  // Creates the node of data.kind() with its kind-specific and common attributes. Custom readers
  // override it: create their node, then call applyCommonProperties (and applyKindProperties first
  // when the node is one of the widget kinds).
  virtual Node* createNode(const SceneNodeData& data);

  // Every kind: name, position, size, anchor (with the kind's default), scale, rotation, opacity,
  // colour (the text colour for texts), visibility, z-order, tag, and touchEnabled for widgets.
  static void applyCommonProperties(Node* node, const SceneNodeData& data);
  // The attributes of the node's kind (image, text, font, slider range, ...); ignores what does not
  // fit the node's class.
  static void applyKindProperties(Node* node, const SceneNodeData& data);
  // A fresh node of the kind (autoreleased), or nullptr for an unknown kind.
  static Node* createNodeOfKind(const std::string& kind);
  // The anchor default of a kind: (0.5, 0.5) for image, text and control kinds, else (0, 0).
  static Vec2 defaultAnchor(const std::string& kind);
};

class SceneLoader {
 public:
  using ReaderFactory = std::function<NodeReader*()>;

  static SceneLoader* getInstance();

  // `readerName` as the element's class + "Reader", e.g. "TriggerLogicReader".
  void registerCustomReader(const std::string& readerName, ReaderFactory factory);
  bool hasCustomReader(const std::string& readerName) const;
  void clearCustomReaders();

  Node* load(const std::string& fileName);
  // The same on a document in memory; `nameForLog` names it in log lines.
  Node* loadFromString(const std::string& xml, const std::string& nameForLog);

 private:
  SceneLoader() = default;
  std::map<std::string, ReaderFactory> readers_;
};

}  // namespace engine
