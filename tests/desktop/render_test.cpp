// The renderer on small node trees, checked pixel by pixel in a headless frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "RenderFixture.h"
#include "render/Placeholder.h"
#include "render/SystemFont.h"
#include "engine/Label.h"
#include "engine/ProgressTimer.h"
#include "engine/Sprite.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"

namespace {

using desktoptest::near;
using desktoptest::RenderFixture;
using desktoptest::square;
using desktoptest::str;
using engine::Color4F;

// Channels here run from 0 to 1, while near() is given bytes from 0 to 255, so kRed is expected on
// the frame as 255, 0, 0.
const Color4F kRed{1, 0, 0, 1};
const Color4F kGreen{0, 1, 0, 1};
const Color4F kBlue{0, 0, 1, 1};
const Color4F kWhite{1, 1, 1, 1};

// Adds nothing to the fixture; it only gives these tests their suite name. Tests build nodes under
// root_, call draw(), then read the frame with at(), in design coordinates whose y grows upwards.
// A change made to a node after draw() shows only once draw() is called again.
class RendererTest : public RenderFixture {};

TEST_F(RendererTest, RedPolygonIsRedInsideAndBackgroundOutside) {
  auto* d = engine::DrawNode::create();
  // The slanted side runs along x + y = 400. The probe (150, 150) sums to 300 and lies inside;
  // (280, 280) sums to 560 and lies outside, though still within the square around the triangle,
  // so a filled bounding box would fail.
  const engine::Vec2 tri[3] = {{100, 100}, {300, 100}, {100, 300}};
  d->drawPolygon(tri, 3, kRed, 0, kRed);
  root_->addChild(d);
  draw();
  EXPECT_TRUE(near(at(150, 150), 255, 0, 0)) << str(at(150, 150));
  // Beyond the hypotenuse, and below the triangle: nothing drawn.
  EXPECT_TRUE(near(at(280, 280), 0, 0, 0)) << str(at(280, 280));
  EXPECT_TRUE(near(at(150, 90), 0, 0, 0)) << str(at(150, 90));
}

TEST_F(RendererTest, PolygonBorderIsDrawnAroundTheFill) {
  auto* d = engine::DrawNode::create();
  const engine::Vec2 box[4] = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};
  // The border is 8 wide and the probes for it sit one unit inside the outline, at 101. They are
  // covered whether the border straddles the outline (96 to 104) or lies wholly within it.
  d->drawPolygon(box, 4, kRed, 8, kBlue);
  root_->addChild(d);
  draw();
  EXPECT_TRUE(near(at(200, 200), 255, 0, 0)) << str(at(200, 200));
  EXPECT_TRUE(near(at(200, 101), 0, 0, 255)) << str(at(200, 101));
  EXPECT_TRUE(near(at(101, 200), 0, 0, 255)) << str(at(101, 200));
}

TEST_F(RendererTest, HiddenNodesAndTheirChildrenAreNotDrawn) {
  auto* hidden = square(100, 100, 100, kRed);
  // Only the parent is hidden; the green child keeps its own visible flag. Black at (220, 120)
  // therefore needs the whole subtree to be skipped, and the blue sibling shows that drawing goes
  // on after the skip.
  hidden->setVisible(false);
  hidden->addChild(square(100, 0, 50, kGreen));  // at (200, 100) in the root
  root_->addChild(hidden);
  root_->addChild(square(400, 100, 50, kBlue));
  draw();
  EXPECT_TRUE(near(at(150, 150), 0, 0, 0)) << str(at(150, 150));
  EXPECT_TRUE(near(at(220, 120), 0, 0, 0)) << str(at(220, 120));
  EXPECT_TRUE(near(at(420, 120), 0, 0, 255)) << str(at(420, 120));
}

TEST_F(RendererTest, HigherZIsOnTopWhateverTheOrderOfAdding) {
  // Red covers 100 to 200 and green 150 to 250 on both axes. (175, 175) is in the overlap and
  // tells which is on top; (225, 225) is green alone, which proves that the lower square was drawn
  // at all.
  root_->addChild(square(100, 100, 100, kRed), 5);
  root_->addChild(square(150, 150, 100, kGreen), 1);  // added later, but behind
  draw();
  EXPECT_TRUE(near(at(175, 175), 255, 0, 0)) << str(at(175, 175));
  EXPECT_TRUE(near(at(225, 225), 0, 255, 0)) << str(at(225, 225));
}

