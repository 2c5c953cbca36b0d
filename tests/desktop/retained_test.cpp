// Retained drawing: a renderer that redraws only what changed since its last frame must give the
// same pixels, bit for bit, as one that draws every frame whole from nothing (its caches dropped
// before each frame, so that no cached ring, colour or look can hide a stale one). Each case
// changes one thing in a scene that has every kind of drawing call (fills, translucent panels,
// rings, scaled, flipped and turned images, texts, triangles, clipping, an opaque cover) and
// compares the two frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "RenderFixture.h"
#include "render/SystemFont.h"
#include "engine/Label.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"

namespace {

using desktoptest::RenderFixture;
using desktoptest::square;
using engine::Color4F;

struct Scene {
  engine::ui::Layout* panel = nullptr;     // translucent, over the gauges
  engine::ProgressTimer* ring = nullptr;   // no art: a ring of triangles
  engine::ProgressTimer* ring2 = nullptr;  // a second ring over the same place
  engine::ProgressTimer* pie = nullptr;    // with art: a textured fan
  engine::Sprite* scaled = nullptr;
  engine::Sprite* flipped = nullptr;
  engine::Sprite* turned = nullptr;
  engine::Label* label = nullptr;
  engine::ui::Button* tile = nullptr;  // missing image: a placeholder with a title
  engine::ui::Slider* slider = nullptr;
  engine::ui::ListView* list = nullptr;
  engine::DrawNode* poly = nullptr;
  engine::ui::Layout* bar = nullptr;  // a thin band across part of the images and of the text
  engine::ui::Layout* cover = nullptr;   // opaque, over part of the slider
  engine::DrawNode* hidden = nullptr;    // wholly under the cover
  engine::Node* extra = nullptr;
};

class RetainedTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    ASSERT_TRUE(wholeFrame_.ok());
    whole_.setClearColor(desktoptest::kClear);
    whole_.setRetained(false);
    // The scene's missing image stands for every drawing a placeholder makes.
    renderer_.setPlaceholders(true);
    whole_.setPlaceholders(true);
    ASSERT_TRUE(renderer_.retained()) << "a software frame keeps its pixels between frames";
    ASSERT_FALSE(whole_.retained());
  }
  void TearDown() override {
    whole_.clearCaches();
    RenderFixture::TearDown();
  }

  // Draws `root` with both renderers; the number of pixels that differ.
  long drawBoth(engine::Node* root) {
    renderer_.render(root);
    whole_.clearCaches();
    whole_.render(root);
    const SDL_Surface* a = frame_.surface();
    const SDL_Surface* b = wholeFrame_.surface();
    long differ = 0;
    for (int y = 0; y < a->h; ++y) {
      const auto* ra = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(a->pixels) + y * a->pitch);
      const auto* rb = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(b->pixels) + y * b->pitch);
      for (int x = 0; x < a->w; ++x) differ += ra[x] != rb[x];
    }
    return differ;
  }
  // Pixels redrawn in the last frame; the rectangles must not overlap (a pixel drawn twice).
  long damagedArea() const {
    const auto& rects = renderer_.lastDamage();
    long sum = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
      sum += long(rects[i].w) * rects[i].h;
      for (size_t j = i + 1; j < rects.size(); ++j) {
        EXPECT_FALSE(SDL_HasIntersection(&rects[i], &rects[j])) << "damage rectangles " << i << " and " << j;
      }
    }
    return sum;
  }

  Scene build() {
    writePng("two.png", 40, 20, {255, 0, 0, 255}, {0, 0, 255, 255});
    writePng("dial.png", 200, 200, {250, 250, 250, 255}, {40, 200, 90, 200}, {200, 60, 60, 160});
    Scene s;
    auto* bg = engine::ui::Layout::create();
    bg->setContentSize({640, 1136});
    bg->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
    bg->setBackGroundColor({20, 24, 40});
    root_->addChild(bg);

    auto* backdrop = engine::ui::ImageView::create("meter_missing.png");  // a faint backdrop tile
    backdrop->ignoreContentAdaptWithSize(false);
    backdrop->setContentSize({480, 480});
    backdrop->setAnchorPoint({0.5f, 0.5f});
    backdrop->setPosition(320, 700);
    root_->addChild(backdrop);

    s.ring = engine::ProgressTimer::create(engine::Sprite::create("arc_missing.png"));
    s.ring->setType(engine::ProgressTimer::Type::RADIAL);
    s.ring->setContentSize({440, 440});
    s.ring->setAnchorPoint({0.5f, 0.5f});
    s.ring->setPosition(320, 700);
    s.ring->setPercentage(30);
    root_->addChild(s.ring);
    s.ring2 = engine::ProgressTimer::create(engine::Sprite::create("arc2_missing.png"));
    s.ring2->setType(engine::ProgressTimer::Type::RADIAL);
    s.ring2->setContentSize({440, 440});
    s.ring2->setAnchorPoint({0.5f, 0.5f});
    s.ring2->setPosition(320, 700);
    s.ring2->setReverseDirection(true);
    s.ring2->setPercentage(55);
    root_->addChild(s.ring2);

    s.pie = engine::ProgressTimer::create(engine::Sprite::create("dial.png"));
    s.pie->setType(engine::ProgressTimer::Type::RADIAL);
    s.pie->setAnchorPoint({0.5f, 0.5f});
    s.pie->setPosition(320, 700);
    s.pie->setScale(0.8f);
    s.pie->setPercentage(40);
    root_->addChild(s.pie);

    s.panel = engine::ui::Layout::create();  // translucent, over the gauges and under the texts
    s.panel->setContentSize({300, 120});
    s.panel->setPosition(170, 560);
    s.panel->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
    s.panel->setBackGroundColor({90, 120, 200});
    s.panel->setBackGroundColorOpacity(110);
    root_->addChild(s.panel);

    s.scaled = engine::Sprite::create("two.png");
    s.scaled->setPosition(120, 300);
    s.scaled->setScale(2.7f, 1.9f);
    root_->addChild(s.scaled);
    s.flipped = engine::Sprite::create("two.png");
    s.flipped->setPosition(260, 300);
    s.flipped->setFlippedX(true);
    s.flipped->setOpacity(170);
    root_->addChild(s.flipped);
    s.turned = engine::Sprite::create("two.png");
    s.turned->setPosition(400, 300);
    s.turned->setRotation(33);
    s.turned->setScale(1.6f);
    root_->addChild(s.turned);

    s.label = engine::Label::createWithTTF("12.5", "missing_font.ttf", 90);
    s.label->setAnchorPoint({0.5f, 0.5f});
    s.label->setPosition(320, 760);
    root_->addChild(s.label);

    s.tile = engine::ui::Button::create("Lock_OFF.png");  // no such image: a tile
    s.tile->setPosition(320, 420);
    s.tile->setTitleText("Lock");
    s.tile->setTitleFontSize(26);
    root_->addChild(s.tile);

    s.slider = engine::ui::Slider::create();
    s.slider->ignoreContentAdaptWithSize(false);
    s.slider->setContentSize({400, 20});
    s.slider->setAnchorPoint({0, 0});
    s.slider->setPosition(120, 200);
    s.slider->setMaxPercent(100);
    s.slider->setPercent(35);
    root_->addChild(s.slider);

    s.list = engine::ui::ListView::create();  // clips its rows
    s.list->setContentSize({200, 150});
    s.list->setPosition(20, 1000 - 150);
    for (int i = 0; i < 5; ++i) {
      auto* row = engine::ui::Layout::create();
      row->setContentSize({200, 60});
      row->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
      row->setBackGroundColor(i % 2 ? engine::Color3B{0, 160, 0} : engine::Color3B{160, 0, 0});
      auto* text = engine::Label::createWithTTF("row " + std::to_string(i), "missing_font.ttf", 30);
      text->setPosition(100, 30);
      text->setAnchorPoint({0.5f, 0.5f});
      row->addChild(text);
      s.list->pushBackCustomItem(row);
    }
    root_->addChild(s.list);

    s.poly = engine::DrawNode::create();
    const engine::Vec2 pts[5] = {{0, 0}, {90, 10}, {110, 80}, {40, 120}, {-20, 60}};
    s.poly->drawPolygon(pts, 5, Color4F{0.9f, 0.7f, 0.1f, 0.6f}, 3, Color4F{1, 1, 1, 0.8f});
    s.poly->setPosition(480, 900);
    root_->addChild(s.poly);

    s.bar = engine::ui::Layout::create();
    s.bar->setContentSize({330, 14});
    s.bar->setPosition(150, 296);
    s.bar->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
    s.bar->setBackGroundColor({250, 250, 250});
    s.bar->setBackGroundColorOpacity(90);
    root_->addChild(s.bar);
    auto* bar2 = square(300, 745, 12, Color4F{1, 1, 1, 0.4f});  // over a corner of the text
    bar2->setName("bar2");
    root_->addChild(bar2);

    s.hidden = square(420, 130, 30, Color4F{0.9f, 0.1f, 0.5f, 0.5f});
    root_->addChild(s.hidden);
    s.cover = engine::ui::Layout::create();
    s.cover->setContentSize({180.5f, 100});
    s.cover->setPosition(400.25f, 120);
    s.cover->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
    s.cover->setBackGroundColor({40, 90, 60});
    root_->addChild(s.cover);
    return s;
  }

  desktop::Offscreen wholeFrame_{640, 1136};
  desktop::Renderer whole_{wholeFrame_.renderer()};
};

