// The update page around the flow: a vehicle with no firmware on the server, the back key and
// button, the estimate of the time left, the words of the failure page, and the upload's
// per-packet lines kept out of the normal log.
#include <cstdio>
#include <regex>

#include "engine/Event.h"
#include "engine/Log.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widget.h"
#include "tests/update/UpdateFixture.h"
#include "update/TimeLeft.h"

using namespace updatetest;

namespace {

constexpr const char* kMiniDir = "/upload/Apps/BalanceCarUpdate/M3/JBY08/HW07/";

class UpdatePage : public UpdateFixture {
 protected:
  engine::ui::Text* textOf(int step, const char* name) const {
    auto* s = ui_->_update.steps[step - 1];
    return s ? dynamic_cast<engine::ui::Text*>(s->getChildByName(name)) : nullptr;
  }
  std::string stepText(int step, const char* name) const {
    auto* t = textOf(step, name);
    return t ? t->getString() : "<none>";
  }
  void backKey() { ui_->onKeyReleased(engine::KeyCode::KEY_BACK, nullptr); }
  void backButton() {
    auto* back = dynamic_cast<engine::ui::Widget*>(ui_->_updatePage->getChildByPath("controls/header/back"));
    ASSERT_NE(back, nullptr);
    back->getTouchEventListener()(back, engine::ui::TouchEventType::BEGAN);
  }
  // Requests other than the app configuration's, which every connection makes.
  int firmwareRequests() const {
    int n = 0;
    for (const std::string& p : server_->paths()) n += p != "/upload/Apps/config.xml";
    return n;
  }
  bool pageOpen() const { return ui_->_isUpdating && ui_->_updatePage->getPosition().y == 0; }
  // A MiniVorda whose main controller (0xA305) is due for version 6, its image on the server.
  void miniVordaWithImage(const Bytes& image) {
    connect("MiniVorda-01", [](sim::VirtualVehicle& v) {
      v.setMainReg(26, static_cast<int16_t>(0xA305));
      v.setMainReg(253, 0x0708);
    });
    server_->put(std::string(kMiniDir) + "V.xml", std::string("<v><m version=\"6\"/></v>"));
    server_->put(std::string(kMiniDir) + "MainControl_DK.binVQ", image);
  }
  void toOffer() {
    ui_->onTouchToUpdate();
    secondsThenAnswers(1.1);
    ASSERT_EQ(ui_->_updateStep, 3);
  }
  void confirm() {
    auto* w = dynamic_cast<engine::ui::Widget*>(ui_->_update.steps[2]->getChildByName("confirm"));
    ASSERT_NE(w, nullptr);
    w->getTouchEventListener()(w, engine::ui::TouchEventType::BEGAN);
  }
};

// A family-1 vehicle without the G5 firmware has no firmware address on the server: it is told
// so plainly, and nothing (no empty address either) is asked for, however often it checks.
TEST_F(UpdatePage, AVehicleWithoutPublishedFirmwareIsToldSoAndNothingIsAskedFor) {
  connect("Vorda-01");
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "the update button" : "check again");
    if (attempt == 0) ui_->onTouchToUpdate();
    else ui_->ToUpdateStep(1, "");
    secondsThenAnswers(6);
    EXPECT_EQ(ui_->_updateStep, 6);
    EXPECT_EQ(stepText(6, "text"), riderText("updateNoFirmwareTitle"));
    EXPECT_EQ(tipText(), riderText("updateHintNoFirmware"));
    EXPECT_FALSE(riderText("updateNoFirmwareTitle").empty());
    EXPECT_FALSE(riderText("updateHintNoFirmware").empty());
  }
  EXPECT_EQ(firmwareRequests(), 0);
  EXPECT_FALSE(logged("HttpClient: GET"));
  EXPECT_TRUE(logged("no firmware is published for this vehicle"));

  // A part with no image address fails at once, with the same plain words, and asks nothing.
  ui_->SetUpdateType(4);
  ui_->ToUpdateStep(4, "");
  secondsThenAnswers(1);
  EXPECT_EQ(ui_->_updateStep, 2);
  EXPECT_EQ(tipText(), _gTip[20] + ": " + riderText("updateNoFirmware"));
  EXPECT_EQ(firmwareRequests(), 0);

  backKey();
  EXPECT_FALSE(ui_->_isUpdating);
}

