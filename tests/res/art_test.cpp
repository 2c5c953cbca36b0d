// The shipped art: every image that the scenes and the code name has a file under res/, drawn from
// a vector source of res/art/ in the shared palette, at the size of the node that shows it.
#include "tests/res/SceneDoc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using restest::SceneDoc;
using tinyxml2::XMLElement;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Width and height from a PNG's IHDR; false when the file is not a PNG.
bool PngSize(const fs::path& path, int* w, int* h) {
  const std::string bytes = ReadAll(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0) return false;
  auto be32 = [&](size_t at) {
    return int(uint8_t(bytes[at])) << 24 | int(uint8_t(bytes[at + 1])) << 16 | int(uint8_t(bytes[at + 2])) << 8 |
           int(uint8_t(bytes[at + 3]));
  };
  *w = be32(16);
  *h = be32(20);
  return true;
}

// Scene attributes that name an image.
constexpr const char* kImageAttributes[] = {"image", "normal", "pressed", "disabled", "bar", "progress", "ball", "bgImage"};

// An image shown by a scene node: where, and the size it is drawn at (0 x 0: its own size).
struct SceneUse {
  std::string where;
  int width = 0, height = 0;
};

std::map<std::string, std::vector<SceneUse>> SceneImages(const char* file) {
  std::map<std::string, std::vector<SceneUse>> uses;
  SceneDoc doc(file);
  EXPECT_TRUE(doc.Loaded()) << file;
  if (!doc.Loaded()) return uses;
  SceneDoc::Walk(doc.Root(), {}, [&](const XMLElement* e, const std::vector<const XMLElement*>&) {
    for (const char* attr : kImageAttributes) {
      const std::string name = SceneDoc::Attr(e, attr);
      if (name.empty()) continue;
      // A slider's knob is drawn at its image's own size, every other image fills its node.
      const bool ownSize = std::string(attr) == "ball";
      uses[name].push_back({std::string(file) + " node \"" + SceneDoc::Attr(e, "name") + "\" " + attr,
                            ownSize ? 0 : e->IntAttribute("width"), ownSize ? 0 : e->IntAttribute("height")});
    }
  });
  return uses;
}

// Image formats in the code and the numbers they are filled with. A format missing here fails the
// test below, so a new one cannot slip past the file check.
const std::map<std::string, std::vector<int>> kCodeFormats = {};

// Every image literal of the code folders, formats expanded.
std::set<std::string> CodeImages(std::vector<std::string>* unknownFormats) {
  std::set<std::string> names;
  const std::regex literal(R"re("([A-Za-z0-9_./%-]+\.png)")re");
  for (const char* dir : {"ui", "dashboard", "settings", "device", "update", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      const std::string text = ReadAll(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
        const std::string name = (*m)[1];
        if (name.find('%') == std::string::npos) {
          names.insert(name);
          continue;
        }
        auto format = kCodeFormats.find(name);
        if (format == kCodeFormats.end()) {
          unknownFormats->push_back(entry.path().string() + ": " + name);
          continue;
        }
        for (int n : format->second) {
          char expanded[256];
          std::snprintf(expanded, sizeof expanded, name.c_str(), n);
          names.insert(expanded);
        }
      }
    }
  }
  return names;
}

TEST(Art, EveryImageTheScenesAndTheCodeNameIsShipped) {
  std::vector<std::string> unknownFormats;
  std::set<std::string> code = CodeImages(&unknownFormats);
  EXPECT_TRUE(unknownFormats.empty()) << "image formats without their numbers in kCodeFormats: "
                                      << ::testing::PrintToString(unknownFormats);
  // The images that the Parts name and the code must load by these names.
  for (const char* known : {"startLogo.png", "title3.png", "setButtonON.png", "setButtonNoTextOFF.png",
                            "trigger/SpeedProgressBar2.png", "SJ/SJ_UI3.png", "trigger/ION_Warn3.png"})
    EXPECT_TRUE(code.count(known)) << known << " not found in the code: the scan of the code is broken";

  std::set<std::string> all = code;
  for (const char* file : {restest::kSceneEN, restest::kSceneCN})
    for (const auto& [name, uses] : SceneImages(file)) all.insert(name);
  EXPECT_GT(all.size(), code.size()) << "no scene images found";
  for (const std::string& name : all) {
    int w = 0, h = 0;
    EXPECT_TRUE(PngSize(fs::path("res") / name, &w, &h)) << "res/" << name << " is missing or not a PNG";
  }
}

TEST(Art, SceneImagesAreDrawnAtTheSizeOfTheirNodes) {
  for (const char* file : {restest::kSceneEN, restest::kSceneCN}) {
    for (const auto& [name, uses] : SceneImages(file)) {
      int w = 0, h = 0;
      if (!PngSize(fs::path("res") / name, &w, &h)) continue;  // reported above
      for (const SceneUse& use : uses) {
        if (use.width == 0 && use.height == 0) continue;
        EXPECT_TRUE(use.width == w && use.height == h)
            << use.where << " is " << use.width << " x " << use.height << " but res/" << name << " is " << w << " x "
            << h << ": the image would be stretched";
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sources

std::set<std::string> PaletteClasses() {
  const std::string css = ReadAll("res/art/palette.css");
  std::set<std::string> classes;
  const std::regex selector(R"(\.([a-z][a-z-]*)\s*\{)");
  for (std::sregex_iterator m(css.begin(), css.end(), selector), end; m != end; ++m) classes.insert((*m)[1]);
  return classes;
}

TEST(Art, EverySourceIsRenderedAtItsViewBoxAndDrawsOnlyWithThePalette) {
  const std::set<std::string> palette = PaletteClasses();
  ASSERT_GE(palette.size(), 8u) << "res/art/palette.css not read";
  const std::regex viewBox(R"re(<svg[^>]*width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)")re");
  const std::regex colour(R"re((fill|stroke)="(?!none)|#[0-9a-fA-F]{3,8}\b|rgba?\()re");
  const std::regex classAttr(R"re(class="([^"]*)")re");
  int sources = 0;
  for (const auto& entry : fs::recursive_directory_iterator("res/art")) {
    if (entry.path().extension() != ".svg") continue;
    ++sources;
    const std::string rel = fs::relative(entry.path(), "res/art").replace_extension(".png").string();
    const std::string svg = ReadAll(entry.path());
    SCOPED_TRACE(entry.path().string());
    std::smatch box;
    ASSERT_TRUE(std::regex_search(svg, box, viewBox)) << "no width, height and view box";
    EXPECT_EQ(box[1], box[3]) << "the view box must be the image's size";
    EXPECT_EQ(box[2], box[4]) << "the view box must be the image's size";
    int w = 0, h = 0;
    ASSERT_TRUE(PngSize(fs::path("res") / rel, &w, &h)) << "res/" << rel << " not rendered: make art";
    EXPECT_EQ(std::to_string(w), box[1].str()) << "res/" << rel << " is out of date: make art";
    EXPECT_EQ(std::to_string(h), box[2].str()) << "res/" << rel << " is out of date: make art";
    EXPECT_FALSE(std::regex_search(svg, colour)) << "a colour outside the palette";
    for (std::sregex_iterator m(svg.begin(), svg.end(), classAttr), end; m != end; ++m) {
      std::istringstream names((*m)[1].str());
      for (std::string c; names >> c;) EXPECT_TRUE(palette.count(c)) << "class \"" << c << "\" is not in the palette";
    }
  }
  EXPECT_GT(sources, 0) << "the art sources were not found";
}

}  // namespace
