// Event: touch and key input. The front end (and tests) feed input through the Director's
// dispatch entry points; listeners registered on nodes receive it.
//
// Index: KeyCode, Touch, Event, EventListener, EventListenerTouchOneByOne, EventListenerKeyboard,
// EventDispatcher.
//
// Contract:
//  1. Listeners are registered with scene-graph priority on a node (the only kind there is). They
//     hear input only while the node is in the running scene; touches in addition only while the
//     node and all its ancestors are visible.
//  2. Touch began goes to the listeners front-most first: a node drawn later comes first (higher
//     local z, or the later sibling at equal z; children before their parent when their z >= 0).
//     A listener claims the touch by returning true from onTouchBegan; a claiming listener that
//     swallows touches stops the began from going further back.
//  3. Moved, ended and cancelled go only to the listeners that claimed the touch, in claim order.
//  4. Key events go to every keyboard listener, front-most first.
//  5. One touch at a time (id 0): a began while a touch is down cancels the old one first.
//  6. The dispatcher retains its listeners; a node's destructor removes the node's listeners.
//  7. Cost: an event visits only the subtrees that hold a listener (each node counts the listeners
//     in its subtree) and finds a node's listeners by one look-up, so rows without listeners cost
//     an input nothing, however many there are.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/Ref.h"
#include "engine/Types.h"

namespace engine {

class Node;

// Our own key numbering: digits and letters are their ASCII codes.
enum class KeyCode : int {
  KEY_NONE = 0,
  KEY_BACK = 6,  // the phone's back key; the desktop maps Escape and Backspace to it
  KEY_BACKSPACE = 8,
  KEY_TAB = 9,
  KEY_ENTER = 13,
  KEY_ESCAPE = 27,
  KEY_SPACE = 32,
  KEY_0 = 48, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
  KEY_A = 65, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
  KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
  KEY_LEFT_ARROW = 1000, KEY_RIGHT_ARROW, KEY_UP_ARROW, KEY_DOWN_ARROW, KEY_MENU,
};

// One finger, in design-surface coordinates.
class Touch {
 public:
  int getId() const { return 0; }
  Vec2 getLocation() const { return location_; }
  Vec2 getPreviousLocation() const { return previous_; }
  Vec2 getStartLocation() const { return start_; }
  Vec2 getDelta() const { return location_ - previous_; }
  // Dispatcher only.
  void setTouchInfo(const Vec2& p, bool isStart);

 private:
  Vec2 location_, previous_, start_;
};

class Event {
 public:
  enum class Type { TOUCH, KEYBOARD };
  explicit Event(Type t) : type_(t) {}
  Type getType() const { return type_; }
  // Stops the event from reaching listeners further back.
  void stopPropagation() { stopped_ = true; }
  bool isStopped() const { return stopped_; }

 private:
  Type type_;
  bool stopped_ = false;
};

class EventListener : public Ref {
 public:
  enum class Kind : unsigned char { TOUCH_ONE_BY_ONE, KEYBOARD };
  Kind getKind() const { return kind_; }
  void setEnabled(bool on) { enabled_ = on; }
  bool isEnabled() const { return enabled_; }
  Node* getAssociatedNode() const { return node_; }
  bool isRegistered() const { return registered_; }

 protected:
  explicit EventListener(Kind kind) : kind_(kind) {}

 private:
  friend class EventDispatcher;
  Kind kind_;
  bool enabled_ = true;
  bool registered_ = false;
  Node* node_ = nullptr;
};

class EventListenerTouchOneByOne : public EventListener {
 public:
  static EventListenerTouchOneByOne* create();
  EventListenerTouchOneByOne() : EventListener(Kind::TOUCH_ONE_BY_ONE) {}
  std::function<bool(Touch*, Event*)> onTouchBegan;
  std::function<void(Touch*, Event*)> onTouchMoved;
  std::function<void(Touch*, Event*)> onTouchEnded;
  std::function<void(Touch*, Event*)> onTouchCancelled;
  void setSwallowTouches(bool on) { swallow_ = on; }
  bool isSwallowTouches() const { return swallow_; }

 private:
  bool swallow_ = false;
};

class EventListenerKeyboard : public EventListener {
 public:
  static EventListenerKeyboard* create();
  EventListenerKeyboard() : EventListener(Kind::KEYBOARD) {}
  std::function<void(KeyCode, Event*)> onKeyPressed;
  std::function<void(KeyCode, Event*)> onKeyReleased;
};

class EventDispatcher {
 public:
  EventDispatcher();
  ~EventDispatcher();

  void addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node);
  void removeEventListener(EventListener* listener);
  void removeEventListenersForTarget(Node* node);
  void removeAllEventListeners();
  size_t getListenerCount() const { return listeners_.size(); }

  enum class TouchPhase { BEGAN, MOVED, ENDED, CANCELLED };
  // `point` is in design-surface coordinates. Moved/ended/cancelled without a touch down do nothing.
  void dispatchTouch(TouchPhase phase, const Vec2& point);
  void dispatchKey(bool pressed, KeyCode code);
  bool isTouchDown() const { return touchDown_; }

 private:
  std::vector<EventListener*> listenersFrontToBack(EventListener::Kind kind) const;
  void collectFrontToBack(const Node* n, EventListener::Kind kind, std::vector<EventListener*>* out) const;
  std::vector<EventListener*> listeners_;  // retained, in registration order
  // The same listeners by node, each node's in registration order.
  std::unordered_map<const Node*, std::vector<EventListener*>> byNode_;
  std::vector<EventListener*> claimed_;    // retained while the touch is down
  Touch touch_;
  bool touchDown_ = false;
};

}  // namespace engine