// Back leaves the page from every step but the flashing one; there it stays, and the page says
// why (the key and the header's button alike).
TEST_F(UpdatePage, BackLeavesThePageExceptWhileTheVehicleIsFlashed) {
  miniVordaWithImage(sim::makeHeaderImage(testBody(3000)));
  ui_->onTouchToUpdate();
  backKey();
  EXPECT_FALSE(ui_->_isUpdating) << "from step 1";
  EXPECT_EQ(ui_->_updatePage->getPosition().y, -3000);
  secondsThenAnswers(2);
  EXPECT_EQ(firmwareRequests(), 0) << "the closed check asked for nothing";

  toOffer();
  backKey();
  EXPECT_FALSE(ui_->_isUpdating) << "from step 3";

  toOffer();
  confirm();
  answerHttp();
  for (int i = 0; i < 60 * 60 && link_->_updateStatus.load() != 5; ++i) frames(1);
  ASSERT_EQ(link_->_updateStatus.load(), 5);
  auto* notice = textOf(4, "notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(notice->isVisible());
  backKey();
  EXPECT_TRUE(pageOpen()) << "refused while flashing";
  frames(1);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->getString(), riderText("updateBackRefused"));
  EXPECT_TRUE(logged("back refused, the vehicle is being flashed"));
  seconds(5);
  EXPECT_FALSE(notice->isVisible()) << "the line goes after a few seconds";
  backButton();
  frames(1);
  EXPECT_TRUE(pageOpen());
  EXPECT_TRUE(notice->isVisible());

  runUntilDone();
  for (int i = 0; i < 60 && ui_->_updateStep == 4; ++i) frames(1);
  ASSERT_EQ(ui_->_updateStep, 5);
  backButton();
  EXPECT_FALSE(ui_->_isUpdating) << "from step 5";
}

TEST(UpdateTimeLeft, DurationsReadInTheAppsStyle) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "0 s"},          {0, "0 s"},           {45, "45 s"},          {59, "59 s"},
      {60, "1 min 00 s"},   {125, "2 min 05 s"},  {3599, "59 min 59 s"}, {3600, "1 h 00 min"},
      {3720, "1 h 02 min"}, {3721, "1 h 03 min"}, {36000, "10 h 00 min"},
  };
  for (const auto& [s, text] : cases) EXPECT_EQ(update::durationText(s), text) << s << " s";
}

TEST(UpdateTimeLeft, TheEstimateStartsFromThePacketCostAndFollowsTheMeasuredRate) {
  // 1 MiB: 8192 packets at the packet cost, about 57 minutes, before any progress is measured.
  const size_t mib = 1 << 20;
  const int64_t first = update::secondsLeft(mib, 0, 0, 0, 0);
  EXPECT_EQ(first, 8192 * update::kPacketCostMs / 1000 + 1);
  // 10 % done in 5 minutes: 45 minutes left.
  EXPECT_EQ(update::secondsLeft(mib, 1000, 0, 1000 + 300000, 10), 2700);
  // Measured from where the estimate started, not from 0 %.
  EXPECT_EQ(update::secondsLeft(mib, 0, 40, 60000, 50), 300);
  EXPECT_EQ(update::secondsLeft(mib, 0, 0, 600000, 100), 0);
  EXPECT_EQ(update::secondsLeft(0, 0, 0, 0, 0), -1) << "no image, no estimate";
}

