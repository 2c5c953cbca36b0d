/*
 * Sets the frame interval and the search path before the first scene is built, since creating its
 * layer already looks up files.
 */
#include "app/AppConfig.h"
#include "app/HelloWorld.h"
#include "engine/Director.h"
#include "engine/Scene.h"
#include "engine/platform/FileUtils.h"

void rdStartApplication() {
  engine::Director* director = engine::Director::getInstance();
  director->setAnimationInterval(appconfig::kFrameInterval);
  engine::FileUtils::getInstance()->addSearchPath(appconfig::kAssetSearchPath);
  director->runWithScene(HelloWorld::createScene());
}
