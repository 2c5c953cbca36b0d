// A renderer's first frame is drawn another way (a dry walk lists the images, which are decoded on
// helper threads while the texts are rasterised; then the frame) and so is a frame that meets new
// images (drawn again once they are decoded). Both must give exactly the frame a renderer that
// has every image already gives. TSan runs this too: the decoding threads hand bitmaps over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/Label.h"
#include "engine/Node.h"
#include "engine/Ref.h"
#include "engine/Sprite.h"
#include "engine/platform/FileUtils.h"
#include "render/Image.h"
#include "render/SoftwareRenderer.h"

namespace fs = std::filesystem;

namespace {

class FirstFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rd_first_frame_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Images of several sizes and looks (the biggest decode last if they went one by one).
    for (int i = 0; i < 12; ++i) {
      render::Bitmap b;
      b.w = 24 + 37 * i;
      b.h = 16 + 29 * i;
      b.rgba.resize(size_t(b.w) * b.h * 4);
      for (size_t p = 0; p < b.rgba.size(); p += 4) {
        const size_t k = p / 4;
        b.rgba[p] = uint8_t(k * 7 + i * 40), b.rgba[p + 1] = uint8_t(k / 3), b.rgba[p + 2] = uint8_t(200 - i * 9);
        b.rgba[p + 3] = (k % 11 == 0) ? 0 : uint8_t(120 + i * 10);
      }
      ASSERT_TRUE(render::writePng((dir_ / ("art" + std::to_string(i) + ".png")).string(), b));
    }
    engine::FileUtils::getInstance()->addSearchPath(dir_.string());
  }
  void TearDown() override {
    engine::FileUtils::getInstance()->purgeCachedPaths();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Sprites of the first `images` images, some beside the output, and labels, one below it.
  engine::Node* scene(int images) {
    engine::Node* root = engine::Node::create();
    for (int i = 0; i < images; ++i) {
      auto* s = engine::Sprite::create("art" + std::to_string(i) + ".png");
      s->setPosition(float(40 + 45 * i), float(900 - 70 * i));
      root->addChild(s);
    }
    auto* beside = engine::Sprite::create("art11.png");
    beside->setPosition(900, 300);  // off the 640-wide design: never drawn
    root->addChild(beside);
    const char* texts[] = {"Speed limit 25", "Battery 87%", "Charge safely"};
    for (int i = 0; i < 3; ++i) {
      auto* label = engine::Label::createWithTTF(texts[i], "missing-font.ttf", 28);
      label->setPosition(320, float(120 + 90 * i));
      root->addChild(label);
    }
    auto* below = engine::Label::createWithTTF("Below the screen", "missing-font.ttf", 28);
    below->setPosition(320, -400);
    root->addChild(below);
    return root;
  }

  std::vector<uint8_t> pixels(const render::SoftwareRenderer& r) {
    const render::PixelFrame& f = r.frame();
    return std::vector<uint8_t>(f.data(), f.data() + f.stride() * size_t(f.height()));
  }

  fs::path dir_;
};

TEST_F(FirstFrameTest, AFirstFrameAndAFrameWithNewImagesDrawAsALaterFrame) {
  engine::Node* all = scene(11);
  all->retain();
  engine::Node* fewer = scene(5);
  fewer->retain();
  engine::AutoreleasePool::drain();  // as a frame would: the two scenes are ours alone now

  render::SoftwareRenderer fresh(540, 960);
  fresh.render(all);  // the first frame: dry walks, decoding beside them, then the frame
  const std::vector<uint8_t> first = pixels(fresh);
  fresh.render(all);  // every image kept: drawn once
  EXPECT_EQ(pixels(fresh), first);

  render::SoftwareRenderer growing(540, 960);
  growing.render(fewer);  // first frame of a smaller page
  growing.render(all);    // six new images: drawn, decoded, drawn again
  EXPECT_EQ(pixels(growing), first);
  EXPECT_TRUE(fresh.missingImages().empty());

  all->release();
  fewer->release();
}

}  // namespace
