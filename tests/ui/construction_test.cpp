// Construction of the UI controller with the shipped scenes and with scenes that lack nodes.
#include <algorithm>

#include "engine/ui/Button.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Slider.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Text.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

using uitest::UiFixture;

namespace {
class Construction : public UiFixture {};

// Builds the whole controller once per language in a single test. The language override has to be
// set before start(), since the scene file is chosen while the controller is built, and each round
// must tear down what it built so the next one starts afresh.
TEST_F(Construction, ShippedScenesHaveEveryNodeInBothLanguages) {
  for (auto lang : {engine::LanguageType::ENGLISH, engine::LanguageType::CHINESE}) {
    SCOPED_TRACE(lang == engine::LanguageType::CHINESE ? "Chinese" : "English");
    engine::setLanguageOverride(lang);
    start();
    EXPECT_EQ(ui_->_isChinese, lang == engine::LanguageType::CHINESE);
    EXPECT_EQ(ui_->_sceneFile, lang == engine::LanguageType::CHINESE ? "CarScene_CH_KDC.csb" : "CarScene_EN.csb");
    for (const std::string& line : logLines()) {
      EXPECT_EQ(line.find("can't find"), std::string::npos) << line;
      EXPECT_EQ(line.find("can't load"), std::string::npos) << line;
    }
    ASSERT_NE(ui_->_rootPageView, nullptr);
    ASSERT_NE(ui_->_rootPageView4, nullptr);
    EXPECT_NE(ui_->_updatePage, nullptr);
    // The first dashboard's textLimit1 is expected in the Chinese scene and must be null with the
    // English one, so code using it has to allow for null.
    EXPECT_EQ(ui_->_dash[0].textLimit1 != nullptr, lang == engine::LanguageType::CHINESE);
    // The controller goes before the link and the director is reset last. From here ui_, link_ and
    // scene_ are stale until the next start() sets them again. Clearing the log keeps the first
    // language's lines out of the second round's search.
    UserInterface::destroyInstanceForTests();
    Bluetooth::destroyInstanceForTests();
    engine::Director::getInstance()->resetForTests();
    clearLog();
  }
}
}  // namespace


namespace {
// The store is filled before start() because the controller reads it while being built. The values
// differ from what an empty store gives: mode 1 instead of 0, metric off instead of on, and a
// named vehicle instead of the no-device mark.
TEST_F(Construction, PersistedKeysAreReadAtStart) {
  engine::UserDefault* store = engine::UserDefault::getInstance();
  store->setIntegerForKey("_lyMode", 1);
  store->setBoolForKey("MetricValue", false);
  store->setIntegerForKey("_batterCapacityKind", 7);
  store->setStringForKey("lastConnDevice", "E9-Home");
  start();
  EXPECT_EQ(ui_->_lyMode, 1);
  // Mode 1 shows the touch point at opacity 255 and scale 1.1; mode 0, checked in the next test,
  // gives 102 and 0.8.
  EXPECT_EQ(ui_->_remote.touchPoint->getOpacity(), 255);
  EXPECT_FLOAT_EQ(ui_->_remote.touchPoint->getScale(), 1.1f);
  EXPECT_EQ(ui_->_remote.setBar->getMaxPercent(), 8);
  EXPECT_FALSE(ui_->_isMetric);
  // The fallback passed here is true, so false can only come from a stored value; a lost key would
  // fail the check.
  EXPECT_FALSE(store->getBoolForKey("MetricValue", true)) << "written back unchanged";
  EXPECT_EQ(ui_->_batterCapacityKind, 7);
  for (engine::ui::Text* t : {ui_->_setting2.capacityKind, ui_->_setting4.capacityKind, ui_->_info2.capacityText,
                              ui_->_info4.capacityText, ui_->_info3.capacityText}) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getString(), "8.8 Ah");
  }
  EXPECT_EQ(ui_->_lastConnDevice, "E9-Home");
  // With this stored name the app type is 2 from the start, while an empty store gives 1.
  EXPECT_EQ(ui_->appType(), 2);
  EXPECT_EQ(ui_->_scan[0].name->getString(), "E9-Home");
  // Start values of the polling state.
  EXPECT_EQ(ui_->_connectState, 1) << "searching from the first frame";
  EXPECT_FALSE(ui_->isScanMode()) << "the scan itself starts 0.01 s later";
  // One frame is 1/60 s, about 0.0167 s, which is enough to pass the 0.01 s delay.
  frames(1);
  EXPECT_TRUE(ui_->isScanMode());
  for (int a = 0; a < PollState::kReadAnsweredCount; ++a) ASSERT_TRUE(ui_->readAnswered(a)) << a;
}