TEST_F(RendererTest, ChildWithNegativeZIsBehindItsParent) {
  auto* parent = square(100, 100, 100, kRed);
  // Child positions are relative to the parent, which covers 100 to 200. Green lands on 150 to 250
  // and blue on 50 to 150, so each overlaps a different corner of the parent and both orders can
  // be read from one frame.
  parent->addChild(square(50, 50, 100, kGreen), -1);
  parent->addChild(square(-50, -50, 100, kBlue), 1);
  root_->addChild(parent);
  draw();
  EXPECT_TRUE(near(at(175, 175), 255, 0, 0)) << "parent over the z<0 child: " << str(at(175, 175));
  EXPECT_TRUE(near(at(225, 225), 0, 255, 0)) << str(at(225, 225));
  EXPECT_TRUE(near(at(125, 125), 0, 0, 255)) << "z>0 child over the parent: " << str(at(125, 125));
}

TEST_F(RendererTest, OpacityBlendsAndCascadesToChildren) {
  auto* half = square(100, 100, 100, kWhite);
  // White at 128 of 255 over black gives 255 * 128 / 255 = 128. The child has no opacity of its
  // own set and lies clear of its parent, so it reaches the same grey only by inheriting the
  // value.
  half->setOpacity(128);
  half->addChild(square(200, 0, 100, kWhite));  // at (300, 100), inherits the half opacity
  root_->addChild(half);
  draw();
  EXPECT_TRUE(near(at(150, 150), 128, 128, 128, 12)) << str(at(150, 150));
  EXPECT_TRUE(near(at(350, 150), 128, 128, 128, 12)) << str(at(350, 150));
}

// A translucent panel blends its colour once over every pixel it covers, however large (the
// software renderer draws it in tiles), and nowhere else.
TEST_F(RendererTest, TranslucentPanelBlendsEvenlyOverWhatIsUnder) {
  auto* white = engine::ui::Layout::create();
  // White fills only the left half of the design, x below 320, so the one panel is blended over
  // white on the left and over black on the right.
  white->setContentSize({320, 1136});
  white->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
  white->setBackGroundColor({255, 255, 255});
  root_->addChild(white);
  auto* panel = engine::ui::Layout::create();
  panel->setContentSize({600.5f, 301.25f});  // wider and taller than a tile, fractional edges
  panel->setPosition(20.25f, 400.5f);
  panel->setBackGroundColorType(engine::ui::Layout::BackGroundColorType::SOLID);
  panel->setBackGroundColor({200, 100, 50});
  panel->setBackGroundColorOpacity(100);
  root_->addChild(panel);
  draw();
  const SDL_Color overWhite = at(100, 550), overBlack = at(500, 550);
  // Source-over in whole numbers at opacity 100. For the red channel, 200 over white gives 255 -
  // 55 * 100 / 255 = 234, and over black 200 * 100 / 255 = 78. The allowance of 2 in the checks
  // absorbs a different rounding.
  auto blend = [](int c, int d) { return d + (c - d) * 100 / 255; };
  EXPECT_TRUE(near(overWhite, blend(200, 255), blend(100, 255), blend(50, 255), 2)) << str(overWhite);
  EXPECT_TRUE(near(overBlack, blend(200, 0), blend(100, 0), blend(50, 0), 2)) << str(overBlack);
  long uneven = 0;
  // The panel spans x 20.25 to 620.75 and y 400.5 to 701.75. The scan keeps at least a unit
  // inside, where the fractional edges cannot matter.
  for (int y = 402; y < 700; ++y) {
    for (int x = 22; x < 619; ++x) {
      // Pixels are compared exactly with a sample from the same frame, not with the computed
      // blend. A seam where two tiles overlap or leave a gap would differ from its neighbours even
      // if it stayed within the rounding allowance.
      const SDL_Color want = x < 320 ? overWhite : overBlack;
      const SDL_Color got = at(float(x), float(y));
      uneven += got.r != want.r || got.g != want.g || got.b != want.b;
    }
  }
  EXPECT_EQ(uneven, 0) << "pixels of the panel blended otherwise than the rest";
  // These probes allow no difference: 395 is under the bottom edge at 400.5, 630 is past the right
  // edge at 620.75, and 710 is over the top edge at 701.75, still on the white half.
  EXPECT_TRUE(near(at(500, 395), 0, 0, 0, 0)) << "below the panel: " << str(at(500, 395));
  EXPECT_TRUE(near(at(630, 550), 0, 0, 0, 0)) << "right of the panel: " << str(at(630, 550));
  EXPECT_TRUE(near(at(100, 710), 255, 255, 255, 0)) << "above the panel: " << str(at(100, 710));
}

