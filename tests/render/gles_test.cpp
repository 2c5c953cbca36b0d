// The GL ES renderer on small trees of every node kind, against the software renderer, and its
// life with the GL context: lost, made again, gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "EglContext.h"
#include "FrameCompare.h"
#include "desktop/Offscreen.h"
#include "desktop/Renderer.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/Label.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/LoadingBar.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "render/GlesRenderer.h"
#include "render/Image.h"
#include "render/SystemFont.h"

namespace {

// The output is as large as the 640 x 1136 design, so one design unit is one pixel and a node's
// position can be read off the frame. Design y counts up and frame rows count down: y 900 is at
// row 236.
constexpr int kW = 640, kH = 1136;
// Per channel, and the share of pixels allowed past it: the two rasterise triangle edges by
// slightly different rules (a pixel column along a slanted edge) and GL filters scaled images
// linearly where SDL takes the nearest texel. Everything else (fills, blits, texts) agrees exactly.
constexpr int kTolerance = 40;
// Of the 727040 pixels of a full frame, 7270 may differ and 7271 fail the comparison.
constexpr double kShare = 0.01;

// A w x h image: the left half `left`, the right half `right`, the top quarter `top` when set.
render::Bitmap picture(int w, int h, render::Rgba left, render::Rgba right, render::Rgba top = {}) {
  render::Bitmap b{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Columns 0 to w/2 - 1 are the left half; with an odd width the right half gets the extra
      // column.
      render::Rgba c = x < w / 2 ? left : right;
      // The top colour wins over both halves, and one with alpha 0 counts as not set. A 64 x 48
      // picture gets it in rows 0 to 11.
      if (top.a && y < h / 4) c = top;
      uint8_t* p = &b.rgba[(size_t(y) * w + x) * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
  return b;
}

// Draws one node tree, root_, through the GL renderer and the software renderer and compares the
// two frames. Tests add nodes under root_, and images they write() are found by bare file name,
// because the test's own folder is on the search path.
class GlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here leaves SetUp at once and the test body is skipped, but TearDown
    // still runs, which is why it checks root_ for null.
    ASSERT_TRUE(gl_.ok()) << "no GL ES 2 context (bash scripts/deps.sh installs Mesa's): " << gl_.error();
    ASSERT_TRUE(software_.ok());
    // The process id and the test's name keep tests that run at the same time out of each other's
    // images and frames.
    dir_ = std::filesystem::temp_directory_path() /
           ("rd_gles_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    savedPaths_ = engine::FileUtils::getInstance()->getSearchPaths();
    engine::FileUtils::getInstance()->addSearchPath(dir_.string());
    gles_.viewport().setOutputSize(kW, kH);
    // Both renderers need the same clear colour or every uncovered pixel would differ. Its
    // channels are unequal and not zero, so the tests below can recognise it by red 10 or green 12
    // alone.
    gles_.setClearColor(10, 12, 14);
    sdl_.setClearColor({10, 12, 14, 255});
    root_ = engine::Node::create();
    // create() leaves the node to the autorelease pool; this reference keeps the tree alive until
    // TearDown releases it.
    root_->retain();
  }
  void TearDown() override {
    if (root_) root_->release();
    engine::Director::getInstance()->resetForTests();
    engine::FileUtils::getInstance()->setSearchPaths(savedPaths_);
    std::error_code ec;
    // After a failure the folder stays, since the frames written by expectSame are in it.
    if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  // A failed write ends this helper, not its caller: the test goes on without the image and is
  // reported as failed.
  void write(const std::string& name, const render::Bitmap& b) { ASSERT_TRUE(render::writePng((dir_ / name).string(), b)); }

  // A tree with every node kind the renderers draw.
  void buildEveryKind() {
    // Left, right and top all differ, so a mirrored or wrongly turned copy cannot pass for the
    // right one.
    write("art.png", picture(64, 48, {200, 40, 40, 255}, {40, 40, 200, 255}, {250, 250, 250, 255}));
    write("half.png", picture(80, 80, {255, 255, 255, 120}, {20, 200, 90, 255}));
    write("track.png", picture(300, 20, {70, 70, 90, 255}, {70, 70, 90, 255}));
    write("fill.png", picture(300, 20, {60, 160, 230, 255}, {60, 160, 230, 255}));
    write("ball.png", picture(30, 30, {240, 240, 240, 255}, {240, 240, 240, 255}));

    auto* bg = engine::ui::Layout::create();
    bg->setContentSize({640, 1136});
    bg->setBackGroundColor({30, 40, 50});
    root_->addChild(bg, -1);

    auto* poly = engine::DrawNode::create();
    // None of the three edges is level or upright, so each one meets the rasterising difference
    // that kShare allows for.
    const engine::Vec2 tri[3] = {{0, 0}, {160, 30}, {60, 140}};
    poly->drawPolygon(tri, 3, {0.9f, 0.6f, 0.1f, 1}, 3, {1, 1, 1, 1});
    poly->setPosition(40, 900);
    root_->addChild(poly);

    auto* sprite = engine::Sprite::create("art.png");
    sprite->setPosition(320, 980);
    root_->addChild(sprite);
    auto* flipped = engine::Sprite::create("art.png");
    flipped->setFlippedX(true);
    flipped->setPosition(450, 980);
    flipped->setColor({120, 255, 120});
    root_->addChild(flipped);
    auto* scaled = engine::Sprite::create("half.png");
    // Twice the size brings in the texture filter, and the opacity of 180 comes on top of the
    // image's own alpha of 120 in its left half.
    scaled->setScale(2);
    scaled->setPosition(540, 860);
    scaled->setOpacity(180);
    root_->addChild(scaled);
    auto* turned = engine::Sprite::create("art.png");
    turned->setRotation(30);
    turned->setPosition(400, 820);
    root_->addChild(turned);

    // Without a system font the label, the text and the button are left out, and the rest of the
    // tree is still compared.
    if (!render::systemFallbackFont().empty()) {
      auto* label = engine::Label::createWithTTF("Speed 23 km/h", "missing.ttf", 36);
      label->setPosition(320, 760);
      root_->addChild(label);
      auto* text = engine::ui::Text::create("Wrapped text that runs over more than one line", "", 24);
      text->setTextAreaSize({260, 100});
      text->setPosition({160, 660});
      text->setTextColor({255, 220, 120, 255});
      root_->addChild(text);
      auto* button = engine::ui::Button::create("track.png");
      button->setTitleText("Connect");
      button->setTitleFontSize(18);
      button->setPosition({480, 660});
      root_->addChild(button);
    }

    auto* slider = engine::ui::Slider::create();
    slider->loadBarTexture("track.png");
    slider->loadProgressBarTexture("fill.png");
    slider->loadSlidBallTextures("ball.png");
    // The end of the fill falls inside the 300-pixel images: 120 pixels along at 40% here, 210 at
    // the loading bar's 70%.
    slider->setPercent(40);
    slider->setPosition({320, 560});
    root_->addChild(slider);

    auto* bar = engine::ui::LoadingBar::create("fill.png");
    bar->setPercent(70);
    bar->setPosition({320, 510});
    root_->addChild(bar);

    auto* pie = engine::ProgressTimer::create(engine::Sprite::create("half.png"));
    pie->setType(engine::ProgressTimer::Type::RADIAL);
    // 63% is a sweep of about 227 degrees and the gauge's 35% is 126, so both end on a slanted
    // edge in different quarters of the circle.
    pie->setPercentage(63);
    pie->setPosition(120, 400);
    root_->addChild(pie);
    auto* gauge = engine::ProgressTimer::create(engine::Sprite::create(""));
    gauge->setType(engine::ProgressTimer::Type::RADIAL);
    gauge->setContentSize({200, 200});
    gauge->setPercentage(35);
    gauge->setPosition(420, 360);
    root_->addChild(gauge);

    auto* list = engine::ui::ListView::create();
    list->setContentSize({300, 150});
    list->setPosition({20, 60});
    for (int i = 0; i < 4; ++i) {
      auto* row = engine::ui::Layout::create();
      row->setContentSize({300, 70});
      row->setBackGroundColor(i % 2 ? engine::Color3B{200, 60, 60} : engine::Color3B{60, 200, 60});
      list->pushBackCustomItem(row);
    }
    // Four rows of 70 make 280 units in a window of 150. At offset 30 the window shows 30 to 180:
    // 40 units of the first row, the whole second and 40 of the third, so rows are cut at both
    // ends.
    list->setScrollOffset(30);
    root_->addChild(list);

    auto* panel = engine::ui::Layout::create();
    panel->setContentSize({260, 260});
    panel->setBackGroundColor({0, 0, 0});
    // Black at 110 of 255 leaves 57% of what lies beneath: the background's 30, 40, 50 becomes
    // about 17, 23, 28.
    panel->setBackGroundColorOpacity(110);
    panel->setPosition({340, 20});
    root_->addChild(panel);
  }

  // Draws into the framebuffer of whichever EglContext is current, which lets the context test
  // swap contexts beneath the same renderer.
  std::vector<uint8_t> drawGl() {
    gles_.render(root_);
    return gles_.readPixels();
  }
  // This surface is fixed at kW x kH. After a test gives the GL viewport another size the frames
  // no longer compare: compare() counts every pixel as different when sizes differ.
  std::vector<uint8_t> drawSoftware() {
    sdl_.render(root_);
    return rendertest::rgbaOf(software_);
  }
  void expectSame(const std::vector<uint8_t>& gl, const std::vector<uint8_t>& sw, const std::string& name) {
    const rendertest::Difference d = rendertest::compare(gl, sw, kTolerance);
    if (d.share() > kShare) {
      ADD_FAILURE() << name << ": " << d.pixels << " of " << d.total << " pixels differ by more than " << kTolerance
                    << " (largest " << d.largest << "); frames in "
                    << rendertest::writeFrames(dir_, name, kW, kH, gl, sw, kTolerance);
    }
  }

  // Declaration order matters: the context must be current before gles_ is built, and members are
  // destroyed in reverse, so gles_ goes before gl_. In the same way sdl_ draws with the renderer
  // that software_ owns.
  rendertest::EglContext gl_{kW, kH};
  render::GlesRenderer gles_;
  desktop::Offscreen software_{kW, kH};
  desktop::Renderer sdl_{software_.renderer()};
  engine::Node* root_ = nullptr;
  std::filesystem::path dir_;
  std::vector<std::string> savedPaths_;
};

TEST_F(GlesTest, EveryNodeKindLooksAsInTheSoftwareFrame) {
  buildEveryKind();
  const auto gl = drawGl();
  const auto sw = drawSoftware();
  expectSame(gl, sw, "every-kind");
  // Not two blank frames: the picture is there.
  const rendertest::Difference againstClear =
      rendertest::compare(gl, std::vector<uint8_t>(gl.size(), 0), kTolerance);
  EXPECT_GT(againstClear.share(), 0.9);
}

TEST_F(GlesTest, DrawingsChangeFromFrameToFrame) {
  buildEveryKind();
  // This frame's pixels are dropped; it is drawn so that the later ones come from a renderer that
  // has already drawn another tree.
  drawGl();
  auto* moving = engine::Sprite::create("art.png");
  moving->setPosition(100, 100);
  root_->addChild(moving);
  const auto before = drawGl();
  moving->setPosition(300, 200);
  const auto gl = drawGl();
  // One 64 x 48 spot has 3072 pixels, so a larger count means that the sprite both left its old
  // place and appeared at the new one.
  EXPECT_GT(rendertest::compare(before, gl, kTolerance).pixels, 64 * 48);
  expectSame(gl, drawSoftware(), "moved");
}

// The phone's surface goes away with its context; a new one gets the same frame.
TEST_F(GlesTest, AfterTheContextIsLostANewContextDrawsTheSameFrame) {
  buildEveryKind();
  const auto first = drawGl();
  gles_.contextLost();
  {
    // The constructor makes the new context current, so gles_ now draws into its framebuffer while
    // gl_ still exists.
    rendertest::EglContext second(kW, kH);
    ASSERT_TRUE(second.ok()) << second.error();
    const auto again = drawGl();
    // Tolerance 0: the same renderer on the same driver must repeat each channel exactly.
    EXPECT_EQ(rendertest::compare(first, again, 0).pixels, 0);
    gles_.contextLost();
  }
  // And once more on a third context, after the second one was destroyed.
  rendertest::EglContext third(kW, kH);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_EQ(rendertest::compare(first, drawGl(), 0).pixels, 0);
}

// A turned list clips to its turned rectangle (the stencil), not to the box around it.
TEST_F(GlesTest, TurnedClipCutsAlongItsOwnEdges) {
  if (gl_.stencilBits() < 8) GTEST_SKIP() << "no stencil";
  auto* clip = engine::ui::Layout::create();
  clip->setContentSize({200, 200});
  clip->setAnchorPoint({0.5f, 0.5f});
  clip->setPosition(320, 568);
  clip->setRotation(45);
  clip->setClippingEnabled(true);
  auto* fill = engine::ui::Layout::create();
  fill->setContentSize({600, 600});
  // Relative to the clip the fill runs from -200 to 400 on both axes, 200 units past each side, so
  // a clip that is too wide shows red where the clear colour belongs.
  fill->setPosition({-200, -200});
  fill->setBackGroundColor({250, 0, 0});
  clip->addChild(fill);
  root_->addChild(clip);
  const auto gl = drawGl();
  auto at = [&](int x, int y) { return gl[(size_t(y) * kW + x) * 4]; };
  EXPECT_EQ(at(320, 568), 250) << "the centre is inside";
  // 130 units up is within the turned square's half diagonal of 141 but beyond the 100 an unturned
  // one reaches, so this fails if the clip ignores the rotation.
  EXPECT_EQ(at(320, 568 - 130), 250) << "a corner of the turned square, straight up";
  // The box around the turned square reaches 141 units from its centre each way; its corners are
  // outside the square itself.
  EXPECT_EQ(at(320 - 125, 568 - 125), 10) << "a corner of the box around it is outside";
  // At 125 across and 125 down the distances add up to 250, well past the 141 that bounds the
  // turned square, though each alone is within the box.
  EXPECT_EQ(at(320 + 125, 568 + 125), 10);
}

TEST_F(GlesTest, LetterboxKeepsTheBarsClear) {
  gles_.viewport().setFit(render::Fit::Letterbox);
  // The scale is the smaller of 640/640 and 568/1136, so 0.5. The design is then 320 pixels wide,
  // at columns 160 to 479, with a 160-pixel bar on each side.
  gles_.viewport().setOutputSize(kW, 568);  // twice as wide as the design for its height
  auto* all = engine::ui::Layout::create();
  all->setContentSize({1000, 1136});
  all->setPosition({-180, 0});
  all->setBackGroundColor({0, 200, 0});
  root_->addChild(all);
  const auto gl = drawGl();
  ASSERT_EQ(gl.size(), size_t(kW) * 568 * 4);
  auto green = [&](int x, int y) { return gl[(size_t(y) * kW + x) * 4 + 1]; };
  EXPECT_EQ(green(320, 300), 200) << "the design in the middle";
  EXPECT_EQ(green(10, 300), 12) << "left bar";
  EXPECT_EQ(green(630, 300), 12) << "right bar";
  // The way back: (320 - 160) / 0.5 is 320, and (568 - 284) / 0.5 is 568, counted up from the
  // bottom.
  const engine::Vec2 p = gles_.viewport().outputToDesign({320, 284});
  EXPECT_NEAR(p.x, 320, 1e-3);
  EXPECT_NEAR(p.y, 568, 1e-3);
}

TEST_F(GlesTest, MissingImagesAreListedAndOnlyTheDeveloperSeesThem) {
  auto* missing = engine::Sprite::create("trigger/Lock_OFF.png");
  // There is no image to take a size from, so the placeholder's size is set here.
  missing->setContentSize({120, 80});
  missing->setPosition(320, 568);
  root_->addChild(missing);
  const auto plain = drawGl();
  EXPECT_EQ(gles_.missingImages(), std::vector<std::string>{"trigger/Lock_OFF.png"});
  EXPECT_EQ(rendertest::compare(plain, std::vector<uint8_t>(plain.size(), 0), 0).pixels, long(kW) * kH)
      << "sanity: the frame is the clear colour";
  // The comparison above shows just that no pixel is all zero; this checks each pixel for the
  // clear colour's green.
  for (size_t i = 0; i < plain.size(); i += 4) ASSERT_EQ(plain[i + 1], 12) << "nothing drawn at pixel " << i / 4;
  gles_.setPlaceholders(true);
  sdl_.setPlaceholders(true);
  const auto tile = drawGl();
  // The tile covers 120 x 80, or 9600 pixels; 6000 leaves room for parts of it that stay close to
  // the clear colour.
  EXPECT_GT(rendertest::compare(plain, tile, kTolerance).pixels, 100 * 60) << "the tile shows";
  expectSame(tile, drawSoftware(), "placeholder");
}

}  // namespace
