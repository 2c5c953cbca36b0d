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

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Node.h"
#include "engine/ui/Widget.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace engine {

class WidgetCallbackHandler {
 public:
  virtual ~WidgetCallbackHandler() = default;
  virtual std::function<void(Ref*, ui::TouchEventType)> onLocateTouchCallback(const std::string& name) = 0;
  virtual std::function<void(Ref*)> onLocateClickCallback(const std::string& name) = 0;
  virtual std::function<void(Ref*, int)> onLocateEventCallback(const std::string& name) = 0;
};

// One element's attributes. Values are views: into the document while the loader builds (valid
// until createNode returns; a reader that keeps a value copies it), or into the data's own copies
// when it is made from strings.
class SceneNodeData {
 public:
  using Attribute = std::pair<std::string, std::string>;
  using View = std::pair<std::string_view, std::string_view>;

  // The attributes of docs/scene-format.md. Each has a slot, so asking for one is an index, not a
  // search; any other name is still found by name.
  enum class Key : uint8_t {
    kind, className /* "class" */, name, x, y, width, height, anchorX, anchorY, scale, scaleX,
    scaleY, rotation, opacity, color, visible, z, tag, touchEnabled, callbackType, callbackName,
    image, text, font, fontSize, hAlign, vAlign, placeholder, maxLength, normal, pressed, disabled,
    title, titleFont, titleSize, titleColor, enabled, bar, progress, ball, percent, maxPercent,
    direction, bgColor, bgOpacity, clip, itemsMargin,
    count
  };
  // The key of an attribute name, or Key::count for a name without a slot.
  static Key keyOf(std::string_view attr);

  SceneNodeData() { clear(); }
  explicit SceneNodeData(std::vector<Attribute> attributes);
  explicit SceneNodeData(const std::map<std::string, std::string>& attributes);
  SceneNodeData(const SceneNodeData& other);
  SceneNodeData& operator=(const SceneNodeData& other);
  SceneNodeData(SceneNodeData&& other) noexcept;
  SceneNodeData& operator=(SceneNodeData&& other) noexcept;

  std::string_view kind() const { return get(Key::kind); }
  std::string_view className() const { return get(Key::className); }
  std::string_view name() const { return get(Key::name); }
  bool has(std::string_view attr) const { return find(attr) != nullptr; }
  bool has(Key key) const { return findKey(key) != nullptr; }
  // "" when absent.
  std::string_view get(std::string_view attr) const;
  std::string_view get(Key key) const {
    const std::string_view* v = findKey(key);
    return v == nullptr ? std::string_view() : *v;
  }
  std::string getString(std::string_view attr, const std::string& fallback) const;
  // A number as strtof / strtol read it, the whole value (no trailing characters); anything else
  // gives the fallback.
  float getFloat(std::string_view attr, float fallback) const { return parseFloat(get(attr), fallback); }
  float getFloat(Key key, float fallback) const { return parseFloat(get(key), fallback); }
  int getInt(std::string_view attr, int fallback) const { return parseInt(get(attr), fallback); }
  int getInt(Key key, int fallback) const { return parseInt(get(key), fallback); }
  // "true"/"1" and "false"/"0"; anything else gives the fallback.
  bool getBool(std::string_view attr, bool fallback) const { return parseBool(get(attr), fallback); }
  bool getBool(Key key, bool fallback) const { return parseBool(get(key), fallback); }
  // "r,g,b" with 0..255 each (as sscanf "%d , %d , %d" reads it); a malformed value gives the
  // fallback.
  Color3B getColor(std::string_view attr, const Color3B& fallback) const { return parseColor(get(attr), fallback); }
  Color3B getColor(Key key, const Color3B& fallback) const { return parseColor(get(key), fallback); }
  // In document order; a repeated name keeps its first value.
  const std::vector<View>& attributes() const { return attributes_; }

  // The readers of the values above, on their own; an absent attribute reads as "".
  static float parseFloat(std::string_view value, float fallback);
  static int parseInt(std::string_view value, int fallback);
  static bool parseBool(std::string_view value, bool fallback);
  static Color3B parseColor(std::string_view value, const Color3B& fallback);

 private:
  friend class SceneLoader;
  static constexpr uint16_t kNone = 0xFFFF;

  void clear();
  // `name` and `value` must outlive the data (or its next clear()).
  void add(std::string_view name, std::string_view value);
  void copyFrom(const std::vector<View>& views);
  const std::string_view* find(std::string_view attr) const;
  const std::string_view* findKey(Key key) const {
    const uint16_t i = slot_[static_cast<size_t>(key)];
    if (i != kNone) return &attributes_[i].second;
    return overflow_ ? scan(nameOf(key)) : nullptr;
  }
  // The first attribute of that name, by comparing names.
  const std::string_view* scan(std::string_view attr) const;
  static std::string_view nameOf(Key key);

  // A scene element has about ten attributes, and each node asks for some forty by name: views
  // with a slot per known name keep that free of copies and searches (start-up builds a thousand
  // and more of these).
  std::vector<View> attributes_;
  uint16_t slot_[static_cast<size_t>(Key::count)];
  // More attributes than a slot can index: keys past the limit are searched by name.
  bool overflow_ = false;
  // The strings the views point into when the data was made from strings.
  std::vector<std::string> owned_;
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
  static Node* createNodeOfKind(std::string_view kind);
  // The anchor default of a kind: (0.5, 0.5) for image, text and control kinds, else (0, 0).
  static Vec2 defaultAnchor(std::string_view kind);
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
  struct Builder;
  SceneLoader() = default;
  // The element's attributes as views into the document (which must outlive `data`'s use).
  static void assignAttributes(SceneNodeData& data, const tinyxml2::XMLElement* element);
  // The tree of a parsed document, or nullptr (logged) when it did not parse or has no <Scene>.
  Node* build(const tinyxml2::XMLDocument& doc, bool parsed, const std::string& nameForLog);
  std::map<std::string, ReaderFactory> readers_;
};

}  // namespace engine
