// Only the image the server published reaches the vehicle: the update page against a server that
// misbehaves on purpose (raw bytes on 127.0.0.1), declared sizes and digests, late answers of
// closed checks, and requests while the upload worker is busy.
//
// The HTTP bounds are libcurl's real network time, set to fractions of a second for the cases
// about them; everything else runs in simulated time.
#include <fstream>
#include <iterator>

#include "engine/Log.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Widget.h"
#include "link/ImageDigest.h"
#include "support/RawHttpServer.h"
#include "tests/update/UpdateFixture.h"

using namespace updatetest;

namespace {

constexpr const char* kScooterV = "/upload/Apps/Scooter_Updata/ScooterV.xml";
constexpr const char* kScooterModule = "/upload/Apps/Skivolt/BLE/10/BP.binVQ";

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string hexDigest(const Bytes& b) {
  Sha256 d{};
  EXPECT_TRUE(sha256(b.data(), b.size(), &d));
  return sha256Hex(d);
}

// A family-3 scooter (not third generation) whose module (hardware 0x10, firmware 0x105) is due.
class Integrity : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    engine::HttpClient::getInstance()->resetLimitsForTests();
  }
  void TearDown() override {
    raw_.reset();
    engine::HttpClient::getInstance()->resetLimitsForTests();
    UpdateFixture::TearDown();
  }
  void connectScooter() {
    connect("H2 City", [](sim::VirtualVehicle& v) {
      v.setMainReg(26, 0x1203);
      v.setMainReg(50, 7);
    });
  }
  // The page from the update button to step 3, the module offered.
  void toOffer() {
    ui_->onTouchToUpdate();
    secondsThenAnswers(1.1);
    ASSERT_EQ(ui_->_updateStep, 3);
    ASSERT_EQ(ui_->_updateType, 3);
  }
  void confirm() {
    auto* w = dynamic_cast<engine::ui::Widget*>(ui_->_update.steps[2]->getChildByName("confirm"));
    ASSERT_NE(w, nullptr);
    w->getTouchEventListener()(w, engine::ui::TouchEventType::BEGAN);
    ASSERT_EQ(ui_->_updateStep, 4);
  }
  // Serves the version file and the module image from a raw server.
  void serveRaw(const std::string& versionFile, rawhttp::Behaviour image) {
    raw_ = std::make_unique<rawhttp::RawHttpServer>();
    raw_->on(kScooterV, rawhttp::whole(versionFile, "application/xml"));
    raw_->on(kScooterModule, std::move(image));
    UpdateSettings::setServerBase(raw_->base());
  }
  // Steps until the page has left step 4 (or the limit of simulated seconds).
  void untilStep4Ends(double limitS = 600) {
    for (int i = 0; i < static_cast<int>(limitS * 60) && ui_->_updateStep == 4; ++i) {
      frames(1);
      if (i % 30 == 0) answerHttp();
    }
  }
  std::string versionFile(const std::string& extra = "") const {
    return "<versions><scooter V03=\"4000\" BLE10=\"262\" " + extra + "/></versions>";
  }

  std::unique_ptr<rawhttp::RawHttpServer> raw_;
};

