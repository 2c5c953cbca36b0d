// The ride log's history without the app: rides never written onto each other, empty cells for
// registers not read yet, the blocks each family's records need, summaries and their index,
// graph axes and clock times, moving time, position columns, GPX read back by two real readers,
// and the desktop's route.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

#include "engine/Clock.h"
#include "engine/Log.h"
#include "link/RegisterAreas.h"
#include "sim/RouteFollower.h"
#include "trips/MemoryRideFiles.h"
#include "trips/PositionFeed.h"
#include "trips/RegisterSampler.h"
#include "trips/RideCsv.h"
#include "trips/RideGpx.h"
#include "trips/RideGraph.h"
#include "trips/RideIndex.h"
#include "trips/RideRecorder.h"
#include "trips/RideStats.h"

using namespace trips;
using tripstest::MemoryRideFiles;

namespace {

// Runs the recorder, CSV reader, index, graphs, position feed and GPX export together, on
// in-memory files or on a temporary folder where the real disk or an outside program is needed.
// The fixture shares one manual clock, one set of files and one recorder: sample times count from
// kStart, while flushing and the age of a fix follow the clock. Recorder and index do their work
// apart from the caller, so tests call drain() and then waitIdle() before they look at the files.
constexpr int64_t kStart = 1798146309000;  // 2026-12-24T21:05:09Z
const std::string kDir = "data/rides";

// Counts how often the header starts in a file; more than one means that a second ride was written
// onto the first. The step of one past each match keeps find from returning the same place
// forever.
int headerLines(const std::string& body) {
  int n = 0;
  for (size_t at = 0; (at = body.find("time,elapsed_s", at)) != std::string::npos; ++at) ++n;
  return n;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setClock(&clock);
    engine::setLogToStderr(false);
  }
  // The recorder goes first, while the clock and the files it works with still exist. The global
  // clock pointer is cleared last, as it points into this fixture.
  void TearDown() override {
    rec.reset();
    engine::setLogToStderr(true);
    engine::setClock(nullptr);
  }
  RideSample sample(int second, double speed) {
    RideSample s;
    s.unixMs = kStart + second * 1000LL;
    s.v[kSpeed] = speed;
    return s;
  }
  // Records n samples, one a second, beginning at second `from` of the ride. Each is drained
  // before the clock moves on, so flushes fall at predictable samples.
  void ride(int from, int n, double speed = 12) {
    for (int i = from; i < from + n; ++i) {
      rec->addSample(sample(i, speed));
      rec->drain();
      clock.advanceMs(1000);
    }
  }
  engine::ManualClock clock{1'000'000};
  MemoryRideFiles files;
  // Declared after clock and files, so it would also be destroyed before them.
  std::unique_ptr<RideRecorder> rec;
};

TEST_F(HistoryTest, RidesOfTheSameSecondGetFilesOfTheirOwnAndNoFileIsWrittenOnto) {
  // A file of that second is there already (a ride of an earlier run, a clock stepped back).
  const std::string earlier = csvHeader() + "2026-12-24T21:05:09Z,0,5,,,,,,,,,,,,,,\r\n";
  // Takes the plain name of that second, so the three rides below have to move on to the suffixes
  // 2, 3 and 4.
  files.put(kDir + "/" + rideFileName(kStart), earlier);
  rec = std::make_unique<RideRecorder>(kDir, files);
  for (int r = 0; r < 3; ++r) {
    rec->beginRide(kStart);  // all three start in the same second
    ride(0, 3, 10 + r);
    rec->endRide();
    rec->drain();
  }
  EXPECT_EQ(files.body(kDir + "/" + rideFileName(kStart)), earlier) << "the file that was there is untouched";
  for (int suffix : {2, 3, 4}) {
    const std::string body = files.body(kDir + "/" + rideFileName(kStart, suffix));
    SCOPED_TRACE(suffix);
    EXPECT_EQ(headerLines(body), 1);
    const std::vector<RideSample> rows = parseRideCsv(body);
    ASSERT_EQ(rows.size(), 3u);
    // Ride r was recorded at 10 + r km/h and got suffix r + 2, so suffix 4 must hold 12 km/h. A
    // mix-up between the files would show here.
    EXPECT_DOUBLE_EQ(rows[0].v[kSpeed], 10 + suffix - 2);
  }
  // Suffixed names read back and sort after the plain one of their second.
  int suffix = 0;
  EXPECT_EQ(parseRideFileName("20261224T210509Z-12.csv", &suffix), kStart);
  EXPECT_EQ(suffix, 12);
  // Plain text order would be wrong here: '-' sorts before '.', which would put the second ride
  // ahead of the first.
  EXPECT_TRUE(rideFileBefore("20261224T210509Z.csv", "20261224T210509Z-2.csv"));
  // The suffix is compared as a number; as text, "10" would come before "9".
  EXPECT_TRUE(rideFileBefore("20261224T210509Z-9.csv", "20261224T210509Z-10.csv"));
  EXPECT_TRUE(rideFileBefore("20261224T210509Z-10.csv", "20261224T210510Z.csv"));
  // Suffixes start at 2 and have no leading zero, so a ride has one valid name. A thirteenth month
  // and a temporary file's extra ending are refused as well.
  for (const char* bad : {"20261224T210509Z-1.csv", "20261224T210509Z-02.csv", "20261224T210509Z-.csv",
                          "20261224T210509Z-x.csv", "20261324T210509Z.csv", "20261224T210509Z.csv.tmp"})
    EXPECT_EQ(parseRideFileName(bad), -1) << bad;
}

