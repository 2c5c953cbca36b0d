// Row classes and the black-box row builder.
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/Text.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

namespace {
class Rows : public uitest::UiFixture {
 protected:
  // The texts of the labels of the first black-box row, in child order.
  std::vector<std::string> firstRowLabels(engine::ui::ListView* list) {
    std::vector<std::string> out;
    // A missing or empty list gives an empty vector, so a failed insert shows as a mismatch in the
    // caller's EXPECT_EQ and not as a null dereference.
    if (list == nullptr || list->getItems().empty()) return out;
    // Row 0 is the row added last, because AddMenuItem() inserts at the front. Children that are
    // no Text are skipped, so an index into the result counts labels, not children.
    for (engine::Node* child : list->getItem(0)->getChildren())
      if (auto* t = dynamic_cast<engine::ui::Text*>(child)) out.push_back(t->getString());
    return out;
  }
};

TEST_F(Rows, ButtonRowsShowOnOrOffImages) {
  start();
  menuButton* plain = ui_->_setting2.buttons.get("lockWarn");
  menuButton* noText = ui_->_setting2.buttons.get("MetricOrInch");
  ASSERT_NE(plain->button(), nullptr);
  ASSERT_NE(noText->button(), nullptr);
  // The 2 checks that refresh() takes a value other than 0 and 1 as on. The normal and pressed
  // states share one image, and the disabled state has none.
  const std::pair<int, const char*> cases[] = {{1, "setButtonON.png"}, {0, "setButtonOFF.png"}, {2, "setButtonON.png"}};
  for (const auto& [on, image] : cases) {
    plain->refresh(on);
    EXPECT_EQ(plain->button()->getNormalTextureName(), image) << on;
    EXPECT_EQ(plain->button()->getPressedTextureName(), image) << on;
    EXPECT_EQ(plain->button()->getDisabledTextureName(), "") << on;
  }
  // This row has its own pair of images, so the name depends on the row as well as on the state.
  noText->refresh(1);
  EXPECT_EQ(noText->button()->getNormalTextureName(), "setButtonNoTextON.png");
  noText->refresh(0);
  EXPECT_EQ(noText->button()->getPressedTextureName(), "setButtonNoTextOFF.png");
}

TEST_F(Rows, SliderRowsSetTextAndPercentButNotTheRange) {
  start();
  menuSlider* row = ui_->_setting2.sliders.get("NorSpeedLimit");
  ASSERT_NE(row->slider(), nullptr);
  ASSERT_NE(row->text(), nullptr);
  row->refresh("12 km/h", 4);
  EXPECT_EQ(row->text()->getString(), "12 km/h");
  EXPECT_EQ(row->slider()->getPercent(), 4);
  // Position 4 lies on a scale that ends at 6: refresh() moves the slider and leaves the maximum
  // alone.
  EXPECT_EQ(row->slider()->getMaxPercent(), 6);
  // Without a second argument the slider stays where the last refresh put it.
  row->refresh("only text");
  EXPECT_EQ(row->slider()->getPercent(), 4);
}

TEST_F(Rows, AMissingRowLogsItsNameAndStaysHarmless) {
  start();
  // The log is compared as a whole below, so lines written by start() have to go first.
  clearLog();
  memuText text(ui_->_info2.list, "noSuchRow");
  menuSlider slider(ui_->_info2.list, "noSuchSlider");
  menuButton button(ui_->_info2.list, "noSuchButton");
  // Three rows log four lines, in order of construction; the one without a name falls between the
  // slider's and the button's.
  const std::vector<std::string> expected = {"error: can't find noSuchRow", "error: can't find noSuchSlider",
                                             "error: can't find ", "error: can't find noSuchButton"};
  EXPECT_EQ(logLines(), expected);
  // With no node behind the rows these calls must do nothing; getting past them is part of the
  // check.
  text.refresh("x");
  slider.refresh("x", 3);
  button.refresh(1);
  EXPECT_EQ(text.text(), nullptr);
  EXPECT_EQ(slider.slider(), nullptr);
  EXPECT_EQ(button.button(), nullptr);
}

TEST_F(Rows, BlackBoxRowsGoFirstInTheFamilysList) {
  start();  // app type 1
  engine::ui::ListView* list = ui_->_info2.blackBoxList;
  ASSERT_NE(list, nullptr);
  const size_t before = list->getItems().size();
  // Time (as every page writes a duration), code and value in decimal, and what the event was, in
  // English as in Chinese.
  ui_->AddMenuItem(0, 1, 0x371);
  // 0x371 is 3 * 256 + 7 * 16 + 1 = 881, hence the label 1-881.
  EXPECT_EQ(firstRowLabels(list), (std::vector<std::string>{"0 s", "1-881", ui_->GetHXZ_Text(1, 0x371)}));
  ui_->AddMenuItem(3600, 16, 0xA01);
  EXPECT_EQ(firstRowLabels(list), (std::vector<std::string>{"1 h 00 min", "16-2561", ui_->GetHXZ_Text(16, 0xA01)}));
  EXPECT_EQ(list->getItems().size(), before + 2);
  auto* row = dynamic_cast<engine::ui::ImageView*>(list->getItem(0));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->getTextureName(), "title3.png");
  auto* time = dynamic_cast<engine::ui::Text*>(row->getChildren()[0]);
  EXPECT_EQ(time->getPosition(), engine::Vec2(24, 31));
  EXPECT_EQ(time->getFontName(), "simhei.ttf");

