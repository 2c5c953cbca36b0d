// Every text of both scene files fits where it is shown: measured with the font the renderer uses,
// a label stays inside the nearest node with a size that holds it, a label laid over a button fits
// that button, a button's title fits the button, a text area holds its wrapped lines, and a row's
// caption never runs into the switch or button beside it.
#include "tests/res/SceneDoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "render/Font.h"
#include "render/SystemFont.h"

namespace {

using restest::SceneDoc;
using tinyxml2::XMLElement;

constexpr float kButtonMargin = 8;  // a title or label keeps this far from a button's edge
constexpr float kEdgeMargin = 2;    // and this far from its container's edge

struct Box {
  float x0, y0, x1, y1;
  bool contains(const Box& b) const { return b.x0 >= x0 && b.x1 <= x1 && b.y0 >= y0 && b.y1 <= y1; }
  bool overlaps(const Box& b) const { return b.x0 < x1 && b.x1 > x0 && b.y0 < y1 && b.y1 > y0; }
  bool holdsPoint(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  Box inset(float m) const { return {x0 + m, y0 + m, x1 - m, y1 - m}; }
};

std::string Describe(const Box& b) {
  char s[96];
  std::snprintf(s, sizeof s, "[%.0f..%.0f] x [%.0f..%.0f]", b.x0, b.x1, b.y0, b.y1);
  return s;
}

bool IsText(const XMLElement* e) {
  const std::string k = SceneDoc::Attr(e, "kind");
  return (k == "Text" || k == "TextBMFont") && !SceneDoc::Attr(e, "text").empty();
}

class LabelFit : public ::testing::Test {
 protected:
  // The file the renderer draws a font name with: the content's, else the system's fallback.
  static std::string FontFile(const std::string& fontName) {
    if (!fontName.empty() && std::filesystem::exists("res/" + fontName)) return "res/" + fontName;
    return render::systemFallbackFont();
  }
  // Size of `text` in design units, wrapped at `wrap` (0: one line per "\n").
  bool Measure(const std::string& text, const std::string& fontName, float size, float wrap, float* w, float* h) {
    render::Bitmap bitmap;
    const std::string file = FontFile(fontName);
    if (!fonts_.rasterise(file, static_cast<int>(std::lround(size)), static_cast<int>(wrap), render::Align::Left, text,
                          &bitmap))
      return false;
    *w = static_cast<float>(bitmap.w);
    *h = static_cast<float>(bitmap.h);
    return true;
  }

  static float Num(const XMLElement* e, const char* name, float fallback = 0) { return e->FloatAttribute(name, fallback); }
  static float AnchorX(const XMLElement* e, const std::string& kind) {
    return Num(e, "anchorX", kind == "Node" || kind == "Layout" || kind == "ListView" || kind == "PageView" ? 0 : 0.5f);
  }
  static float AnchorY(const XMLElement* e, const std::string& kind) {
    return Num(e, "anchorY", kind == "Node" || kind == "Layout" || kind == "ListView" || kind == "PageView" ? 0 : 0.5f);
  }
  // The box of a node with a size, in its parent's space.
  static Box SizedBox(const XMLElement* e) {
    const std::string kind = SceneDoc::Attr(e, "kind");
    const float w = Num(e, "width"), h = Num(e, "height");
    const float x = Num(e, "x") - AnchorX(e, kind) * w, y = Num(e, "y") - AnchorY(e, kind) * h;
    return {x, y, x + w, y + h};
  }
  static bool HasSize(const XMLElement* e) { return Num(e, "width") > 0 && Num(e, "height") > 0; }

  void CheckFile(const char* file) {
    SceneDoc doc(file);
    ASSERT_TRUE(doc.Loaded()) << file;
    file_ = file;
    checked_ = 0;
    Walk(doc.Root(), {0, 0, Num(doc.Root(), "width", 640), Num(doc.Root(), "height", 1136)}, {0, 0}, "");
    EXPECT_GT(checked_, 0) << "no texts measured in " << file;
  }

  // `container`: the nearest sized ancestor's box, in the space of `parent`'s children (`offset`
  // is where that space's origin sits in the container's space).
  struct Offset {
    float x, y;
  };
  void Walk(const XMLElement* parent, Box container, Offset offset, const std::string& path) {
    for (auto* e = parent->FirstChildElement("Node"); e; e = e->NextSiblingElement("Node")) {
      const std::string name = path + "/" + SceneDoc::Attr(e, "name", "?");
      const std::string kind = SceneDoc::Attr(e, "kind");
      if (IsText(e)) CheckText(parent, e, container, offset, name);
      if (kind == "Button" && !SceneDoc::Attr(e, "title").empty()) CheckTitle(e, name);
      // A node with a size holds its children (list and page views place their items, so each
      // item is its own container); a node without one, or a picture, only moves them.
      if (HasSize(e) && kind != "Sprite") {
        Walk(e, {0, 0, Num(e, "width"), Num(e, "height")}, ShownOffset(name), name);
      } else if (HasSize(e)) {
        const Box b = SizedBox(e);
        Walk(e, container, {offset.x + b.x0, offset.y + b.y0}, name);
      } else {
        Walk(e, container, {offset.x + Num(e, "x"), offset.y + Num(e, "y")}, name);
      }
    }
  }

