// The window tests' scene: a page view of a blue page and a red one, with a button in the middle
// of the blue page that counts its clicks and turns to the red page. Run as the director's scene.
#pragma once

#include "engine/Director.h"
#include "engine/Scene.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/PageView.h"

namespace desktoptest {

// The button sits at design point (320, 568), 200 x 100.
inline engine::ui::PageView* runTwoPages(int* clicks) {
  namespace ui = engine::ui;
  auto* scene = engine::Scene::create();
  auto* pages = ui::PageView::create();
  pages->setContentSize({640, 1136});
  pages->setName("rootPageView");
  auto* first = ui::Layout::create();
  first->setContentSize({640, 1136});
  first->setBackGroundColor({0, 0, 255});
  auto* second = ui::Layout::create();
  second->setContentSize({640, 1136});
  second->setBackGroundColor({255, 0, 0});
  pages->addPage(first);
  pages->addPage(second);
  auto* next = ui::Button::create("next_missing.png");
  next->ignoreContentAdaptWithSize(false);
  next->setContentSize({200, 100});
  next->setPosition(320, 568);
  next->setTouchEnabled(true);
  next->addClickEventListener([pages, clicks](engine::Ref*) {
    ++*clicks;
    pages->setCurrentPageIndex(1);
  });
  first->addChild(next);
  scene->addChild(pages);
  engine::Director::getInstance()->runWithScene(scene);
  pages->setCurrentPageIndex(0);
  return pages;
}

}  // namespace desktoptest
