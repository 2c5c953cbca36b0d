// Fuzz target for the scene loader: arbitrary scene documents (unknown kinds, custom classes,
// broken numbers and colours, deep nesting, list and page views holding anything) are loaded,
// run for a few frames in a running scene, touched at a few points, looked up by name and
// released. A custom reader that offers every callback stands in for the app's, so binding and
// firing widget callbacks are covered too.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/Clock.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/SceneLoader.h"
#include "engine/platform/FileUtils.h"

namespace {

// A node that binds every callback name it is asked for.
class AnyCallbackNode : public engine::Node, public engine::WidgetCallbackHandler {
 public:
  static AnyCallbackNode* create() {
    auto* n = new AnyCallbackNode();
    n->init();
    n->autorelease();
    return n;
  }
  std::function<void(engine::Ref*, engine::ui::TouchEventType)> onLocateTouchCallback(const std::string& name) override {
    if (name.empty()) return nullptr;
    return [](engine::Ref* sender, engine::ui::TouchEventType) {
      if (sender == nullptr) __builtin_trap();
      ++fired;
    };
  }
  std::function<void(engine::Ref*)> onLocateClickCallback(const std::string& name) override {
    if (name.empty()) return nullptr;
    return [](engine::Ref*) { ++fired; };
  }
  std::function<void(engine::Ref*, int)> onLocateEventCallback(const std::string& name) override {
    if (name.empty()) return nullptr;
    return [](engine::Ref*, int) { ++fired; };
  }
  static inline int fired = 0;
};

class AnyCallbackReader : public engine::NodeReader {
 public:
  engine::Node* createNode(const engine::SceneNodeData& data) override {
    AnyCallbackNode* n = AnyCallbackNode::create();
    applyCommonProperties(n, data);
    return n;
  }
};

engine::ManualClock* g_clock = nullptr;
AnyCallbackReader g_reader;

void setUpOnce() {
  if (g_clock != nullptr) return;
  engine::setLogToStderr(false);
  g_clock = new engine::ManualClock();
  engine::setClock(g_clock);
  engine::FileUtils::getInstance()->setSearchPaths({"res"});
  engine::SceneLoader::getInstance()->registerCustomReader("TriggerLogicReader", [] { return &g_reader; });
}

// Depth-first walk that reads what a renderer reads, bounded against a cycle.
int walk(engine::Node* node, int depth) {
  if (depth > 10000) __builtin_trap();
  int count = 1;
  volatile float sink = node->getPosition().x + node->getContentSize().width + node->getBoundingBox().size.height;
  (void)sink;
  for (engine::Node* child : node->getChildren()) {
    if (child->getParent() != node) __builtin_trap();
    count += walk(child, depth + 1);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  engine::Director* director = engine::Director::getInstance();
  director->resetForTests();
  engine::Scene* scene = engine::Scene::create();
  director->runWithScene(scene);

  const std::string xml(reinterpret_cast<const char*>(data), size);
  engine::Node* root = engine::SceneLoader::getInstance()->loadFromString(xml, "fuzz.csb");
  if (root != nullptr) {
    scene->addChild(root);
    walk(root, 0);
    (void)root->getChildByName("rootPageView");
    (void)root->getChildByPath("rootPageView/MainPage/Name");
    director->stepFrames(2, 1.0f / 60);
    // A tap and a drag across the surface: widgets, list and page views take them.
    const engine::Vec2 points[] = {{320, 568}, {100, 1000}, {540, 120}};
    for (const engine::Vec2& p : points) {
      director->dispatchTouchBegan(p);
      director->dispatchTouchMoved(engine::Vec2(p.x + 40, p.y - 30));
      director->dispatchTouchEnded(engine::Vec2(p.x + 40, p.y - 30));
      director->stepFrames(1, 1.0f / 60);
    }
    director->stepFrames(30, 1.0f / 60);  // let scrolls and actions finish
    root->removeFromParent();
  }
  director->resetForTests();
  return 0;
}
