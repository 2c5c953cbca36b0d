/*
 * Takes the app from its first scene to its running parts in two stages. Creating the layer shows
 * the logo, fills the text tables and schedules one step. That step either adds the link and the
 * UI controller as children and drops the logo, or builds an error box whose action sequence ends
 * in ExitApp. The texts belong to the first stage because the error box reads them in the second.
 */
#include "app/HelloWorld.h"

#include "app/GameStrings.h"
#include "engine/Action.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "link/Bluetooth.h"
#include "trips/RideLog.h"
#include "ui/UserInterface.h"

namespace {
// The error box pulses this many times (1.5 s up, 1.5 s down) before the app ends: 21 s.
constexpr unsigned kErrorPulses = 7;
constexpr float kPulseHalf = 1.5f;
}  // namespace

engine::Scene* HelloWorld::createScene() {
  engine::Scene* scene = engine::Scene::create();
  scene->addChild(HelloWorld::create());
  return scene;
}

// Returns null when init fails, after deleting the layer; otherwise the layer is autoreleased, so
// the caller must not delete it.
HelloWorld* HelloWorld::create() {
  auto* layer = new HelloWorld();
  if (layer->init()) {
    layer->autorelease();
    return layer;
  }
  delete layer;
  return nullptr;
}

bool HelloWorld::init() {
  if (!engine::Layer::init()) return false;
  _startLogo = engine::Sprite::create("startLogo.png");
  _startLogo->setAnchorPoint(engine::Vec2(0.5f, 0.5f));
  _startLogo->setPosition(320, 568);
  addChild(_startLogo, 1);
  // The text tables must be filled before any other part reads them.
  LoadGameString();
  scheduleUpdate();
  return true;
}

void HelloWorld::update(float) {
  // Cancelled before anything else, so that the early return on the error path leaves no step
  // behind that would add a second box.
  unscheduleUpdate();
  ++_firstStepRuns;

  Bluetooth* link = Bluetooth::getInstance();
  if (!link) {
    ShowLinkError();
    return;
  }
  // The link draws nothing; being in the scene is what lets its step and its sequences run.
  addChild(link);
  if (UserInterface* ui = UserInterface::getInstance()) {
    addChild(ui);
    trips::RideLog::attachTo(ui);  // the ride log lives and ends with the controller
  }
  if (_startLogo) {
    _startLogo->removeFromParentAndCleanup(true);
    // The member is a plain pointer to a child, so it is cleared together with the removal.
    _startLogo = nullptr;
  }
}

void HelloWorld::LoadGameString() {
  const bool chinese = engine::getCurrentLanguage() == engine::LanguageType::CHINESE;
  const char* file = GameStringFileName(chinese);
  std::string full = engine::FileUtils::getInstance()->fullPathForFilename(file);
  // If the lookup finds nothing, the bare name goes on, so that the load error names the file
  // instead of an empty path.
  if (full.empty()) full = file;
  LoadGameStringFile(full);
}

void HelloWorld::ShowLinkError() {
  const engine::Vec2 box[4] = {engine::Vec2(0, 60), engine::Vec2(0, 0), engine::Vec2(500, 0), engine::Vec2(500, 60)};
  const engine::Color4F red(0.8f, 0.0f, 0.0f, 0.8f);
  _errorBox = engine::DrawNode::create();
  _errorBox->drawPolygon(box, 4, red, 4, red);
  _errorBox->setAnchorPoint(engine::Vec2(0.5f, 0.5f));
  _errorBox->setPosition(70, 20);
  addChild(_errorBox, 1);

  engine::Label* label = engine::Label::createWithTTF("", "msyh.ttf", 26);
  label->setAnchorPoint(engine::Vec2(0.5f, 0.5f));
  label->setPosition(250, 30);
  // As a child of the box, the label is placed relative to it and scales with its pulses.
  _errorBox->addChild(label);
  const bool chinese = engine::getCurrentLanguage() == engine::LanguageType::CHINESE;
  // Only one language file is loaded, so the Chinese file supplies this text as "tip12" and the
  // other file as "tip13".
  label->setString(chinese ? _gTip[11] : _gTip[12]);

  // ScaleTo sets an absolute scale, so returning to 1.0 lets each repeat start from the same size.
  auto* pulse = engine::Sequence::create(engine::ScaleTo::create(kPulseHalf, 1.1f),
                                         engine::ScaleTo::create(kPulseHalf, 1.0f));
  _errorBox->runAction(engine::Sequence::create(engine::Repeat::create(pulse, kErrorPulses),
                                                engine::CallFunc::create([this] { ExitApp(); })));
}

void HelloWorld::ExitApp() {
  // This also takes the link and the controller out of the layer if they were added, before the
  // director ends.
  removeAllChildren();
  _startLogo = nullptr;
  _errorBox = nullptr;
  engine::Director::getInstance()->end();
}
