// Shared by the update tests: the UI fixture with one connected virtual vehicle, the image file
// the upload reads, and stepping frames until the upload or a condition is done.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/GameStrings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/HttpClient.h"
#include "tests/update/UpdateServer.h"
#include "update/UpdateSettings.h"
#include "sim/UploadImage.h"
#include "sim/VirtualVehicle.h"
#include "engine/ui/Text.h"
#include "ui/UiFixture.h"

namespace updatetest {

using Bytes = std::vector<uint8_t>;

inline Bytes testBody(size_t n, int seed = 3) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return b;
}

inline bool terminalStatus(int s) { return s == 1 || s == 2 || s == 4 || s == 6 || s == 8 || s == 9; }

class UpdateFixture : public uitest::UiFixture {
 protected:
  sim::VirtualVehicle* vehicle_ = nullptr;
  std::unique_ptr<UpdateServer> server_;

  void SetUp() override {
    UiFixture::SetUp();
    server_ = std::make_unique<UpdateServer>("tests/update/fixtures/server");
    UpdateSettings::setServerBase(server_->base());
    engine::HttpClient::getInstance()->setReadTimeoutMs(engine::HttpClient::kDefaultReadTimeoutMs);
    LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
  }
  void TearDown() override {
    engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
    if (server_) server_->release();
    EXPECT_TRUE(engine::HttpClient::getInstance()->waitForIdleForTests(20000));
    server_.reset();
    engine::HttpClient::getInstance()->setReadTimeoutMs(engine::HttpClient::kDefaultReadTimeoutMs);
    UpdateSettings::reset();
    UiFixture::TearDown();
  }

  // Steps frames until every request to the server has been answered and its answer handled
  // (retries included). The wait for the network is real time, bounded. Done is counted, not
  // guessed from idle frames: a retry asked for in one frame can be answered before the next
  // look, and then the client is idle with its answer still undelivered.
  void answerHttp() {
    auto* client = engine::HttpClient::getInstance();
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(client->waitForIdleForTests(10000)) << "the update server did not answer";
      frames(1);
      if (client->answersDeliveredForTests()) return;
    }
    FAIL() << "requests kept coming";
  }
  // Simulated seconds, then the server's answers to whatever was asked meanwhile.
  void secondsThenAnswers(double s) {
    seconds(s);
    answerHttp();
  }
  std::string versionText(int row) const {
    auto* label = ui_->_update.versionLabels[row];
    auto* v = label ? dynamic_cast<engine::ui::Text*>(label->getChildByName("version")) : nullptr;
    return v ? v->getString() : "<none>";
  }
  bool rowShown(int row) const { return ui_->_update.versionLabels[row] && ui_->_update.versionLabels[row]->isVisible(); }
  std::string tipText() const { return ui_->_updateTip ? ui_->_updateTip->getString() : "<none>"; }
  std::string progressText() const { return ui_->_updateTip2 ? ui_->_updateTip2->getString() : "<none>"; }

  // Adds the vehicle, lets the app find and connect it, and reads the registers that the upload
  // and the version decisions depend on.
  void connect(const std::string& name, const std::function<void(sim::VirtualVehicle&)>& setup = {}) {
    vehicle_ = &host_->addVehicle(name);
    if (setup) setup(*vehicle_);
    start();
    // The only vehicle in range is connected about three seconds after it shows up.
    for (int i = 0; i < 600 && bridge_->connects.empty(); ++i) frames(1);
    seconds(0.5);
    readVehicle();
    ASSERT_EQ(ui_->_connectState, 5) << "connected to " << name;
  }

  void readVehicle() {
    link_->SendReadCmdWithAddr2(20, 20);   // 20..29: serial number, firmware word, model code
    frames(2);
    link_->SendReadCmdWithAddr2(29, 4);    // 29..30
    frames(2);
    link_->SendReadCmdWithAddr2(50, 4);    // 50..51
    frames(2);
    link_->SendReadCmdWithAddr2(253, 6);   // 253..255
    frames(2);
    link_->SendReadCmdWithAddr_BLE(20, 4); // module firmware and hardware
    frames(2);
  }

  std::string imagePath() const { return engine::FileUtils::getInstance()->getWritablePath() + "update.bin"; }
  void writeImage(const Bytes& image) {
    ASSERT_TRUE(engine::writeFileAtomically(imagePath(), image.data(), image.size()));
  }

  // Starts one upload of the saved image and steps frames until it ends (at most limitS of
  // simulated time). Returns the progress values seen, in order, without repeats.
  std::vector<int> upload(int type, double limitS = 600) {
    link_->_updateType = type;
    link_->OnTouchUpdate();
    return runUntilDone(limitS);
  }
  std::vector<int> runUntilDone(double limitS = 600, const std::function<void()>& eachFrame = {}) {
    std::vector<int> progress;
    const int64_t end = clock_.nowMs() + static_cast<int64_t>(limitS * 1000);
    while (clock_.nowMs() < end) {
      frames(1);
      if (eachFrame) eachFrame();
      const int p = link_->_updateProgress.load();
      if (progress.empty() || progress.back() != p) progress.push_back(p);
      if (terminalStatus(link_->_updateStatus.load())) break;
    }
    frames(2);
    return progress;
  }

  int packetFrames(int number = -1) const {
    int n = 0;
    for (const auto& f : sent())
      if (f.command == 8 && (number < 0 || f.address == number)) ++n;
    return n;
  }
  int framesWithCommand(uint8_t c) const {
    int n = 0;
    for (const auto& f : sent())
      if (f.command == c) ++n;
    return n;
  }
  const uitest::SentFrame* firstWithCommand(uint8_t c) const {
    for (const auto& f : sent())
      if (f.command == c) return &f;
    return nullptr;
  }
};

}  // namespace updatetest
