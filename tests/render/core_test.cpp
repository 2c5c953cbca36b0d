// The renderer's own pieces without GL: text layout with FreeType, PNG decoding, the viewport.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "render/Font.h"
#include "render/Image.h"
#include "render/Painter.h"
#include "render/SystemFont.h"
#include "render/Viewport.h"

namespace {

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = render::systemFallbackFont();
    if (font_.empty()) GTEST_SKIP() << "no system font installed";
    render::Bitmap one, two;
    ASSERT_TRUE(fonts_.rasterise(font_, 24, 0, render::Align::Left, "Hg", &one));
    ASSERT_TRUE(fonts_.rasterise(font_, 24, 0, render::Align::Left, "Hg\nHg", &two));
    lineHeight_ = one.h;
    skip_ = two.h - one.h;
    ASSERT_GT(skip_, 0);
  }
  // The lines of a text bitmap, from its height: one line high, plus a line skip for each more.
  int linesOf(const render::Bitmap& b) const {
    EXPECT_EQ((b.h - lineHeight_) % skip_, 0) << "a height of whole lines";
    return (b.h - lineHeight_) / skip_ + 1;
  }
  std::string font_;
  render::FontCache fonts_;
  int lineHeight_ = 0, skip_ = 0;
};

// Lines break at newlines and before the word that would cross the wrap width; a word longer than
// the line, or a text without spaces (Chinese), breaks between characters. No line is wider than
// the wrap width unless it is a single character.
TEST_F(FontTest, LinesBreakAtNewlinesWordsAndCharacters) {
  struct Case {
    const char* text;
    int wrapPx;
    int lines;
  } cases[] = {
      {"Speed limit", 0, 1},
      {"Speed\nlimit", 0, 2},
      {"Riding backwards warning", 150, 3},
      {"Supercalifragilistic", 90, 3},
      {"\u5b89\u5168\u6307\u5357\u8bf7\u4ed4\u7ec6\u9605\u8bfb", 100, 3},  // nine Chinese characters
      {"ab  ", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    render::Bitmap b;
    ASSERT_TRUE(fonts_.rasterise(font_, 24, c.wrapPx, render::Align::Left, c.text, &b));
    EXPECT_EQ(linesOf(b), c.lines);
    if (c.wrapPx > 0) {
      EXPECT_LE(b.w, c.wrapPx);
    }
    EXPECT_EQ(b.rgba.size(), size_t(b.w) * b.h * 4);
  }
}

TEST_F(FontTest, AlignmentPlacesShortLinesInTheirBox) {
  auto firstInkColumnOfLastLine = [](const render::Bitmap& b) {
    for (int x = 0; x < b.w; ++x) {
      for (int y = b.h / 2; y < b.h; ++y) {
        if (b.rgba[(size_t(y) * b.w + x) * 4 + 3] > 0) return x;
      }
    }
    return -1;
  };
  render::Bitmap left, centre, right;
  const char* text = "A much longer first line\nend";
  ASSERT_TRUE(fonts_.rasterise(font_, 24, 0, render::Align::Left, text, &left));
  ASSERT_TRUE(fonts_.rasterise(font_, 24, 0, render::Align::Center, text, &centre));
  ASSERT_TRUE(fonts_.rasterise(font_, 24, 0, render::Align::Right, text, &right));
  const int l = firstInkColumnOfLastLine(left), c = firstInkColumnOfLastLine(centre), r = firstInkColumnOfLastLine(right);
  EXPECT_LT(l, 5);
  EXPECT_GT(c, l + 40);
  EXPECT_GT(r, c + 40);
}

// The painter skips a text whose box, grown by this bound, cannot reach the output: the bound
// must hold for every text the font draws, or a label near an edge would vanish.
TEST_F(FontTest, NoTextReachesBeyondItsBound) {
  const char* texts[] = {
      "Speed limit", "WWWWWWWWMMMMMMMM", "0%", "\u2039 Back", "93\u00b0C \u2014 \u2026",
      "\u5b89\u5168\u6307\u5357\u8bf7\u4ed4\u7ec6\u9605\u8bfb",  // nine Chinese characters
      "Line one\nLine two\n\nLine four", "Place the vehicle on level ground and keep it still. Calibrate now?",
      "\u8bf7\u5c06\u8f66\u8f86\u653e\u5728\u5e73\u5730\u4e0a\uff0c\u4fdd\u6301\u9759\u6b62\u3002",
  };
  for (const char* text : texts) {
    for (int size : {12, 24, 48, 93}) {
      for (int wrap : {0, 60, 300}) {
        SCOPED_TRACE(std::string(text) + " at " + std::to_string(size) + ", wrapped at " + std::to_string(wrap));
        render::Bitmap b;
        ASSERT_TRUE(fonts_.rasterise(font_, size, wrap, render::Align::Center, text, &b));
        const engine::Vec2 reach = render::textReachBound(text, float(size), float(wrap));
        EXPECT_LE(b.w, reach.x);
        EXPECT_LE(b.h, reach.y);
      }
    }
  }
}

// Glyphs are kept per size between texts, and dropped when their budget is spent: whatever came
// before, a text draws exactly as a fresh cache draws it.
TEST_F(FontTest, KeptGlyphsDrawAsFreshOnes) {
  auto draw = [&](render::FontCache& fonts, const char* text, int size) {
    render::Bitmap b;
    EXPECT_TRUE(fonts.rasterise(font_, size, 0, render::Align::Left, text, &b));
    return b.rgba;
  };
  render::FontCache fresh;
  const auto speed = draw(fresh, "Speed limit 25", 24);
  const auto chinese = draw(fresh, "\u5b89\u5168\u6307\u5357", 40);
  // Other sizes and texts in between, then enough large Chinese glyphs to spend the budget.
  for (int size = 12; size <= 40; size += 7) draw(fonts_, "Speed limit 25 km/h", size);
  EXPECT_EQ(draw(fonts_, "Speed limit 25", 24), speed);
  std::string many;
  for (uint32_t cp = 0x4e00; cp < 0x4e00 + 400; ++cp) {
    many += char(0xe0 | (cp >> 12));
    many += char(0x80 | ((cp >> 6) & 0x3f));
    many += char(0x80 | (cp & 0x3f));
  }
  draw(fonts_, many.c_str(), 72);
  draw(fonts_, many.c_str(), 70);
  EXPECT_EQ(draw(fonts_, "\u5b89\u5168\u6307\u5357", 40), chinese);
  EXPECT_EQ(draw(fonts_, "Speed limit 25", 24), speed);
}

TEST_F(FontTest, NothingToDrawAndUnusableFontsGiveNoBitmap) {
  render::Bitmap b;
  EXPECT_FALSE(fonts_.rasterise(font_, 24, 0, render::Align::Left, "", &b));
  EXPECT_FALSE(fonts_.rasterise("/nonexistent/font.ttf", 24, 0, render::Align::Left, "text", &b));
  EXPECT_FALSE(fonts_.usable("/nonexistent/font.ttf", 24));
  EXPECT_FALSE(fonts_.usable(font_, 0));
}

TEST(PngTest, DecodesWhatItWritesAndRefusesWhatIsNoPng) {
  const auto dir = std::filesystem::temp_directory_path() / ("rd_core_png_" + std::to_string(::getpid()));
  render::Bitmap b{3, 2, {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  ASSERT_TRUE(render::writePng((dir / "sub" / "tiny.png").string(), b));
  render::Bitmap back;
  ASSERT_TRUE(render::decodePng((dir / "sub" / "tiny.png").string(), &back));
  EXPECT_EQ(back.w, 3);
  EXPECT_EQ(back.h, 2);
  EXPECT_EQ(back.rgba, b.rgba) << "straight alpha, kept exactly";

  std::ofstream(dir / "fake.png") << "not a png at all";
  render::Bitmap none;
  EXPECT_FALSE(render::decodePng((dir / "fake.png").string(), &none));
  EXPECT_FALSE(render::decodePng((dir / "missing.png").string(), &none));
  EXPECT_EQ(none.w, 0) << "a failed decode leaves the bitmap alone";
  EXPECT_FALSE(render::writePng((dir / "empty.png").string(), render::Bitmap{}));
  std::filesystem::remove_all(dir);
}

TEST(ViewportTest, StretchFillsLetterboxKeepsProportionsAndNothingMapsWithoutAnOutput) {
  struct Case {
    render::Fit fit;
    int w, h;
    engine::Vec2 design, output;
  } cases[] = {
      {render::Fit::Stretch, 1080, 2400, {0, 0}, {0, 2400}},
      {render::Fit::Stretch, 1080, 2400, {640, 1136}, {1080, 0}},
      {render::Fit::Stretch, 1280, 1136, {320, 568}, {640, 568}},  // wide: stretched across
      {render::Fit::Letterbox, 1280, 1136, {0, 0}, {320, 1136}},
      {render::Fit::Letterbox, 1280, 1136, {640, 1136}, {960, 0}},
      {render::Fit::Letterbox, 320, 1136, {640, 0}, {320, 852}},   // narrow: bars above and below
  };
  for (const Case& c : cases) {
    render::Viewport v;
    v.setFit(c.fit);
    v.setOutputSize(c.w, c.h);
    const engine::Vec2 out = v.designToOutput().apply(c.design);
    EXPECT_NEAR(out.x, c.output.x, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(out.y, c.output.y, 1e-3) << c.w << "x" << c.h;
    const engine::Vec2 back = v.outputToDesign(out);
    EXPECT_NEAR(back.x, c.design.x, 1e-3);
    EXPECT_NEAR(back.y, c.design.y, 1e-3);
  }
  render::Viewport none;
  none.setOutputSize(-5, 0);
  EXPECT_EQ(none.outputWidth(), 0);
  const engine::Vec2 p = none.outputToDesign({10, 10});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  int x, y, w, h;
  none.designArea(&x, &y, &w, &h);
  EXPECT_EQ(w * h, 0);
}

}  // namespace
