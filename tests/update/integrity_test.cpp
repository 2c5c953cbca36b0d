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
  std::string failureHint() const {
    auto* hint = dynamic_cast<engine::ui::Text*>(ui_->_update.steps[1]->getChildByName("hint"));
    return hint ? hint->getString() : "<none>";
  }
  std::string versionFile(const std::string& extra = "") const {
    return "<versions><scooter V03=\"4000\" BLE10=\"262\" " + extra + "/></versions>";
  }

  std::unique_ptr<rawhttp::RawHttpServer> raw_;
};

// What reaches the vehicle for every kind of bad answer to the image request. `message` is the
// rider text after "part: " (empty: the status table's own), `hint` the line under the failure
// headline (empty: the network hint).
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
    const char* message = "";
    const char* hint = "";
    bool timeBound = false;  // ended by a time bound: those are made fractions of a second
  };
  const Case cases[] = {
      {"no length, then the connection closes half-way", rawhttp::closeDelimited(good.substr(0, 150)), "", 10, 4},
      {"no length, even if all bytes came", rawhttp::closeDelimited(good), "", 10, 4},
      {"an HTML error page with status 200", rawhttp::whole(html, "text/html"), "", 10, 4, "updateNotFirmware",
       "updateHintServer"},
      {"an HTML page sent as binary", rawhttp::whole("\r\n  " + html), "", 10, 4, "updateNotFirmware",
       "updateHintServer"},
      {"plain text", rawhttp::whole(good, "text/plain"), "", 10, 4, "updateNotFirmware", "updateHintServer"},
      {"a length that lies", rawhttp::announcing("304", good.substr(0, 200)), "", 10, 4},
      {"10 GB announced", rawhttp::announcing("10737418240", good), "", 10, 4, "updateTooLarge", "updateHintServer"},
      {"a body dripped a byte at a time", rawhttp::dripped(good, 100), "", 10, 4, "", "", true},
      {"headers that never end", rawhttp::endlessHeaders(1, 100), "", 10, 4, "", "", true},
      {"a wrong digest", rawhttp::whole(good), "BLE10_sha256=\"" + hexDigest(other) + "\"", 2, 1,
       "updateDigestMismatch", "updateHintServer"},
      {"a wrong size", rawhttp::whole(good), "BLE10_size=\"305\"", 2, 1, "updateDigestMismatch", "updateHintServer"},
      {"an unreadable digest", rawhttp::whole(good), "BLE10_sha256=\"abc\"", 2, 1, "updateDigestMismatch",
       "updateHintServer"},
      {"an unreadable size", rawhttp::whole(good), "BLE10_size=\"304 bytes\"", 2, 1, "updateDigestMismatch",
       "updateHintServer"},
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
      const std::string message = c.message[0] ? riderText(c.message) : _gTip[c.failStatus];
      ASSERT_FALSE(message.empty());
      EXPECT_EQ(tipText(), _gTip[19] + ": " + message);
      EXPECT_EQ(failureHint(), riderText(c.hint[0] ? c.hint : "updateHintNetwork"));
      seconds(10);
      EXPECT_EQ(framesWithCommand(7), 0) << "nothing was announced to the vehicle";
      EXPECT_TRUE(vehicle_->uploads().empty());
      if (c.failStatus == 2) {
        EXPECT_TRUE(logged("refused"));
      }
      // The log says what was wrong in words, never with an internal marker.
      EXPECT_FALSE(logged("-2 bytes"));
      EXPECT_FALSE(logged("part -1"));
      EXPECT_FALSE(logged("HTTP 0)"));
    } else {
      // The module went first; the main controller follows, which this server does not have.
      ASSERT_FALSE(vehicle_->uploads().empty());
      EXPECT_TRUE(vehicle_->uploads().front().started);
      EXPECT_EQ(vehicle_->uploads().front().board, sim::Board::Ble);
    }
  }
}

