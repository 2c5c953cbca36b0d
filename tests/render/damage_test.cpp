// Damage rectangles: a software renderer that draws again only where the painter's calls differ
// from the last frame's must give, after every kind of change, exactly the frame a renderer
// drawing everything gives; and the part it draws again should be small when the change is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DamageScene.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/ProgressTimer.h"
#include "engine/Ref.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "render/DrawList.h"
#include "render/Image.h"
#include "render/SoftwareBackend.h"
#include "render/SoftwareRenderer.h"

namespace fs = std::filesystem;

namespace {

// Each test draws one node tree with two renderers, one that redraws only damage and one that
// redraws everything, and compares the frames byte for byte. The fixture builds the tree afresh
// for each of its tests. A test changes nodes, drains the autorelease pool and calls drawBoth(),
// which advances both renderers by one frame, so the damage read afterwards describes that step
// alone. The last two tests go below the tree, to the comparison of recorded calls and to the
// backend's cutting of calls to a region.
constexpr int kW = 540, kH = 960;

// Overlapping rectangles count twice, so the sum equals the area redrawn only while they are
// disjoint; the table test checks that separately. The product is widened to long before it is
// added.
long areaOf(const std::vector<render::IRect>& rects) {
  long a = 0;
  for (const render::IRect& r : rects) a += long(r.w) * r.h;
  return a;
}

// Takes stride times height bytes, so two copies compare equal only if the whole buffers do.
std::vector<uint8_t> pixelsOf(const render::PixelFrame& f) {
  return std::vector<uint8_t>(f.data(), f.data() + f.stride() * size_t(f.height()));
}

// Where two frames first differ, for the failure message.
std::string firstDifference(const render::PixelFrame& a, const render::PixelFrame& b) {
  // Walks a's size and reads b at the same coordinates, so both frames must have the same size.
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const render::Rgba p = a.pixel(x, y), q = b.pixel(x, y);
      if (p.r != q.r || p.g != q.g || p.b != q.b || p.a != q.a)
        return "first at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  }
  // drawBoth() also compares opaque(), so a failure message ending in "none" means that the pixels
  // agree and only that flag differs.
  return "none";
}

class DamageTest : public ::testing::Test, public rendertest::DamageScene {
 public:  // the table of changes reaches the nodes
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("rd_damage_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(rendertest::DamageScene::writeArt(dir_));
    // Sprites are named by bare file names such as "other.png", so the folder must hold the art
    // and be searched before nodes are made.
    engine::FileUtils::getInstance()->addSearchPath(dir_.string());
    kept_.setDamage(true);
    whole_.setDamage(false);
    build();
  }
  void TearDown() override {
    // TearDown runs even when an assertion stopped SetUp before build(), so there may be no tree
    // to release.
    if (root_) root_->release();
    engine::FileUtils::getInstance()->purgeCachedPaths();
    // With an error code, a folder that cannot be removed neither throws nor fails the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Draws the next frame both ways; true when they are the same pixel for pixel.
  ::testing::AssertionResult drawBoth() {
    // Nothing may touch the tree between these two calls, or the renderers would draw different
    // states.
    kept_.render(root_);
    whole_.render(root_);
    if (pixelsOf(kept_.frame()) == pixelsOf(whole_.frame()) && kept_.frame().opaque() == whole_.frame().opaque())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the kept frame differs from the whole one, "
                                         << firstDifference(kept_.frame(), whole_.frame());
  }

  fs::path dir_;
  // kept_ carries its picture from frame to frame, while whole_ is the reference. Both must be
  // resized and recoloured together, or the comparison means nothing.
  render::SoftwareRenderer kept_{kW, kH}, whole_{kW, kH};
};

// One row of the table. maxShare is a share of the whole 540 by 960 frame: 0.01 of its 518400
// pixels allows 5184, about a 72 by 72 square.
struct Change {
  const char* name;
  std::function<void(DamageTest&)> apply;
  double maxShare;  // of the frame drawn again, at most (1: anything)
};

TEST_F(DamageTest, EveryKindOfChangeGivesTheWholeFramesPixels) {
  const long frameArea = long(kW) * kH;
  ASSERT_TRUE(drawBoth());  // first frames: both whole
  EXPECT_EQ(areaOf(kept_.lastDamage()), frameArea);
  ASSERT_TRUE(drawBoth());
  EXPECT_TRUE(kept_.lastDamage().empty()) << "nothing changed, nothing drawn again";

  // Rows run in order on the same tree and build on each other: "shown" needs "hidden" before it,
  // and "a child removed" needs the sprite the row before it added. The row that takes gauge_ out
  // stands last because earlier rows still use it.
  const std::vector<Change> changes = {
      {"the icon's opacity", [](DamageTest& t) { t.icon_->setOpacity(120); }, 0.01},
      {"the icon's opacity again", [](DamageTest& t) { t.icon_->setOpacity(123); }, 0.01},
      {"the icon moved", [](DamageTest& t) { t.icon_->setPosition(140, 880); }, 0.02},
      {"a colour tint", [](DamageTest& t) { t.icon_->setColor({255, 120, 120}); }, 0.01},
      {"a text changed", [](DamageTest& t) { t.label_->setString("13 km/h"); }, 0.05},
      {"a longer text", [](DamageTest& t) { t.label_->setString("113.75 km/h"); }, 0.05},
      {"an image changed", [](DamageTest& t) { t.icon_->setTexture("other.png"); }, 0.02},
      {"hidden", [](DamageTest& t) { t.icon_->setVisible(false); }, 0.02},
      {"shown", [](DamageTest& t) { t.icon_->setVisible(true); }, 0.02},
      {"a child added", [](DamageTest& t) {
         // Kept in the fixture, not in a local, so that the next row can remove this same sprite.
         t.added_ = engine::Sprite::create("icon.png");
         t.added_->setPosition(30, 10);
         t.group_->addChild(t.added_, 1);
       }, 0.3},
      {"a child removed", [](DamageTest& t) { t.group_->removeChild(t.added_); }, 0.3},
      {"scaled", [](DamageTest& t) { t.icon_->setScale(1.6f); }, 0.03},
      {"the needle turned", [](DamageTest& t) { t.needle_->setRotation(47.5f); }, 0.05},
      {"the needle turned and scaled", [](DamageTest& t) { t.needle_->setRotation(-121), t.needle_->setScale(1.3f, 0.8f); },
       0.08},
      {"a parent moved", [](DamageTest& t) { t.group_->setPosition(130, 260); }, 0.1},
      {"a parent turned", [](DamageTest& t) { t.group_->setRotation(15); }, 0.15},
      {"a parent faded", [](DamageTest& t) { t.group_->setOpacity(90); }, 0.1},
      // A node moved in the drawing order shifts every node between its two places: all drawn again.
      {"z-order", [](DamageTest& t) { t.icon_->setLocalZOrder(-1); }, 1},
      {"z-order back", [](DamageTest& t) { t.icon_->setLocalZOrder(0); }, 1},
      {"a list scrolled", [](DamageTest& t) { t.list_->setScrollOffset(37); }, 0.15},
      {"a list scrolled to its end", [](DamageTest& t) { t.list_->jumpToBottom(); }, 0.15},
      {"a clipping panel moved", [](DamageTest& t) { t.panel_->setPosition(360, 180); }, 0.25},
      {"a page turned", [](DamageTest& t) { t.pages_->setCurrentPageIndex(1); }, 0.06},
      {"the last page", [](DamageTest& t) { t.pages_->setCurrentPageIndex(2); }, 0.06},
      {"a draw node's contents", [](DamageTest& t) {
         // Without the clear, the new triangle would be added to the shapes already in the node.
         t.shape_->clear();
         const engine::Vec2 tri[3] = {{420, 90}, {560, 140}, {450, 200}};
         t.shape_->drawPolygon(tri, 3, {0.9f, 0.3f, 0.2f, 0.8f}, 2, {1, 1, 1, 1});
       }, 0.05},
      {"a progress timer moved on", [](DamageTest& t) { t.gauge_->setPercentage(31.5f); }, 0.1},
      {"a progress timer moved back", [](DamageTest& t) { t.gauge_->setPercentage(12); }, 0.1},
      {"a ring gauge moved on a little", [](DamageTest& t) { t.ring_->setPercentage(40.4f); }, 0.03},
      {"a ring gauge moved on", [](DamageTest& t) { t.ring_->setPercentage(55); }, 0.12},
      {"a ring gauge moved back", [](DamageTest& t) { t.ring_->setPercentage(20); }, 0.12},
      {"a ring gauge turned the other way", [](DamageTest& t) { t.ring_->setReverseDirection(true); }, 0.12},
      {"a progress timer as a bar", [](DamageTest& t) { t.gauge_->setType(engine::ProgressTimer::Type::BAR); }, 0.1},
      {"half off the screen", [](DamageTest& t) { t.needle_->setPosition(-10, 950); }, 0.1},
      {"two changes far apart", [](DamageTest& t) { t.icon_->setOpacity(200), t.shape_->setPosition(0, 600); }, 0.1},
      {"a node removed from the middle", [](DamageTest& t) { t.gauge_->removeFromParent(); }, 0.3},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply(*this);
    // Drained after the change, when a new sprite already has its parent to hold it, and before
    // drawing, so that no frame depends on objects only the pool kept alive.
    engine::AutoreleasePool::drain();
    // A mismatch ends the test here, since the later rows start from this state.
    ASSERT_TRUE(drawBoth());
    // A change that never reached the frame would pass the pixel comparison without testing
    // anything, so some damage is required.
    EXPECT_GT(areaOf(kept_.lastDamage()), 0) << "a change that draws nothing new";
    EXPECT_LE(double(areaOf(kept_.lastDamage())), c.maxShare * frameArea);
    // The rectangles do not overlap, and lie in the frame.
    const auto& d = kept_.lastDamage();
    for (size_t i = 0; i < d.size(); ++i) {
      // Cutting a rectangle to the frame leaves its size alone only if it lies inside: one at x
      // 530 and 20 wide would come back 10 wide.
      EXPECT_TRUE(render::intersect(d[i], {0, 0, kW, kH}).w == d[i].w &&
                  render::intersect(d[i], {0, 0, kW, kH}).h == d[i].h);
      for (size_t j = i + 1; j < d.size(); ++j) EXPECT_TRUE(render::intersect(d[i], d[j]).empty());
    }
    // The second drawing shows that the damage is measured from the frame just drawn, not from an
    // older one.
    ASSERT_TRUE(drawBoth());
    EXPECT_TRUE(kept_.lastDamage().empty()) << "drawn again with nothing changed";
  }
}

// Many changes at once, frame after frame, drawn from a fixed seed: the kept frame never drifts
// from the whole one.
TEST_F(DamageTest, RandomChangesFrameAfterFrameNeverLeaveAStalePixel) {
  ASSERT_TRUE(drawBoth());
  uint32_t seed = 12345;
  // Gives 0 to n - 1; n must be above 0, as it is a divisor. The low 8 bits are dropped because
  // the lowest bits of such a generator repeat after very few steps: bit 0 merely alternates.
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  // The 9 in next(9) below must match this list. list_ is not in it and is changed only through
  // its own case.
  engine::Node* nodes[] = {icon_, label_, gauge_, ring_, shape_, needle_, group_, panel_, pages_};
  // Sprites now under group_, as plain pointers that group_ keeps alive. One that is removed must
  // leave this vector too, as the drain may free it.
  std::vector<engine::Sprite*> extra;
  for (int frame = 0; frame < 240; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // One to three changes a frame. The first call turns the seed into 87628868, shifted to
    // 342300, which modulo 3 is 0, so frame 0 gets one change.
    for (int k = 0, n = 1 + next(3); k < n; ++k) {
      engine::Node* node = nodes[next(9)];
      switch (next(12)) {
        case 0: node->setOpacity(uint8_t(next(256))); break;
        case 1: node->setPosition(float(next(700) - 30), float(next(1200) - 30)); break;
        // From -120 to just under 120 degrees, in steps of a third.
        case 2: node->setRotation(float(next(720) - 360) / 3.0f); break;
        // Each axis gets 0.25 to 2.125 in eighths, so a scale is never zero.
        case 3: node->setScale(0.25f + float(next(16)) / 8.0f, 0.25f + float(next(16)) / 8.0f); break;
        // Hidden one time in four, so that later changes to a node mostly still show.
        case 4: node->setVisible(next(4) != 0); break;
        case 5: label_->setString(std::to_string(next(1000)) + (next(2) ? " km/h" : "")); break;
        case 6: {
          auto* s = engine::Sprite::create(next(2) ? "icon.png" : "other.png");
          s->setPosition(float(next(300)), float(next(300)));
          // The order runs from -2 to 2.
          group_->addChild(s, next(5) - 2);
          extra.push_back(s);
          break;
        }
        case 7:
          // With nothing to remove the step does nothing; next(0) would divide by zero.
          if (!extra.empty()) {
            const size_t i = size_t(next(int(extra.size())));
            extra[i]->removeFromParent();
            extra.erase(extra.begin() + long(i));
          }
          break;
        // The added 1 lets the end of the list be reached, and keeps the argument above zero when
        // the list cannot scroll.
        case 8: list_->setScrollOffset(float(next(int(list_->getMaxScrollOffset()) + 1))); break;
        case 9: pages_->setCurrentPageIndex(next(3)); break;
        case 10: (next(2) ? gauge_ : ring_)->setPercentage(float(next(1001)) / 10.0f); break;
        case 11: node->setColor({uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256))}); break;
      }
    }
    engine::AutoreleasePool::drain();
    // Only pixels are checked: a frame may rightly have no damage, for example when its one change
    // fell on a hidden node.
    ASSERT_TRUE(drawBoth());
  }
}