TEST_F(RendererTest, SpriteShowsItsImageWithPositionAnchorAndScale) {
  writePng("two.png", 40, 20, {255, 0, 0, 255}, {0, 0, 255, 255});
  auto* s = engine::Sprite::create("two.png");
  // The expectations below rest on the size read from the PNG, so the test stops here if there is
  // none.
  ASSERT_TRUE(s->hasImageSize());
  s->setAnchorPoint({0.5f, 0.5f});
  s->setPosition(320, 568);
  // The scaled image covers x 280 to 360 and y 548 to 588. The colour probes at 290 and 350 fall
  // outside the unscaled 300 to 340, so they fail if the scale is ignored; 595 and 365 lie just
  // beyond the scaled edges.
  s->setScale(2);  // 80 x 40 around the centre
  root_->addChild(s);
  draw();
  EXPECT_TRUE(near(at(290, 568), 255, 0, 0)) << str(at(290, 568));
  EXPECT_TRUE(near(at(350, 568), 0, 0, 255)) << str(at(350, 568));
  EXPECT_TRUE(near(at(320, 595), 0, 0, 0)) << "above the scaled image: " << str(at(320, 595));
  EXPECT_TRUE(near(at(365, 568), 0, 0, 0)) << "right of it: " << str(at(365, 568));
}

TEST_F(RendererTest, RotationIsClockwiseAndFlipMirrors) {
  writePng("two.png", 40, 20, {255, 0, 0, 255}, {0, 0, 255, 255});
  auto* turned = engine::Sprite::create("two.png");
  turned->setAnchorPoint({0.5f, 0.5f});
  turned->setPosition(200, 500);
  // Turned about its centre, the 40 x 20 image covers x 190 to 210 and y 480 to 520. The probes at
  // 512 and 488 are outside its unturned height, 490 to 510, and a counter-clockwise turn would
  // swap their colours.
  turned->setRotation(90);  // the left (red) half goes to the top
  auto* flipped = engine::Sprite::create("two.png");
  flipped->setAnchorPoint({0.5f, 0.5f});
  flipped->setPosition(400, 500);
  flipped->setFlippedX(true);
  root_->addChild(turned);
  root_->addChild(flipped);
  draw();
  EXPECT_TRUE(near(at(200, 512), 255, 0, 0)) << str(at(200, 512));
  EXPECT_TRUE(near(at(200, 488), 0, 0, 255)) << str(at(200, 488));
  EXPECT_TRUE(near(at(390, 500), 0, 0, 255)) << str(at(390, 500));
  EXPECT_TRUE(near(at(410, 500), 255, 0, 0)) << str(at(410, 500));
}

TEST_F(RendererTest, ColourTintMultipliesTheImage) {
  writePng("white.png", 40, 40, {255, 255, 255, 255}, {255, 255, 255, 255});
  auto* s = engine::Sprite::create("white.png");
  s->setPosition(200, 200);
  // The image is pure white, so the product is the tint itself: 255 * 77 / 255 = 77.
  s->setColor({77, 77, 77});  // the inactive-row tint
  root_->addChild(s);
  draw();
  EXPECT_TRUE(near(at(200, 200), 77, 77, 77, 4)) << str(at(200, 200));
}

// Placeholders: the state in the name decides the colour.
TEST(PlaceholderState, FollowsTheNameOfTheImage) {
  // The names probe the limits of the match: "SwitchOn" counts as on, but the lower-case "on" that
  // ends "Button" must not, and neither must an "ON" in a directory name.
  struct Case {
    const char* name;
    render::ImageState state;
  } cases[] = {
      {"trigger/setButtonON.png", render::ImageState::On},
      {"trigger/setButtonOFF.png", render::ImageState::Off},
      {"light_ON.png", render::ImageState::On},
      {"light_OFF.png", render::ImageState::Off},
      {"SwitchOn.png", render::ImageState::On},
      {"SwitchOff.png", render::ImageState::Off},
      {"ON_dir/Button.png", render::ImageState::Neutral},  // only the file name counts
      {"trigger/BatteryWidget.png", render::ImageState::Neutral},
      {"startLogo.png", render::ImageState::Neutral},
  };
  for (const Case& c : cases) EXPECT_EQ(render::imageStateOf(c.name), c.state) << c.name;
  // The label is the file name without its directory and extension; the state suffix stays in it.
  EXPECT_EQ(render::placeholderLabel("trigger/setButtonON.png"), "setButtonON");
}

