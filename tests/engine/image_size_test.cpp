// Image sizes are remembered per name, by the same rule as FileUtils' remembered look-ups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ImageSize.h"
#include "engine/platform/FileUtils.h"

using namespace engine;

namespace {
// Only the first 24 bytes of a PNG, up to width and height, most significant byte first: 12
// becomes 0, 0, 0, 12. No image data follows, so this serves for reading a size but not for
// decoding.
std::vector<uint8_t> pngHeader(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
  return b;
}

class ImageSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("rd_image_size_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // FileUtils is shared by the whole process, so its search paths are put back in TearDown.
    saved_ = FileUtils::getInstance()->getSearchPaths();
    FileUtils::getInstance()->setSearchPaths({dir_.string()});
  }
  void TearDown() override {
    FileUtils::getInstance()->setSearchPaths(saved_);
    std::filesystem::remove_all(dir_);
  }
  bool write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Goes through the engine's own writer because that makes remembered answers for the file be
    // forgotten. A plain stream would leave the earlier miss standing.
    return writeFileAtomically((dir_ / name).string(), bytes.data(), bytes.size());
  }
  std::filesystem::path dir_;
  std::vector<std::string> saved_;
};

TEST_F(ImageSizeTest, AnswersFollowWritesAndPurgesButNotFilesChangedBehindTheirBack) {
  Size s;
  EXPECT_FALSE(readPngSize("a.png", &s)) << "missing";
  ASSERT_TRUE(write("a.png", pngHeader(12, 34)));  // an atomic write forgets the remembered miss
  ASSERT_TRUE(readPngSize("a.png", &s));
  EXPECT_EQ(s.width, 12);
  EXPECT_EQ(s.height, 34);

  // Changed behind FileUtils' back: the remembered answer stands until a purge.
  std::filesystem::remove(dir_ / "a.png");
  Size again;
  ASSERT_TRUE(readPngSize("a.png", &again));
  EXPECT_EQ(again.width, 12);
  FileUtils::getInstance()->purgeCachedPaths();
  EXPECT_FALSE(readPngSize("a.png", &again));

  // The read after the purge has stored a new miss, and this write has to clear it again.
  ASSERT_TRUE(write("a.png", pngHeader(56, 78)));
  ASSERT_TRUE(readPngSize("a.png", &s));
  EXPECT_EQ(s.width, 56);
  EXPECT_EQ(s.height, 78);
  std::vector<uint8_t> notPng = pngHeader(1, 1);
  // The rest of the header stays valid, so only the signature can be the reason for the refusal.
  notPng[1] = 'X';
  ASSERT_TRUE(write("b.png", notPng));
  Size untouched(5, 5);
  EXPECT_FALSE(readPngSize("b.png", &untouched));
  EXPECT_EQ(untouched.width, 5) << "a failed read leaves the size alone, remembered or not";
  EXPECT_FALSE(readPngSize("b.png", &untouched));
  EXPECT_EQ(untouched.width, 5);
}
}  // namespace