  // Overlays that rest with their content off screen and that the code slides in: where their
  // children are while they are shown.
  static Offset ShownOffset(const std::string& path) {
    if (path == "/SecurityGuide") return {0, 1136};  // slid up by a screen when opened
    return {0, 0};
  }

  void CheckText(const XMLElement* parent, const XMLElement* e, const Box& container, Offset offset,
                 const std::string& name) {
    const std::string text = SceneDoc::Attr(e, "text");
    const float size = Num(e, "fontSize", 24);
    const float areaW = Num(e, "width"), areaH = Num(e, "height");
    float w = 0, h = 0;
    ASSERT_TRUE(Measure(text, SceneDoc::Attr(e, "font"), size, areaW, &w, &h)) << name << ": \"" << text << "\"";
    ++checked_;
    const std::string what = std::string(file_) + " " + name + " \"" + text + "\"";
    if (areaW > 0 && areaH > 0) {
      EXPECT_LE(w, areaW) << what << ": wider than its text area";
      EXPECT_LE(h, areaH) << what << ": " << h << " high in a text area of " << areaH;
      w = areaW;
      h = areaH;
    }
    const std::string kind = SceneDoc::Attr(e, "kind");
    const float x = Num(e, "x") - AnchorX(e, kind) * w, y = Num(e, "y") - AnchorY(e, kind) * h;
    const Box own{x, y, x + w, y + h};  // in the parent's space
    const Box placed{own.x0 + offset.x, own.y0 + offset.y, own.x1 + offset.x, own.y1 + offset.y};
    EXPECT_TRUE(container.inset(kEdgeMargin).contains(placed))
        << what << " at " << Describe(placed) << " leaves its container " << Describe(container);

    // Buttons in the same space: laid over one, it fits; beside one, it keeps clear.
    std::vector<std::pair<std::string, Box>> buttons;
    CollectButtons(parent, {0, 0}, &buttons);
    const float cx = (own.x0 + own.x1) / 2, cy = (own.y0 + own.y1) / 2;
    for (const auto& [buttonName, button] : buttons) {
      if (button.holdsPoint(cx, cy)) {
        EXPECT_TRUE(button.inset(kButtonMargin).contains(own))
            << what << " at " << Describe(own) << " overflows the button \"" << buttonName << "\" " << Describe(button);
      } else {
        EXPECT_FALSE(button.overlaps(own))
            << what << " at " << Describe(own) << " runs into the button \"" << buttonName << "\" " << Describe(button);
      }
    }
  }

  // The buttons among `parent`'s children, and inside its children without a size (groups that
  // only move their children), as boxes in `parent`'s space.
  static void CollectButtons(const XMLElement* parent, Offset at, std::vector<std::pair<std::string, Box>>* out) {
    for (auto* b = parent->FirstChildElement("Node"); b; b = b->NextSiblingElement("Node")) {
      if (SceneDoc::Attr(b, "kind") == "Button" && HasSize(b)) {
        const Box box = SizedBox(b);
        out->push_back({SceneDoc::Attr(b, "name"), {box.x0 + at.x, box.y0 + at.y, box.x1 + at.x, box.y1 + at.y}});
      } else if (!HasSize(b)) {
        CollectButtons(b, {at.x + Num(b, "x"), at.y + Num(b, "y")}, out);
      }
    }
  }

  void CheckTitle(const XMLElement* button, const std::string& name) {
    const std::string title = SceneDoc::Attr(button, "title");
    float w = 0, h = 0;
    ASSERT_TRUE(Measure(title, SceneDoc::Attr(button, "titleFont"), Num(button, "titleSize", 24), 0, &w, &h)) << name;
    ++checked_;
    EXPECT_LE(w, Num(button, "width") - 2 * kButtonMargin)
        << file_ << " " << name << " title \"" << title << "\" is " << w << " wide on a button of " << Num(button, "width");
    EXPECT_LE(h, Num(button, "height")) << file_ << " " << name << " title \"" << title << "\"";
  }

  render::FontCache fonts_;
  const char* file_ = "";
  int checked_ = 0;
};

TEST_F(LabelFit, EnglishTextsFit) {
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no font on this machine (bash scripts/deps.sh)";
  CheckFile(restest::kSceneEN);
}

TEST_F(LabelFit, ChineseTextsFit) {
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no font on this machine (bash scripts/deps.sh)";
  CheckFile(restest::kSceneCN);
}

}  // namespace