// What reaches the vehicle for every kind of bad answer to the image request.
TEST_F(Integrity, OnlyAWholeBinaryImageThatMatchesItsDeclarationIsAnnounced) {
  const Bytes image = sim::makeHeaderImage(testBody(300));
  const std::string good = str(image);
  const std::string html = "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>";
  Bytes other = image;
  other[200] ^= 1;
  struct Case {
    const char* label;
    rawhttp::Behaviour behaviour;
    std::string declared;  // extra attributes of the version file
    int failStatus;        // 0: the upload runs and the vehicle starts the image
    int requests;          // of the image
    bool timeBound = false;  // ended by a time bound: those are made fractions of a second
  };
  const Case cases[] = {
      {"no length, then the connection closes half-way", rawhttp::closeDelimited(good.substr(0, 150)), "", 10, 4},
      {"no length, even if all bytes came", rawhttp::closeDelimited(good), "", 10, 4},
      {"an HTML error page with status 200", rawhttp::whole(html, "text/html"), "", 10, 4},
      {"an HTML page sent as binary", rawhttp::whole("\r\n  " + html), "", 10, 4},
      {"plain text", rawhttp::whole(good, "text/plain"), "", 10, 4},
      {"a length that lies", rawhttp::announcing("304", good.substr(0, 200)), "", 10, 4},
      {"10 GB announced", rawhttp::announcing("10737418240", good), "", 10, 4},
      {"a body dripped a byte at a time", rawhttp::dripped(good, 100), "", 10, 4, true},
      {"headers that never end", rawhttp::endlessHeaders(1, 100), "", 10, 4, true},
      {"a wrong digest", rawhttp::whole(good), "BLE10_sha256=\"" + hexDigest(other) + "\"", 2, 1},
      {"a wrong size", rawhttp::whole(good), "BLE10_size=\"305\"", 2, 1},
      {"an unreadable digest", rawhttp::whole(good), "BLE10_sha256=\"abc\"", 2, 1},
      {"the right size and digest", rawhttp::whole(good),
       "BLE10_size=\"304\" BLE10_sha256=\"" + hexDigest(image) + "\"", 0, 1},
      {"chunked, no declaration", rawhttp::chunked(good, 100, true), "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    serveRaw(versionFile(c.declared), c.behaviour);
    connectScooter();
    toOffer();
    if (c.timeBound) {
      // Real time: both answers send a fifth of this minimum speed or less, so a loaded machine
      // cannot make them pass it; the other cases keep the default bounds, which load never meets.
      engine::HttpClient::getInstance()->setLowSpeedLimit(1000, 500);
      engine::HttpClient::getInstance()->setTotalTimeoutMs(2000);
    }
    clearSent();
    confirm();
    untilStep4Ends();
    EXPECT_EQ(raw_->requests(kScooterModule), c.requests);
    if (c.failStatus != 0) {
      EXPECT_EQ(ui_->_updateStep, 2);
      EXPECT_EQ(tipText(), _gTip[19] + ":" + _gTip[c.failStatus]);
      seconds(10);
      EXPECT_EQ(framesWithCommand(7), 0) << "nothing was announced to the vehicle";
      EXPECT_TRUE(vehicle_->uploads().empty());
      if (c.failStatus == 2) {
        EXPECT_TRUE(logged("refused"));
      }
    } else {
      // The module went first; the main controller follows, which this server does not have.
      ASSERT_FALSE(vehicle_->uploads().empty());
      EXPECT_TRUE(vehicle_->uploads().front().started);
      EXPECT_EQ(vehicle_->uploads().front().board, sim::Board::Ble);
    }
  }
}

// The upload checks the file it reads against the digest taken when it was saved: an image
// swapped on the disk in between is refused before the announce.
TEST_F(Integrity, AnImageChangedOnTheDiskAfterItWasVerifiedIsNotSent) {
  connectScooter();
  const Bytes verified = sim::makeHeaderImage(testBody(300));
  Bytes swapped = verified;
  swapped[10] ^= 0x80;
  writeImage(swapped);
  Sha256 digest{};
  ASSERT_TRUE(sha256(verified.data(), verified.size(), &digest));
  Bluetooth::UploadRequest request;
  request.hasDigest = true;
  request.digest = digest;
  link_->_updateType = 3;
  clearSent();
  ASSERT_TRUE(link_->requestUpload(request));
  runUntilDone(60);
  EXPECT_EQ(link_->_updateStatus.load(), 2);
  EXPECT_EQ(framesWithCommand(7), 0);
  EXPECT_TRUE(logged("not the image that was verified"));

  // The same request with the file that was verified goes ahead.
  writeImage(verified);
  link_->FinishUpdate();
  ASSERT_TRUE(link_->requestUpload(request));
  seconds(2);
  EXPECT_EQ(framesWithCommand(7), 1);
  runUntilDone();
  EXPECT_EQ(link_->_updateStatus.load(), 9);
}

// A check that was slow, abandoned and answered while a second check's upload sends packets:
// the late answer is dropped and the page stays in step 4 until the upload's own end.
TEST_F(Integrity, ALateAnswerOfAClosedCheckDoesNotMoveTheUploadingPage) {
  engine::HttpClient::getInstance()->setReadTimeoutMs(20000);
  engine::HttpClient::getInstance()->setTotalTimeoutMs(20000);
  engine::HttpClient::getInstance()->setLowSpeedLimit(0, 1000);
  connectScooter();
  server_->stallNext(kScooterV, 1);
  ui_->onTouchToUpdate();
  seconds(1.1);  // the first check is asked for and hangs
  // The network is real: wait (bounded) until the server holds the request.
  for (int i = 0; i < 5000 && server_->requests(kScooterV) < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(server_->requests(kScooterV), 1);
  ui_->FinishUpdate();  // the rider gives up
  ASSERT_FALSE(ui_->_isUpdating);

  ui_->onTouchToUpdate();
  seconds(1.1);
  for (int i = 0; i < 200 && ui_->_updateStep != 3; ++i) {
    engine::HttpClient::getInstance()->waitForIdleForTests(20);
    frames(1);
  }
  ASSERT_EQ(ui_->_updateStep, 3) << "the second check was answered";
  confirm();
  for (int i = 0; i < 60 * 120 && link_->_updateStatus.load() != 5; ++i) {
    engine::HttpClient::getInstance()->waitForIdleForTests(1);
    frames(1);
  }
  ASSERT_EQ(link_->_updateStatus.load(), 5) << "packets are being sent";

  server_->release();  // the first check's answer arrives now
  answerHttp();
  EXPECT_TRUE(logged("answer for a closed version check dropped"));
  EXPECT_EQ(ui_->_updateStep, 4);
  auto* back = dynamic_cast<engine::ui::Widget*>(ui_->_updatePage->getChildByPath("controls/header/back"));
  ASSERT_NE(back, nullptr);
  back->getTouchEventListener()(back, engine::ui::TouchEventType::BEGAN);
  EXPECT_TRUE(ui_->_isUpdating) << "back is refused while the vehicle is flashed";
  EXPECT_EQ(link_->_updateStatus.load(), 5) << "nothing reset the running upload";
  for (int i = 0; i < 60 * 600 && link_->_updateStatus.load() != 9 && ui_->_updateStep == 4; ++i) frames(1);
  ASSERT_FALSE(vehicle_->uploads().empty());
  EXPECT_TRUE(vehicle_->uploads().front().started);
}

// Back in step 1, before the version request has gone out: nothing is asked for afterwards, and
// a new check asks exactly once.
TEST_F(Integrity, ClosingThePageStopsItsDelayedVersionRequest) {
  connectScooter();
  ui_->onTouchToUpdate();
  seconds(0.5);
  ui_->FinishUpdate();
  secondsThenAnswers(2);
  EXPECT_EQ(server_->requests(kScooterV), 0);
  EXPECT_EQ(link_->_updateStatus.load(), 0);

  ui_->onTouchToUpdate();
  seconds(0.5);
  ui_->ToUpdateStep(1, "");  // check again before the first ask went out
  secondsThenAnswers(1.1);
  EXPECT_EQ(server_->requests(kScooterV), 1);
  EXPECT_EQ(ui_->_updateStep, 3);
}

// One owner of the status: a request while an upload runs is refused and changes nothing; a
// reset asked for meanwhile waits for the worker; a new upload never starts from an old 9.
TEST_F(Integrity, ARequestWhileTheWorkerIsBusyIsRefusedAndNeverMerged) {
  connectScooter();
  writeImage(sim::makeHeaderImage(testBody(300)));
  link_->_updateType = 3;
  ASSERT_TRUE(link_->requestUpload({}));
  for (int i = 0; i < 60 * 60 && link_->_updateStatus.load() != 5; ++i) frames(1);
  ASSERT_EQ(link_->_updateStatus.load(), 5);

  EXPECT_FALSE(link_->requestUpload({})) << "the worker is busy";
  EXPECT_TRUE(logged("new request is refused"));
  EXPECT_FALSE(link_->publishClientStatus(15));
  EXPECT_EQ(link_->_updateStatus.load(), 5);
  ui_->onTouchToUpdate();
  EXPECT_FALSE(ui_->_isUpdating) << "the page does not open over a running upload";

  link_->FinishUpdate();
  EXPECT_EQ(link_->_updateStatus.load(), 5) << "no reset inside a running upload";
  runUntilDone();
  frames(2);
  EXPECT_EQ(link_->_updateStatus.load(), 0) << "the reset came when the worker ended";
  ASSERT_FALSE(vehicle_->uploads().empty());
  EXPECT_TRUE(vehicle_->uploads().back().started);

  // A finished upload's 9 left standing is not the next one's result.
  ASSERT_TRUE(link_->requestUpload({}));
  runUntilDone();
  ASSERT_EQ(link_->_updateStatus.load(), 9);
  ASSERT_TRUE(link_->requestUpload({}));
  EXPECT_EQ(link_->_updateStatus.load(), 3) << "accepted: the status is the new upload's";
  runUntilDone();
}

// The page's own download meets a busy worker: the page shows a failure of its own, and the
// running upload's result is not taken for the page's.
TEST_F(Integrity, ThePageShowsARefusedUploadAsAFailureOfItsOwn) {
  connectScooter();
  toOffer();
  writeImage(sim::makeHeaderImage(testBody(300)));
  link_->_updateType = 3;
  ASSERT_TRUE(link_->requestUpload({}));  // someone else's upload, started while step 3 shows
  confirm();
  answerHttp();
  frames(2);
  EXPECT_EQ(ui_->_updateStep, 2);
  EXPECT_FALSE(riderText("uploadBusy").empty());
  EXPECT_EQ(tipText(), _gTip[19] + ":" + riderText("uploadBusy"));
  runUntilDone();
  frames(5);
  EXPECT_EQ(ui_->_updateStep, 2) << "the other upload's 9 is not this page's success";
}

}  // namespace