TEST_F(Construction, DefaultsWithAnEmptyStore) {
  start();
  EXPECT_EQ(ui_->_lyMode, 0);
  EXPECT_EQ(ui_->_remote.touchPoint->getOpacity(), 102);
  EXPECT_FLOAT_EQ(ui_->_remote.touchPoint->getScale(), 0.8f);
  EXPECT_TRUE(ui_->_isMetric);
  EXPECT_EQ(ui_->_lastConnDevice, "defaultNoDevice");
  EXPECT_EQ(ui_->_scan[0].name->getString(), "") << "the store's mark for no vehicle is not shown as a name";
  EXPECT_EQ(ui_->_scan[1].name->getString(), "");
  EXPECT_EQ(ui_->appType(), 1);
  // With no stored capacity the two labels differ, 4.4 Ah here and 8.8 Ah on the third information
  // page, whereas a stored kind sets all the labels alike.
  EXPECT_EQ(ui_->_setting4.capacityKind->getString(), "4.4 Ah");
  EXPECT_EQ(ui_->_info3.capacityText->getString(), "8.8 Ah");
  EXPECT_EQ(ui_->_updateType, -1);
  EXPECT_TRUE(ui_->_enterInfoOnUpdate);
  EXPECT_EQ(ui_->_guidePage, 1);
  EXPECT_EQ(ui_->_lightModeNumber, 1);
  EXPECT_TRUE(ui_->_lightPollOn);
  EXPECT_EQ(ui_->_updatePage->getPositionY(), -3000);
  EXPECT_FALSE(ui_->_info2.blackBoxInfo->isVisible());
  EXPECT_FLOAT_EQ(ui_->_info2.blackBoxInfo->getScale(), 0.001f);
  for (auto* m : ui_->_markedWords) {
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->isVisible());
  }
}

TEST_F(Construction, ASceneWithMissingNodesStillBuilds) {
  // The sparse folder is searched first, so its files hide those of the same name in res, and
  // whatever it lacks is still found in res.
  engine::FileUtils::getInstance()->setSearchPaths({"tests/ui/fixtures/sparse", "res"});
  start();
  EXPECT_EQ(ui_->_updatePage, nullptr);
  EXPECT_EQ(ui_->_tipPage, nullptr);
  EXPECT_EQ(ui_->_update.updateBar, nullptr);
  EXPECT_EQ(ui_->_info2.updata, nullptr);
  EXPECT_EQ(ui_->_setting2.setFollowPage, nullptr);
  EXPECT_EQ(ui_->_setting2.plusSet1, nullptr);
  EXPECT_EQ(ui_->_rootPageView4, nullptr);

  // Without the update page the sound row keeps the scene's range and gets no listener.
  engine::ui::Slider* sound = ui_->_setting2.sliders.get("SetSound")->slider();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->getMaxPercent(), 50);
  EXPECT_FALSE(sound->getEventListener());
  // The speed limit row is the counterpart to the sound row: it gets its range of 6 and a listener
  // even though the update page is missing.
  engine::ui::Slider* limit = ui_->_setting2.sliders.get("NorSpeedLimit")->slider();
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->getMaxPercent(), 6);
  EXPECT_TRUE(limit->getEventListener());

  // Prompt images: the present ones hidden, the missing ones skipped.
  EXPECT_FALSE(ui_->_markedWords[0]->isVisible());
  EXPECT_FALSE(ui_->_markedWords[2]->isVisible());
  EXPECT_EQ(ui_->_markedWords[1], nullptr);
  EXPECT_EQ(ui_->_markedWords[29], nullptr);

  // Missing rows are logged by name; a missing slider row logs twice.
  EXPECT_TRUE(logged("error: can't find lockWarn"));
  // One copy of the log is kept because logLines() returns a new vector on each call, and the
  // iterators compared below must belong to the same one.
  const auto lines = logLines();
  const auto at = std::find(lines.begin(), lines.end(), "error: can't find ridingScale");
  ASSERT_NE(at, lines.end());
  // Checked before the next line is read, since the row's message could be the last in the log.
  ASSERT_NE(at + 1, lines.end());
  // The second message ends after the space with no name, so it can be recognised only by its
  // place right after the named one.
  EXPECT_EQ(*(at + 1), "error: can't find ");
  // Refreshing them later changes nothing and does not fail.
  ui_->_setting2.buttons.get("lockWarn")->refresh(1);
  ui_->_setting2.sliders.get("ridingScale")->refresh("x", 5);
  ui_->_setting2.sliders.get("ridingScale")->refresh("y");

  // The app runs on: the scan fails after 5 s as usual.
  seconds(6);
  EXPECT_EQ(ui_->_connectState, 2);
}

TEST_F(Construction, AnUnloadableChineseSceneFallsBackToEnglish) {
  // Here res is left out of the search paths, so the Chinese scene cannot be found anywhere and
  // the controller has to take the English one from the sparse folder.
  engine::FileUtils::getInstance()->setSearchPaths({"tests/ui/fixtures/sparse"});
  engine::setLanguageOverride(engine::LanguageType::CHINESE);
  start();
  EXPECT_TRUE(logged("can't load CarScene_CH_KDC.csb"));
  EXPECT_EQ(ui_->_sceneFile, "CarScene_EN.csb");
  // Language and scene file are separate states: after the fallback the flag is still Chinese
  // while the scene is English, so neither may be derived from the other.
  EXPECT_TRUE(ui_->_isChinese) << "the language choice stays";
  EXPECT_NE(ui_->_rootPageView, nullptr);
}
}  // namespace
