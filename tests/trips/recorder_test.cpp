// The recorder in simulated time: flush cadence, sync on close, rides split by boundaries, the
// size budget, and a full or unwritable folder stopping the log without stopping the app.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "trips/MemoryRideFiles.h"
#include "trips/RideCsv.h"
#include "trips/RideRecorder.h"
#include "trips/RideStats.h"

using namespace trips;
using tripstest::MemoryRideFiles;

namespace {

constexpr int64_t kStart = 1798146309000;  // 2026-12-24T21:05:09Z
const std::string kDir = "data/rides";

int lines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
    engine::setLogSink([this](const std::string& l) {
      if (l.find("ride log stopped") != std::string::npos) ++stopLines;
    });
  }
  void TearDown() override {
    rec.reset();
    engine::setLogSink(nullptr);
    engine::setLogToStderr(true);
    engine::setClock(nullptr);
  }
  void make(uint64_t budget = kDefaultBudgetBytes) { rec = std::make_unique<RideRecorder>(kDir, files, budget); }
  RideSample sample(int second, double speed = 12.0) {
    RideSample s;
    s.unixMs = kStart + second * 1000LL;
    s.v[kSpeed] = speed;
    return s;
  }
  // One record a second for n seconds of clock time, starting at second `from`.
  void ride(int from, int n) {
    for (int i = from; i < from + n; ++i) {
      rec->addSample(sample(i));
      rec->drain();
      clock.advanceMs(1000);
    }
  }
  std::string path(int64_t start = kStart) { return kDir + "/" + rideFileName(start); }

  engine::ManualClock clock{1'000'000};
  MemoryRideFiles files;
  std::unique_ptr<RideRecorder> rec;
  int stopLines = 0;
};

TEST_F(RecorderTest, BytesReachTheFileEveryFiveSecondsAndOnAFlush) {
  make();
  rec->beginRide(kStart);
  ride(0, 4);  // four seconds: still buffered
  EXPECT_EQ(files.body(path()), "");
  ride(4, 2);  // passes the five-second mark
  const std::string at5 = files.body(path());
  EXPECT_EQ(at5.rfind(csvHeader(), 0), 0u);
  EXPECT_EQ(lines(at5), 1 + 5);  // header and the records up to the flush
  rec->addSample(sample(6));
  rec->flushNow();  // the link dropped: write at once
  rec->drain();
  EXPECT_EQ(lines(files.body(path())), 1 + 7);
  EXPECT_TRUE(files.synced.empty());
  rec->endRide();
  rec->drain();
  EXPECT_EQ(files.synced, std::vector<std::string>{path()});
  EXPECT_EQ(files.closed, std::vector<std::string>{path()});
  EXPECT_EQ(rec->status(), RideRecorder::Status::Idle);
}

TEST_F(RecorderTest, EachRideIsItsOwnFileNamedByItsStart) {
  make();
  rec->beginRide(kStart);
  ride(0, 3);
  rec->beginRide(kStart + 60000);  // ends the first ride
  ride(60, 2);
  rec->endRide();
  rec->drain();
  EXPECT_EQ(lines(files.body(path())), 1 + 3);
  EXPECT_EQ(lines(files.body(path(kStart + 60000))), 1 + 2);
  EXPECT_EQ(files.synced.size(), 2u);
  rec->addSample(sample(99));  // no ride open: dropped
  rec->drain();
  EXPECT_EQ(files.files.size(), 2u);
}

TEST_F(RecorderTest, AnHourLongRideKeepsEveryRecord) {
  make();
  rec->beginRide(kStart);
  ride(0, 3600);
  rec->endRide();
  rec->drain();
  const std::vector<RideSample> back = parseRideCsv(files.body(path()));
  ASSERT_EQ(back.size(), 3600u);
  const RideStats st = computeRideStats(back);
  EXPECT_EQ(st.durationMs, 3599000);
  EXPECT_NEAR(st.distanceKm, 12.0 * 3599 / 3600, 1e-6);
}

