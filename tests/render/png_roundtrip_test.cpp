// The PNG writer's files read back by libpng and by our own reader, pixel for pixel, over frames
// made to reach each path of the writer: row tails of every width, both pixel orders, RGB and
// RGBA, flat panels and noise, rows that repeat the row above, and rows longer than deflate's
// window.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "render/Deflate.h"
#include "render/PngReader.h"
#include "render/PngWriter.h"

namespace {

enum class Fill { Panels, Noise, Art, Repeats };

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
  if (!render::haveDeflate()) GTEST_SKIP() << "no libdeflate: screenshots go to libpng's writer";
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
      {"rows further apart than deflate reaches", 11000, 13, O::Rgba, false, Fill::Repeats},
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rd_png_roundtrip_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A failed ASSERT ends its own case only.
  auto check = [&](const Case& c) {
    const std::vector<uint8_t> rgba = makePixels(c);
    std::vector<uint8_t> frame = rgba;
    if (c.order == O::Bgra)
      for (size_t i = 0; i < frame.size(); i += 4) std::swap(frame[i], frame[i + 2]);
    std::vector<uint8_t> file;
    ASSERT_TRUE(render::encodePng({frame.data(), c.w, c.h, size_t(c.w) * 4, c.order, false}, file));

    // libpng, from the file as a screenshot writes it.
    const std::string path = (dir / "shot.png").string();
    ASSERT_TRUE(render::writePngFile(path, {frame.data(), c.w, c.h, size_t(c.w) * 4, c.order, false}));
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(written == file) << "the file is what encodePng makes";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0, c.translucent) << "RGB exactly when every pixel is opaque";
    ASSERT_EQ(int(image.width), c.w);
    ASSERT_EQ(int(image.height), c.h);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> fromLibpng(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, fromLibpng.data(), 0, nullptr)) << image.message;
    // Ours, from the bytes.
    render::Bitmap fromOurs;
    ASSERT_TRUE(render::readPng(file.data(), file.size(), &fromOurs));
    ASSERT_EQ(fromOurs.w, c.w);
    ASSERT_EQ(fromOurs.h, c.h);
    int wrongLibpng = 0, wrongOurs = 0;
    const size_t rowBytes = size_t(c.w) * 4;
    for (int y = 0; y < c.h; ++y) {
      const uint8_t* want = rgba.data() + size_t(y) * rowBytes;
      wrongLibpng += std::memcmp(fromLibpng.data() + size_t(y) * rowBytes, want, rowBytes) != 0;
      wrongOurs += std::memcmp(fromOurs.rgba.data() + size_t(y) * rowBytes, want, rowBytes) != 0;
    }
    EXPECT_EQ(wrongLibpng, 0) << "rows libpng reads differently";
    EXPECT_EQ(wrongOurs, 0) << "rows our reader reads differently";
    if (c.fill == Fill::Panels && !c.translucent && c.w * c.h >= 10000) {
      EXPECT_LT(file.size(), rgba.size() / 20) << "flat frames compress";
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(PngRoundTrip, AFrameWithoutPixelsIsRefused) {
  std::vector<uint8_t> file{1, 2, 3};
  const uint8_t px[4] = {};
  EXPECT_FALSE(render::encodePng({nullptr, 4, 4, 16}, file));
  EXPECT_FALSE(render::encodePng({px, 0, 1, 4}, file));
  EXPECT_TRUE(file.empty());
}

}  // namespace
