// Node: the scene-graph element. Everything on screen is a Node (scenes, layers, sprites, widgets).
//
// Index
//   creation        create(), init()
//   frame work      update/scheduleUpdate/unscheduleUpdate, schedule/scheduleOnce/unschedule
//   actions         runAction, stopAction, stopAllActions, stopActionByTag, getNumberOfRunningActions
//   tree            addChild (z, name), removeChild, removeFromParent(AndCleanup), removeAllChildren,
//                   getChildByName (direct child), getChildByPath ("a/b/c"), getChildByTag,
//                   getChildren (sorted by local z-order, then order of arrival), getParent
//   lifecycle       onEnter/onExit (entering/leaving the running scene), isRunning, cleanup
//   visual state    name, position, anchor point (0..1), content size, scale x/y, rotation (degrees,
//                   clockwise), opacity 0..255, colour (Color3B), visible, local z-order, tag
//   geometry        getNodeToParentTransform, getNodeToWorldTransform, convertToWorldSpace,
//                   convertToNodeSpace, getBoundingBox (in the parent's space)
//
// Contract:
//  1. A node's scheduled steps and actions run only while it is running, that is while it is in
//     the running scene. A node removed without clean-up keeps its steps and actions paused; with
//     clean-up (the default of removeChild/removeFromParent) they are dropped.
//  2. A parent retains its children. Nodes are frame-thread objects.
//  3. getChildren() is in drawing order: lower local z first, equal z in the order they were added.
//     Touch dispatch serves the reverse order (front-most first).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/Ref.h"
#include "engine/Types.h"

namespace engine {

class Action;

class Node : public Ref {
 public:
  static constexpr int INVALID_TAG = -1;

  static Node* create();
  virtual bool init();

  // ---- frame work ----
  // Called once per frame after scheduleUpdate(), with the frame time in seconds.
  virtual void update(float dt);
  // Lower priorities run first; equal priorities in the order of registration.
  void scheduleUpdate(int priority = 0);
  void unscheduleUpdate();
  bool isUpdateScheduled() const;
  // A periodic step under `key` (per node). interval 0 = every frame. Re-scheduling a key replaces it.
  // The step fires at most once per frame, when at least `intervalSeconds` have elapsed; its argument is
  // the time since it last fired (or since it was scheduled).
  void schedule(std::function<void(float)> fn, float intervalSeconds, const std::string& key);
  void scheduleOnce(std::function<void(float)> fn, float delaySeconds, const std::string& key);
  void unschedule(const std::string& key);
  void unscheduleAllCallbacks();  // per-frame update and every periodic step
  bool isScheduled(const std::string& key) const;

  // ---- actions ----
  Action* runAction(Action* action);
  void stopAllActions();
  void stopAction(Action* action);
  void stopActionByTag(int tag);
  Action* getActionByTag(int tag) const;
  size_t getNumberOfRunningActions() const;

  // ---- tree ----
  void addChild(Node* child);
  void addChild(Node* child, int localZOrder);
  void addChild(Node* child, int localZOrder, int tag);
  void addChild(Node* child, int localZOrder, const std::string& name);
  void removeFromParent();  // with clean-up
  void removeFromParentAndCleanup(bool cleanup);
  virtual void removeChild(Node* child, bool cleanup = true);
  void removeChildByName(const std::string& name, bool cleanup = true);
  virtual void removeAllChildren();
  void removeAllChildrenWithCleanup(bool cleanup);
  // Direct child with exactly this name (the first in drawing order), or nullptr. Containers whose
  // items live in an inner node (ListView, PageView) search their items too.
  virtual Node* getChildByName(const std::string& name) const;
  // "a/b/c": getChildByName for each part in turn; nullptr as soon as one part is missing.
  Node* getChildByPath(const std::string& path) const;
  Node* getChildByTag(int tag) const;
  const std::vector<Node*>& getChildren() const { return children_; }
  size_t getChildrenCount() const { return children_.size(); }
  // Grows whenever a child leaves this node; containers use it to know that nothing left.
  unsigned getChildRemovalCount() const { return childRemovals_; }
  Node* getParent() const { return parent_; }
  void reorderChild(Node* child, int localZOrder);

  // ---- lifecycle ----
  virtual void onEnter();
  virtual void onExit();
  bool isRunning() const { return running_; }
  // Stops actions and scheduled steps of this node and its descendants.
  virtual void cleanup();

