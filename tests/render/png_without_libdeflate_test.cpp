// The PNG code as the phone builds it, without libdeflate (render/DeflateNone.cpp): screenshots go
// to libpng's writer and still read back pixel for pixel, encodePng() and our reader say no (so
// images go to libpng), and nothing is written for an empty frame.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/Deflate.h"
#include "render/PngReader.h"
#include "render/PngWriter.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readRgba(const std::string& path, int* w, int* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  *w = int(image.width), *h = int(image.height);
  return px;
}

TEST(PngWithoutLibdeflate, ScreenshotsGoToLibpngAndReadBackTheSame) {
  ASSERT_FALSE(render::haveDeflate());
  const fs::path dir = fs::temp_directory_path() / ("rd_png_no_deflate_" + std::to_string(::getpid()));
  const int w = 37, h = 21;
  // RGBA bytes with every kind of alpha, and a row stride with room after each row.
  const size_t stride = size_t(w) * 4 + 12;
  std::vector<uint8_t> rgba(size_t(w) * h * 4), frame(stride * h, 0xEE);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + i / 5);
  for (const render::PixelOrder order : {render::PixelOrder::Rgba, render::PixelOrder::Bgra}) {
    SCOPED_TRACE(order == render::PixelOrder::Rgba ? "RGBA" : "BGRA");
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* s = &rgba[(size_t(y) * w + x) * 4];
        uint8_t* d = &frame[size_t(y) * stride + size_t(x) * 4];
        const bool bgra = order == render::PixelOrder::Bgra;
        d[0] = s[bgra ? 2 : 0], d[1] = s[1], d[2] = s[bgra ? 0 : 2], d[3] = s[3];
      }
    const render::PixelView view{frame.data(), w, h, stride, order, false};
    std::vector<uint8_t> bytes{1};
    EXPECT_FALSE(render::encodePng(view, bytes)) << "no in-memory file without libdeflate";
    EXPECT_TRUE(bytes.empty());
    const std::string path = (dir / "made/on/demand/shot.png").string();
    ASSERT_TRUE(render::writePngFile(path, view)) << "the folder is made and libpng writes the file";
    int gotW = 0, gotH = 0;
    const std::vector<uint8_t> back = readRgba(path, &gotW, &gotH);
    ASSERT_EQ(gotW, w);
    ASSERT_EQ(gotH, h);
    EXPECT_TRUE(back == rgba) << "libpng's file reads back as the frame";
  }
  // Our reader declines, so decodePng() hands every image to libpng.
  const uint8_t signature[40] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  render::Bitmap none;
  EXPECT_FALSE(render::readPng(signature, sizeof signature, &none));
  EXPECT_FALSE(render::writePngFile((dir / "empty.png").string(), {nullptr, 0, 0, 0}));
  EXPECT_FALSE(fs::exists(dir / "empty.png"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
