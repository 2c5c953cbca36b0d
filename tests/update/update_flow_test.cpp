// The update-server client and the update page against a local update server and a virtual
// vehicle: version decisions as the page shows them, retries and failures, saved files, the app
// configuration, and the page's own rules (who may start it, back, failure text, progress).
#include <fstream>
#include <iterator>

#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widget.h"
#include "tests/update/UpdateFixture.h"

using namespace updatetest;

namespace {

// The local server is keyed by these paths: a body, a failure, a stall and the request count all
// belong to one exact path.
constexpr const char* kScooterV = "/upload/Apps/Scooter_Updata/ScooterV.xml";
constexpr const char* kScooterMain = "/upload/Apps/Scooter_Updata/DK03.bin";
constexpr const char* kScooterModule = "/upload/Apps/Skivolt/BLE/10/BP.binVQ";
constexpr const char* kConfig = "/upload/Apps/config.xml";
constexpr const char* kMiniDir = "/upload/Apps/BalanceCarUpdate/M3/JBY08/HW07/";
constexpr int kModuleRow = 3;  // "type4"
// Page rows and update types number the parts differently. The module is 3 in both, but the main
// controller is row 5 here and 4 in _updateType and _needUpdate.
constexpr int kMainRow = 5;    // "type6"

// Binary mode keeps the bytes as they are, so images compare exactly. A file that cannot be opened
// gives an empty string, which fails the callers' content checks instead of stopping here.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UpdateFlow : public UpdateFixture {
 protected:
  // A family-3 scooter (not third generation) whose main controller reports 0x1203.
  void connectScooter(int16_t reg50 = 7) {
    // Register 26 = 0x1203 is what the page shows as 18.0.3 (0x12 = 18, then 0 and 3). With reg50
    // = 0 both registers 50 and 51 are zero, which changes how a missing V03 attribute is judged.
    connect("H2 City", [reg50](sim::VirtualVehicle& v) {
      v.setMainReg(26, 0x1203);
      v.setMainReg(50, reg50);
      v.setMainReg(51, 0);
    });
  }
  // Starts the flow and lets the version file arrive.
  void startFlow() {
    // Step 1 has to be seen before time moves on, because the answers let in below already carry
    // the page to step 2, 3 or 6. A failed ASSERT leaves just this helper, so the calling test
    // still runs on.
    ui_->onTouchToUpdate();
    ASSERT_TRUE(ui_->_isUpdating);
    ASSERT_EQ(ui_->_updateStep, 1);
    secondsThenAnswers(1.1);
  }
  // Calls the widget's listener directly with BEGAN, so position and visibility play no part. A
  // missing node is a null pointer, which the cast keeps null and the first ASSERT reports.
  void touch(engine::Node* node) {
    auto* w = dynamic_cast<engine::ui::Widget*>(node);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->getTouchEventListener());
    w->getTouchEventListener()(w, engine::ui::TouchEventType::BEGAN);
  }
  engine::Node* backButton() { return ui_->_updatePage->getChildByPath("controls/header/back"); }
  // The step panels count from zero while _updateStep counts from one, so steps[2] is the panel of
  // step 3.
  engine::Node* confirmButton() { return ui_->_update.steps[2]->getChildByName("confirm"); }
  const std::string& tip(int i) const { return _gTip[i]; }
};

// ---- client decisions, as the page shows them ----------------------------------------------