// Icons say what they stand for; control backgrounds and text-free art would only cover the texts
// that sit on them.
TEST(PlaceholderState, OnlyIconsCarryTheirName) {
  // Mentioning a button does not settle the matter: setButtonON.png is labelled, while
  // setButtonNoTextON.png and ui/button.png are not. Being in a directory does not either, as
  // trigger/Lock_OFF.png and remote/knob.png keep their labels.
  struct Case {
    const char* name;
    bool labelled;
  } cases[] = {
      {"trigger/Lock_OFF.png", true},
      {"setButtonON.png", true},
      {"setButtonNoTextON.png", false},
      {"ui/button.png", false},
      {"ui/spinner.png", false},
      {"remote/knob.png", true},
  };
  for (const Case& c : cases) EXPECT_EQ(render::placeholderShowsLabel(c.name), c.labelled) << c.name;
}

TEST_F(RendererTest, MissingImagesAreStateColouredTilesWhenPlaceholdersAreOn) {
  // Placeholders have to be asked for before drawing; without this call a missing image leaves its
  // place empty.
  renderer_.setPlaceholders(true);
  const char* names[] = {"light_ON.png", "light_OFF.png", "SJ/SJ_UI3.png"};
  float x = 60;
  for (const char* n : names) {
    auto* iv = engine::ui::ImageView::create(n);
    iv->ignoreContentAdaptWithSize(false);
    iv->setContentSize({120, 80});
    iv->setAnchorPoint({0, 0});
    iv->setPosition(x, 600);
    root_->addChild(iv);
    // The tiles start at x 60, 240 and 420, each 120 wide with a gap of 60. The probes at 70, 250
    // and 430 are thus 10 units in from each left edge and 12 above the bottom at 600.
    x += 180;
  }
  draw();
  // A corner of each tile, clear of the label text.
  const SDL_Color on = at(70, 612), off = at(250, 612), neutral = at(430, 612);
  const render::Rgb wantOn = render::placeholderFill(render::ImageState::On);
  const render::Rgb wantOff = render::placeholderFill(render::ImageState::Off);
  // The same allowance serves both ways: a tile may stray up to 30 from its state's fill, yet the
  // on and off tiles must lie further apart than that.
  EXPECT_TRUE(near(on, wantOn.r, wantOn.g, wantOn.b, 30)) << str(on);
  EXPECT_TRUE(near(off, wantOff.r, wantOff.g, wantOff.b, 30)) << str(off);
  EXPECT_FALSE(near(on, off.r, off.g, off.b, 30)) << "on and off tiles look alike";
  EXPECT_FALSE(near(neutral, on.r, on.g, on.b, 30));
  EXPECT_TRUE(near(at(120, 560), 0, 0, 0)) << "the tile is only the node's size";
}

TEST_F(RendererTest, MissingSpriteWithoutSizeStillShowsATileWhenPlaceholdersAreOn) {
  renderer_.setPlaceholders(true);
  // Neither the file nor a content size gives this sprite any extent. The probe 20 left of and 18
  // below its centre asks only that something is drawn that far out, whatever its colour.
  auto* s = engine::Sprite::create("startLogo_missing.png");
  s->setAnchorPoint({0.5f, 0.5f});
  s->setPosition(320, 568);
  root_->addChild(s);
  draw();
  EXPECT_FALSE(near(at(300, 550), 0, 0, 0)) << str(at(300, 550));
}