TEST_F(RetainedTest, EveryChangeGivesTheSamePixelsAsAWholeFrame) {
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no system font installed";
  Scene s = build();
  ASSERT_EQ(drawBoth(root_), 0);
  EXPECT_EQ(damagedArea(), 640L * 1136) << "the first frame is drawn whole";
  ASSERT_EQ(drawBoth(root_), 0);
  EXPECT_EQ(damagedArea(), 0) << "nothing changed, nothing redrawn";

  constexpr long kRingBox = 440L * 440;
  struct Case {
    const char* what;
    std::function<void()> change;
    bool partial;       // expected to redraw less than the whole frame
    long maxArea = 0;   // and at most this many pixels (0: no bound)
  } cases[] = {
      {"text under a translucent panel", [&] { s.label->setString("13.0"); }, true},
      // A longer sweep redraws the rows it reaches, not the ring.
      {"ring percentage (under the panel)", [&] { s.ring->setPercentage(31.5f); }, true, kRingBox / 16},
      {"second ring, backwards", [&] { s.ring2->setPercentage(20); }, true},
      {"ring emptied", [&] { s.ring->setPercentage(0); }, true},
      {"ring filled again", [&] { s.ring->setPercentage(12); }, true},
      {"ring turned", [&] { s.ring->setRotation(15); }, true},
      {"ring moved by a fraction of a pixel", [&] { s.ring2->setPosition(320.3f, 699.6f); }, true},
      {"ring almost full", [&] { s.ring->setPercentage(99.5f); }, true},
      {"textured fan", [&] { s.pie->setPercentage(77); }, true},
      {"panel opacity", [&] { s.panel->setBackGroundColorOpacity(60); }, true},
      {"panel moved by a fraction of a pixel", [&] { s.panel->setPosition(170.4f, 560.3f); }, true},
      {"scaled image moved", [&] { s.scaled->setPosition(131.7f, 296.2f); }, true},
      {"flipped image tinted", [&] { s.flipped->setColor({120, 255, 40}); }, true},
      {"turned image turned further", [&] { s.turned->setRotation(47); }, true},
      {"tile pressed", [&] { s.tile->setHighlighted(true); }, true},
      {"tile disabled", [&] { s.tile->setEnabled(false); }, true},
      {"slider", [&] { s.slider->setPercent(80); }, true},
      {"list scrolled", [&] { s.list->setScrollOffset(37); }, true},
      {"polygon hidden", [&] { s.poly->setVisible(false); }, true},
      {"polygon shown again", [&] { s.poly->setVisible(true); }, true},
      // Every node between the old and the new place counts as changed: here the background too.
      {"label behind the panel", [&] { s.label->setLocalZOrder(-1); }, false},
      {"node added", [&] { s.extra = square(40, 40, 70, Color4F{0.2f, 0.9f, 0.9f, 0.5f}); root_->addChild(s.extra); }, true},
      {"node removed", [&] { s.extra->removeFromParent(); }, true},
      {"whole scene faded", [&] { root_->setOpacity(140); }, false},
      {"band across images changes colour", [&] { s.bar->setBackGroundColor({10, 200, 250}); }, true},
      {"band moves", [&] { s.bar->setPosition(150, 289.5f); }, true},
      {"square over the text moves", [&] { root_->getChildByName("bar2")->setPosition(306, 751); }, true},
      {"two far apart changes", [&] { s.slider->setPercent(5); s.list->setScrollOffset(0); }, true},
      {"change wholly under the opaque cover", [&] { s.hidden->setPosition(425, 133); }, true},
      {"cover moves off part of it", [&] { s.cover->setPosition(440.25f, 120); }, true},
      {"slider under the cover's edge", [&] { s.slider->setPercent(90); }, true},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(drawBoth(root_), 0) << c.what;
    if (c.partial) {
      EXPECT_GT(damagedArea(), 0) << c.what << ": a change was not redrawn";
      EXPECT_LT(damagedArea(), 640L * 1136) << c.what << ": the whole frame was redrawn";
    }
    if (c.maxArea > 0) {
      EXPECT_LE(damagedArea(), c.maxArea) << c.what;
    }
    EXPECT_EQ(drawBoth(root_), 0) << c.what << ", the frame after";
    EXPECT_EQ(damagedArea(), 0) << c.what << ", the frame after";
  }
}

