// SIGTERM ends a desktop run as the back key would: the open ride is closed, synced and indexed,
// with no record cut short, and the program exits normally.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "trips/RideCsv.h"
#include "trips/RideFiles.h"
#include "trips/RideIndex.h"

namespace fs = std::filesystem;

namespace {

TEST(DesktopEnd, SigtermClosesSyncsAndIndexesTheOpenRide) {
  const fs::path work = fs::temp_directory_path() / ("rd_signal_" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "screens");
  const std::string data = (work / "data").string(), screens = (work / "screens").string();
  // A day of simulated time: far longer than the test waits, so only the signal ends it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(RD_RIDEDECK_PATH, RD_RIDEDECK_PATH, "--headless", "--run-for", "86400", "--vehicle", "Vorda-01",
          "--data-dir", data.c_str(), "--screens", screens.c_str(), "--lang", "en", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The run is under way once its ride has reached the disk.
  const fs::path rides = work / "data" / "rides";
  std::string file;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (file.empty() && std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(rides, ec))
      if (trips::parseRideFileName(e.path().filename().string()) >= 0 && e.file_size(ec) > 2000)
        file = e.path().filename().string();
    if (file.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int status = 0;
  if (file.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "no ride was recorded";
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by the app";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string body, index;
  ASSERT_TRUE(trips::posixRideFiles().readAll((rides / file).string(), &body));
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.substr(body.size() - 2), "\r\n") << "the last record is whole";
  const std::vector<trips::RideSample> rows = trips::parseRideCsv(body);
  ASSERT_TRUE(trips::posixRideFiles().readAll((rides / trips::kIndexFileName).string(), &index));
  std::vector<trips::RideSummary> entries;
  ASSERT_TRUE(trips::parseIndex(index, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file, file);
  EXPECT_EQ(entries[0].stats.records, static_cast<int>(rows.size())) << "every record written is indexed";
  EXPECT_EQ(entries[0].bytes, body.size());
  fs::remove_all(work);
}

}  // namespace