// By default a rider sees nothing of an image that is not shipped, and no internal name; the
// frame still says which names did not resolve, each once, and forgets them once they are gone.
TEST_F(RendererTest, MissingImagesDrawNothingByDefaultAndAreListed) {
  writePng("present.png", 20, 20, {0, 0, 255, 255}, {0, 0, 255, 255});
  auto* a = engine::ui::ImageView::create("trigger/Lock_OFF.png");
  a->ignoreContentAdaptWithSize(false);
  a->setContentSize({160, 80});
  a->setPosition(200, 600);
  // The same missing name is used by two nodes of different types, to show that it is listed once
  // and not once per node.
  auto* again = engine::Sprite::create("trigger/Lock_OFF.png");
  again->setPosition(200, 300);
  auto* button = engine::ui::Button::create("ui/missing_button.png");
  button->setPosition(450, 300);
  auto* present = engine::Sprite::create("present.png");
  present->setPosition(450, 600);
  // The element type is spelled out because the pointers have four different types, from which no
  // common one could be deduced.
  for (engine::Node* n : std::initializer_list<engine::Node*>{a, again, button, present}) root_->addChild(n);
  draw();
  long lit = 0;
  // The scanned box takes in the positions of both nodes that share the missing name, and with no
  // allowance even a faint tint would count as lit.
  for (int x = 100; x < 300; ++x) {
    for (int y = 250; y < 650; ++y) lit += !near(at(x, y), 0, 0, 0, 0);
  }
  EXPECT_EQ(lit, 0) << "a missing image leaves its place empty";
  EXPECT_TRUE(near(at(450, 300), 0, 0, 0, 0)) << str(at(450, 300));
  EXPECT_TRUE(near(at(450, 600), 0, 0, 255)) << "a shipped image still shows";
  // Comparing vectors checks the order too. Here the order of adding and the alphabetical order
  // agree, so either would pass.
  EXPECT_EQ(renderer_.missingImages(), (std::vector<std::string>{"trigger/Lock_OFF.png", "ui/missing_button.png"}));

  // Both users of the name must go before the next draw(); with one left, the name would still
  // fail to resolve and stay in the list. The button remains, so its name must too.
  a->removeFromParent();
  again->removeFromParent();
  draw();
  EXPECT_EQ(renderer_.missingImages(), std::vector<std::string>{"ui/missing_button.png"});
}

TEST_F(RendererTest, ButtonShowsTheImageOfItsState) {
  writePng("normal.png", 60, 60, {0, 0, 255, 255}, {0, 0, 255, 255});
  writePng("off.png", 60, 60, {90, 90, 90, 255}, {90, 90, 90, 255});
  auto* b = engine::ui::Button::create("normal.png", "", "off.png");
  b->setPosition(200, 200);
  root_->addChild(b);
  draw();
  EXPECT_TRUE(near(at(200, 200), 0, 0, 255)) << str(at(200, 200));
  // The same node is drawn again after only its state has changed, so the new frame must replace
  // the pixels of normal.png with those of off.png.
  b->setEnabled(false);
  draw();
  EXPECT_TRUE(near(at(200, 200), 90, 90, 90)) << str(at(200, 200));
}

TEST_F(RendererTest, SliderFillsToItsPercentAndGreysWhenDisabled) {
  auto* s = engine::ui::Slider::create();
  s->ignoreContentAdaptWithSize(false);
  s->setContentSize({400, 20});
  s->setAnchorPoint({0, 0});
  s->setPosition(100, 300);
  s->setMaxPercent(100);
  // A quarter of the 400 wide track ends at x = 100 + 100 = 200. The probes at 150, 330 and 400
  // stay well away from that boundary, at half the slider's height.
  s->setPercent(25);
  root_->addChild(s);
  draw();
  const SDL_Color fill = at(150, 310), track = at(400, 310);
  EXPECT_FALSE(near(fill, track.r, track.g, track.b, 20)) << str(fill) << " vs " << str(track);
  EXPECT_TRUE(near(at(330, 310), track.r, track.g, track.b, 4)) << "past 25 % is track";
  s->setEnabled(false);
  draw();
  const SDL_Color greyFill = at(150, 310);
  // Only the sum of the channels is compared: the disabled fill must be darker than the enabled
  // one, whatever its exact grey.
  EXPECT_LT(greyFill.r + greyFill.g + greyFill.b, fill.r + fill.g + fill.b);
}

TEST_F(RendererTest, ClippingLayoutCutsItsChildren) {
  auto* clip = engine::ui::Layout::create();
  clip->setContentSize({100, 100});
  clip->setPosition(200, 200);
  clip->setClippingEnabled(true);
  // In the root the child covers 100 to 400 both ways, and the clip area only 200 to 300. Both
  // black probes lie inside the child, so they are black only because of the clipping.
  clip->addChild(square(-100, -100, 300, kRed));
  root_->addChild(clip);
  draw();
  EXPECT_TRUE(near(at(250, 250), 255, 0, 0)) << str(at(250, 250));
  EXPECT_TRUE(near(at(150, 250), 0, 0, 0)) << str(at(150, 250));
  EXPECT_TRUE(near(at(250, 320), 0, 0, 0)) << str(at(250, 320));
}