TEST_F(HistoryTest, AFileThatCannotBeCreatedNewIsNeverOpenedForAppending) {
  // The real file system: a ride whose name exists gets the next one.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rd_history_" + std::to_string(getpid()));
  // The process id keeps parallel runs apart, but ids come round again. A leftover folder would
  // hold files that shift the suffixes expected below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / rideFileName(kStart)) << "an earlier ride\r\n"; }
  rec = std::make_unique<RideRecorder>(dir.string(), posixRideFiles());
  rec->beginRide(kStart);
  ride(0, 2);
  rec->endRide();
  rec->drain();
  std::string first, second;
  ASSERT_TRUE(posixRideFiles().readAll((dir / rideFileName(kStart)).string(), &first));
  EXPECT_EQ(first, "an earlier ride\r\n");
  ASSERT_TRUE(posixRideFiles().readAll((dir / rideFileName(kStart, 2)).string(), &second));
  EXPECT_EQ(parseRideCsv(second).size(), 2u);
  int err = 0;
  // The same call made directly: a negative handle and EEXIST tell a taken name from other
  // failures.
  EXPECT_LT(posixRideFiles().createNew((dir / rideFileName(kStart)).string(), &err), 0);
  EXPECT_EQ(err, EEXIST);
  // The recorder is destroyed before its folder is deleted under it.
  rec.reset();
  std::filesystem::remove_all(dir);
}

TEST_F(HistoryTest, APauseSyncsTheOpenRideAndItGoesOn) {
  rec = std::make_unique<RideRecorder>(kDir, files);
  EXPECT_FALSE(rec->syncFromAnyThread(100)) << "nothing recorded yet";
  rec->beginRide(kStart);
  ride(0, 3);  // within the flush interval: still buffered
  EXPECT_EQ(parseRideCsv(files.body(kDir + "/" + rideFileName(kStart))).size(), 0u);
  bool synced = false;
  std::thread host([&] { synced = rec->syncFromAnyThread(5000); });  // the host's UI thread
  // The join comes before synced is read, so the thread's write to it is complete and the captured
  // reference stays valid.
  host.join();
  EXPECT_TRUE(synced);
  EXPECT_EQ(parseRideCsv(files.body(kDir + "/" + rideFileName(kStart))).size(), 3u);
  // One sync and no close: the pause makes the bytes durable but leaves the ride open.
  EXPECT_EQ(files.synced.size(), 1u);
  EXPECT_TRUE(files.closed.empty());
  ride(3, 2);
  rec->endRide();
  rec->drain();
  // The three records from before the pause and the two after it are in the same file, with none
  // lost or written twice.
  EXPECT_EQ(parseRideCsv(files.body(kDir + "/" + rideFileName(kStart))).size(), 5u);
}

// ---- empty cells ----

