/*
 * Creates scenes and layers sized to the Director's window, each handed to the autorelease pool,
 * so a caller must retain one to keep it past the next drain.
 */
#include "engine/Scene.h"

#include "engine/Director.h"
#include "engine/Layer.h"

namespace engine {

Scene* Scene::create() {
  auto* s = new Scene();
  // The result needs no check, as this init() returns only true.
  s->init();
  s->autorelease();
  return s;
}

bool Scene::init() {
  setContentSize(Director::getInstance()->getWinSize());
  return true;
}

Layer* Layer::create() {
  auto* l = new Layer();
  l->init();
  l->autorelease();
  return l;
}

bool Layer::init() {
  setContentSize(Director::getInstance()->getWinSize());
  return true;
}

bool Layer::onTouchBegan(Touch*, Event*) { return false; }
void Layer::onTouchMoved(Touch*, Event*) {}
void Layer::onTouchEnded(Touch*, Event*) {}
void Layer::onTouchCancelled(Touch*, Event*) {}
void Layer::onKeyPressed(KeyCode, Event*) {}
void Layer::onKeyReleased(KeyCode, Event*) {}

}  // namespace engine
