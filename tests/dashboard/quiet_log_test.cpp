// The pages' per-frame lines are debug lines: the log keeps them (tests and `expect log` see
// them), standard error at its default level does not show them, and their texts are unchanged.
#include <unistd.h>

#include <cstdio>

#include "dashboard/DashFixture.h"
#include "dashboard/dashboard_names.h"

namespace {
using namespace dashtest;

// Redirects what the log prints to standard error into a temporary file, so that a test can
// compare the log's own record with what a user would see at the Info level. The redirection lasts
// from SetUp to TearDown, and shown() returns everything captured so far.
class QuietLog : public DashFixture {
 protected:
  void SetUp() override {
    DashFixture::SetUp();
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    engine::setLogFdForTests(::fileno(file_));
    engine::setLogToStderr(true);
    engine::setStderrLogLevel(engine::LogLevel::Info);
  }
  // The log lets go of the descriptor before the file is closed; otherwise later lines would go to
  // a closed descriptor.
  void TearDown() override {
    engine::flushLog();
    engine::setLogFdForTests(-1);
    engine::setLogToStderr(false);
    std::fclose(file_);
    DashFixture::TearDown();
  }
  // pread takes its own offset, so reading does not move the position at which the log goes on
  // writing.
  std::string shown() {
    engine::flushLog();
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0) all.append(buf, static_cast<size_t>(n)), at += n;
    return all;
  }
  FILE* file_ = nullptr;
};

TEST_F(QuietLog, PerFrameLinesOfThePagesAreDebugLines) {
  sim::VirtualVehicle& v = connectTo("Vorda-7");
  (void)v;
  seconds(6);  // the vehicle stands still
  ui_->ToRemoteContralPage();
  seconds(1);
  ui_->BackToMainPage();
  // The app stops before the host and bridge it runs on are replaced for the second vehicle.
  testsupport::AppSandbox::shutDownApp();
  host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
  bridge_ = std::make_unique<uitest::RecordingBridge>(*host_);
  testsupport::AppSandbox::useBridge(bridge_.get());
  connectTo("H2-Go");
  ui_->EnterDetailedInfo();
  seconds(1);
  ui_->EnterSetPage();
  seconds(1);
  const std::string err = shown();
  for (const char* line : {"[[[[[[[[info page mode = ", "X = 0  Y = 0", "I0 = 0", "RefreshSetting4 SET4_ID2 data = ",
                           "RefreshSetting4 SET4_ID1 data = "}) {
    EXPECT_TRUE(logged(line)) << "the log still has \"" << line << "\"";
    EXPECT_EQ(err.find(line), std::string::npos) << "\"" << line << "\" on standard error";
  }
  // An empty capture would pass the absence checks above, so this line proves that the redirection
  // works.
  EXPECT_NE(err.find("Bluetooth init success !"), std::string::npos) << "info lines still show";
}
}  // namespace