TEST_F(UpdateFlow, Family3DecisionsFromTheVersionFile) {
  struct Case {
    const char* label;
    int16_t reg50;
    const char* versionFile;  // nullptr: the fixture's (V03 = 4867, BLE10 = 262)
    bool mainDue, moduleDue;
    const char* mainText;
    int step;
  };
  // 0x1203 is 4611, so V03 = 4867 (0x1303, shown as 19.0.3) is newer. A missing V03 is due when
  // registers 50 and 51 are zero and not due when register 50 is 7. In the second case BLE10 = 1
  // is below the module's 1.0.5, so the module stays out.
  const Case cases[] = {
      {"0x1203 against V03 = 4867, module newer too", 7, nullptr, true, true, "18.0.3 -> 19.0.3", 3},
      {"50..51 zero and V03 missing", 0, "<v><s BLE10=\"1\"/></v>", true, false, "18.0.3 -> 0.0.0", 3},
      {"no attribute for this hardware", 7, "<v><s V04=\"9999\"/></v>", false, false, "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The framework has already run SetUp once and will run TearDown once more at the end, so
    // tearing down first keeps the pairs matched and gives each case a fresh server, vehicle and
    // page.
    TearDown();
    SetUp();
    // The replacement must be in place before the flow starts, since the version file is requested
    // just once per check.
    if (c.versionFile) server_->put(kScooterV, std::string(c.versionFile));
    connectScooter(c.reg50);
    startFlow();
    EXPECT_EQ(server_->requests(kScooterV), 1);
    EXPECT_EQ(ui_->_updateStep, c.step);
    EXPECT_EQ(rowShown(kMainRow), c.mainDue);
    EXPECT_EQ(rowShown(kModuleRow), c.moduleDue);
    for (int row : {0, 1, 2, 4}) EXPECT_FALSE(rowShown(row)) << "row " << row;
    EXPECT_EQ(ui_->_needUpdate[4], c.mainDue);
    EXPECT_EQ(ui_->_needUpdate[3], c.moduleDue);
    if (c.mainDue) {
      EXPECT_EQ(versionText(kMainRow), c.mainText);
    }
    if (c.moduleDue) {
      EXPECT_EQ(versionText(kModuleRow), "1.0.5 -> 1.0.6");
    }
    // With both parts due the type is 3. It is 4 when the main controller alone is due and -1 when
    // nothing is.
    EXPECT_EQ(ui_->_updateType, c.moduleDue ? 3 : c.mainDue ? 4 : -1) << "the module goes first";
    if (c.step == 6) {
      EXPECT_EQ(link_->_updateStatus.load(), 14);
    }
    const std::string saved = fileText(engine::FileUtils::getInstance()->getWritablePath() + "V.xml");
    if (c.versionFile) {
      EXPECT_EQ(saved, c.versionFile) << "saved as V.xml";
    } else {
      EXPECT_NE(saved.find("V03=\"4867\""), std::string::npos) << "saved as V.xml";
    }
  }
}

TEST_F(UpdateFlow, VersionRequestsAreRetriedThreeTimesThenStatusTen) {
  connectScooter();
  // Four failures in a row: download failed, shown on the failure step; no part is chosen yet.
  server_->failNext(kScooterV, 4, 500);
  // Four failures use up the first request and its three retries, so the page reaches step 2
  // within this one call.
  startFlow();
  frames(1);
  EXPECT_EQ(server_->requests(kScooterV), 4);
  EXPECT_EQ(ui_->_updateStep, 2);
  // The failure text joins the name of the stage, here tip 15, with the reason, tip 10. Later
  // failures use tip 19 for the module and tip 20 for the main controller in front.
  EXPECT_EQ(tipText(), tip(15) + ": " + tip(10));
  EXPECT_EQ(link_->_updateStatus.load(), 0) << "the failure step resets the link";
  EXPECT_EQ(ui_->_updateRetries, 0);

  // Check again: three failures (one a stalled answer that runs into the read time-out), then
  // the file arrives.
  engine::HttpClient::getInstance()->setReadTimeoutMs(1000);
  server_->failNext(kScooterV, 2, 503);
  server_->stallNext(kScooterV, 1);
  // Goes back to step 1 directly, without a new press. The retry count must be back at 0 by now,
  // or this check would give up before its fourth request.
  ui_->ToUpdateStep(1, "");
  secondsThenAnswers(1.1);
  // The server's count runs on from the first check: 4 failed requests, then 2 refused, 1 stalled
  // and 1 answered make 8.
  EXPECT_EQ(server_->requests(kScooterV), 8);
  EXPECT_EQ(ui_->_updateStep, 3);
  EXPECT_EQ(ui_->_updateRetries, 0);
}

TEST_F(UpdateFlow, AnUnreadableVersionFileMeansNothingToUpdate) {
  // The download itself succeeds and the parsing fails, so the flow ends in step 6 with status 14
  // and not in the failure step 2.
  server_->put(kScooterV, std::string("this is not xml <<<"));
  connectScooter();
  startFlow();
  EXPECT_EQ(ui_->_updateStep, 6);
  EXPECT_EQ(link_->_updateStatus.load(), 14);
  EXPECT_TRUE(logged("can't load file"));
  EXPECT_TRUE(ui_->_update.steps[5]->isVisible());
  EXPECT_FALSE(ui_->_update.steps[0]->isVisible());
}

TEST_F(UpdateFlow, AnImageThatCannotBeSavedIsAFailedDownload) {
  connectScooter();
  startFlow();
  ASSERT_EQ(ui_->_updateStep, 3);
  // An old image stays on the disk; it must not be sent in place of the one that failed.
  const Bytes old = testBody(640, 99);
  writeImage(old);
  // The fault is set only after step 3 is reached, so the version check runs undisturbed and the
  // image is what fails to be saved. It stays in force for the retries too, hence four requests.
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::ShortWrite);
  touch(confirmButton());
  EXPECT_EQ(ui_->_updateStep, 4);
  answerHttp();
  frames(2);
  EXPECT_EQ(server_->requests(kScooterModule), 4) << "the first try and three retries";
  EXPECT_EQ(ui_->_updateStep, 2);
  EXPECT_EQ(tipText(), tip(19) + ": " + tip(10));
  // Ten more simulated seconds give a wrongly started upload of the old image time to show itself
  // as a command 7 frame.
  seconds(10);
  EXPECT_TRUE(vehicle_->uploads().empty()) << "nothing was uploaded";
  EXPECT_EQ(framesWithCommand(7), 0);
  EXPECT_EQ(fileText(imagePath()), std::string(old.begin(), old.end())) << "the old file is untouched";
}