TEST(RecordBlocks, EveryFieldAFamilyCarriesIsInABlockItReadsAndUnreadOnesAreEmpty) {
  // Each source is an app type and a flag for the third generation; the flag changes which fields
  // are filled, while blocks are chosen by app type alone.
  const std::pair<SampleSource, const char*> families[] = {
      {{0, false}, "family 0"}, {{1, false}, "family 1"}, {{2, false}, "family 2"},
      {{3, false}, "family 3"}, {{3, true}, "family 3, third generation"}};
  for (const auto& [src, name] : families) {
    SCOPED_TRACE(name);
    // Every register non-zero but the battery board: what the family's main controller carries.
    auto reg = [](int e) { return e >= linkmap::kBatteryArea && e < linkmap::kBatteryArea + 512 ? 0 : 7; };
    const RideSample all = sampleRegisters(src, reg);
    // Collects one bit per field from all blocks of this app type. A field the sampler fills
    // without such a bit would be logged although nothing reads its register.
    uint32_t covered = 0;
    for (const RecordBlock& b : recordBlocks())
      if (b.appType == src.appType) covered |= b.fields;
    for (int f = 0; f < kFieldCount; ++f)
      if (all.has(static_cast<Field>(f))) {
        EXPECT_TRUE(covered & (1u << f)) << kFieldNames[f] << " is read by no block";
      }
    // Nothing read yet: every cell empty, never 0.
    SampleSource none = src;
    // The registers still answer 7 here, so the empty cells must come from the known mask and not
    // from the values.
    none.known = 0;
    const RideSample first = sampleRegisters(none, reg);
    for (int f = 0; f < kFieldCount; ++f) EXPECT_FALSE(first.has(static_cast<Field>(f))) << kFieldNames[f];
  }
  // Family 1's power is its controller's register 189, read by a block of the log's own.
  SampleSource f1{1, false, kAllFields};
  // The raw -240 is logged as 240 W, so the sign does not carry over into the record.
  const RideSample s = sampleRegisters(f1, [](int e) { return e == 189 ? -240 : 0; });
  EXPECT_DOUBLE_EQ(s.v[kPower], 240);
  bool reads189 = false;
  // Addresses count registers of two bytes each, so a block of 20 bytes at 180 covers 180 to 189.
  // The block must also list power among its fields, or reading it would not fill the cell.
  for (const RecordBlock& b : recordBlocks())
    reads189 = reads189 || (b.appType == 1 && b.addr <= 189 && 189 < b.addr + b.bytes / 2 && (b.fields & bitOf(kPower)));
  EXPECT_TRUE(reads189);
  // The battery board's own figures count as read once it reports.
  SampleSource f2{2, false, 0};
  // Known is 0, so only the battery board can fill anything. Its register 52 holds hundredths of a
  // volt: 4010 becomes 40.1. Speed is not the board's to report and stays empty.
  const RideSample board = sampleRegisters(f2, [](int e) {
    return e == linkmap::kBatteryArea + 52 ? 4010 : e == linkmap::kBatteryArea + 51 ? 450 : 0;
  });
  EXPECT_DOUBLE_EQ(board.v[kVoltage], 40.1);
  EXPECT_FALSE(board.has(kSpeed));
}

TEST(RideStats, EmptyCellsAreSkippedAndMovingAndStoppedTimeAddUp) {
  // The first records of a ride before the registers were read: empty, not 0.
  const std::string text = csvHeader() +
                           "2026-12-24T21:05:09Z,0,,,,,,,,,,,,,,,\r\n"
                           "2026-12-24T21:05:10Z,1,0,80,41.5,,,30,,,,0,0,,,,\r\n"
                           "2026-12-24T21:05:11Z,2,12,80,40.9,,,31,,,,0,0,,,,\r\n"
                           "2026-12-24T21:05:12Z,3,14,79,40.7,,,31,,,,0,0,,,,\r\n"
                           "2026-12-24T21:05:13Z,4,0.5,79,41.2,,,31,,,,0,0,,,,\r\n"
                           "2026-12-24T21:05:20Z,11,10,79,41,,,32,,,,0,0,,,,\r\n"   // a link loss of 7 s
                           "2026-12-24T21:05:21Z,12,10,79,41,,,32,,,,0,0,,,,\r\n";
  const std::vector<RideSample> rows = parseRideCsv(text);
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_FALSE(rows[0].has(kVoltage));
  const RideStats st = computeRideStats(rows);
  // From the first record to the last, with the empty record and the link loss included.
  EXPECT_EQ(st.durationMs, 12000);
  EXPECT_EQ(st.movingMs, 3000);  // seconds 2, 3 and 12 end a step at 1 km/h or more
  // One second up to the standing record, one ending at 0.5 km/h and the 7 s gap. The gap ends at
  // 10 km/h but does not count as moving, since nobody knows what happened in it.
  EXPECT_EQ(st.stoppedMs, 9000);
  EXPECT_EQ(st.movingMs + st.stoppedMs, st.durationMs);
  const GraphSeries volts = downsample(rows, kVoltage, 100);
  EXPECT_DOUBLE_EQ(volts.min, 40.7) << "an empty cell does not drag the minimum to 0";
  EXPECT_DOUBLE_EQ(downsample(rows, kTemperature, 100).min, 30);
  // Six cells hold a value, giving 41.05 V. Counting the empty one as 0 would give about 35.2 V.
  EXPECT_NEAR(volts.average(), (41.5 + 40.9 + 40.7 + 41.2 + 41 + 41) / 6, 1e-9);
}