// Frames keyed on what they draw, not on the tree: another root, a new clear colour or dropped
// textures all show as they would on a fresh renderer.
TEST_F(RetainedTest, OtherRootsClearColoursAndDroppedCachesDrawAsNew) {
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no system font installed";
  build();
  engine::Node* other = engine::Node::create();
  other->retain();
  other->addChild(square(100, 100, 300, Color4F{0.8f, 0.2f, 0.2f, 0.7f}));
  auto* text = engine::Label::createWithTTF("other", "missing_font.ttf", 60);
  text->setPosition(250, 250);
  other->addChild(text);

  EXPECT_EQ(drawBoth(root_), 0);
  EXPECT_EQ(drawBoth(other), 0) << "another root";
  EXPECT_EQ(drawBoth(root_), 0) << "back to the first";
  EXPECT_EQ(drawBoth(nullptr), 0) << "no root: only the clear";
  EXPECT_EQ(drawBoth(root_), 0);
  renderer_.setClearColor({70, 10, 10, 255});
  whole_.setClearColor({70, 10, 10, 255});
  EXPECT_EQ(drawBoth(root_), 0) << "new clear colour";
  renderer_.clearCaches();
  EXPECT_EQ(drawBoth(root_), 0) << "textures made again";
  renderer_.setRetained(false);
  EXPECT_EQ(drawBoth(root_), 0) << "retained drawing off";
  renderer_.setRetained(true);
  EXPECT_EQ(drawBoth(root_), 0) << "and on again";
  other->release();
}