TEST_F(UpdateFlow, SettingsNamePlainHttpOnlyExplicitly) {
  UpdateSettings::reset();
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(UpdateSettings::serverBase().rfind("https://", 0), 0u);
  EXPECT_FALSE(UpdateSettings::plainHttpAllowed());
  UpdateSettings::setServerBase("http://127.0.0.1:8080/");
  // The trailing slash is dropped because the server paths begin with one themselves.
  EXPECT_EQ(UpdateSettings::serverBase(), "http://127.0.0.1:8080");
  EXPECT_TRUE(UpdateSettings::plainHttpAllowed());
  UpdateSettings::setServerBase("https://mirror.example:8443");
  // Permission for plain HTTP follows the scheme of the current base: an https base set after an
  // http one takes it away again.
  EXPECT_FALSE(UpdateSettings::plainHttpAllowed());
  UpdateSettings::setServerBase("");
  EXPECT_EQ(UpdateSettings::serverBase(), UpdateSettings::kDefaultServerBase);
}

TEST_F(UpdateFlow, AppConfigurationFourSecondsAfterConnectingShowsTheAppUpdatePage) {
  struct Case { const char* label; bool chinese; const char* config; bool shown; };
  // Version 880 in the configuration counts as the same app, so the page exists but stays hidden.
  // The English scene fetches and saves the configuration as well, but has no such page at all.
  const Case cases[] = {
      {"Chinese scene, newer app", true, nullptr, true},
      {"Chinese scene, same app", true, "<a><b MiniVordaV=\"880\"/></a>", false},
      {"English scene", false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    engine::setLanguageOverride(c.chinese ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH);
    if (c.config) server_->put(kConfig, std::string(c.config));
    connectScooter();  // the connect page closed about 0.7 s ago
    seconds(3.0);
    // About 0.7 + 3.0 = 3.7 s have passed, just short of the four seconds. The next second crosses
    // the limit.
    EXPECT_EQ(server_->requests(kConfig), 0);
    secondsThenAnswers(1.0);
    EXPECT_EQ(server_->requests(kConfig), 1);
    EXPECT_FALSE(fileText(engine::FileUtils::getInstance()->getWritablePath() + "config.xml").empty());
    if (c.chinese) {
      ASSERT_NE(ui_->_tipPageCn2, nullptr);
      EXPECT_EQ(ui_->_tipPageCn2->isVisible(), c.shown);
      if (c.shown) {
        EXPECT_EQ(ui_->_tipPageCn2->getPosition().x, 0);
        EXPECT_EQ(ui_->_tipPageCn2->getPosition().y, 0);
        ui_->HideUpdateAPPPage();
        EXPECT_FALSE(ui_->_tipPageCn2->isVisible());
        // Hiding also moves the page off the screen, from (0, 0) to (-2000, 2000), so both the
        // flag and the position are checked.
        EXPECT_EQ(ui_->_tipPageCn2->getPosition().x, -2000);
        EXPECT_EQ(ui_->_tipPageCn2->getPosition().y, 2000);
      }
    } else {
      EXPECT_EQ(ui_->_tipPageCn2, nullptr);
    }
  }
}

// ---- the page --------------------------------------------------------------------------------

TEST_F(UpdateFlow, Family3ControllersUpTo0x10FFAreNotUpdatedByTheApp) {
  connectScooter();
  struct Case { int reg26; bool starts; };
  // The limit is tested on both sides: 0x10FF is refused and 0x1100 starts. Zero is an exception
  // below the limit and starts too, while 0x0001 does not.
  for (const Case c : {Case{0x10FF, false}, Case{0x0001, false}, Case{0x1100, true}, Case{0, true}}) {
    SCOPED_TRACE(c.reg26);
    // Writes into the link's own register copy, so one connection serves all four cases.
    link_->setMapData(26, static_cast<short>(c.reg26));
    ui_->onTouchToUpdate();
    EXPECT_EQ(ui_->_isUpdating, c.starts);
    EXPECT_EQ(ui_->_updateStep, c.starts ? 1 : 0);
    if (c.starts) {
      EXPECT_EQ(link_->_updateStatus.load(), 13);
      EXPECT_EQ(ui_->_updatePage->getPosition().y, 0);
      // Lets the pending version request finish inside its own case, so its answer cannot reach
      // the next flow.
      answerHttp();
      ui_->FinishUpdate();
      EXPECT_EQ(ui_->_updatePage->getPosition().y, -3000);
      // Set back by hand so that a step 1 left over from this case cannot pass for a fresh start
      // in the next one.
      ui_->_updateStep = 0;
    }
  }
}

TEST_F(UpdateFlow, OnlyTheFirstFlowOpensTheInformationPageAndBackIsRefusedInStepFour) {
  connect("MiniVorda-01");
  ASSERT_EQ(ui_->currentPage(), 0);
  ui_->onTouchToUpdate();
  EXPECT_EQ(ui_->currentPage(), 3) << "the first flow opens the information page";
  EXPECT_FALSE(ui_->_enterInfoOnUpdate);
  ui_->onTouchToUpdate();  // a second press while the flow runs changes nothing
  EXPECT_EQ(ui_->_updateStep, 1);
  answerHttp();
  touch(backButton());
  EXPECT_FALSE(ui_->_isUpdating);

  ui_->BackToMainPage();
  frames(30);
  ui_->onTouchToUpdate();
  EXPECT_EQ(ui_->currentPage(), 0) << "later flows do not";
  EXPECT_TRUE(ui_->_isUpdating);

  // Step 4 is forced without a real upload, because the refusal of the back button depends on the
  // step the page is in.
  ui_->ToUpdateStep(4, "");
  touch(backButton());
  EXPECT_TRUE(ui_->_isUpdating) << "back is refused while uploading";
  EXPECT_EQ(ui_->_updatePage->getPosition().y, 0);
  answerHttp();
}

TEST_F(UpdateFlow, AFailedCheckShowsTheFailureStepInTheFrameTheStatusAppears) {
  connect("MiniVorda-01", [](sim::VirtualVehicle& v) {
    // The cast makes register 26 negative, which a MiniVorda needs before its main controller can
    // be due. 0xA305 reads as 10.3.5, and 0x0708 in register 253 gives both the 1800 in the text
    // and the JBY08/HW07 directories.
    v.setMainReg(26, static_cast<int16_t>(0xA305));
    v.setMainReg(253, 0x0708);
  });
  server_->put(std::string(kMiniDir) + "V.xml", std::string("<v><m version=\"6\"/></v>"));
  Bytes image = sim::makeHeaderImage(testBody(300));
  image[1] ^= 0x40;  // a header that does not match: the vehicle refuses the check value
  server_->put(std::string(kMiniDir) + "MainControl_DK.binVQ", image);
  ui_->onTouchToUpdate();
  secondsThenAnswers(1.1);
  ASSERT_EQ(ui_->_updateStep, 3);
  EXPECT_EQ(versionText(kMainRow), "10.3.5 (1800) -> 10.3.6 (1800)");
  touch(confirmButton());
  answerHttp();
  bool sawEightAfterAFrame = false;
  // Runs frame by frame for at most 7200 frames. Status 8 still standing after a frame with the
  // page in step 4 would mean the page reacted a frame late.
  for (int i = 0; i < 60 * 120 && ui_->_updateStep == 4; ++i) {
    frames(1);
    if (ui_->_updateStep == 4 && link_->_updateStatus.load() == 8) sawEightAfterAFrame = true;
  }
  EXPECT_FALSE(sawEightAfterAFrame) << "the page reacts in the frame that sees the status";
  ASSERT_EQ(ui_->_updateStep, 2);
  EXPECT_TRUE(ui_->_update.steps[1]->isVisible());
  EXPECT_EQ(tipText(), tip(20) + ": " + tip(8));
  EXPECT_EQ(progressText(), "0%");
  // The failure step clears the link's status, so 8 can no longer be read here and only the tip
  // text still shows the reason.
  EXPECT_EQ(link_->_updateStatus.load(), 0);
  EXPECT_EQ(framesWithCommand(9), 11);
}

// The whole journey: connect, press update, both parts offered, confirm, module then main
// controller (8 s later, without another confirmation), step 5.
TEST_F(UpdateFlow, BothPartsAreUploadedModuleFirstThenStepFive) {
  connectScooter();
  clearSent();
  auto* press = ui_->_info4.updata ? ui_->_info4.updata->getChildByName("check") : nullptr;
  ASSERT_NE(press, nullptr);
  touch(press);
  EXPECT_EQ(ui_->currentPage(), 1);
  secondsThenAnswers(1.1);
  ASSERT_EQ(ui_->_updateStep, 3);
  EXPECT_TRUE(rowShown(kModuleRow));
  EXPECT_TRUE(rowShown(kMainRow));

  touch(confirmButton());
  EXPECT_EQ(writesTo(112), std::vector<int>{1}) << "the scooter is locked";
  answerHttp();
  // Module: announce, restart, packets; the page follows the progress.
  std::vector<std::string> progress;
  // Ends when the vehicle has started the module's image, and otherwise when the status falls to
  // 0, the page leaves step 4 or the frames run out. The checks below tell these apart.
  for (int i = 0; i < 60 * 300 && link_->_updateStatus.load() != 0 && ui_->_updateStep == 4; ++i) {
    frames(1);
    if (progress.empty() || progress.back() != progressText()) progress.push_back(progressText());
    if (!vehicle_->uploads().empty() && vehicle_->uploads().back().started) break;
  }
  // The page needs a frame or two after the start to mark the module as done and keep step 4 for
  // the other part.
  frames(2);
  ASSERT_FALSE(vehicle_->uploads().empty());
  EXPECT_EQ(vehicle_->uploads().back().board, sim::Board::Ble);
  EXPECT_TRUE(vehicle_->uploads().back().started);
  EXPECT_EQ(ui_->_updateStep, 4) << "the main controller is still due";
  EXPECT_FALSE(ui_->_needUpdate[3]);
  EXPECT_TRUE(ui_->_needUpdate[4]);
  EXPECT_EQ(progressText(), tip(19) + " 100%");
  EXPECT_GE(progress.size(), 3u);
  EXPECT_EQ(server_->requests(kScooterMain), 0);

  // 8 s later the main controller's image is fetched; while it downloads the progress text stays.
  seconds(7.9);
  // 7.9 s and then 0.2 s put the 8 s pause between two checks: no request before it, one after it.
  EXPECT_EQ(server_->requests(kScooterMain), 0);
  server_->stallNext(kScooterMain, 1);
  engine::HttpClient::getInstance()->setReadTimeoutMs(1000);
  seconds(0.2);
  // The stalled answer holds the download open, which makes status 15 and the kept progress text
  // observable.
  EXPECT_EQ(link_->_updateStatus.load(), 15);
  EXPECT_EQ(ui_->_updateType, 4);
  EXPECT_EQ(progressText(), tip(19) + " 100%") << "kept while downloading";
  EXPECT_EQ(tipText(), tip(20) + ": " + tip(15));
  answerHttp();
  EXPECT_EQ(server_->requests(kScooterMain), 2) << "the stalled request and its retry";

  for (int i = 0; i < 60 * 300 && ui_->_updateStep == 4; ++i) frames(1);
  EXPECT_EQ(ui_->_updateStep, 5);
  EXPECT_TRUE(ui_->_update.steps[4]->isVisible());
  const auto ups = vehicle_->uploads();
  ASSERT_GE(ups.size(), 2u);
  EXPECT_EQ(ups.back().board, sim::Board::Main);
  EXPECT_TRUE(ups.back().started);
  // The path is relative, so the test has to run from the directory that holds tests. Otherwise
  // the text is empty and the comparison fails.
  const std::string mainImage = fileText("tests/update/fixtures/server/upload/Apps/Scooter_Updata/DK03.bin");
  EXPECT_EQ(std::string(ups.back().data.begin(), ups.back().data.end()), mainImage);
  EXPECT_EQ(link_->_updateStatus.load(), 0);
  touch(backButton());
  EXPECT_FALSE(ui_->_isUpdating);
  EXPECT_EQ(ui_->_updatePage->getPosition().y, -3000);
}

}  // namespace