TEST(RideCsv, OldFilesWithoutPositionColumnsStillReadAndPositionsKeepTheirPrecision) {
  // A file of the version before: no position columns.
  const std::string old =
      "time,elapsed_s,speed_kmh,battery_pct,voltage_v,current_a,power_w,temp_c,battery_temp_c,trip_km,"
      "odometer_km,fault_code,warning_code\r\n"
      "2026-12-24T21:05:09Z,0,12.3,80,41.2,2.5,103,31.2,,1.23,100.5,0,0\r\n";
  const std::vector<RideSample> rows = parseRideCsv(old);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].v[kPower], 103);
  // A missing column must read as absent, not as 0, because latitude 0 is a real place.
  EXPECT_FALSE(rows[0].has(kLatitude));
  RideSample s;
  s.unixMs = kStart;
  s.v[kLatitude] = 22.5431234;
  // The minus sign has to survive although the whole part is 0.
  s.v[kLongitude] = -0.1234567;
  s.v[kAltitude] = 12.25;
  s.v[kAccuracy] = 3.5;
  const std::vector<RideSample> back = parseRideCsv(csvHeader() + csvRow(s, kStart));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_NEAR(back[0].v[kLatitude], 22.5431234, 1e-9);
  EXPECT_NEAR(back[0].v[kLongitude], -0.1234567, 1e-9);
  EXPECT_NEAR(back[0].v[kAltitude], 12.25, 0.051);  // tenths of a metre
  EXPECT_DOUBLE_EQ(back[0].v[kAccuracy], 3.5);
  // Read piece by piece as from the disk, lines cut anywhere: the same records.
  std::string text = csvHeader();
  for (int i = 0; i < 50; ++i) {
    s.unixMs = kStart + i * 1000;
    s.v[kSpeed] = i;
    text += csvRow(s, kStart);
  }
  // Pieces of one byte split every line end between \r and \n, and 7 and 64 cut through fields. A
  // reader that took a piece for whole lines would lose or invent records.
  for (size_t piece : {1u, 7u, 64u, 4096u}) {
    std::vector<RideSample> got;
    RideCsvReader reader([&got](const RideSample& r) { got.push_back(r); });
    for (size_t at = 0; at < text.size(); at += piece) reader.feed(std::string_view(text).substr(at, piece));
    reader.finish();
    ASSERT_EQ(got.size(), 50u) << "pieces of " << piece;
    EXPECT_DOUBLE_EQ(got[49].v[kSpeed], 49);
  }
}

// ---- the index ----

TEST(RideIndexFile, RoundTripsAndRefusesWhatIsNotOne) {
  RideSummary a;
  a.file = "20261224T210509Z.csv";
  a.bytes = 1234;
  // Quotes and a comma make the name depend on CSV quoting, or it would spill into further
  // columns.
  a.name = "To the \"lake\", and back";
  a.stats.startUnixMs = kStart;
  a.stats.durationMs = 600000;
  a.stats.movingMs = 540000;
  a.stats.distanceKm = 8.25;
  a.stats.topKmh = 25.5;
  a.stats.hasEnergy = true;
  a.stats.energyWh = 123.4;
  a.stats.hasPosition = true;
  a.stats.records = 601;
  std::vector<RideSummary> back;
  ASSERT_TRUE(parseIndex(indexText({a}), &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].name, a.name);
  EXPECT_EQ(back[0].bytes, 1234u);
  EXPECT_EQ(back[0].stats.movingMs, 540000);
  // Never set above: it is worked out on reading as duration less moving time, 600000 - 540000.
  EXPECT_EQ(back[0].stats.stoppedMs, 60000);
  EXPECT_TRUE(back[0].stats.hasPosition);
  EXPECT_NEAR(back[0].stats.distanceKm, 8.25, 1e-4);
  const std::string good = indexText({a});
  // One bad line refuses the whole index, even after a good record. The cut of five characters
  // stands for a write that did not finish, and notes.txt is no ride file name.
  for (const std::string& bad : {std::string(), std::string("file,bytes\r\n"), good.substr(0, good.size() - 5),
                                 good + "notes.txt,1,2,3,4,5,6,7,8,9,0,0,1,\r\n", good + "garbage\r\n"})
    EXPECT_FALSE(parseIndex(bad, &back)) << bad;
}

