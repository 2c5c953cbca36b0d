// DamageScene: the page both damage tests draw (the software renderer's and the GL ES
// renderer's): its art, written into a folder, and a node tree like the app's pages, whose nodes
// the tests' tables of changes reach by name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/ProgressTimer.h"
#include "engine/Ref.h"
#include "engine/Sprite.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "render/Image.h"
#include "render/PngWriter.h"

namespace rendertest {

inline render::Bitmap picture(int w, int h, int seed, bool holes) {
  render::Bitmap b{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &b.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 5 + seed * 50), p[1] = uint8_t(y * 3 + seed * 20), p[2] = uint8_t((x ^ y) + seed);
      // Translucent art has clear, solid and partly covered texels, as icons do.
      p[3] = !holes ? 255 : (x + y) % 9 == 0 ? 0 : uint8_t(90 + (x * 7 + y) % 166);
    }
  }
  return b;
}

struct DamageScene {
  // The art the page names, as PNGs in `dir`; false when one cannot be written.
  static bool writeArt(const std::filesystem::path& dir) {
    return render::writePng((dir / "backdrop.png").string(), picture(64, 96, 1, false)) &&
           render::writePng((dir / "icon.png").string(), picture(40, 40, 2, true)) &&
           render::writePng((dir / "other.png").string(), picture(48, 36, 3, true)) &&
           render::writePng((dir / "arc.png").string(), picture(200, 200, 4, true));
  }

  // A page like the app's: a stretched backdrop, a status icon, texts, a gauge, a drawn shape, a
  // turned needle, a group with children, a clipping panel holding a list, and pages.
  void build() {
    root_ = engine::Node::create();
    root_->retain();
    auto* back = engine::Sprite::create("backdrop.png");
    back->setAnchorPoint({0, 0});
    back->setScale(10, 10);
    root_->addChild(back);
    icon_ = engine::Sprite::create("icon.png");
    icon_->setPosition(80, 900);
    root_->addChild(icon_);
    label_ = engine::Label::createWithTTF("12.5 km/h", "missing-font.ttf", 40);
    label_->setPosition(320, 700);
    root_->addChild(label_);
    auto* arcSprite = engine::Sprite::create("arc.png");
    gauge_ = engine::ProgressTimer::create(arcSprite);
    gauge_->setType(engine::ProgressTimer::Type::RADIAL);
    gauge_->setPercentage(30);
    gauge_->setPosition(320, 480);
    root_->addChild(gauge_);
    // A gauge whose art is missing is drawn as rings of pixel rows (as the dashboards' arcs are).
    ring_ = engine::ProgressTimer::create(engine::Sprite::create("missing_arc.png"));
    ring_->setType(engine::ProgressTimer::Type::RADIAL);
    ring_->setContentSize({300, 300});
    ring_->setAnchorPoint({0.5f, 0.5f});
    ring_->setPosition(300, 560);
    ring_->setPercentage(40);
    root_->addChild(ring_);
    shape_ = engine::DrawNode::create();
    shape_->drawSolidRect({400, 100}, {600, 180}, {0.2f, 0.6f, 0.9f, 0.7f});
    root_->addChild(shape_);
    needle_ = engine::Sprite::create("other.png");
    needle_->setPosition(320, 480);
    needle_->setRotation(30);
    root_->addChild(needle_);
    group_ = engine::Node::create();
    group_->setPosition(100, 300);
    for (int i = 0; i < 3; ++i) {
      auto* s = engine::Sprite::create(i % 2 ? "icon.png" : "other.png");
      s->setPosition(float(50 * i), float(20 * i));
      group_->addChild(s);
    }
    root_->addChild(group_);
    panel_ = engine::ui::Layout::create();
    panel_->setContentSize({260, 200});
    panel_->setPosition(340, 220);
    panel_->setBackGroundColor({40, 50, 60});
    panel_->setBackGroundColorOpacity(200);
    panel_->setClippingEnabled(true);
    list_ = engine::ui::ListView::create();
    list_->setContentSize({260, 200});
    for (int i = 0; i < 8; ++i) {
      auto* item = engine::ui::Layout::create();
      item->setContentSize({240, 60});
      item->setBackGroundColor({uint8_t(60 + 20 * i), 90, uint8_t(200 - 20 * i)});
      auto* t = engine::Label::createWithTTF("Row " + std::to_string(i), "missing-font.ttf", 24);
      t->setPosition(120, 30);
      item->addChild(t);
      list_->pushBackCustomItem(item);
    }
    list_->doLayout();
    panel_->addChild(list_);
    root_->addChild(panel_);
    pages_ = engine::ui::PageView::create();
    pages_->setContentSize({200, 120});
    pages_->setPosition(20, 20);
    for (int i = 0; i < 3; ++i) {
      auto* page = engine::ui::Layout::create();
      page->setContentSize({200, 120});
      page->setBackGroundColor({uint8_t(200 - 60 * i), uint8_t(60 * i), 120});
      auto* s = engine::Sprite::create("icon.png");
      s->setPosition(100, 60);
      page->addChild(s);
      pages_->addPage(page);
    }
    root_->addChild(pages_);
    engine::AutoreleasePool::drain();
  }


  engine::Node* root_ = nullptr;
  engine::Sprite* icon_ = nullptr;
  engine::Label* label_ = nullptr;
  engine::ProgressTimer* gauge_ = nullptr;
  engine::ProgressTimer* ring_ = nullptr;
  engine::DrawNode* shape_ = nullptr;
  engine::Sprite* needle_ = nullptr;
  engine::Node* group_ = nullptr;
  engine::ui::Layout* panel_ = nullptr;
  engine::ui::ListView* list_ = nullptr;
  engine::ui::PageView* pages_ = nullptr;
  engine::Sprite* added_ = nullptr;
};

}  // namespace rendertest
