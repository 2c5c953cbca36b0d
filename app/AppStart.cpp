#include "app/AppConfig.h"
#include "app/HelloWorld.h"
#include "app/MissingContent.h"
#include "engine/Director.h"
#include "engine/Log.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"

void rdStartApplication() {
  engine::Director* director = engine::Director::getInstance();
  director->setAnimationInterval(appconfig::kFrameInterval);
  engine::FileUtils::getInstance()->addSearchPath(appconfig::kAssetSearchPath);
  // Without its scene and texts the app would show nothing at all; it says so instead, and names
  // where it looked. (The desktop program checks its content before it starts.)
  const std::string missing = FirstMissingContentFile();
  if (!missing.empty()) {
    engine::log("error: content missing: no %s in %s", missing.c_str(), ContentFoldersLookedIn().c_str());
    const bool chinese = engine::getCurrentLanguage() == engine::LanguageType::CHINESE;
    director->runWithScene(MissingContentLayer::createScene(chinese));
    return;
  }
  director->runWithScene(HelloWorld::createScene());
}