TEST_F(HistoryTest, TheIndexIsWrittenWhenARideEndsAndRebuiltWhenMissingStaleOrCorrupt) {
  RideIndex index(kDir, files);
  rec = std::make_unique<RideRecorder>(kDir, files);
  rec->setIndex(&index);
  rec->beginRide(kStart);
  ride(0, 30, 18);
  rec->endRide();
  // The order matters: drain() lets the recorder finish the ride, and waitIdle() then lets the
  // index finish adding it.
  rec->drain();
  index.waitIdle();
  RideSummary s;
  ASSERT_TRUE(index.find(rideFileName(kStart), &s));
  EXPECT_EQ(s.stats.records, 30);
  // The size is kept so that a later check can tell whether the file has changed since it was
  // summed up.
  EXPECT_EQ(s.bytes, files.body(kDir + "/" + rideFileName(kStart)).size());
  std::vector<RideSummary> saved;
  ASSERT_TRUE(parseIndex(files.body(kDir + "/" + kIndexFileName), &saved));
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(index.rename(s.file, "Morning"));
  // The new name has to be on disk before the index text is copied below, or the stale case would
  // not find it.
  index.waitIdle();

  // Files the index does not know (copied in), one it has wrong (grew after a crash), one gone.
  std::string other = csvHeader();
  // The time is built with a fixed "0" before i, which holds only while i stays below 10.
  for (int i = 0; i < 10; ++i) other += "2026-12-25T08:00:0" + std::to_string(i) + "Z," + std::to_string(i) + ",20,,,,,,,,,,,,,,\r\n";
  files.put(kDir + "/20261225T080000Z.csv", other);
  files.put(kDir + "/" + rideFileName(kStart), files.body(kDir + "/" + rideFileName(kStart)) +
                                                   "2026-12-24T21:05:39Z,30,18,,,,,,,,,,,,,,\r\n");
  files.put(kDir + "/notes.txt", "not a ride");
  struct Case {
    const char* what;
    std::string index;
  };
  // This copy knows the name Morning but has the old size of the first ride and no entry for the
  // second, which is what makes it stale.
  const std::string current = files.body(kDir + "/" + kIndexFileName);
  for (const Case& c : {Case{"stale", current}, Case{"missing", ""}, Case{"corrupt", current.substr(0, 40) + "\x01\r\n"}}) {
    SCOPED_TRACE(c.what);
    // An empty text means no index file at all, so it is erased and not stored as an empty file.
    if (c.index.empty()) files.files.erase(kDir + "/" + kIndexFileName);
    else files.put(kDir + "/" + kIndexFileName, c.index);
    // A new index each time, so that what it knows can come only from the files and not from
    // memory.
    RideIndex fresh(kDir, files);
    fresh.refresh();
    fresh.waitIdle();
    // The text file in the folder is not counted as a ride.
    ASSERT_EQ(fresh.size(), 2u);
    RideSummary newest, older;
    ASSERT_TRUE(fresh.entry(0, &newest));
    ASSERT_TRUE(fresh.entry(1, &older));
    EXPECT_EQ(newest.file, "20261225T080000Z.csv");
    EXPECT_EQ(newest.stats.records, 10);
    EXPECT_EQ(older.stats.records, 31) << "the grown file is read again";
    EXPECT_EQ(older.name, std::string(c.what) == "stale" ? "Morning" : "") << "a rebuilt index cannot know names";
    std::vector<RideSummary> onDisk;
    EXPECT_TRUE(parseIndex(files.body(kDir + "/" + kIndexFileName), &onDisk));
    EXPECT_EQ(onDisk.size(), 2u);
  }
  // A ride deleted from the folder leaves the index at the next check.
  files.files.erase(kDir + "/20261225T080000Z.csv");
  index.refresh();
  index.waitIdle();
  EXPECT_EQ(index.size(), 1u);
}

// ---- graphs ----