  // The digit keys add sample rows.
  engine::Director::getInstance()->dispatchKeyReleased(engine::KeyCode::KEY_0);
  EXPECT_EQ(firstRowLabels(list), (std::vector<std::string>{"3 h 12 min", "27-881", ui_->GetHXZ_Text(0x1b, 0x371)}));
  EXPECT_TRUE(logged("Key Code : 48"));

  // Family 2 has its own list; families 0 and 3 have none.
  ui_->SetAppType("E9");
  ui_->AddMenuItem(59, 2, 0x333);
  EXPECT_EQ(firstRowLabels(ui_->_info3.blackBoxList), (std::vector<std::string>{"59 s", "2-819", ui_->GetHXZ_Text(2, 0x333)}));
  // Both sizes are taken before the loop, so a row added to either list under a family without one
  // would show.
  const size_t inList2 = list->getItems().size();
  const size_t inList3 = ui_->_info3.blackBoxList->getItems().size();
  for (const char* name : {"K8", "H2"}) {
    ui_->SetAppType(name);
    ui_->AddMenuItem(1, 1, 1);
  }
  EXPECT_EQ(list->getItems().size(), inList2);
  EXPECT_EQ(ui_->_info3.blackBoxList->getItems().size(), inList3);
}

TEST_F(Rows, ChineseBlackBoxRowsCarryADescription) {
  engine::setLanguageOverride(engine::LanguageType::CHINESE);
  start();
  ui_->AddMenuItem(61, 27, 0x371);
  engine::Node* row = ui_->_info2.blackBoxList->getItem(0);
  ASSERT_EQ(row->getChildrenCount(), 3u);
  EXPECT_EQ(row->getChildren()[0]->getPosition(), engine::Vec2(24, 31)) << "clear of the screen edge";
  EXPECT_EQ(row->getChildren()[1]->getPosition(), engine::Vec2(320, 31)) << "clear of the longest time";
  EXPECT_EQ(row->getChildren()[2]->getPosition(), engine::Vec2(616, 31)) << "clear of the screen edge";
  // Anchored at its right edge, the description grows leftward from 616. That leaves 24 to the
  // edge of a 640 wide page, as much as the time has on the left.
  EXPECT_EQ(row->getChildren()[2]->getAnchorPoint(), engine::Vec2(1, 0.5f));
}
}  // namespace