TEST_F(RendererTest, ListViewClipsAndScrollsItsItems) {
  auto* list = engine::ui::ListView::create();
  list->setContentSize({200, 200});
  list->setPosition(100, 400);
  // Five rows of 100 fill 500 units in a list 200 high, which spans y 400 to 600. Row 0 (red)
  // takes 500 to 600 and row 1 (green) 400 to 500; row 2 would show red at y = 390 if it were not
  // clipped.
  for (int i = 0; i < 5; ++i) {
    auto* row = engine::ui::Layout::create();
    row->setContentSize({200, 100});
    row->setBackGroundColor(i % 2 ? engine::Color3B{0, 255, 0} : engine::Color3B{255, 0, 0});
    list->pushBackCustomItem(row);
  }
  root_->addChild(list);
  draw();
  EXPECT_TRUE(near(at(200, 590), 255, 0, 0)) << "first row at the top: " << str(at(200, 590));
  EXPECT_TRUE(near(at(200, 410), 0, 255, 0)) << str(at(200, 410));
  EXPECT_TRUE(near(at(200, 390), 0, 0, 0)) << "rows below the list are clipped: " << str(at(200, 390));
  // One row's height: row 1 moves up to 500 to 600, so the probe that was red turns green.
  list->setScrollOffset(100);
  draw();
  EXPECT_TRUE(near(at(200, 590), 0, 255, 0)) << "scrolled by one row: " << str(at(200, 590));
}

TEST_F(RendererTest, RadialProgressFillsClockwiseFromTwelve) {
  writePng("dial.png", 200, 200, {255, 255, 255, 255}, {255, 255, 255, 255});
  auto* timer = engine::ProgressTimer::create(engine::Sprite::create("dial.png"));
  timer->setType(engine::ProgressTimer::Type::RADIAL);
  timer->setAnchorPoint({0.5f, 0.5f});
  timer->setPosition(320, 568);
  // A quarter sweeps 0 to 90 degrees. The probes sit 50 units off the centre on both axes, in the
  // middle of their quarters, at 45, 135, 225 and 315 degrees clockwise from twelve.
  timer->setPercentage(25);
  root_->addChild(timer);
  draw();
  EXPECT_TRUE(near(at(370, 618), 255, 255, 255)) << "top right quarter: " << str(at(370, 618));
  EXPECT_TRUE(near(at(270, 618), 0, 0, 0)) << "top left: " << str(at(270, 618));
  EXPECT_TRUE(near(at(370, 518), 0, 0, 0)) << "bottom right: " << str(at(370, 518));
  // The sweep now ends at 270 degrees, which takes in the bottom left probe at 225 but not the top
  // left one at 315.
  timer->setPercentage(75);
  draw();
  EXPECT_TRUE(near(at(270, 518), 255, 255, 255)) << "bottom left at 75 %: " << str(at(270, 518));
  EXPECT_TRUE(near(at(270, 618), 0, 0, 0)) << "top left still empty: " << str(at(270, 618));
  // The sweep of 270 degrees now runs from 90 to 360, so the two upper probes swap: 315 is filled
  // and 45 falls in the gap.
  timer->setRotation(90);  // the start moves to three o'clock
  draw();
  EXPECT_TRUE(near(at(270, 618), 255, 255, 255)) << str(at(270, 618));
  EXPECT_TRUE(near(at(370, 618), 0, 0, 0)) << str(at(370, 618));
}