TEST(RideGraphAxes, SpeedAndPowerStartAtZeroBatterySpansItAllAndTicksAreRound) {
  // min and max are the data, lo and hi the range the axis must at least cover. A fixed range
  // applies only where fixedHi is above fixedLo; 0, 0 means none.
  struct Case {
    double min, max;
    bool zero;
    double lo, hi;
    double fixedLo, fixedHi;
  };
  const Case cases[] = {
      {12, 27, true, 0, 30, 0, 0},       // speed
      {180, 640, true, 0, 700, 0, 0},    // power
      {78, 80, true, 0, 100, 0, 100},    // a 2 % drop is a small step, not a cliff
      {40.2, 41.9, false, 40.2, 41.9, 0, 0},  // voltage: its own span, on round values
      {25, 25, true, 0, 30, 0, 0},       // flat
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    const GraphAxis a = valueAxis(c.min, c.max, c.zero, c.fixedLo, c.fixedHi);
    if (c.zero) {
      EXPECT_DOUBLE_EQ(a.lo, 0);
    }
    EXPECT_LE(a.lo, c.lo + 1e-9);
    EXPECT_GE(a.hi, c.hi - 1e-9);
    if (c.fixedHi > c.fixedLo) {
      EXPECT_DOUBLE_EQ(a.hi, 100);
    }
    ASSERT_GE(a.ticks.size(), 3u);
    EXPECT_LE(a.ticks.size(), 11u);
    // Steps must be 1, 2 or 5 times a power of ten. A step of 20 has the logarithm 1.3, rounded
    // down to 1, and 20 / 10 gives 2.
    const double step = a.ticks[1] - a.ticks[0];
    const double mant = step / std::pow(10.0, std::floor(std::log10(step)));
    EXPECT_TRUE(std::fabs(mant - 1) < 1e-9 || std::fabs(mant - 2) < 1e-9 || std::fabs(mant - 5) < 1e-9) << step;
  }
}

TEST(RideGraphAxes, ClockTicksFallOnRoundLocalTimesInsideTheRide) {
  // The ticks follow local time, and the remainder check below works on UTC milliseconds. The two
  // agree in this zone; tzset() makes the change take effect.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t start = kStart;  // 21:05:09
  struct Case {
    int64_t spanMs;
    int64_t stepMs;
  };
  for (const Case& c : {Case{10 * 60000, 5 * 60000}, Case{3600000, 15 * 60000}, Case{10 * 3600000LL, 3 * 3600000LL}}) {
    // In the ten-minute ride from 21:05:09 the margin is 72 s at each end. The step of 5 min
    // offers 21:10 and 21:15, but 21:15 is only 9 s from the end, so one tick remains.
    const std::vector<int64_t> t = clockTicks(start, start + c.spanMs, 3, 0.12);
    ASSERT_FALSE(t.empty()) << c.spanMs;
    EXPECT_LE(t.size(), 3u);
    for (int64_t x : t) {
      EXPECT_EQ(x % c.stepMs, 0) << isoTime(x);
      EXPECT_GT(x - start, c.spanMs * 0.12);
      EXPECT_GT(start + c.spanMs - x, c.spanMs * 0.12);
    }
  }
  EXPECT_TRUE(clockTicks(start, start, 3, 0.1).empty());
  unsetenv("TZ");
  tzset();
}

TEST(RideGraphBuilder, MemoryIsThatOfTheColumnsWhateverTheLength) {
  for (int hours : {1, 10}) {
    const int64_t span = hours * 3600000LL;
    RideGraphBuilder b(kStart, span, 514);
    for (int64_t t = 0; t <= span; t += 1000) {
      RideSample s;
      s.unixMs = kStart + t;
      s.v[kSpeed] = (t / 1000) % 30;
      s.v[kLatitude] = 22.5 + t * 1e-9;
      s.v[kLongitude] = 113.9;
      b.add(s);
    }
    EXPECT_EQ(b.series(kSpeed).columns.size(), 514u);
    // Both ends are sampled, so one hour gives 3601 records. All are counted although only 514
    // columns are kept.
    EXPECT_EQ(b.series(kSpeed).count, span / 1000 + 1);
    // The peak must survive however many records share a column.
    EXPECT_DOUBLE_EQ(b.series(kSpeed).max, 29);
    EXPECT_LE(b.track().size(), 514u) << "one point per column at most";
    EXPECT_GE(b.track().size(), 500u);
  }
}

// ---- position ----