TEST_F(DamageTest, ANewSizeOrClearColourDrawsTheWholeFrame) {
  ASSERT_TRUE(drawBoth());
  kept_.resize(400, 700), whole_.resize(400, 700);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), 400L * 700);
  kept_.resize(kW, kH), whole_.resize(kW, kH);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  kept_.setClearColor({0, 0, 0, 255}), whole_.setClearColor({0, 0, 0, 255});
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  // Only kept_ needs this, as whole_ draws everything anyway. Neither tree nor size has changed,
  // so the full area comes from the call alone.
  kept_.invalidate();
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  // Another tree altogether.
  engine::Node* other = engine::Node::create();
  // No parent holds this root, so without the retain the drain below would free it before it is
  // drawn.
  other->retain();
  auto* s = engine::Sprite::create("icon.png");
  s->setPosition(200, 200);
  other->addChild(s);
  engine::AutoreleasePool::drain();
  // Rendered by hand because drawBoth() draws root_.
  kept_.render(other), whole_.render(other);
  EXPECT_EQ(pixelsOf(kept_.frame()), pixelsOf(whole_.frame()));
  other->release();
}

// A turned clip is drawn exactly by a backend with a stencil (GL's): the same calls under a clip
// turned another way, with the same bounds, are damage; an upright clip becoming turned too.
TEST(DrawListClips, ATurnedClipsCornersAreComparedNotOnlyItsBounds) {
  render::PixelFrame frame(100, 100);
  render::SoftwareBackend backend(frame);
  render::DrawList a(backend), b(backend);
  // Records one node with one fill under the given clip. The fill is the same each time, so any
  // damage comes from the clip.
  auto record = [](render::DrawList& l, const render::Clip& c) {
    l.restart(100, 100);
    l.beginNode();
    l.setClip(&c);
    l.fill({10, 10, 80, 80}, {200, 100, 50, 255}, render::Blend::Over);
    l.setClip(nullptr);
  };
  render::Clip left, right, upright;
  left.bounds = right.bounds = upright.bounds = {10, 10, 80, 80};
  left.upright = right.upright = false;
  // A square turned one way and the other: the same box around it.
  const render::Point l[4] = {{30, 10}, {90, 30}, {70, 90}, {10, 70}};
  // The first square mirrored about x = 50: {30, 10} becomes {70, 10}, {90, 30} becomes {10, 30}.
  // Both span 10 to 90 on each axis, hence the shared bounds of 80 by 80.
  const render::Point r[4] = {{70, 10}, {90, 70}, {30, 90}, {10, 30}};
  std::copy(l, l + 4, left.corners);
  std::copy(r, r + 4, right.corners);
  std::vector<render::IRect> damage;
  record(a, left), record(b, left);
  b.damageSince(a, damage);
  EXPECT_TRUE(damage.empty());
  record(b, right);
  b.damageSince(a, damage);
  EXPECT_EQ(areaOf(damage), 80L * 80);
  record(b, upright);
  // List a still holds the left-turned clip. The same vector is passed again, and the expected
  // 6400 holds only if each call replaces its contents; adding to them would give 12800.
  b.damageSince(a, damage);
  EXPECT_EQ(areaOf(damage), 80L * 80);
}