// Four answers that got a wrong image onto a vehicle when the version file declared nothing:
// a coded body, listed or repeated lengths, part of a file, and markup that the old check
// missed. Each is a failed download before anything is announced, with a declaration as well
// (the framing fails, not the digest), and the vehicle receives nothing.
TEST_F(Integrity, AnImageWhoseFramingIsInDoubtNeverReachesTheVehicle) {
  const Bytes image = sim::makeHeaderImage(testBody(1004 - 4));
  const std::string good = str(image);
  const std::string half = good.substr(0, 502);
  const std::string declared = "BLE10_size=\"1004\" BLE10_sha256=\"" + hexDigest(image) + "\"";
  auto answer = [](const std::string& status, const std::string& fields, const std::string& body) {
    return rawhttp::rawAnswer("HTTP/1.1 " + status + "\r\nContent-Type: application/octet-stream\r\n" + fields +
                              "Connection: close\r\n\r\n" + body);
  };
  auto chunks = [](const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  auto utf16le = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char ch : ascii) out += std::string(1, ch) + '\0';
    return out;
  };
  const std::string noSuchKey =
      "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>";
  const std::string length = "Content-Length: " + std::to_string(good.size()) + "\r\n";
  struct Case {
    const char* label;
    rawhttp::Behaviour behaviour;
    const char* message;
  };
  const Case cases[] = {
      {"Content-Encoding: gzip", answer("200 OK", length + "Content-Encoding: gzip\r\n", good), "updateFramedWrongly"},
      {"Content-Encoding: deflate", answer("200 OK", length + "Content-Encoding: deflate\r\n", good),
       "updateFramedWrongly"},
      {"Transfer-Encoding: gzip, chunked", answer("200 OK", "Transfer-Encoding: gzip, chunked\r\n", chunks(good)),
       "updateFramedWrongly"},
      {"two different Content-Length", answer("200 OK", "Content-Length: 502\r\n" + length, good),
       "updateFramedWrongly"},
      {"Content-Length: 502, 1004", answer("200 OK", "Content-Length: 502, 1004\r\n", good), "updateFramedWrongly"},
      {"a length and a transfer coding", answer("200 OK", length + "Transfer-Encoding: chunked\r\n", chunks(good)),
       "updateFramedWrongly"},
      {"206 Partial Content", answer("206 Partial Content", "Content-Length: 502\r\nContent-Range: bytes 0-501/1004\r\n", half),
       "updateFramedWrongly"},
      {"an object store's error without a prolog", rawhttp::whole(noSuchKey), "updateNotFirmware"},
      {"the same as application/xml", rawhttp::whole(noSuchKey, "application/xml"), "updateNotFirmware"},
      {"an HTML page in UTF-16 with a byte-order mark", rawhttp::whole(utf16le("\r\n<html><body>gone</body></html>")),
       "updateNotFirmware"},
      {"JSON", rawhttp::whole("{\"error\":\"NoSuchKey\"}", "application/problem+json"), "updateNotFirmware"},
  };
  for (const Case& c : cases) {
    for (const bool withDeclaration : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (withDeclaration ? ", declared" : ", no declaration"));
      TearDown();
      SetUp();
      serveRaw(versionFile(withDeclaration ? declared : ""), c.behaviour);
      connectScooter();
      toOffer();
      clearSent();
      confirm();
      untilStep4Ends();
      EXPECT_EQ(raw_->requests(kScooterModule), 4) << "a failed download, retried";
      EXPECT_EQ(ui_->_updateStep, 2);
      EXPECT_EQ(tipText(), _gTip[19] + ": " + riderText(c.message));
      EXPECT_EQ(failureHint(), riderText("updateHintServer"));
      seconds(10);
      EXPECT_EQ(framesWithCommand(7), 0) << "nothing was announced to the vehicle";
      EXPECT_TRUE(vehicle_->uploads().empty());
      EXPECT_FALSE(logged("refused:")) << "the framing failed, not the digest";
    }
  }
}

// An image that opens with "<" but is exactly the file the version file declares is the
// operator's own: it is sent.
TEST_F(Integrity, ADeclaredImageIsSentWhateverItOpensWith) {
  // A body whose header (the check value) happens to begin with the byte of "<".
  Bytes image;
  for (size_t n = 300; n < 4096 && (image.empty() || image[0] != '<'); ++n) image = sim::makeHeaderImage(testBody(n));
  ASSERT_EQ(image[0], '<');
  serveRaw(versionFile("BLE10_size=\"" + std::to_string(image.size()) + "\" BLE10_sha256=\"" + hexDigest(image) + "\""),
           rawhttp::whole(str(image)));
  connectScooter();
  toOffer();
  confirm();
  untilStep4Ends();
  ASSERT_FALSE(vehicle_->uploads().empty());
  EXPECT_TRUE(vehicle_->uploads().front().started);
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
  EXPECT_EQ(tipText(), _gTip[19] + ": " + riderText("uploadBusy"));
  runUntilDone();
  frames(5);
  EXPECT_EQ(ui_->_updateStep, 2) << "the other upload's 9 is not this page's success";
}

}  // namespace