// A gauge without its art is a ring: a faint track all round and, over it, the part swept so far
// in the "on" colour, clockwise from twelve (counter-clockwise when reversed), turned and
// stretched with the node.
TEST_F(RendererTest, GaugeWithoutArtIsARingFilledOverItsSweep) {
  const SDL_Color on{46, 160, 84, 255};
  const SDL_Color track{28, 29, 33, 255};  // (60, 62, 70) at 120 of 255 over black
  const SDL_Color none{0, 0, 0, 255};
  struct Probe {
    float angle, radius;  // on the frame: degrees clockwise from twelve, design units from the centre
    SDL_Color want;
  };
  // Each row names where the sweep should lie: 25 % reversed is 270 to 360 degrees, 90 % ends at
  // 324, and 25 % turned by 90 runs from 90 to 180. With scaleX at 0.5 the ring's radius of 178
  // shrinks to 178 * 0.5 = 89 at three o'clock, where 178 is then empty.
  struct Case {
    const char* what;
    float percent;
    bool reverse;
    float rotation, scaleX;
    std::vector<Probe> probes;
  } cases[] = {
      {"a quarter", 25, false, 0, 1,
       {{45, 178, on}, {100, 178, track}, {315, 178, track}, {45, 100, none}, {45, 215, none}, {20, 160, on}}},
      {"reversed", 25, true, 0, 1, {{315, 178, on}, {45, 178, track}}},
      {"most of it", 90, false, 0, 1, {{300, 178, on}, {200, 178, on}, {345, 178, track}}},
      {"turned to start at three", 25, false, 90, 1, {{135, 178, on}, {45, 178, track}}},
      {"squeezed across", 50, false, 0, 0.5f, {{90, 89, on}, {90, 178, none}, {270, 89, track}}},
  };
  for (const Case& c : cases) {
    auto* timer = engine::ProgressTimer::create(engine::Sprite::create("gauge_missing.png"));
    timer->setType(engine::ProgressTimer::Type::RADIAL);
    timer->setContentSize({400, 400});
    timer->setAnchorPoint({0.5f, 0.5f});
    timer->setPosition(320, 568);
    timer->setPercentage(c.percent);
    timer->setReverseDirection(c.reverse);
    timer->setRotation(c.rotation);
    timer->setScaleX(c.scaleX);
    root_->addChild(timer);
    draw();
    for (const Probe& p : c.probes) {
      // Angles start at twelve and run clockwise, so sine gives x and cosine gives y: 90 degrees
      // at radius 178 is (498, 568), to the right of the centre.
      const float a = p.angle * float(M_PI) / 180;
      const SDL_Color got = at(320 + p.radius * std::sin(a), 568 + p.radius * std::cos(a));
      EXPECT_TRUE(near(got, p.want.r, p.want.g, p.want.b, 4))
          << c.what << ", " << p.angle << " deg, r " << p.radius << ": " << str(got) << " wanted " << str(p.want);
    }
    // The track is translucent, so a ring left in place would show through the next one and
    // brighten its track.
    timer->removeFromParent();
  }
}

TEST_F(RendererTest, LabelDrawsItsTextAroundItsAnchor) {
  // The label's own font file is missing, so its text depends on the system font; without one the
  // pixel counts below would mean nothing.
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no system font installed";
  auto* label = engine::Label::createWithTTF("MMMM", "missing_font.ttf", 40);
  label->setAnchorPoint({0.5f, 0.5f});
  label->setPosition(320, 568);
  root_->addChild(label);
  draw();
  int lit = 0, litFar = 0;
  // The box surrounds the anchor at (320, 568). Counting pixels over half brightness, rather than
  // probing single ones, keeps the check independent of which font is found.
  for (int x = 240; x < 400; ++x) {
    for (int y = 540; y < 600; ++y) lit += at(x, y).r > 128;
  }
  // A single row through the anchor, left of the box, catches text that starts too far to the
  // left.
  for (int x = 0; x < 200; ++x) litFar += at(x, 568).r > 128;
  EXPECT_GT(lit, 200) << "text pixels near the anchor";
  EXPECT_EQ(litFar, 0);
}

TEST_F(RendererTest, HeadlessFrameSavesAsPng) {
  // The square fills design y 0 to 640. Image rows count from the top, so row 1000, read back
  // below, is about y = 136 and falls within the green.
  root_->addChild(square(0, 0, 640, kGreen));
  draw();
  const std::string path = (dir_ / "shots" / "frame.png").string();
  ASSERT_TRUE(frame_.savePng(path));
  SDL_Surface* back = IMG_Load(path.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->w, 640);
  EXPECT_EQ(back->h, 1136);
  // The loaded surface may have another pixel layout, such as three bytes per pixel. Converting it
  // guarantees the four bytes that the 32-bit read below relies on.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(back, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_Color c;
  // The pitch is in bytes, so the row is found through a byte pointer before the cast; the index
  // 10 then counts whole pixels.
  const uint32_t v = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(rgba->pixels) + 1000 * rgba->pitch)[10];
  SDL_GetRGBA(v, rgba->format, &c.r, &c.g, &c.b, &c.a);
  EXPECT_TRUE(near(c, 0, 255, 0)) << str(c);
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(back);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "headless frames need no video subsystem";
}

