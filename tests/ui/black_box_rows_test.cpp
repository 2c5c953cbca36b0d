// Black-box rows as a rider reads them: each row has the height of its art, shows the time, the
// code and what the event was in both languages, and its three texts fit the row side by side
// (measured with the renderer's font).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/GameStrings.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "render/Font.h"
#include "render/SystemFont.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

namespace {

struct Span {
  float x0, x1;
};

class BlackBoxRows : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    start();
    ui_->SetAppType("Taloxa");  // family 1: its information page has the black box
  }
  void language(bool chinese) {
    ASSERT_TRUE(LoadGameStringFile(chinese ? "res/gameStringCN.xml" : "res/gameStringEN.xml"));
    ui_->_isChinese = chinese;
  }
  engine::ui::ListView* list() const { return ui_->_info2.blackBoxList; }
  // The horizontal span a row text covers, measured with the font the renderer would use.
  Span spanOf(const engine::ui::Text* t) {
    const std::string font = std::filesystem::exists("res/" + t->getFontName()) ? "res/" + t->getFontName()
                                                                                 : render::systemFallbackFont();
    render::Bitmap b;
    EXPECT_TRUE(fonts_.rasterise(font, static_cast<int>(std::lround(t->getFontSize())), 0, render::Align::Left,
                                 t->getString(), &b))
        << t->getString();
    const float x = t->getPosition().x - t->getAnchorPoint().x * static_cast<float>(b.w);
    return {x, x + static_cast<float>(b.w)};
  }
  static std::vector<engine::ui::Text*> textsOf(engine::Node* row) {
    std::vector<engine::ui::Text*> texts;
    for (engine::Node* c : row->getChildren())
      if (auto* t = dynamic_cast<engine::ui::Text*>(c)) texts.push_back(t);
    return texts;
  }
  render::FontCache fonts_;
};

// Every event the digit keys add, plus the widest time and code the vehicle can report.
struct Event {
  int time, code, value;
};
constexpr Event kEvents[] = {{11555, 0x1b, 0x371}, {11555, 0x11, 0xa12}, {11555, 0x12, 0x333}, {11555, 1, 0x371},
                             {11555, 2, 0x371},    {11555, 10, 0x371},   {11555, 0xd, 0xa01},  {11555, 0xe, 0x371},
                             {11555, 0xf, 0x371},  {11555, 0x10, 0x371}, {611040000, 0xfffe, 0xfffe}};

TEST_F(BlackBoxRows, TimeCodeAndEventFitSideBySideInBothLanguages) {
  if (render::systemFallbackFont().empty()) GTEST_SKIP() << "no font on this machine (bash scripts/deps.sh)";
  for (bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese" : "English");
    language(chinese);
    for (const Event& e : kEvents) {
      SCOPED_TRACE(std::to_string(e.code) + "-" + std::to_string(e.value));
      list()->removeAllItems();
      ui_->AddMenuItem(e.time, e.code, e.value);
      ASSERT_EQ(list()->getItems().size(), 1u);
      engine::Node* row = list()->getItem(0);
      EXPECT_EQ(row->getContentSize(), engine::Size(640, 62)) << "sized by its art, so rows do not stack";
      const std::vector<engine::ui::Text*> texts = textsOf(row);
      ASSERT_EQ(texts.size(), 3u) << "time, code and event";
      if (e.code != 0xfffe) {
        EXPECT_FALSE(texts[2]->getString().empty()) << "a known event is described";
      }
      float right = -8;  // the first text may start at the row's edge
      for (const engine::ui::Text* t : texts) {
        if (t->getString().empty()) continue;
        const Span s = spanOf(t);
        EXPECT_GE(s.x0, right + 8) << "\"" << t->getString() << "\" runs into the text before it";
        EXPECT_LE(s.x1, 640) << "\"" << t->getString() << "\" leaves the row";
        right = s.x1;
      }
    }
  }
}

TEST_F(BlackBoxRows, TheFirstEventReplacesTheEmptyLogNote) {
  language(false);
  list()->pushBackCustomItem(createNoEventsRow(riderText("noEvents")));
  ASSERT_NE(list()->getChildByName(kNoEventsRow), nullptr);
  ui_->AddMenuItem(100, 1, 0x371);
  EXPECT_EQ(list()->getChildByName(kNoEventsRow), nullptr);
  EXPECT_EQ(list()->getItems().size(), 1u);
}

}  // namespace