// While packets go out the page shows the time left in the app's style, and it is about right:
// half way through, within a quarter of the time the upload really took for its second half.
TEST_F(UpdatePage, TheTimeLeftIsShownWhilePacketsGoOutAndIsAboutRight) {
  miniVordaWithImage(sim::makeHeaderImage(testBody(128 * 40)));
  toOffer();
  confirm();
  answerHttp();
  const std::regex style("About ((\\d+ h \\d\\d min)|(\\d+ min \\d\\d s)|(\\d+ s)) left");
  auto seconds = [](const std::string& text) {
    std::smatch m;
    const std::regex parts("(\\d+) min (\\d\\d) s|(\\d+) s");
    if (!std::regex_search(text, m, parts)) return -1;
    return m[1].matched ? std::stoi(m[1]) * 60 + std::stoi(m[2]) : std::stoi(m[3]);
  };
  int halfWayEstimate = -1;
  int64_t halfWayMs = -1, endMs = -1;
  bool shownBeforePackets = false;
  for (int i = 0; i < 60 * 600 && ui_->_updateStep == 4; ++i) {
    frames(1);
    const int s = link_->_updateStatus.load();
    const std::string text = stepText(4, "timeLeft");
    if (s != 5 && s != 7 && s != 9 && !text.empty()) shownBeforePackets = true;
    if (s == 5) {
      EXPECT_TRUE(std::regex_match(text, style)) << text;
      if (halfWayMs < 0 && link_->_updateProgress.load() >= 50) {
        halfWayMs = clock_.nowMs();
        halfWayEstimate = seconds(text);
      }
    }
    if (s == 7 && endMs < 0) endMs = clock_.nowMs();
  }
  EXPECT_FALSE(shownBeforePackets) << "no estimate before the packets go out";
  ASSERT_GE(halfWayMs, 0);
  ASSERT_GT(endMs, halfWayMs);
  const double actual = (endMs - halfWayMs) / 1000.0;
  EXPECT_NEAR(halfWayEstimate, actual, actual / 4) << "estimated " << halfWayEstimate << " s, took " << actual << " s";
  EXPECT_EQ(ui_->_updateStep, 5);
}

// The failure page names the vehicle, not the internet, when the vehicle refused the image.
TEST_F(UpdatePage, AnImageTheVehicleRefusesSaysSoUnderTheHeadline) {
  Bytes image = sim::makeHeaderImage(testBody(300));
  image[1] ^= 0x40;  // a header that does not match: the vehicle refuses the check value
  miniVordaWithImage(image);
  toOffer();
  confirm();
  answerHttp();
  for (int i = 0; i < 60 * 120 && ui_->_updateStep == 4; ++i) frames(1);
  ASSERT_EQ(ui_->_updateStep, 2);
  EXPECT_EQ(tipText(), _gTip[20] + ": " + _gTip[8]);
  EXPECT_EQ(stepText(2, "hint"), riderText("updateHintVehicleRefused"));
  EXPECT_EQ(stepText(2, "hint").find("internet"), std::string::npos);
}

// One line per upload packet is a debug line: standard error at info shows none of them (the
// texts themselves are unchanged, and the log's own sink still has them).
TEST_F(UpdatePage, PacketLinesStayOutOfTheNormalLog) {
  FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  engine::setLogFdForTests(::fileno(err));
  engine::setLogToStderr(true);
  engine::setStderrLogLevel(engine::LogLevel::Info);
  connect("MiniVorda-01", [](sim::VirtualVehicle& v) { v.setMainReg(26, static_cast<int16_t>(0xA305)); });
  writeImage(sim::makeHeaderImage(testBody(128 * 5)));
  upload(4);
  EXPECT_EQ(link_->_updateStatus.load(), 9);
  engine::flushLog();
  engine::setLogToStderr(false);
  engine::setLogFdForTests(-1);
  std::string shown;
  char buf[4096];
  size_t n;
  std::rewind(err);
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) shown.append(buf, n);
  std::fclose(err);
  EXPECT_NE(shown.find("begin second step !"), std::string::npos) << "the info lines are there";
  EXPECT_EQ(shown.find("have send packNum="), std::string::npos);
  EXPECT_TRUE(logged("have send packNum=0  fileSize = 644   readSize = 128  i = 4")) << "the text is unchanged";
}

}  // namespace
