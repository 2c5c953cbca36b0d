// Damage rectangles on GL ES: a renderer that keeps its frame in a framebuffer of its own and draws
// again only where the painter's calls differ must show, after every kind of change, exactly the
// frame a renderer drawing everything straight on the output shows; the output itself keeps
// nothing between frames (as the phone's surface after a swap), so the test scribbles over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "EglContext.h"
#include "engine/Director.h"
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
#include "render/GlesRenderer.h"
#include "render/Image.h"

namespace fs = std::filesystem;

namespace {

// Draws one scene graph through two GlesRenderers that share an EGL context: kept_ with damage on,
// whole_ with damage off. Each check changes nodes or renderer settings, then calls drawBoth(),
// which renders and reads back one after the other and compares the bytes; lastDamage() of kept_
// then tells how much was drawn again. Pixels alone would also pass if everything were redrawn,
// and areas alone would pass with stale pixels, so the tests look at both where they can. Settings
// that affect the picture must go to both renderers, or the frames differ for that reason alone.
constexpr int kW = 540, kH = 960;

// Adds up the rectangles one by one, so pixels under two overlapping rectangles count twice: two
// 10 x 10 rectangles give 200 wherever they lie. The limits in the tests are therefore on drawing
// work, not on the area covered.
long areaOf(const std::vector<render::IRect>& rects) {
  long a = 0;
  for (const render::IRect& r : rects) a += long(r.w) * r.h;
  return a;
}

// Turns the first differing byte into a pixel position, at four bytes a pixel. With w = 540, byte
// 4330 is in pixel 1082, reported as (2, 2). The width must be that of the frames compared, or the
// position is wrong.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      const size_t px = i / 4;
      return "first at (" + std::to_string(px % size_t(w)) + ", " + std::to_string(px / size_t(w)) + ")";
    }
  }
  return "none";
}

