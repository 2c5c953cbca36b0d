/*
 * Finds out whether the scene and text file of the current language can be located, and builds the
 * screen that replaces the app when one cannot. The check asks the engine's file lookup for a path
 * and goes no further, so a file that exists but is damaged passes. The folder list is only for
 * people to read: it spells out the same search paths that the lookup uses. The screen itself
 * needs no content file, since its shapes, colours and texts are all constants in the code.
 */
#include "app/MissingContent.h"

#include <unistd.h>

#include "app/GameStrings.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Event.h"
#include "engine/Label.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"

namespace {

constexpr const char* kSceneChinese = "CarScene_CH_KDC.csb";
constexpr const char* kSceneEnglish = "CarScene_EN.csb";
// The labels name a font the content would hold; without it the renderer takes the system's.
constexpr const char* kFont = "msyh.ttf";

const engine::Color4F kBackground(0.12f, 0.13f, 0.15f, 1.0f);
const engine::Color4F kAmber(0.96f, 0.69f, 0.13f, 1.0f);

}  // namespace

std::vector<std::string> RequiredContentFiles() {
  const bool chinese = engine::getCurrentLanguage() == engine::LanguageType::CHINESE;
  return {chinese ? kSceneChinese : kSceneEnglish, GameStringFileName(chinese)};
}

// An empty path from the lookup means not found. The scene is checked first, so with both files
// gone only the scene's name is returned.
std::string FirstMissingContentFile() {
  engine::FileUtils* files = engine::FileUtils::getInstance();
  for (const std::string& name : RequiredContentFiles()) {
    if (files->fullPathForFilename(name).empty()) return name;
  }
  return "";
}

std::string ContentFoldersLookedIn() {
  engine::FileUtils* files = engine::FileUtils::getInstance();
  std::string cwd;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) != nullptr) cwd = buffer;
  // When getcwd fails, cwd becomes "/"; otherwise it gets its closing slash here, so a relative
  // path can be appended directly.
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  std::string out;
  for (const std::string& path : files->getSearchPaths()) {
    std::string folder = path;
    const bool underRes = path == "res" || path == "res/" || path.rfind("res/", 0) == 0;
    if (underRes && !files->getResourceRoot().empty()) {
      // Drops the four characters of "res/" and appends the rest: with the root "/data/app/",
      // "res/fonts" becomes "/data/app/fonts", and plain "res" becomes the root itself. No slash
      // is added between the two.
      folder = files->getResourceRoot() + (path.size() > 4 ? path.substr(4) : "");
    } else if (!path.empty() && path[0] != '/') {
      folder = cwd + path;
    }
    out += (out.empty() ? "" : ", ") + folder;
  }
  return out.empty() ? cwd : out;
}

engine::Scene* MissingContentLayer::createScene(bool chinese) {
  engine::Scene* scene = engine::Scene::create();
  scene->addChild(MissingContentLayer::create(chinese));
  return scene;
}

MissingContentLayer* MissingContentLayer::create(bool chinese) {
  auto* layer = new MissingContentLayer(chinese);
  if (layer->init()) {
    layer->autorelease();
    return layer;
  }
  delete layer;
  return nullptr;
}

bool MissingContentLayer::init() {
  if (!engine::Layer::init()) return false;
  using engine::Vec2;

  auto* shapes = engine::DrawNode::create();
  shapes->drawSolidRect(Vec2(0, 0), Vec2(640, 1136), kBackground);
  // A warning sign: an amber triangle with an exclamation mark cut out of it.
  const Vec2 triangle[3] = {Vec2(320, 880), Vec2(210, 690), Vec2(430, 690)};
  shapes->drawPolygon(triangle, 3, kAmber, 0, kAmber);
  // The mark is painted in the background colour, so it must come after the triangle. At y = 840
  // the triangle is still about 46 wide, which keeps the 18-wide bar inside it.
  shapes->drawSolidRect(Vec2(311, 750), Vec2(329, 840), kBackground);
  shapes->drawSolidRect(Vec2(311, 715), Vec2(329, 735), kBackground);
  addChild(shapes);

  _title = engine::Label::createWithTTF(_chinese ? "应用内容缺失" : "The app's content is missing", kFont, 40);
  _title->setTextColor(engine::Color4B(255, 255, 255, 255));
  _title->setAnchorPoint(Vec2(0.5f, 0.5f));
  _title->setAlignment(engine::TextHAlignment::CENTER, engine::TextVAlignment::CENTER);
  _title->setPosition(320, 590);
  addChild(_title, 1);

  _message = engine::Label::createWithTTF(
      _chinese ? "未找到应用的页面和文字。请重新安装应用，或释放存储空间后重新打开。"
               : "Its pages and texts were not found. Reinstall the app, or free some space and open it again.",
      kFont, 28);
  _message->setTextColor(engine::Color4B(210, 214, 220, 255));
  // Centred on (320, 430), the box spans y 330 to 530; top alignment starts the text just below
  // the title.
  _message->setDimensions(560, 200);
  _message->setAnchorPoint(Vec2(0.5f, 0.5f));
  _message->setAlignment(engine::TextHAlignment::CENTER, engine::TextVAlignment::TOP);
  _message->setPosition(320, 430);
  addChild(_message, 1);

  // The rider leaves with the back key, as from the main page.
  auto* keys = engine::EventListenerKeyboard::create();
  // The handler captures nothing, so it holds no pointer to the layer.
  keys->onKeyReleased = [](engine::KeyCode key, engine::Event*) {
    if (key == engine::KeyCode::KEY_BACK) engine::Director::getInstance()->end();
  };
  engine::Director::getInstance()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, this);
  return true;
}