  // ---- visual state ----
  void setName(const std::string& name) { setDrawn(name_, name); }
  const std::string& getName() const { return name_; }
  virtual void setPosition(const Vec2& p);
  void setPosition(float x, float y) { setPosition(Vec2(x, y)); }
  const Vec2& getPosition() const { return position_; }
  float getPositionX() const { return position_.x; }
  float getPositionY() const { return position_.y; }
  void setPositionX(float x) { setPosition(Vec2(x, position_.y)); }
  void setPositionY(float y) { setPosition(Vec2(position_.x, y)); }
  virtual void setAnchorPoint(const Vec2& a) { setDrawn(anchor_, a); }
  const Vec2& getAnchorPoint() const { return anchor_; }
  virtual void setContentSize(const Size& s) { setDrawn(contentSize_, s); }
  const Size& getContentSize() const { return contentSize_; }
  void setScale(float s) { setScaleX(s); setScaleY(s); }
  void setScale(float sx, float sy) { setScaleX(sx); setScaleY(sy); }
  virtual void setScaleX(float s) { setDrawn(scaleX_, s); }
  virtual void setScaleY(float s) { setDrawn(scaleY_, s); }
  // The x scale; use getScaleX/getScaleY when they differ.
  float getScale() const { return scaleX_; }
  float getScaleX() const { return scaleX_; }
  float getScaleY() const { return scaleY_; }
  virtual void setRotation(float degrees);
  float getRotation() const { return rotation_; }
  virtual void setOpacity(uint8_t o) { setDrawn(opacity_, o); }
  uint8_t getOpacity() const { return opacity_; }
  // Opacity times the displayed opacity of every ancestor (what the renderer draws with).
  uint8_t getDisplayedOpacity() const;
  virtual void setColor(const Color3B& c) { setDrawn(color_, c); }
  const Color3B& getColor() const { return color_; }
  virtual void setVisible(bool v);
  bool isVisible() const { return visible_; }
  // Visible itself and every ancestor visible.
  bool isVisibleInTree() const;
  void setLocalZOrder(int z);
  int getLocalZOrder() const { return localZOrder_; }
  void setTag(int tag) { tag_ = tag; }
  int getTag() const { return tag_; }

  // ---- geometry ----
  AffineTransform getNodeToParentTransform() const;
  AffineTransform getNodeToWorldTransform() const;
  Vec2 convertToWorldSpace(const Vec2& nodePoint) const;
  Vec2 convertToNodeSpace(const Vec2& worldPoint) const;
  // Like convertToWorldSpace, but from the anchor point.
  Vec2 convertToWorldSpaceAR(const Vec2& nodePoint) const;
  Rect getBoundingBox() const;

 protected:
  Node();
  ~Node() override;
  // Something this node draws changed (engine/Redraw.h); counts only while it is in the running
  // scene. setDrawn stores a value and counts it when it differs from the one held.
  void noteDrawnChange() const;
  // Whatever this node draws of itself lies inside its content box (images); a spinning image
  // beyond the screen's edges then changes nothing drawn.
  virtual bool drawsInsideBox() const { return false; }
  template <class T, class V>
  void setDrawn(T& field, const V& value) {
    if (field == value) return;
    field = value;
    noteDrawnChange();
  }
  void insertChild(Node* child, int localZOrder);
  void setParentInternal(Node* parent) { parent_ = parent; }

 private:
  std::string name_;
  Vec2 position_;
  Vec2 anchor_;
  Size contentSize_;
  float scaleX_ = 1, scaleY_ = 1;
  float rotation_ = 0;
  uint8_t opacity_ = 255;
  Color3B color_;
  bool visible_ = true;
  int localZOrder_ = 0;
  unsigned orderOfArrival_ = 0;
  unsigned childRemovals_ = 0;
  int tag_ = INVALID_TAG;
  bool running_ = false;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;

  // Input listeners registered on this node, and on this node and its descendants, kept by the
  // event dispatcher and the tree operations, so input skips subtrees where nobody listens.
  friend class EventDispatcher;
  uint32_t listenersHere_ = 0;
  uint32_t listenersInTree_ = 0;
  void addListenersInTree(int64_t delta);  // to this node and every ancestor
  void dropChildListeners(Node* child);    // before `child` stops being a child of this node
};

}  // namespace engine
