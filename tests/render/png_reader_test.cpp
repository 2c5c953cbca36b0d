// Our PNG reader against libpng's simplified reader: the same pixels for every file it takes (all
// the shipped art, and every colour type libpng writes), and a clean refusal, never a crash, for
// a damaged or cut file, which then goes to libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "render/Image.h"
#include "render/Deflate.h"
#include "render/PngReader.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// libpng alone, as decodePng() falls back to it.
bool libpngDecode(const fs::path& path, render::Bitmap* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGBA;
  out->w = int(image.width);
  out->h = int(image.height);
  out->rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  return true;
}

class PngReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!render::haveDeflate()) GTEST_SKIP() << "no libdeflate: every image goes to libpng";
  }
};

TEST_F(PngReaderTest, EveryShippedImageDecodesAsLibpngDecodesIt) {
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator("res")) {
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(entry.path().string());
    const std::vector<uint8_t> file = readAll(entry.path());
    render::Bitmap ours, theirs;
    ASSERT_TRUE(libpngDecode(entry.path(), &theirs));
    ASSERT_TRUE(render::readPng(file.data(), file.size(), &ours)) << "the art is what the reader is for";
    EXPECT_EQ(ours.w, theirs.w);
    EXPECT_EQ(ours.h, theirs.h);
    EXPECT_TRUE(ours.rgba == theirs.rgba);
    ++files;
  }
  EXPECT_GT(files, 50u);
}

// Every colour type libpng's writer makes, with content that makes it use every row filter.
TEST_F(PngReaderTest, EveryColourTypeAndFilterAsLibpng) {
  const fs::path dir = fs::temp_directory_path() / ("rd_png_reader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(7);
  const int w = 67, h = 41;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
      // Gradients, flat runs and noise, so that None, Sub, Up, Average and Paeth all win somewhere.
      p[0] = uint8_t(x * 3 + y);
      p[1] = y < h / 3 ? 80 : uint8_t(rng());
      p[2] = uint8_t((x * y) >> 2);
      p[3] = x % 7 == 0 ? 0 : uint8_t(255 - y * 2);
    }
  }
  struct Case {
    const char* name;
    png_uint_32 format;
  } cases[] = {{"gray", PNG_FORMAT_GRAY}, {"gray-alpha", PNG_FORMAT_GA}, {"rgb", PNG_FORMAT_RGB},
               {"rgba", PNG_FORMAT_RGBA}, {"palette", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> colormap;
    if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
      // 200 colours (so 8-bit indices), some translucent.
      image.format = c.format;
      image.colormap_entries = 200;
      for (int i = 0; i < 200; ++i) colormap.insert(colormap.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 5), uint8_t(i < 40 ? i * 6 : 255)});
      pixels.resize(size_t(w) * h);
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((rgba[i * 4] ^ rgba[i * 4 + 1]) % 200);
    } else {
      // Grey from the green channel, alpha kept where the format has it.
      image.format = c.format;
      const size_t ch = PNG_IMAGE_SAMPLE_CHANNELS(c.format);
      pixels.resize(size_t(w) * h * ch);
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        for (size_t k = 0; k < ch; ++k) pixels[i * ch + k] = ch >= 3 ? rgba[i * 4 + k] : k == 0 ? rgba[i * 4 + 1] : rgba[i * 4 + 3];
      }
    }
    const fs::path path = dir / (std::string(c.name) + ".png");
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, colormap.empty() ? nullptr : colormap.data()))
        << image.message;
    const std::vector<uint8_t> file = readAll(path);
    render::Bitmap ours, theirs;
    ASSERT_TRUE(libpngDecode(path, &theirs));
    ASSERT_TRUE(render::readPng(file.data(), file.size(), &ours));
    EXPECT_EQ(ours.w, theirs.w);
    EXPECT_EQ(ours.h, theirs.h);
    EXPECT_TRUE(ours.rgba == theirs.rgba);
  }
  // Sixteen colours make 4-bit indices: not ours, and libpng still decodes the file.
  png_image small{};
  small.version = PNG_IMAGE_VERSION;
  small.width = 8;
  small.height = 2;
  small.format = PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP;
  small.colormap_entries = 16;
  std::vector<uint8_t> map, indices(16);
  for (int i = 0; i < 16; ++i) map.insert(map.end(), {uint8_t(i * 16), 0, 0, 255});
  for (int i = 0; i < 16; ++i) indices[size_t(i)] = uint8_t(i);
  const fs::path path = dir / "four-bit.png";
  ASSERT_TRUE(png_image_write_to_file(&small, path.c_str(), 0, indices.data(), 0, map.data()));
  const std::vector<uint8_t> file = readAll(path);
  render::Bitmap b;
  EXPECT_FALSE(render::readPng(file.data(), file.size(), &b));
  ASSERT_TRUE(render::decodePng(path.string(), &b));
  EXPECT_EQ(b.rgba[15 * 4], 240);
  fs::remove_all(dir);
}

// A file cut anywhere, or with any byte changed, is refused or still read whole: never a crash,
// never a read past its end (ASan runs this too), and a refused file goes to libpng.
TEST_F(PngReaderTest, CutOrDamagedFilesAreRefusedCleanly) {
  const std::vector<uint8_t> good = readAll("res/ui/back.png");
  ASSERT_FALSE(good.empty());
  render::Bitmap reference;
  ASSERT_TRUE(render::readPng(good.data(), good.size(), &reference));
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
    render::Bitmap b;
    b.w = -1;
    if (render::readPng(cut.data(), cut.size(), &b)) {
      // Only a cut inside what follows the image's end leaves it whole.
      EXPECT_TRUE(b.rgba == reference.rgba) << "cut at " << n;
    } else {
      EXPECT_EQ(b.w, -1) << "a refused file leaves the bitmap alone";
    }
  }
  std::mt19937 rng(3);
  for (size_t i = 8; i < good.size(); ++i) {
    std::vector<uint8_t> bad = good;
    bad[i] = uint8_t(bad[i] ^ (1 + rng() % 255));
    render::Bitmap b;
    EXPECT_FALSE(render::readPng(bad.data(), bad.size(), &b)) << "a changed byte at " << i << " passed its checksum";
  }
  // A header claiming more pixels than its stream can hold is refused (16384 x 4096 from
  // back.png's few hundred bytes, its checksum mended); the fuzz target's memory limit is what
  // notices a reader that would first make a bitmap of that size.
  std::vector<uint8_t> huge = good;
  const uint8_t side[8] = {0, 0, 0x40, 0, 0, 0, 0x10, 0};
  std::copy(side, side + 8, huge.begin() + 16);
  const uint32_t crc = render::crc32(0, huge.data() + 12, 17);
  for (int k = 0; k < 4; ++k) huge[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
  render::Bitmap none;
  EXPECT_FALSE(render::readPng(huge.data(), huge.size(), &none));
  EXPECT_TRUE(none.rgba.empty());
  // Beyond what we read: a 16-bit image and an interlaced one are libpng's.
  std::vector<uint8_t> deep = good;
  deep[24] = 16;
  render::Bitmap b;
  EXPECT_FALSE(render::readPng(deep.data(), deep.size(), &b));
}

TEST(PngDecode, DecodesWithOrWithoutTheFastReader) {
  // decodePng() gives the same bitmap whichever path took the file.
  render::Bitmap decoded, reference;
  ASSERT_TRUE(render::decodePng("res/trigger/MainMeter.png", &decoded));
  ASSERT_TRUE(libpngDecode("res/trigger/MainMeter.png", &reference));
  EXPECT_TRUE(decoded.rgba == reference.rgba);
}

}  // namespace
