// Firmware updates through the whole update page, against a virtual vehicle and a real HTTP
// server on 127.0.0.1, with faults on both sides: acknowledgements lost, packets refused, a
// Bluetooth module that restarts late or never, a server that fails, stalls or cuts an image
// short. Every run must end on the success page (step 5) or on the failure page (step 2) with the
// part's name and the message of the status that failed it, and the back button must then close
// the page: no run leaves the update page stuck.
#include <gtest/gtest.h>

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "app/GameStrings.h"
#include "engine/platform/HttpClient.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Text.h"
#include "update/UpdateFixture.h"
#include "update/UpdateSettings.h"

namespace {

using updatetest::Bytes;

// Gzip, Partial and ErrorDocument: a hostile or broken server or proxy (a coded body nobody asked
// for, part of the file as success, an object store's error page without a prolog).
enum class Serve { Ok, Fail, Stall, Truncate, Gzip, Partial, ErrorDocument };

// Answers by the end of the path: version files ("V.xml", "Config.xml"), the module's image (a
// path with "/BLE/") and the main controller's image. Each kind can be made to misbehave for a
// number of requests.
class FaultyServer {
 public:
  FaultyServer() {
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req.path, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FaultyServer() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void setBody(const std::string& kind, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_);
    bodies_[kind] = body;
  }
  void misbehave(const std::string& kind, Serve how, int times) {
    std::lock_guard<std::mutex> lock(m_);
    faults_[kind] = {how, times};
  }
  int requests(const std::string& kind) {
    std::lock_guard<std::mutex> lock(m_);
    return counts_[kind];
  }

 private:
  static std::string kindOf(const std::string& path) {
    auto ends = [&](const char* s) {
      const std::string e(s);
      return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
    };
    if (ends("V.xml") || ends("Config.xml")) return "version";
    if (path.find("/BLE/") != std::string::npos) return "module";
    return "main";
  }
  void serve(const std::string& path, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m_);
    const std::string kind = kindOf(path);
    ++counts_[kind];
    const std::string body = bodies_[kind];
    auto& f = faults_[kind];
    const Serve how = f.second > 0 ? f.first : Serve::Ok;
    if (f.second > 0) --f.second;
    switch (how) {
      case Serve::Fail:
        res.status = 503;
        res.set_content("busy", "text/plain");
        return;
      case Serve::Stall:
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
        res.set_content(body, "application/octet-stream");
        return;
      case Serve::Truncate:
        // The full length is announced, half of it is sent, then the connection drops.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(body.data(), body.size() / 2);
                                   return false;
                                 });
        return;
      case Serve::Gzip:
        res.set_header("Content-Encoding", "gzip");
        res.set_content(body, "application/octet-stream");
        return;
      case Serve::Partial:
        res.status = 206;
        res.set_header("Content-Range", "bytes 0-" + std::to_string(body.size() / 2 - 1) + "/" + std::to_string(body.size()));
        res.set_content(body.substr(0, body.size() / 2), "application/octet-stream");
        return;
      case Serve::ErrorDocument:
        res.set_content("<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>",
                        "application/octet-stream");
        return;
      case Serve::Ok:
        res.set_content(body, "application/octet-stream");
        return;
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::pair<Serve, int>> faults_;
  std::map<std::string, int> counts_;
};

struct Case {
  const char* name;
  bool moduleDue;                                   // else only the main controller is due
  std::function<void(sim::VirtualVehicle&, FaultyServer&)> inject;
  int endStep;                                      // 5 success, 2 failure
  int failStatus;                                   // the status named on the failure page
  int failType;                                     // the part named there (-1: none chosen yet)
  const char* faultyKind = nullptr;                 // a file the server kept failing:
  int faultyRequests = 0;                           // asked for this many times (three retries)
  const char* message = nullptr;                    // the rider text after "part: " (else the status's)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class UpdateFaults : public updatetest::UpdateFixture, public ::testing::WithParamInterface<Case> {
 protected:
  FaultyServer server_;
  Bytes mainBody_ = updatetest::testBody(700, 5), moduleBody_ = updatetest::testBody(400, 9);

  void SetUp() override {
    UpdateFixture::SetUp();
    ASSERT_TRUE(LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename("gameStringEN.xml")));
    UpdateSettings::setServerBase(server_.base());
    engine::HttpClient::getInstance()->setReadTimeoutMs(300);  // a stalled server, in real time
  }
  void TearDown() override {
    engine::HttpClient::getInstance()->waitForIdleForTests(20000);
    engine::HttpClient::getInstance()->setReadTimeoutMs(engine::HttpClient::kDefaultReadTimeoutMs);
    UpdateSettings::reset();
    ClearGameStrings();
    UpdateFixture::TearDown();
  }

  // One frame, after every answer the server owes has arrived (network time is real).
  void frameWithNetwork() {
    engine::HttpClient::getInstance()->waitForIdleForTests(20000);
    frames(1);
  }
  template <typename Pred>
  bool runUntil(double seconds, Pred pred) {
    const int64_t end = clock_.nowMs() + static_cast<int64_t>(seconds * 1000);
    while (clock_.nowMs() < end) {
      frameWithNetwork();
      if (pred()) return true;
    }
    return false;
  }
  std::string updateTip() const { return ui_->_updateTip ? ui_->_updateTip->getString() : ""; }
};

