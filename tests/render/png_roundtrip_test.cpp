// The PNG writer's files read back by a decoder that is not ours (SDL2_image), over frames made to
// reach each path of the encoder: row tails of every width, both pixel orders, runs longer than a
// match, rows that repeat or partly match the row above, rows the code's sample never sees, and
// rows too far apart for deflate to reach. Built twice: with the vector paths, and with the
// portable ones only (RD_PNG_PORTABLE).
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/PngWriter.h"

namespace {

enum class Fill { Panels, Noise, SampleMissesNoise, Art, Repeats };

struct Case {
  const char* name;
  int w, h;
  render::PixelOrder order;
  bool translucent;
  Fill fill;
};

// RGBA bytes of each pixel (before any swap to the frame's order).
std::vector<uint8_t> makePixels(const Case& c) {
  std::vector<uint8_t> px(size_t(c.w) * size_t(c.h) * 4);
  std::mt19937 rng(static_cast<uint32_t>(c.w * 131 + c.h));
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      uint8_t* p = px.data() + (size_t(y) * size_t(c.w) + size_t(x)) * 4;
      const uint32_t r = static_cast<uint32_t>(rng());
      uint8_t v[4] = {30, 144, 255, 255};
      switch (c.fill) {
        case Fill::Panels:  // flat areas, long runs, a panel edge every 40 pixels
          if ((x / 40 + y / 25) % 2) v[0] = 200, v[1] = 40, v[2] = 90;
          break;
        case Fill::Noise:
          v[0] = uint8_t(r), v[1] = uint8_t(r >> 8), v[2] = uint8_t(r >> 16);
          break;
        case Fill::SampleMissesNoise:  // the sampled rows are flat, all others noise
          if (y % 8 != 4) v[0] = uint8_t(r), v[1] = uint8_t(r >> 8), v[2] = uint8_t(r >> 16);
          break;
        case Fill::Art: {  // a soft ring: smooth gradients, literals of small differences
          const int dx = x - c.w / 2, dy = y - c.h / 2, d2 = dx * dx + dy * dy;
          v[0] = uint8_t(d2 / 7), v[1] = uint8_t(128 + (d2 >> 9)), v[2] = uint8_t(x * 3 + y);
          break;
        }
        case Fill::Repeats: {  // every third row repeats the one above; the others repeat its left half
          const int k = y % 3 == 2 ? y - 1 : y;
          v[0] = uint8_t(x * 37 ^ x >> 3), v[1] = uint8_t(x < c.w / 2 ? x * 11 : k * 29 + x * 3), v[2] = uint8_t(x);
          break;
        }
      }
      v[3] = c.translucent ? uint8_t(r >> 24) : 255;
      std::memcpy(p, v, 4);
    }
  return px;
}

TEST(PngRoundTrip, EveryFrameComesBackPixelForPixel) {
  using O = render::PixelOrder;
  const Case cases[] = {
      {"one pixel", 1, 1, O::Rgba, false, Fill::Noise},
      {"one column", 1, 40, O::Rgba, true, Fill::Panels},
      {"two pixels wide", 2, 30, O::Bgra, false, Fill::Noise},
      {"three wide", 3, 17, O::Rgba, false, Fill::Repeats},
      {"odd width, translucent", 37, 19, O::Rgba, true, Fill::Noise},
      {"odd width, BGRA", 61, 33, O::Bgra, true, Fill::Art},
      {"panels", 540, 96, O::Rgba, false, Fill::Panels},
      {"panels, BGRA translucent", 541, 64, O::Bgra, true, Fill::Panels},
      {"art", 540, 200, O::Rgba, false, Fill::Art},
      {"repeated rows", 300, 120, O::Rgba, false, Fill::Repeats},
      {"noise the sample never sees", 257, 64, O::Rgba, false, Fill::SampleMissesNoise},
      {"rows further apart than deflate reaches", 11000, 13, O::Rgba, false, Fill::Repeats},
  };
  // A failed ASSERT ends its own case only.
  auto check = [](const Case& c) {
    const std::vector<uint8_t> rgba = makePixels(c);
    std::vector<uint8_t> frame = rgba;
    if (c.order == O::Bgra)
      for (size_t i = 0; i < frame.size(); i += 4) std::swap(frame[i], frame[i + 2]);
    std::vector<uint8_t> file;
    ASSERT_TRUE(render::encodePng({frame.data(), c.w, c.h, size_t(c.w) * 4, c.order, false}, file));
    SDL_Surface* back = IMG_Load_RW(SDL_RWFromConstMem(file.data(), static_cast<int>(file.size())), 1);
    ASSERT_NE(back, nullptr) << IMG_GetError();
    EXPECT_EQ(SDL_ISPIXELFORMAT_ALPHA(back->format->format), c.translucent) << "RGB exactly when every pixel is opaque";
    SDL_Surface* got = SDL_ConvertSurfaceFormat(back, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(back);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->w, c.w);
    ASSERT_EQ(got->h, c.h);
    int wrongRows = 0;
    for (int y = 0; y < c.h; ++y)
      wrongRows += std::memcmp(static_cast<const uint8_t*>(got->pixels) + y * got->pitch, rgba.data() + size_t(y) * size_t(c.w) * 4,
                               size_t(c.w) * 4) != 0;
    EXPECT_EQ(wrongRows, 0);
    SDL_FreeSurface(got);
    if (c.fill == Fill::Panels && !c.translucent && c.w * c.h >= 10000) {
      EXPECT_LT(file.size(), rgba.size() / 20) << "flat frames compress";
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

TEST(PngRoundTrip, AFrameWithoutPixelsIsRefused) {
  std::vector<uint8_t> file{1, 2, 3};
  const uint8_t px[4] = {};
  EXPECT_FALSE(render::encodePng({nullptr, 4, 4, 16}, file));
  EXPECT_FALSE(render::encodePng({px, 0, 1, 4}, file));
  EXPECT_TRUE(file.empty());
}

}  // namespace