TEST_F(HistoryTest, AFixIsKeptWhileFreshAndOutOfRangeFixesAreRefused) {
  // The last fix is shared by the whole process, so it is cleared here and again at the end to
  // keep tests apart.
  clearPosition();
  PositionFix f;
  EXPECT_FALSE(freshPosition(clock.nowMs(), &f));
  EXPECT_TRUE(deliverPosition(22.54, 113.95, std::nan(""), -1, 0));
  ASSERT_TRUE(freshPosition(clock.nowMs(), &f));
  EXPECT_TRUE(std::isnan(f.altitude));
  EXPECT_TRUE(std::isnan(f.accuracy)) << "a negative accuracy is unknown";
  // One millisecond beyond the limit is enough to make the fix stale.
  clock.advanceMs(kFixFreshMs + 1);
  EXPECT_FALSE(freshPosition(clock.nowMs(), &f)) << "a stale fix is no position";
  for (auto [lat, lon] : {std::pair{91.0, 0.0}, {0.0, 181.0}, {std::nan(""), 0.0}, {0.0, INFINITY}})
    EXPECT_FALSE(deliverPosition(lat, lon, 0, 5, 0)) << lat << " " << lon;
  clearPosition();
}

// A GPX file of a ride, and what two independent readers make of it.
std::string runTool(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  // If no process can be started the result is empty, which the callers' checks on the text then
  // reject.
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives the wait status, not the exit code, so a tool that exits with 1 shows as "exit
  // 256" on Linux. The prefix also makes the callers' checks on the start of the output fail with
  // the tool's own message in view.
  const int rc = pclose(p);
  if (rc != 0) out = "exit " + std::to_string(rc) + ": " + out;
  return out;
}

TEST_F(HistoryTest, GpxOfARideReadsBackInGpsbabelAndGpxpy) {
  sim::RouteFollower route;
  std::string error;
  ASSERT_TRUE(route.load("loop", &error)) << error;
  std::string text = csvHeader();
  int withFix = 0;
  for (int i = 0; i < 120; ++i) {
    RideSample s;
    // Record 59 lies at second 59 and record 60 at second 90.
    s.unixMs = kStart + (i < 60 ? i : i + 30) * 1000LL;  // a 30 s gap: a second segment
    s.v[kSpeed] = 18;
    // Record 5 gets no position, so withFix ends at 119.
    if (i != 5) {  // one record without a fix
      const sim::RoutePoint p = route.at(i * 5.0);
      s.v[kLatitude] = p.lat;
      s.v[kLongitude] = p.lon;
      s.v[kAltitude] = p.ele;
      s.v[kAccuracy] = 4;
      ++withFix;
    }
    text += csvRow(s, kStart);
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rd_gpx_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string ride = (dir / "ride.csv").string(), gpx = (dir / "ride.gpx").string();
  { std::ofstream(ride, std::ios::binary) << text; }
  int err = 0;
  // The name holds characters that XML reserves; it must be escaped in the file and come back
  // unchanged from the reader below.
  ASSERT_TRUE(exportRideGpx(posixRideFiles(), ride, "Loop & <back>", gpx, &err)) << err;

  // gpsbabel: every point, in order, as its own reader parses them.
  const std::string babel = runTool("gpsbabel -t -i gpx -f '" + gpx + "' -o unicsv,utc=0 -F -");
  ASSERT_EQ(babel.rfind("No,", 0), 0u) << babel;
  int babelPoints = 0;
  for (char c : babel) babelPoints += c == '\n';
  // One newline belongs to the column titles, the rest to one point each.
  EXPECT_EQ(babelPoints - 1, withFix) << babel.substr(0, 400);
  EXPECT_NE(babel.find("2026/12/24,21:05:09"), std::string::npos) << babel.substr(0, 400);

  // gpxpy, Debian's (the interpreter on the path may be another one): the track, its segments,
  // name, times and elevations.
  const char* script =
      "import gpxpy,sys\n"
      "g=gpxpy.parse(open(sys.argv[1]))\n"
      "t=g.tracks[0]\n"
      "pts=[p for s in t.segments for p in s.points]\n"
      "print(len(g.tracks),len(t.segments),len(pts),t.name)\n"
      "print(pts[0].time.isoformat(),'%.7f %.7f'%(pts[0].latitude,pts[0].longitude),pts[0].elevation)\n"
      "print(round(g.length_2d()))\n";
  { std::ofstream(dir / "read.py") << script; }
  std::string py;
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    py = runTool(std::string(python) + " '" + (dir / "read.py").string() + "' '" + gpx + "'");
    // Only a missing module leads to the next interpreter; any other output is kept and judged
    // below.
    if (py.find("No module named") == std::string::npos) break;
  }
  // One track, two segments, 119 points: the time gap splits the track, the single record without
  // a fix does not.
  ASSERT_EQ(py.rfind("1 2 " + std::to_string(withFix) + " Loop & <back>\n", 0), 0u) << py;
  const sim::RoutePoint first = route.at(0);
  char line[160];
  std::snprintf(line, sizeof line, "2026-12-24T21:05:09+00:00 %.7f %.7f", first.lat, first.lon);
  EXPECT_NE(py.find(line), std::string::npos) << py << " wanted " << line;
  // Along the loop 5 m a record, less the step into and out of the record without a fix.
  const int metres = std::stoi(py.substr(py.rfind('\n', py.size() - 2) + 1));
  // Each segment spans 59 steps of 5 m, and the jump between the segments is not part of the
  // length: 2 * 59 * 5 = 590. The tolerance covers the corners cut by straight lines.
  EXPECT_NEAR(metres, 118 * 5, 15) << py;

  // A ride without any position has no GPX.
  { std::ofstream(ride, std::ios::binary) << csvHeader() << "2026-12-24T21:05:09Z,0,5,,,,,,,,,,,,,,\r\n"; }
  EXPECT_FALSE(exportRideGpx(posixRideFiles(), ride, "x", (dir / "none.gpx").string(), &err));
  // False with an error of 0 means there was nothing to export, as opposed to a file that failed.
  EXPECT_EQ(err, 0);
  std::filesystem::remove_all(dir);
}