TEST_F(RecorderTest, BudgetDeletesOldestRidesFirstAndNeverTheCurrentOrForeignFiles) {
  const std::string big(400, 'x');
  files.put(kDir + "/20250101T000000Z.csv", big);  // oldest
  files.put(kDir + "/20250601T000000Z.csv", big);
  files.put(kDir + "/20260101T000000Z.csv", big);
  files.put(kDir + "/notes.txt", std::string(5000, 'n'));  // not a ride: not counted, kept
  make(1000);
  rec->beginRide(kStart);
  ride(0, 6);  // one flush: the current ride now counts too
  rec->drain();
  EXPECT_FALSE(files.exists(kDir + "/20250101T000000Z.csv"));
  EXPECT_FALSE(files.exists(kDir + "/20250601T000000Z.csv"));
  EXPECT_TRUE(files.exists(kDir + "/20260101T000000Z.csv"));
  EXPECT_TRUE(files.exists(kDir + "/notes.txt"));
  // A budget smaller than the ride being written deletes everything else, never the ride itself.
  rec->setBudgetBytes(1);
  ride(6, 6);
  EXPECT_FALSE(files.exists(kDir + "/20260101T000000Z.csv"));
  EXPECT_TRUE(files.exists(path()));
  EXPECT_EQ(rec->status(), RideRecorder::Status::Recording);
}

TEST_F(RecorderTest, AFullDiskStopsTheLogWithOneLineAndTheNextRideTriesAgain) {
  make();
  rec->beginRide(kStart);
  ride(0, 2);
  files.writeErr = ENOSPC;
  ride(2, 12);  // two flush times pass: only the first failure is reported
  EXPECT_EQ(rec->status(), RideRecorder::Status::Stopped);
  EXPECT_NE(rec->lastError().find("No space left on device"), std::string::npos) << rec->lastError();
  EXPECT_EQ(stopLines, 1);
  const int writesAfterStop = files.writes;
  ride(14, 10);
  EXPECT_EQ(files.writes, writesAfterStop);  // stopped: nothing more is tried for this ride
  files.writeErr = 0;
  rec->beginRide(kStart + 100000);
  ride(100, 6);
  EXPECT_EQ(rec->status(), RideRecorder::Status::Recording);
  // Ending the ride writes what is buffered, so the count does not depend on where the writer's
  // five-second flush fell among the samples.
  rec->endRide();
  rec->drain();
  EXPECT_EQ(lines(files.body(path(kStart + 100000))), 1 + 6);
}

TEST_F(RecorderTest, AFolderThatCannotBeMadeStopsTheLog) {
  files.mkdirErr = EACCES;
  make();
  rec->beginRide(kStart);
  ride(0, 6);
  EXPECT_EQ(rec->status(), RideRecorder::Status::Stopped);
  EXPECT_NE(rec->lastError().find(kDir), std::string::npos);
  EXPECT_EQ(stopLines, 1);
  EXPECT_TRUE(files.files.empty());
}

// The real file system: a rides folder under a regular file cannot exist, whoever runs the test.
TEST(RecorderPosix, ARidesFolderUnderAFileStopsTheLog) {
  engine::ManualClock clock(1'000'000);
  engine::setClock(&clock);
  engine::setLogToStderr(false);
  const auto base = std::filesystem::temp_directory_path() / ("rd-rides-" + std::to_string(::getpid()));
  std::filesystem::create_directories(base);
  { std::ofstream(base / "blocker") << "a file, not a folder"; }
  {
    RideRecorder rec((base / "blocker" / "rides").string());
    rec.beginRide(kStart);
    rec.addSample(RideSample{});
    rec.drain();
    EXPECT_EQ(rec.status(), RideRecorder::Status::Stopped);
  }
  {
    RideRecorder rec((base / "rides").string());
    rec.beginRide(kStart);
    RideSample s;
    s.unixMs = kStart;
    s.v[kSpeed] = 3;
    rec.addSample(s);
    rec.endRide();
    rec.drain();
    EXPECT_EQ(rec.status(), RideRecorder::Status::Idle);
    std::ifstream in(base / "rides" / rideFileName(kStart));
    std::string header;
    std::getline(in, header);
    EXPECT_EQ(header + "\n", csvHeader());
  }
  std::filesystem::remove_all(base);
  engine::setLogToStderr(true);
  engine::setClock(nullptr);
}

}  // namespace
