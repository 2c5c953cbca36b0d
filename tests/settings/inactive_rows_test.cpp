// An inactive settings row is grey and says why; an active one says nothing.
#include "settings/SettingsFixture.h"

#include "app/GameStrings.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Text.h"

namespace {

// Sets registers 29 and 162, refreshes the settings page and compares the hint under two rows with
// the loaded strings.
class InactiveRows : public settingstest::SettingsTest {};

// A missing row, a missing label and a hidden label all give an empty string, so a test sees only
// what the rider would see.
std::string hintOf(engine::Node* row) {
  auto* t = row ? dynamic_cast<engine::ui::Text*>(row->getChildByName("rd_inactiveHint")) : nullptr;
  return t && t->isVisible() ? t->getString() : std::string();
}

TEST_F(InactiveRows, GreyRowsSayWhyAndActiveRowsSayNothing) {
  LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
  family(settingstest::kFamily1);
  engine::Node* limit = ui_->_setting2.list->getChildByName("NorSpeedLimit");
  engine::Node* riding = ui_->_setting2.list->getChildByName("ridingScale");
  const struct {
    // In turn: both rows inactive, both active, only the limit row inactive. Bit 0 of 29 activates
    // the limit row; 101 in 162 means automatic.
    int reg29, reg162;
  } cases[] = {{0, 101}, {1, 50}, {0, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE("reg29 " + std::to_string(c.reg29) + " reg162 " + std::to_string(c.reg162));
    link_->setMapData(29, static_cast<short>(c.reg29));
    link_->setMapData(162, static_cast<short>(c.reg162));
    ui_->EnterSetPage();
    ui_->RefreshSetting2(162, 4);
    EXPECT_EQ(hintOf(limit), c.reg29 & 1 ? "" : riderText("hint_limit_off"));
    EXPECT_EQ(hintOf(riding), c.reg162 == 101 ? riderText("hint_automatic") : "");
    // Without this, a missing string would equal a missing hint and the checks above would pass.
    EXPECT_FALSE(riderText("hint_limit_off").empty());
  }
}
}  // namespace