// The backend's own promise under it: every call cut to a region gives, inside it, the pixels of
// the call drawn whole; a frame drawn again in pieces is the frame.
TEST(SoftwareBackendLimit, ACallCutToRegionsGivesTheWholeCallsPixels) {
  render::PixelFrame wholeFrame(97, 83), pieces(97, 83);
  const render::Rgba clear{10, 20, 30, 255};
  // Both frames need the same ground, because the translucent calls blend with what lies beneath.
  wholeFrame.clear(clear);
  pieces.clear(clear);
  render::SoftwareBackend a(wholeFrame), b(pieces);
  render::Bitmap bm = rendertest::picture(13, 11, 5, true);
  auto ta = a.makeTexture(bm), tb = b.makeTexture(bm);
  auto draw = [](render::SoftwareBackend& k, render::Texture* tex) {
    // The fractional edges fall inside pixels, where a call that measured from the region's edge
    // instead of its own would give other colours.
    k.fill({3.5f, 4.2f, 60.7f, 20.1f}, {200, 30, 40, 140}, render::Blend::Over);
    k.copy(tex, {0, 0, 13, 11}, {10.3f, 30.6f, 61.2f, 40.9f}, false, false, {255, 255, 255, 255});
    k.copy(tex, {2, 1, 9, 8}, {50.0f, 5.0f, 30.0f, 70.0f}, true, true, {120, 200, 255, 180});
    // Turned, textured and coloured triangles, and a clip the calls also keep.
    const render::Vertex v[4] = {{{12.3f, 70.1f}, {255, 0, 0, 255}, {0, 0}},
                                 {{80.7f, 50.4f}, {0, 255, 0, 200}, {1, 0}},
                                 {{90.2f, 81.9f}, {0, 0, 255, 255}, {1, 1}},
                                 {{5.5f, 20.2f}, {255, 255, 0, 120}, {0, 1}}};
    const int idx[6] = {0, 1, 2, 0, 2, 3};
    k.triangles(tex, v, 4, idx, 6);
    render::Clip c;
    c.bounds = {20, 10, 50, 60};
    k.setClip(&c);
    k.triangles(nullptr, v, 4, idx, 6);
    // The clip must be lifted here, since draw runs again for the next tile and would start its
    // first fill clipped.
    k.setClip(nullptr);
  };
  draw(a, ta.get());
  // Tiles that cover the frame once, one a single column wide, one a single row high.
  const int cols[] = {0, 17, 40, 41, 66, 97}, rows[] = {0, 9, 30, 31, 60, 83};
  // Five columns by five rows make 25 tiles, and each gets the full sequence of calls. No pixel
  // may lie in two tiles, or translucent colours would be blended there twice.
  for (int i = 0; i + 1 < 6; ++i) {
    for (int j = 0; j + 1 < 6; ++j) {
      const render::IRect r{cols[i], rows[j], cols[i + 1] - cols[i], rows[j + 1] - rows[j]};
      b.setLimit(&r);
      draw(b, tb.get());
    }
  }
  b.setLimit(nullptr);
  EXPECT_EQ(pixelsOf(pieces), pixelsOf(wholeFrame)) << firstDifference(pieces, wholeFrame);
}

}  // namespace