class GlesDamageTest : public ::testing::Test, public rendertest::DamageScene {
 public:  // the table of changes reaches the nodes
  void SetUp() override {
    ASSERT_TRUE(gl_.ok()) << "no GL ES 2 context (bash scripts/deps.sh installs Mesa's): " << gl_.error();
    dir_ = fs::temp_directory_path() / ("rd_gles_damage_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(rendertest::DamageScene::writeArt(dir_));
    // Taken before dir_ is added, so that TearDown can put back a list without the folder it
    // deletes.
    savedPaths_ = engine::FileUtils::getInstance()->getSearchPaths();
    engine::FileUtils::getInstance()->addSearchPath(dir_.string());
    kept_.setDamage(true);
    whole_.setDamage(false);
    for (render::GlesRenderer* r : {&kept_, &whole_}) {
      r->viewport().setFit(render::Fit::Letterbox);  // bars that are drawn once, then kept
      r->viewport().setOutputSize(kW, kH);
    }
    // Comes after the art is written and its folder is on the search path, since images are named
    // by bare file names such as "other.png".
    build();
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ended SetUp early, so root_ may not have been built.
    if (root_) root_->release();
    engine::Director::getInstance()->resetForTests();
    engine::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The output keeps nothing from the last frame: scribbled over before the kept renderer draws.
  static void scribble() {
    // glClear obeys the scissor box, so a scissor left on by the last render would keep part of
    // the old frame from being overwritten.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1.0f, 0.0f, 1.0f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  // Draws the next frame both ways; true when they are the same pixel for pixel.
  ::testing::AssertionResult drawBoth(engine::Node* root = nullptr) {
    // A null root stands for the fixture's own scene, so this helper can't be used to draw an
    // empty tree.
    if (!root) root = root_;
    scribble();
    kept_.render(root);
    // Read back before the second scribble, because both renderers draw on the same output.
    const std::vector<uint8_t> a = kept_.readPixels();
    scribble();
    whole_.render(root);
    const std::vector<uint8_t> b = whole_.readPixels();
    // Two failed reads would compare as equal, so an empty one is a failure of its own.
    if (a.empty()) return ::testing::AssertionFailure() << "no pixels read";
    if (a == b) return ::testing::AssertionSuccess();
    // The width comes from the viewport rather than kW because a test also compares frames at 400
    // x 700.
    return ::testing::AssertionFailure() << "the kept frame differs from the whole one, "
                                         << firstDifference(a, b, kept_.viewport().outputWidth());
  }

  // Declared before the renderers: members are built in this order and destroyed in reverse, so
  // the context is there for the whole life of kept_ and whole_.
  rendertest::EglContext gl_{kW, kH};
  fs::path dir_;
  std::vector<std::string> savedPaths_;
  render::GlesRenderer kept_, whole_;
};

// One row of the table of changes. apply gets the fixture as an argument, so the lambdas capture
// nothing. maxShare is a fraction of the output's pixels: 0.01 of 540 x 960 = 518400 allows 5184
// pixels to be drawn again.
struct Change {
  const char* name;
  std::function<void(GlesDamageTest&)> apply;
  double maxShare;  // of the frame drawn again, at most (1: anything)
};

TEST_F(GlesDamageTest, EveryKindOfChangeGivesTheWholeFramesPixels) {
  const long frameArea = long(kW) * kH;
  ASSERT_TRUE(drawBoth());  // the first frame: drawn whole
  EXPECT_EQ(areaOf(kept_.lastDamage()), frameArea);
  ASSERT_TRUE(drawBoth());
  EXPECT_TRUE(kept_.lastDamage().empty()) << "nothing changed, nothing drawn again";

  // The rows build on each other and their order matters: "shown" needs "hidden" before it, "a
  // child removed" takes away what the row above added, and the list is scrolled while its panel
  // is still turned. gauge_ leaves the tree in the last row, so a row that uses it must come
  // earlier.
  const std::vector<Change> changes = {
      {"the icon's opacity", [](GlesDamageTest& t) { t.icon_->setOpacity(120); }, 0.01},
      {"the icon's opacity again", [](GlesDamageTest& t) { t.icon_->setOpacity(123); }, 0.01},
      {"the icon moved", [](GlesDamageTest& t) { t.icon_->setPosition(140, 880); }, 0.02},
      {"a colour tint", [](GlesDamageTest& t) { t.icon_->setColor({255, 120, 120}); }, 0.01},
      {"a text changed", [](GlesDamageTest& t) { t.label_->setString("13 km/h"); }, 0.05},
      {"a longer text", [](GlesDamageTest& t) { t.label_->setString("113.75 km/h"); }, 0.05},
      {"an image changed", [](GlesDamageTest& t) { t.icon_->setTexture("other.png"); }, 0.02},
      {"hidden", [](GlesDamageTest& t) { t.icon_->setVisible(false); }, 0.02},
      {"shown", [](GlesDamageTest& t) { t.icon_->setVisible(true); }, 0.02},
      {"a child added", [](GlesDamageTest& t) {
         t.added_ = engine::Sprite::create("icon.png");
         t.added_->setPosition(30, 10);
         t.group_->addChild(t.added_, 1);
       }, 0.3},
      {"a child removed", [](GlesDamageTest& t) { t.group_->removeChild(t.added_); }, 0.3},
      {"scaled", [](GlesDamageTest& t) { t.icon_->setScale(1.6f); }, 0.03},
      {"the needle turned", [](GlesDamageTest& t) { t.needle_->setRotation(47.5f); }, 0.05},
      {"the needle turned and scaled",
       [](GlesDamageTest& t) { t.needle_->setRotation(-121), t.needle_->setScale(1.3f, 0.8f); }, 0.08},
      {"a parent moved", [](GlesDamageTest& t) { t.group_->setPosition(130, 260); }, 0.1},
      {"a parent turned", [](GlesDamageTest& t) { t.group_->setRotation(15); }, 0.15},
      {"a parent faded", [](GlesDamageTest& t) { t.group_->setOpacity(90); }, 0.1},
      {"a list scrolled", [](GlesDamageTest& t) { t.list_->setScrollOffset(37); }, 0.15},
      {"a list scrolled to its end", [](GlesDamageTest& t) { t.list_->jumpToBottom(); }, 0.15},
      {"a clipping panel moved", [](GlesDamageTest& t) { t.panel_->setPosition(360, 180); }, 0.25},
      // A turned clip is drawn through the stencil: cut by the scissor too, it must mark the same
      // pixels as in a whole frame.
      {"a clipping panel turned", [](GlesDamageTest& t) { t.panel_->setRotation(20); }, 0.3},
      {"a list scrolled in a turned panel", [](GlesDamageTest& t) { t.list_->setScrollOffset(90); }, 0.3},
      {"a turned clipping panel turned further", [](GlesDamageTest& t) { t.panel_->setRotation(-35); }, 0.3},
      {"a page turned", [](GlesDamageTest& t) { t.pages_->setCurrentPageIndex(1); }, 0.06},
      {"the last page", [](GlesDamageTest& t) { t.pages_->setCurrentPageIndex(2); }, 0.06},
      {"a draw node's contents", [](GlesDamageTest& t) {
         t.shape_->clear();
         const engine::Vec2 tri[3] = {{420, 90}, {560, 140}, {450, 200}};
         t.shape_->drawPolygon(tri, 3, {0.9f, 0.3f, 0.2f, 0.8f}, 2, {1, 1, 1, 1});
       }, 0.05},
      {"a progress timer moved on", [](GlesDamageTest& t) { t.gauge_->setPercentage(31.5f); }, 0.1},
      {"a progress timer moved back", [](GlesDamageTest& t) { t.gauge_->setPercentage(12); }, 0.1},
      {"a ring gauge moved on a little", [](GlesDamageTest& t) { t.ring_->setPercentage(40.4f); }, 0.03},
      {"a ring gauge moved on", [](GlesDamageTest& t) { t.ring_->setPercentage(55); }, 0.12},
      {"a progress timer as a bar", [](GlesDamageTest& t) { t.gauge_->setType(engine::ProgressTimer::Type::BAR); }, 0.1},
      {"half off the screen", [](GlesDamageTest& t) { t.needle_->setPosition(-10, 950); }, 0.1},
      {"two changes far apart", [](GlesDamageTest& t) { t.icon_->setOpacity(200), t.shape_->setPosition(0, 600); }, 0.1},
      {"z-order", [](GlesDamageTest& t) { t.icon_->setLocalZOrder(-1); }, 1},
      {"a node removed from the middle", [](GlesDamageTest& t) { t.gauge_->removeFromParent(); }, 0.3},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply(*this);
    // Drops the pending autoreleased references before drawing, so that nodes live on only through
    // their parents or an explicit retain, and a removed one is really gone.
    engine::AutoreleasePool::drain();
    // An ASSERT, since after a wrong frame the later rows would start from a state already known
    // to be bad.
    ASSERT_TRUE(drawBoth());
    // The lower limit guards the table itself: a row whose change can't be seen would otherwise
    // pass without testing anything.
    EXPECT_GT(areaOf(kept_.lastDamage()), 0) << "a change that draws nothing new";
    EXPECT_LE(double(areaOf(kept_.lastDamage())), c.maxShare * frameArea);
    ASSERT_TRUE(drawBoth());
    EXPECT_TRUE(kept_.lastDamage().empty()) << "drawn again with nothing changed";
  }
}

// Many changes at once, frame after frame, from a fixed seed: the kept frame never drifts from
// the whole one.
TEST_F(GlesDamageTest, RandomChangesFrameAfterFrameNeverLeaveAStalePixel) {
  ASSERT_TRUE(drawBoth());
  uint32_t seed = 424242;
  // Gives a number from 0 to n - 1; n must be above 0. The state wraps at 32 bits, and the low 8
  // bits are dropped because they repeat quickly (the lowest one merely alternates). From 424242
  // the first state is 2800682729, shifted to 10940166, so next(3) gives 0 and frame 0 makes a
  // single change.
  auto next = [&seed](int n) {
    seed = seed * 1664525u + 1013904223u;
    return int((seed >> 8) % uint32_t(n));
  };
  // These nodes stay in the tree for the whole test, so the raw pointers remain good. The next(9)
  // below must match the length of this array.
  engine::Node* nodes[] = {icon_, label_, gauge_, ring_, shape_, needle_, group_, panel_, pages_};
  std::vector<engine::Sprite*> extra;
  for (int frame = 0; frame < 160; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    for (int k = 0, n = 1 + next(3); k < n; ++k) {
      engine::Node* node = nodes[next(9)];
      switch (next(12)) {
        case 0: node->setOpacity(uint8_t(next(256))); break;
        // x runs from -30 to 669 and y from -30 to 1169, so nodes also end up partly or wholly
        // outside the frame.
        case 1: node->setPosition(float(next(700) - 30), float(next(1200) - 30)); break;
        case 2: node->setRotation(float(next(720) - 360) / 3.0f); break;
        // Each factor lies between 0.25 and 2.125, so a node is never scaled to nothing.
        case 3: node->setScale(0.25f + float(next(16)) / 8.0f, 0.25f + float(next(16)) / 8.0f); break;
        // Visible three times out of four, so that nodes don't stay hidden for much of the run.
        case 4: node->setVisible(next(4) != 0); break;
        case 5: label_->setString(std::to_string(next(1000)) + (next(2) ? " km/h" : "")); break;
        case 6: {
          auto* s = engine::Sprite::create(next(2) ? "icon.png" : "other.png");
          s->setPosition(float(next(300)), float(next(300)));
          group_->addChild(s, next(5) - 2);
          // Holds no reference: group_ keeps the sprite alive, so case 7 must erase the entry
          // whenever it removes the sprite.
          extra.push_back(s);
          break;
        }
        case 7:
          // next(0) would divide by zero.
          if (!extra.empty()) {
            const size_t i = size_t(next(int(extra.size())));
            extra[i]->removeFromParent();
            extra.erase(extra.begin() + long(i));
          }
          break;
        // The + 1 makes the last whole offset reachable and keeps the argument above 0 when there
        // is nothing to scroll: a maximum of 90.5 gives 0 to 90.
        case 8: list_->setScrollOffset(float(next(int(list_->getMaxScrollOffset()) + 1))); break;
        case 9: pages_->setCurrentPageIndex(next(3)); break;
        case 10: (next(2) ? gauge_ : ring_)->setPercentage(float(next(1001)) / 10.0f); break;
        case 11: node->setColor({uint8_t(next(256)), uint8_t(next(256)), uint8_t(next(256))}); break;
      }
    }
    engine::AutoreleasePool::drain();
    ASSERT_TRUE(drawBoth());
  }
}

TEST_F(GlesDamageTest, ANewSizeClearColourOrContextDrawsTheWholeFrame) {
  ASSERT_TRUE(drawBoth());
  // Changed together with the size: the small damage of one icon must not take the place of the
  // full redraw.
  icon_->setOpacity(77);
  for (render::GlesRenderer* r : {&kept_, &whole_}) r->viewport().setOutputSize(400, 700);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), 400L * 700);
  ASSERT_TRUE(drawBoth());
  EXPECT_TRUE(kept_.lastDamage().empty());
  for (render::GlesRenderer* r : {&kept_, &whole_}) r->viewport().setOutputSize(kW, kH);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  kept_.setClearColor(0, 0, 90), whole_.setClearColor(0, 0, 90);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH) << "the bars and every clear pixel change";
  // The context went (the phone's surface was destroyed): everything is made and drawn again.
  kept_.contextLost();
  // Only kept_ was told of a loss; the EGL context itself lives on, and whole_ goes on drawing in
  // it as the reference.
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  icon_->setOpacity(200);
  ASSERT_TRUE(drawBoth());
  EXPECT_GT(areaOf(kept_.lastDamage()), 0);
  // Under 10368 pixels: after the full redraw, kept_ must be back to drawing only what changed.
  EXPECT_LT(areaOf(kept_.lastDamage()), long(kW) * kH / 50);
  // Damage turned off and on again: whole frames, then a whole first frame again.
  kept_.setDamage(false);
  ASSERT_TRUE(drawBoth());
  kept_.setDamage(true);
  ASSERT_TRUE(drawBoth());
  EXPECT_EQ(areaOf(kept_.lastDamage()), long(kW) * kH);
  // Another tree altogether, and none.
  engine::Node* other = engine::Node::create();
  // Without this reference the drain below would free the tree before it is drawn.
  other->retain();
  auto* s = engine::Sprite::create("icon.png");
  s->setPosition(200, 200);
  other->addChild(s);
  engine::AutoreleasePool::drain();
  ASSERT_TRUE(drawBoth(other));
  other->release();
  // Spelled out by hand because drawBoth() would replace the null root with root_.
  scribble();
  kept_.render(nullptr);
  const std::vector<uint8_t> a = kept_.readPixels();
  scribble();
  whole_.render(nullptr);
  EXPECT_EQ(a, whole_.readPixels());
}

}  // namespace
