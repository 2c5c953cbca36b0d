// Screenshots are written by our own PNG writer; a decoder that is not ours reads them back.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "desktop/Offscreen.h"
#include "render/PngWriter.h"
#include "render/SoftwareBackend.h"

namespace {

// The folder name holds the process id, so two runs at the same time don't share files. SetUp only
// clears the folder and does not make it: a test either creates it or relies on the writer to make
// the parent directories.
class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("rd_png_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Each case fills a frame, saves it, loads the file with SDL_image and compares it with the frame
// pixel by pixel.
TEST_F(PngTest, EveryPixelAndItsAlphaComeBackForEachShape) {
  struct Case {
    const char* name;
    int w, h;
    bool opaque;
  };
  // Frames with translucent pixels are written as RGBA, opaque ones as RGB.
  const Case cases[] = {{"one pixel", 1, 1, false}, {"odd sizes", 37, 19, false}, {"a frame", 540, 960, false},
                        {"an opaque frame", 540, 960, true}, {"an opaque pixel", 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop::Offscreen frame(c.w, c.h);
    ASSERT_TRUE(frame.ok());
    // Flat areas (what screens are mostly made of) and noise (what defeats the compressor).
    SDL_Surface* s = frame.surface();
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // The upper half is flat colour and the lower half noise: of 19 rows, 0 to 8 are flat and 9 to
    // 18 noise. With a height of 1 the half is 0, so the single pixel is noise.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Rows are found through pitch, which counts bytes and may be larger than the width times
        // 4.
        auto* px = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch) + x;
        *px = y < c.h / 2 ? SDL_MapRGBA(s->format, 30, 144, 255, c.opaque ? 255 : static_cast<uint8_t>(x % 256))
                          : static_cast<uint32_t>(rng()) | (c.opaque ? 0xFF000000u : 0);
      }
    const std::string path = (dir_ / "sub" / "frame.png").string();
    ASSERT_TRUE(frame.savePng(path)) << "the parent directory is made";
    SDL_Surface* back = IMG_Load(path.c_str());
    ASSERT_NE(back, nullptr) << IMG_GetError();
    // The loaded format has alpha only if the file has, so this checks which of the two PNG kinds
    // was written.
    EXPECT_EQ(SDL_ISPIXELFORMAT_ALPHA(back->format->format), !c.opaque);
    // Brings RGB and RGBA files to one layout, so the loop below can read both; pixels from an RGB
    // file get alpha 255.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(back, SDL_PIXELFORMAT_RGBA32, 0);
    ASSERT_EQ(rgba->w, c.w);
    ASSERT_EQ(rgba->h, c.h);
    // Differences are counted and reported once; a check per pixel could print 518400 failures for
    // a 540 x 960 frame.
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const uint32_t v = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch)[x];
        SDL_Color got;
        SDL_GetRGBA(v, rgba->format, &got.r, &got.g, &got.b, &got.a);
        const SDL_Color want = frame.pixel(x, y);
        if (got.r != want.r || got.g != want.g || got.b != want.b || got.a != want.a) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << "pixels that differ after the round trip";
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(back);
  }
}

// The headless frames' own layout (RGBA bytes): a frame of panels, repeated rows, a gradient and
// texts' worth of noise, opaque and with translucent pixels, read back by SDL2_image.
TEST_F(PngTest, SoftwareFramesComeBackWholeOpaqueOrTranslucent) {
  for (bool opaque : {true, false}) {
    SCOPED_TRACE(opaque ? "opaque" : "translucent");
    render::PixelFrame frame(540, 960);
    frame.clear({24, 26, 30, 255});
    render::SoftwareBackend draw(frame);
    draw.fill({20, 100, 500, 300}, {40, 60, 90, 255}, render::Blend::None);              // a panel
    // Blend::None keeps alpha 90 in the frame. Blended over the opaque panel it would come out
    // opaque, and the translucent case would lose its veil.
    draw.fill({60, 500, 420, 200}, {255, 255, 255, opaque ? uint8_t(255) : uint8_t(90)},  // a veil
              opaque ? render::Blend::Over : render::Blend::None);
    // Rows 800 to 863 run from (0,128,255) to (252,128,3), one colour per row.
    for (int y = 0; y < 64; ++y)
      draw.fill({0, float(800 + y), 540, 1}, {uint8_t(y * 4), 128, uint8_t(255 - y * 4), 255}, render::Blend::None);
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
      const auto v = static_cast<uint32_t>(rng());
      // The remainders keep each dot inside the frame: columns 0 to 539, rows 900 to 959.
      draw.fill({float(v % 540), float(900 + (v >> 10) % 60), 1, 1},
                {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), opaque ? uint8_t(255) : uint8_t(v >> 24)},
                render::Blend::None);
    }
    // The folder does not exist yet, so writePngFile has to make it too.
    const std::string path = (dir_ / "software.png").string();
    ASSERT_TRUE(render::writePngFile(path, {frame.data(), frame.width(), frame.height(), frame.stride(),
                                            render::PixelOrder::Rgba}));
    SDL_Surface* back = IMG_Load(path.c_str());
    ASSERT_NE(back, nullptr) << IMG_GetError();
    EXPECT_EQ(SDL_ISPIXELFORMAT_ALPHA(back->format->format), !opaque);
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(back, SDL_PIXELFORMAT_RGBA32, 0);
    ASSERT_EQ(rgba->w, 540);
    ASSERT_EQ(rgba->h, 960);
    int wrong = 0;
    for (int y = 0; y < 960; ++y) {
      const auto* got = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch;
      // RGBA32 means the bytes R, G, B, A in memory order, the same as the frame's, so rows can be
      // compared as bytes. Only 540 * 4 = 2160 bytes count; padding at the end of a row is left
      // out.
      wrong += std::memcmp(got, frame.row(y), 540 * 4) != 0;
    }
    EXPECT_EQ(wrong, 0) << "rows that differ after the round trip";
    SDL_FreeSurface(rgba);
    SDL_FreeSurface(back);
  }
}

TEST_F(PngTest, AnUnwritablePathFailsCleanly) {
  desktop::Offscreen frame(8, 8);
  ASSERT_TRUE(frame.ok());
  // With the folder in place, a missing parent can't be the reason for the failure.
  std::filesystem::create_directories(dir_);
  EXPECT_FALSE(frame.savePng((dir_ / "no").string() + "/"));  // names a directory, not a file
}

}  // namespace