TEST(RouteFollower, FollowsAGpxTrackByDistanceAndRidesItAgainPastItsEnd) {
  sim::RouteFollower r;
  std::string error;
  const std::string gpx =
      "<gpx><trk><trkseg>"
      "<trkpt lat=\"10.0\" lon=\"20.0\"><ele>100</ele></trkpt>"
      "<trkpt lon='20.0' lat='10.001'><ele>110</ele></trkpt>"
      "<trkpt lat=\"10.001\" lon=\"20.001\"/>"
      "</trkseg></trk></gpx>";
  // The points mix attribute order, quote style and self-closing tags, all of which are valid XML.
  ASSERT_TRUE(r.loadGpxText(gpx, &error)) << error;
  EXPECT_EQ(r.size(), 3u);
  const double leg = sim::RouteFollower::distanceMetres({10, 20}, {10.001, 20});
  EXPECT_NEAR(leg, 111.2, 0.2);
  // Halfway along the first leg both position and elevation are interpolated: between 100 and 110
  // lies 105.
  const sim::RoutePoint half = r.at(leg / 2);
  EXPECT_NEAR(half.lat, 10.0005, 1e-7);
  EXPECT_TRUE(half.hasEle);
  EXPECT_NEAR(half.ele, 105, 1e-6);
  // This spot lies between a point with an elevation and one without, and a value needs both.
  EXPECT_FALSE(r.at(leg + 10).hasEle) << "the last point has no elevation";
  // Distances past the end start over, so the length plus half a leg is the same place as half a
  // leg.
  const sim::RoutePoint again = r.at(r.lengthMetres() + leg / 2);
  EXPECT_NEAR(again.lat, half.lat, 1e-9);
  // No points, a latitude beyond 90, and two equal points, which make a track of no length to
  // follow.
  for (const std::string& bad : {std::string("<gpx></gpx>"), std::string("<trkpt lat=\"95\" lon=\"0\"/><trkpt lat=\"1\" lon=\"1\"/>"),
                                 std::string("<trkpt lat=\"1\" lon=\"1\"/><trkpt lat=\"1\" lon=\"1\"/>")})
    EXPECT_FALSE(r.loadGpxText(bad, &error)) << bad;
  EXPECT_FALSE(r.load("no/such/route.gpx", &error));
  ASSERT_TRUE(r.load("loop", &error));
  EXPECT_NEAR(r.lengthMetres(), 2400, 300);
  // One centimetre before the end lies next to the start, so the position does not jump when a lap
  // starts over.
  EXPECT_NEAR(sim::RouteFollower::distanceMetres(r.at(0), r.at(r.lengthMetres() - 0.01)), 0, 0.1) << "a closed loop";
}

}  // namespace