TEST_P(UpdateFaults, EndsOnTheSuccessOrTheFailurePage) {
  const Case& c = GetParam();
  const bool moduleDue = c.moduleDue;
  connect("MiniVorda-01", [moduleDue](sim::VirtualVehicle& v) {
    v.setMainReg(26, static_cast<int16_t>(0x8101));  // versioned folders; installed version 1
    v.setReg(sim::Board::Ble, 20, moduleDue ? 3 : 99);
    v.setReg(sim::Board::Ble, 21, 0x05);
  });
  server_.setBody("version", "<?xml version=\"1.0\"?><files><v version=\"200\" BLE05=\"50\"/></files>");
  server_.setBody("main", std::string(reinterpret_cast<const char*>(sim::makeHeaderImage(mainBody_).data()),
                                      mainBody_.size() + 4));
  server_.setBody("module", std::string(reinterpret_cast<const char*>(sim::makeHeaderImage(moduleBody_).data()),
                                        moduleBody_.size() + 4));
  c.inject(*vehicle_, server_);

  ui_->onTouchToUpdate();
  ASSERT_TRUE(ui_->_isUpdating);
  ASSERT_TRUE(runUntil(30, [&] { return ui_->_updateStep == 3 || ui_->_updateStep == 2 || ui_->_updateStep == 6; }))
      << "the check never ended";
  if (ui_->_updateStep == 3) {
    ui_->ToUpdateStep(4, "");  // the rider confirms
    ui_->GoBack();             // and presses back: refused while updating
    ASSERT_TRUE(ui_->_isUpdating);
    ASSERT_TRUE(runUntil(900, [&] { return ui_->_updateStep == 5 || ui_->_updateStep == 2; }))
        << "stuck in step " << ui_->_updateStep << " with status " << link_->_updateStatus.load();
  }

  EXPECT_EQ(ui_->_updateStep, c.endStep);
  if (c.endStep == 5) {
    const auto ups = vehicle_->uploads();
    ASSERT_FALSE(ups.empty());
    EXPECT_TRUE(ups.back().started);
    EXPECT_EQ(ups.back().data, mainBody_) << "the main controller got another image";
    if (moduleDue) {
      EXPECT_EQ(ups.front().data, moduleBody_);
    }
  } else {
    const int type = c.failType;
    const std::string part = _gTip[type >= 0 ? 16 + type : 15];
    const std::string message = c.message ? riderText(c.message) : _gTip[c.failStatus];
    EXPECT_EQ(updateTip(), part + ": " + message);
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(vehicle_->uploads().empty() || c.failStatus != 10) << "a failed download announced nothing";
    if (c.faultyKind) {
      EXPECT_EQ(server_.requests(c.faultyKind), c.faultyRequests);
    }
  }
  // The failure and success pages reset the upload; back closes the page.
  frames(2);
  EXPECT_EQ(link_->_updateStatus.load(), 0);
  ui_->FinishUpdate();
  EXPECT_FALSE(ui_->_isUpdating);
  ASSERT_NE(ui_->_updatePage, nullptr);
  EXPECT_EQ(ui_->_updatePage->getPosition().y, -3000);
}

const Case kCases[] = {
    {"Clean", true, [](sim::VirtualVehicle&, FaultyServer&) {}, 5, 0, 0},
    {"TenAcknowledgementsLost", false,
     [](sim::VirtualVehicle& v, FaultyServer&) { v.setPacketPolicy(sim::PacketPolicy::Ignore, 10); }, 5, 0, 0},
    {"FifteenPacketsRefused", false,
     [](sim::VirtualVehicle& v, FaultyServer&) { v.setPacketPolicy(sim::PacketPolicy::Refuse, 15); }, 5, 0, 0},
    {"AcknowledgementsLostForGood", false,
     [](sim::VirtualVehicle& v, FaultyServer&) { v.setPacketPolicy(sim::PacketPolicy::Ignore); }, 2, 6, 4},
    {"PacketsRefusedForGood", false,
     [](sim::VirtualVehicle& v, FaultyServer&) { v.setPacketPolicy(sim::PacketPolicy::Refuse); }, 2, 6, 4},
    {"ModuleRestartsLate", true, [](sim::VirtualVehicle& v, FaultyServer&) { v.setModuleRestartMs(45000); }, 5, 0, 0},
    {"ModuleNeverRestarts", true,
     [](sim::VirtualVehicle& v, FaultyServer&) { v.setModuleRestartMs(24 * 3600 * 1000); }, 2, 4, 3},
    {"VersionFileFailsThreeTimes", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("version", Serve::Fail, 3); }, 5, 0, 0},
    {"VersionFileFailsForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("version", Serve::Fail, 100); }, 2, 10, -1, "version", 4},
    {"VersionFileStalls", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("version", Serve::Stall, 100); }, 2, 10, -1, "version", 4},
    {"ImageFailsThreeTimes", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Fail, 3); }, 5, 0, 0},
    {"ImageStallsForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Stall, 100); }, 2, 10, 4, "main", 4},
    {"ImageTruncatedTwice", true,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("module", Serve::Truncate, 2); }, 5, 0, 0},
    {"ImageTruncatedForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Truncate, 100); }, 2, 10, 4, "main", 4},
    {"ImageGzipCodedForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Gzip, 100); }, 2, 10, 4, "main", 4,
     "updateFramedWrongly"},
    {"ImageGzipCodedOnce", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Gzip, 1); }, 5, 0, 0},
    {"ImagePartialForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::Partial, 100); }, 2, 10, 4, "main", 4,
     "updateFramedWrongly"},
    {"ImageIsAnErrorDocumentForGood", false,
     [](sim::VirtualVehicle&, FaultyServer& s) { s.misbehave("main", Serve::ErrorDocument, 100); }, 2, 10, 4, "main",
     4, "updateNotFirmware"},
};

INSTANTIATE_TEST_SUITE_P(Reliability, UpdateFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