// A region is drawn from the last opaque fill that covers it, the clear left out. Whether a fill
// with fractional edges covers the whole frame depends on how the renderer rounds them: a frame
// drawn over another that left every pixel red must show no red where the fill does not reach.
TEST_F(RetainedTest, RegionsStartAtAnOpaqueFillOnlyWhereItReallyCovers) {
  auto* red = square(0, 0, 1200, Color4F{1, 0, 0, 1});
  red->retain();
  auto* bg = engine::ui::Layout::create();
  bg->setContentSize({640, 1136});
  bg->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
  bg->setBackGroundColor({20, 60, 120});
  root_->addChild(bg);
  root_->addChild(square(100, 100, 50, Color4F{1, 1, 1, 0.5f}));
  const struct {
    float x, y, w, h;
  } places[] = {{0, 0, 640, 1136},        {0.6f, 0.6f, 640, 1136},     {0.4f, -0.3f, 640, 1136},
                {1.5f, 0, 640, 1136},     {-1.5f, 0, 640, 1136},       {0, 1.5f, 640, 1136},
                {0, -1.5f, 640, 1136},    {2.7f, -2.2f, 640, 1136},    {0.4f, 0, 639.7f, 1136},
                {0, 0.3f, 640, 1135.6f},  {-0.5f, -0.5f, 641, 1137}};
  for (const auto& p : places) {
    bg->setPosition(p.x, p.y);
    bg->setContentSize({p.w, p.h});
    EXPECT_EQ(drawBoth(red), 0);
    whole_.render(nullptr);  // the reference starts from the clear colour
    renderer_.render(root_);
    whole_.clearCaches();
    whole_.render(root_);
    long differ = 0, redLeft = 0;
    for (int y = 0; y < 1136; ++y) {
      for (int x = 0; x < 640; ++x) {
        const SDL_Color a = frame_.pixel(x, y), b = wholeFrame_.pixel(x, y);
        differ += a.r != b.r || a.g != b.g || a.b != b.b;
        redLeft += a.r == 255 && a.g == 0 && a.b == 0;
      }
    }
    EXPECT_EQ(differ, 0) << "background " << p.w << " x " << p.h << " at " << p.x << ", " << p.y;
    EXPECT_EQ(redLeft, 0) << "background " << p.w << " x " << p.h << " at " << p.x << ", " << p.y;
  }
  red->release();
}

}  // namespace

