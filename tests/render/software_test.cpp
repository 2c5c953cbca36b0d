// The software backend's pixel rules, call by call on a small frame, against the pixels each rule
// gives by hand.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "render/SoftwareBackend.h"

namespace {

using render::Blend;
using render::Rgba;

// The four colours differ from one another, so a mirrored, shifted or wrongly scaled copy puts a
// recognisable colour on the wrong pixel.
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kA{255, 0, 0, 255}, kB{0, 255, 0, 255}, kC{0, 0, 255, 255}, kD{255, 255, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

std::string str(Rgba c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

// Exact equality, alpha included: no rounding difference is tolerated, so the expected values are
// the rounded results of each blend.
bool same(Rgba a, Rgba b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// px lists the texels row by row from the top, w to a row. It must hold w * h entries, as nothing
// here checks the count against the size.
render::Bitmap bitmap(int w, int h, const std::vector<Rgba>& px) {
  render::Bitmap b{w, h, {}};
  for (Rgba c : px) b.rgba.insert(b.rgba.end(), {c.r, c.g, c.b, c.a});
  return b;
}

struct Expect {
  int x, y;
  Rgba c;
};

// One drawing and the pixels it must leave on an 8 x 8 frame first cleared to clear. With
// othersClear false, unlisted pixels go unchecked, for drawings where listing each one would be
// too much or where an edge runs through pixel centres.
struct Case {
  const char* name;
  Rgba clear;
  std::function<void(render::SoftwareBackend&)> draw;
  std::vector<Expect> pixels;  // the rest of the frame keeps the clear colour unless listed
  bool othersClear = true;
};

TEST(SoftwareBackend, EachCallLandsOnThePixelsItsRuleGives) {
  const std::vector<Case> cases = {
      {"a fill's edges are cut towards zero, its size too",
       kBlue,
       [](auto& b) { b.fill({1.7f, 2.2f, 3.9f, 1.5f}, kA, Blend::Over); },
       {{1, 2, kA}, {2, 2, kA}, {3, 2, kA}}},  // x 1..3 (3 wide), row 2 only
      {"a fill thinner than a pixel is one pixel",
       kBlue,
       [](auto& b) { b.fill({5.0f, 5.0f, 0.3f, 0.4f}, kA, Blend::None); },
       {{5, 5, kA}}},
      {"a fill of no size, or of NaN, draws nothing",
       kBlue,
       [](auto& b) {
         // Zero width, negative height and NaN width are tried one by one. The empty list below
         // then requires all 64 pixels to stay blue.
         b.fill({2, 2, 0, 3}, kA, Blend::None);
         b.fill({2, 2, 3, -1}, kA, Blend::None);
         b.fill({2, 2, std::numeric_limits<float>::quiet_NaN(), 3}, kA, Blend::None);
       },
       {}},
      {"over: colour by alpha, alpha added",
       {0, 0, 255, 255},
       [](auto& b) { b.fill({0, 0, 1, 1}, {255, 0, 0, 128}, Blend::Over); },
       {{0, 0, {128, 0, 127, 255}}}},
      {"over a transparent pixel: straight colour by alpha, alpha itself",
       {0, 0, 0, 0},
       [](auto& b) { b.fill({0, 0, 1, 1}, {255, 255, 255, 128}, Blend::Over); },
       {{0, 0, {128, 128, 128, 128}}}},
      {"Blend::None writes the source as it is",
       kBlue,
       [](auto& b) { b.fill({0, 0, 2, 1}, {10, 20, 30, 40}, Blend::None); },
       {{0, 0, {10, 20, 30, 40}}, {1, 0, {10, 20, 30, 40}}}},
      {"spans fill their whole-pixel rectangles",
       kBlue,
       [](auto& b) {
         // Each rectangle is x, y, width, height: the first gives (1,1) and (2,1), the second
         // (0,2).
         const render::IRect r[2] = {{1, 1, 2, 1}, {0, 2, 1, 1}};
         b.spans(r, 2, kA, Blend::None);
       },
       {{1, 1, kA}, {2, 1, kA}, {0, 2, kA}}},
      {"a copy mirrored across",
       kBlue,
       [](auto& b) {
         // The returned handle owns the texture and copy() borrows it through get(), so t has to
         // live until the drawing is done. The copy takes the source rectangle, the destination,
         // mirroring across, mirroring down and the tint.
         auto t = b.takeTexture(bitmap(4, 1, {kA, kB, kC, kD}));
         b.copy(t.get(), {0, 0, 4, 1}, {2, 0, 4, 1}, true, false, kWhite);
       },
       {{2, 0, kD}, {3, 0, kC}, {4, 0, kB}, {5, 0, kA}}},
      {"a copy mirrored down",
       kBlue,
       [](auto& b) {
         auto t = b.takeTexture(bitmap(1, 2, {kA, kB}));
         b.copy(t.get(), {0, 0, 1, 2}, {0, 0, 1, 2}, false, true, kWhite);
       },
       {{0, 0, kB}, {0, 1, kA}}},
      {"a copy scaled up takes the texel under each pixel's centre",
       kBlue,
       [](auto& b) {
         auto t = b.takeTexture(bitmap(2, 1, {kA, kB}));
         // The destination is cut like a fill's: x 0.6 becomes 0 and width 4.9 becomes 4. Each
         // pixel then spans half a texel, so the centres 0.5, 1.5, 2.5 and 3.5 fall at 0.25, 0.75,
         // 1.25 and 1.75: texels 0, 0, 1, 1.
         b.copy(t.get(), {0, 0, 2, 1}, {0.6f, 0, 4.9f, 1}, false, false, kWhite);  // lands on 0..3
       },
       {{0, 0, kA}, {1, 0, kA}, {2, 0, kB}, {3, 0, kB}}},
      {"a copy scaled down, of a part of the texture",
       kBlue,
       [](auto& b) {
         auto t = b.takeTexture(bitmap(5, 1, {kWhite, kA, kB, kC, kD}));
         // Four texels go onto two pixels, two texels each. The centres 0.5 and 1.5 fall at 1 and
         // 3 within the part, which starts at texel 1, so texels 2 (kB) and 4 (kD) are taken.
         b.copy(t.get(), {1, 0, 4, 1}, {0, 0, 2, 1}, false, false, kWhite);
       },
       {{0, 0, kB}, {1, 0, kD}}},
      {"a copy's tint multiplies each channel, and its alpha blends",
       {0, 0, 0, 255},
       [](auto& b) {
         auto t = b.takeTexture(bitmap(2, 1, {{200, 100, 50, 255}, {200, 100, 50, 128}}));
         // Tint first, then blend. 200 * 128 / 255 gives 100, and the zero blue of the tint
         // removes blue. The second texel has the same tinted colour but alpha 128, so over black
         // it halves to 50.
         b.copy(t.get(), {0, 0, 2, 1}, {0, 0, 2, 1}, false, false, {128, 255, 0, 255});
         // Here the translucency comes from the tint: 200, 100, 50 at alpha 128 over black give
         // 100, 50, 25, and the frame's alpha stays 255.
         b.copy(t.get(), {0, 0, 1, 1}, {0, 1, 1, 1}, false, false, {255, 255, 255, 128});
       },
       {{0, 0, {100, 100, 0, 255}}, {1, 0, {50, 50, 0, 255}}, {0, 1, {100, 50, 25, 255}}}},
      {"a white bitmap (a text) takes its colour from the tint",
       {0, 0, 0, 255},
       [](auto& b) {
         auto t = b.takeTexture(bitmap(2, 1, {{255, 255, 255, 255}, {255, 255, 255, 0}}));
         // The texel with alpha 0 must leave (1,0) black, since that pixel is unlisted and still
         // checked.
         b.copy(t.get(), {0, 0, 2, 1}, {0, 0, 2, 1}, false, false, {10, 200, 30, 255});
       },
       {{0, 0, {10, 200, 30, 255}}}},
      {"calls outside the clip touch nothing; a turned clip clips to its bounds",
       kBlue,
       [](auto& b) {
         render::Clip clip;
         // The bounds admit only (2,2) and (3,2), while the corners below reach from x 1 to 5 and
         // y 1 to 4. The expected pixels follow the bounds, not the turned shape.
         clip.bounds = {2, 2, 2, 1};
         clip.upright = false;
         clip.corners[0] = {3, 1}, clip.corners[1] = {5, 2}, clip.corners[2] = {3, 4}, clip.corners[3] = {1, 2};
         b.setClip(&clip);
         b.fill({0, 0, 8, 8}, kA, Blend::None);
         auto t = b.takeTexture(bitmap(1, 1, {kB}));
         b.copy(t.get(), {0, 0, 1, 1}, {0, 0, 8, 8}, false, false, kWhite);
         // Drawn last, the triangle covers both admitted pixels, so they end as kC over the fill's
         // kA and the copy's kB.
         const render::Vertex v[3] = {{{0, 0}, kC, {}}, {{8, 0}, kC, {}}, {{0, 8}, kC, {}}};
         const int idx[3] = {0, 1, 2};
         b.triangles(nullptr, v, 3, idx, 3);
         // Lifting the clip must restore the whole frame: the fill at (7,7) lies outside the old
         // bounds and has to appear.
         b.setClip(nullptr);
         b.fill({7, 7, 1, 1}, kD, Blend::None);
       },
       {{2, 2, kC}, {3, 2, kC}, {7, 7, kD}}},
      {"a triangle covers the pixels whose centres lie inside",
       kBlue,
       [](auto& b) {
         const render::Vertex v[3] = {{{0, 0}, kA, {}}, {{4, 0}, kA, {}}, {{0, 4}, kA, {}}};
         const int idx[3] = {0, 1, 2};
         b.triangles(nullptr, v, 3, idx, 3);
       },
       // centres with x + y < 3 are inside; x + y == 3 lies on the long edge, taken or not by its
       // direction, and the frame is checked below for those
       {{0, 0, kA}, {2, 0, kA}, {0, 2, kA}, {1, 1, kA}, {3, 1, kBlue}, {4, 0, kBlue}, {2, 2, kBlue}},
       false},
      {"a translucent quad split in two blends every pixel once, its diagonal too",
       {0, 0, 0, 255},
       [](auto& b) {
         const Rgba c{255, 255, 255, 128};
         const render::Vertex v[4] = {{{1, 1}, c, {}}, {{5, 1}, c, {}}, {{5, 5}, c, {}}, {{1, 5}, c, {}}};
         // Both triangles share the edge from corner 0 to corner 2, which runs exactly through the
         // centres of (1,1) to (4,4). One blend of alpha 128 over black gives 128; a second would
         // give about 192.
         const int idx[6] = {0, 1, 2, 0, 2, 3};
         b.triangles(nullptr, v, 4, idx, 6);
       },
       {{1, 1, {128, 128, 128, 255}}, {2, 2, {128, 128, 128, 255}}, {3, 3, {128, 128, 128, 255}},
        {4, 4, {128, 128, 128, 255}}, {4, 1, {128, 128, 128, 255}}, {1, 4, {128, 128, 128, 255}},
        {3, 2, {128, 128, 128, 255}}, {2, 3, {128, 128, 128, 255}}, {2, 1, {128, 128, 128, 255}},
        {3, 1, {128, 128, 128, 255}}, {1, 2, {128, 128, 128, 255}}, {1, 3, {128, 128, 128, 255}},
        {4, 2, {128, 128, 128, 255}}, {4, 3, {128, 128, 128, 255}}, {2, 4, {128, 128, 128, 255}},
        {3, 4, {128, 128, 128, 255}}}},
      {"a textured quad of triangles samples its texture, coloured by its corners",
       kBlue,
       [](auto& b) {
         auto t = b.takeTexture(bitmap(2, 2, {kA, kB, kC, kD}));
         const Rgba w = kWhite;
         // Texture coordinates run from 0 to 1 over the whole texture, so each texel covers 2 x 2
         // pixels of this 4 x 4 quad.
         const render::Vertex v[4] = {{{0, 0}, w, {0, 0}}, {{4, 0}, w, {1, 0}}, {{4, 4}, w, {1, 1}}, {{0, 4}, w, {0, 1}}};
         const int idx[6] = {0, 1, 2, 0, 2, 3};
         b.triangles(t.get(), v, 4, idx, 6);
         // Grey grows with the centre's depth below y 4: 0.5 / 4 * 255 gives 32, 1.5 / 4 gives 96
         // and 2.5 / 4 gives 159.
         const render::Vertex g[3] = {{{4, 4}, {0, 0, 0, 255}, {}}, {{8, 4}, {0, 0, 0, 255}, {}}, {{4, 8}, {255, 255, 255, 255}, {}}};
         const int gi[3] = {0, 1, 2};
         b.triangles(nullptr, g, 3, gi, 3);  // grey from black at the top to white at the bottom corner
       },
       {{0, 0, kA}, {1, 1, kA}, {3, 0, kB}, {0, 3, kC}, {3, 3, kD}, {2, 2, kD},
        {4, 4, {32, 32, 32, 255}}, {4, 5, {96, 96, 96, 255}}, {4, 6, {159, 159, 159, 255}}},
       false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::PixelFrame frame(8, 8);
    frame.clear(c.clear);
    // A new frame and backend for each case keep a clip or pixels from reaching the next one. The
    // backend draws into this frame, which is read directly afterwards.
    render::SoftwareBackend backend(frame);
    c.draw(backend);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const Expect* e = nullptr;
        for (const Expect& p : c.pixels)
          if (p.x == x && p.y == y) e = &p;
        if (!e && !c.othersClear) continue;
        const Rgba want = e ? e->c : c.clear;
        EXPECT_TRUE(same(frame.pixel(x, y), want)) << "(" << x << ", " << y << ") is " << str(frame.pixel(x, y))
                                                     << ", not " << str(want);
      }
    }
  }
}

// A triangle's pixels on an edge belong to one side only: two triangles sharing an edge at any
// slant blend no pixel twice and leave out none whose centre lies inside the quad.
TEST(SoftwareBackend, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  // A slanted quad with fractional corners, the full frame, whose diagonal runs through pixel
  // centres, and a diamond whose outer edges do. Corners go clockwise on screen, which the inside
  // test below relies on.
  const render::Point quads[][4] = {
      {{0.5f, 0.25f}, {31.5f, 2.0f}, {30.0f, 29.75f}, {1.0f, 31.0f}},
      {{0, 0}, {32, 0}, {32, 32}, {0, 32}},
      {{16, 0}, {32, 16}, {16, 32}, {0, 16}},
  };
  for (const auto& q : quads) {
    render::PixelFrame frame(32, 32);
    frame.clear({0, 0, 0, 0});
    render::SoftwareBackend backend(frame);
    // One blend over the transparent frame leaves alpha 100, a second raises it to about 161.
    // Alpha alone therefore tells none, one and two apart.
    const Rgba c{255, 255, 255, 100};
    const render::Vertex v[4] = {{q[0], c, {}}, {q[1], c, {}}, {q[2], c, {}}, {q[3], c, {}}};
    const int idx[6] = {0, 1, 2, 2, 3, 0};
    backend.triangles(nullptr, v, 4, idx, 6);
    int twice = 0, missed = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const uint8_t a = frame.pixel(x, y).a;
        twice += a > 100;
        // Strictly inside the (clockwise, convex) quad: on the inner side of all four edges.
        bool inside = true;
        for (int k = 0; k < 4; ++k) {
          const render::Point p = q[k], n = q[(k + 1) % 4];
          // Cross product of the edge with the vector from its start to the pixel's centre,
          // positive on the inner side as y grows downwards. For the full frame's top edge and
          // pixel (0,0) it is 32 * 0.5 = 16.
          const float cross = (n.x - p.x) * (y + 0.5f - p.y) - (n.y - p.y) * (x + 0.5f - p.x);
          // The small margin leaves out centres on an outer edge, which may be drawn or not. The
          // shared diagonal is not among the four edges, so a gap along it still counts as missed.
          inside = inside && cross > 1e-3f;
        }
        missed += inside && a != 100;
      }
    }
    EXPECT_EQ(twice, 0) << "pixels blended by both triangles";
    EXPECT_EQ(missed, 0) << "pixels inside that neither triangle drew";
  }
}

// The pixels of a texture are the painter's: taking a bitmap keeps its storage.
TEST(SoftwareBackend, TakingABitmapKeepsItsPixelsWithoutACopy) {
  render::PixelFrame frame(4, 1);
  render::SoftwareBackend backend(frame);
  render::Bitmap b = bitmap(4, 1, {kA, kB, kC, kD});
  auto t = backend.takeTexture(std::move(b));
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(b.rgba.empty()) << "the pixels moved into the texture";  // NOLINT(bugprone-use-after-move)
  // The copy runs after b has been emptied, so the last pixel proves that the texture holds the
  // texels itself.
  backend.copy(t.get(), {0, 0, 4, 1}, {0, 0, 4, 1}, false, false, kWhite);
  EXPECT_TRUE(same(frame.pixel(3, 0), kD));
  EXPECT_EQ(backend.takeTexture(render::Bitmap{}), nullptr) << "an empty bitmap makes no texture";
}

}  // namespace