TEST_F(RendererTest, OutputOfTheDesignsShapeIsFilled) {
  // Half the design's size, so the scale is 0.5 with no bars. The red square lands on columns 160
  // to 320 and rows 408 to 568, counted from the top, which puts (240, 560) inside it and (80,
  // 560) to its left.
  desktop::Offscreen small(320, 568);
  desktop::Renderer r(small.renderer());
  r.setClearColor(desktoptest::kClear);
  root_->addChild(square(320, 0, 320, kRed));  // the bottom right quarter of the width
  r.render(root_);
  EXPECT_TRUE(near(small.pixel(240, 560), 255, 0, 0)) << str(small.pixel(240, 560));
  EXPECT_TRUE(near(small.pixel(80, 560), 0, 0, 0)) << str(small.pixel(80, 560));
}

// Another shape keeps the design's proportions: scaled to fit, centred, bars of the clear colour
// that nothing drawn beside the design reaches. A round thing stays round.
TEST_F(RendererTest, OtherShapesAreLetterboxedAndNothingSpillsIntoTheBars) {
  // The scale is the smaller of w / 640 and h / 1136. For 1080 x 2400 that is 1080 / 640 = 1.6875,
  // the design takes 1136 * 1.6875 = 1917 rows, and the 483 left over split into 242 above and 241
  // below.
  struct Case {
    int w, h;
    float scale;
    int barX, barY, barBottom;  // width of each side bar, heights of the top and bottom bars
  } cases[] = {
      {1136, 1136, 1.0f, 248, 0, 0},       // square: bars left and right
      {640, 1400, 1.0f, 0, 132, 132},      // tall: bars above and below
      {1080, 2400, 1.6875f, 0, 242, 241},  // a long phone: 1917 rows of design, bars of whole pixels
  };
  root_->addChild(square(0, 0, 640, kGreen));        // the bottom of the design, full width
  // In the 1136 x 1136 output these two squares would fall on the side bars, each 248 wide, if
  // drawing were not clipped to the design's area.
  root_->addChild(square(-300, 900, 300, kBlue));   // wholly left of the design
  root_->addChild(square(640, 900, 300, kBlue));    // wholly right of it
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    desktop::Offscreen out(c.w, c.h);
    desktop::Renderer r(out.renderer());
    // A clear colour other than black tells a bar that was really cleared from one left black.
    r.setClearColor({9, 9, 9, 255});
    r.render(root_);
    const render::Viewport& vp = r.viewport();
    EXPECT_FLOAT_EQ(vp.scaleX(), c.scale);
    EXPECT_FLOAT_EQ(vp.scaleY(), c.scale);
    // The design's origin is its bottom left and output rows count downwards, so it maps to y = h
    // - barBottom: 2400 - 241 = 2159 for the long phone.
    const engine::Vec2 bottomLeft = r.designToOutput({0, 0});
    EXPECT_NEAR(bottomLeft.x, c.barX, 0.5f);
    EXPECT_NEAR(bottomLeft.y, c.h - c.barBottom, 0.5f);
    // Inside the design: its bottom row is green; the bars are the clear colour, everywhere.
    const int designBottom = c.h - c.barBottom - 1;
    EXPECT_TRUE(near(out.pixel(c.barX + 2, designBottom), 0, 255, 0)) << str(out.pixel(c.barX + 2, designBottom));
    // Every seventh row and column is enough to catch a spill without reading millions of pixels.
    // The ASSERT inside ends the test at the first bad one instead of reporting thousands.
    for (int y = 0; y < c.h; y += 7) {
      for (int x = 0; x < c.w; x += 7) {
        const bool inBar = x < c.barX || x >= c.w - c.barX || y < c.barY || y >= c.h - c.barBottom;
        if (inBar) {
          ASSERT_TRUE(near(out.pixel(x, y), 9, 9, 9, 0)) << x << "," << y << " " << str(out.pixel(x, y));
        }
      }
    }
    // Touches come back to the design point that is drawn there.
    const engine::Vec2 p = vp.outputToDesign(r.designToOutput({123, 456}));
    // The two mappings must undo each other; the small allowance is for float rounding. That the
    // point lies in the right place on the output is checked by the corner above, not by this
    // round trip.
    EXPECT_NEAR(p.x, 123, 1e-3);
    EXPECT_NEAR(p.y, 456, 1e-3);
  }
}

}  // namespace