// A window of another shape: the design is letterboxed and clipped to its area, and the kept frame
// still matches a whole one as things move, the bars included.
TEST_F(RetainedTest, LetterboxedFramesMatchWholeFrames) {
  desktop::Offscreen keptFrame(900, 1000), wholeFrame(900, 1000);
  desktop::Renderer kept(keptFrame.renderer()), whole(wholeFrame.renderer());
  whole.setRetained(false);
  ASSERT_TRUE(kept.retained());
  auto* moving = square(0, 500, 200, Color4F{0.9f, 0.7f, 0.1f, 1});
  root_->addChild(square(100, 100, 300, Color4F{0.2f, 0.5f, 0.9f, 0.6f}));
  root_->addChild(moving);
  for (float x : {-100.0f, 200.0f, 560.0f, 700.0f}) {  // from beside the design, across it, out again
    SCOPED_TRACE(x);
    moving->setPositionX(x);
    kept.render(root_);
    whole.render(root_);
    long differ = 0;
    for (int y = 0; y < 1000; y += 2) {
      for (int px = 0; px < 900; px += 2) {
        const SDL_Color a = keptFrame.pixel(px, y), b = wholeFrame.pixel(px, y);
        differ += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    }
    EXPECT_EQ(differ, 0);
  }
  long damaged = 0;
  for (const SDL_Rect& r : kept.lastDamage()) damaged += long(r.w) * r.h;
  EXPECT_GT(damaged, 0);
  EXPECT_LT(damaged, 900L * 1000 / 4) << "only what moved was drawn again";
}
