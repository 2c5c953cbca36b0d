// The ride log in the app, in simulated time: a ride's start follows the engine's clock, every
// normal end keeps the whole ride, unread registers are empty cells and family 1's power is
// recorded, the list opens at any history building only the rows on screen, and a rider's
// questions: every series of a ride, its track and GPX, totals, rename, delete and export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/GameStrings.h"
#include "engine/Director.h"
#include "engine/DrawNode.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "sim/RouteFollower.h"
#include "trips/PositionFeed.h"
#include "trips/RideCsv.h"
#include "trips/RideIndex.h"
#include "trips/RideLog.h"
#include "ui/UiFixture.h"

using namespace trips;
namespace fs = std::filesystem;

namespace {

constexpr int kConnected = 5;
constexpr int64_t kWallStart = 1798146309000;  // 2026-12-24T21:05:09Z

// A host that offers text entry and sharing several files at once, as a phone does.
class PhoneBridge : public uitest::RecordingBridge {
 public:
  using RecordingBridge::RecordingBridge;
  // The answer is given inside the call, so a rename has already finished when AskRenameRide()
  // returns and the test can check its result on the next line. With an empty `answer`, `done` is
  // not called, as when the rider leaves the prompt open. The return value is true either way,
  // because the host does offer text entry.
  bool askText(const std::string& title, const std::string& initial,
               std::function<void(const std::string&)> done) override {
    asked.push_back(title + "|" + initial);
    if (!answer.empty()) done(answer);
    return true;
  }
  // The paths are recorded before the result is decided, so a share that is turned down still adds
  // an entry. Tests that look at `shared[0]` after several exports are looking at the first one.
  bool shareFiles(const std::vector<std::string>& paths) override {
    shared.push_back(paths);
    return shareAll;
  }
  std::string answer;
  bool shareAll = true;
  std::vector<std::string> asked;
  std::vector<std::vector<std::string>> shared;
};

// Runs the app against a virtual vehicle, with the wall clock tied to the simulated clock. `log_`
// belongs to the app run that launch() started, so a test that shuts the app down has to call
// launch() or connect() again before it uses `log_`.
class RidesPagesTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
    RideLog::setWallClock([this] { return kWallStart + clock_.nowMs(); });
    // The position feed is reached through free functions, not through the fixture, so it is
    // emptied before and after each test. Otherwise a fix delivered in one test could turn up in
    // another test's ride.
    clearPosition();
  }
  void TearDown() override {
    // The clock set in SetUp() captures this fixture and reads its `clock_`, so it has to be
    // removed before the fixture is gone.
    RideLog::setWallClock(nullptr);
    clearPosition();
    UiFixture::TearDown();
  }
  void launch() {
    start();
    log_ = RideLog::attachTo(ui_);
    ASSERT_NE(log_, nullptr);
  }
  // The vehicle is added before the app starts, and six simulated seconds are given for the link
  // to come up. The check is an EXPECT because ASSERT macros only compile in functions that return
  // void, and this one returns a reference.
  sim::VirtualVehicle& connect(const char* name) {
    sim::VirtualVehicle& v = host_->addVehicle(name);
    launch();
    seconds(6);
    EXPECT_EQ(ui_->_connectState, kConnected) << name;
    return v;
  }
  std::string ridesDir() { return (dataDir_ / "rides").string(); }
  // The name filter leaves out the index and other files in the folder. A directory is walked in
  // no particular order, so the names are sorted oldest first, and `[0]` is the earliest ride. The
  // folder must exist already, since the iterator throws when it does not.
  std::vector<std::string> rideFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ridesDir()))
      if (parseRideFileName(e.path().filename().string()) >= 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return rideFileBefore(a, b); });
    return out;
  }
  std::string body(const std::string& file) {
    std::string b;
    posixRideFiles().readAll(ridesDir() + "/" + file, &b);
    return b;
  }
  // A missing node gives a marker containing its path instead of an empty string, so a failed
  // comparison names the node that was not found.
  std::string text(const std::string& path) {
    auto* t = dynamic_cast<engine::ui::Text*>(ui_->_sceneRoot->getChildByPath(path));
    return t ? t->getString() : "<missing " + path + ">";
  }
  // A ride file of `minutes` at `kmh`, starting then, with a position every record when asked.
  void writeRide(int64_t startMs, int minutes, double kmh, bool positions = false) {
    fs::create_directories(ridesDir());
    std::ofstream out(ridesDir() + "/" + rideFileName(startMs), std::ios::binary);
    out << csvHeader();
    sim::RouteFollower route;
    std::string error;
    route.load("loop", &error);
    // Both ends are written, so a ride of 2 minutes has 121 records and its last one is exactly
    // 120 s after the first. Without the last record the ride would come out one second short.
    for (int i = 0; i <= minutes * 60; ++i) {
      RideSample s;
      s.unixMs = startMs + i * 1000LL;
      s.v[kSpeed] = kmh;
      // Integer division: the level falls one percent per 300 records. A 20-minute ride goes from
      // 80 at i = 0 to 76 at i = 1200.
      s.v[kBattery] = 80 - i / 300;
      s.v[kVoltage] = 41;
      s.v[kCurrent] = kmh / 4;
      s.v[kPower] = 41 * kmh / 4;
      // The odometer grows at the same rate as the speed says, so both give the same distance: at
      // 20 km/h, record 1800 reads 100 + 1800 * 20 / 3600 = 110, a ride of 10 km.
      s.v[kOdometer] = 100 + i * kmh / 3600;
      if (positions) {
        const sim::RoutePoint p = route.at(i * kmh / 3.6);
        s.v[kLatitude] = p.lat;
        s.v[kLongitude] = p.lon;
      }
      out << csvRow(s, startMs);
    }
  }
  RideLog* log_ = nullptr;
};

TEST_F(RidesPagesTest, RidesStartOnTheEngineClockSoAFrozenWallClockGivesTwoFiles) {
  // The wall clock stands still (a phone's clock stepped back by a correction, or simulated
  // time): the rides still get starts of their own.
  RideLog::setWallClock([] { return kWallStart; });
  sim::VirtualVehicle& v = connect("Vorda-01");
  v.setRiderSpeed(12000);
  seconds(10);
  host_->dropLink();
  seconds(70);  // a minute without the link ends the ride
  EXPECT_FALSE(log_->rideOpen());
  host_->restoreLink();
  seconds(40);
  ASSERT_EQ(ui_->_connectState, kConnected);
  EXPECT_TRUE(log_->rideOpen());
  // The ride is ended and its pending writes are waited for before the files are read. Without
  // this, the last records could still be missing from the second file.
  log_->recorder().endRide();
  log_->recorder().drain();
  const std::vector<std::string> files = rideFiles();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    const std::string b = body(f);
    EXPECT_EQ(b.find("time,elapsed_s"), 0u) << f;
    // Searching from offset 1 skips the header at the start, so a hit would mean a second header
    // further down.
    EXPECT_EQ(b.find("time,elapsed_s", 1), std::string::npos) << f << ": a second ride written into it";
  }
  // The link was down for 70 s between the rides, so their starts lie more than 60000 ms apart.
  // Names taken from the frozen clock alone would have been equal.
  EXPECT_GT(parseRideFileName(files[1]), parseRideFileName(files[0]) + 60000);
}

TEST_F(RidesPagesTest, EveryNormalEndKeepsTheLastSecondsOfTheRide) {
  struct Case {
    const char* how;
    std::function<void()> end;
  };
  // The first lambda reads `ui_` only when it is called. The table can therefore be built before
  // connect() has started the app, and each pass works on its own fresh UI.
  const Case cases[] = {
      {"the back key on the main page", [this] { ui_->GoBack(); }},
      {"the end of a run or a script", [] { RideLog::finishForExit(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    sim::VirtualVehicle& v = connect("Vorda-01");
    v.setRiderSpeed(15000);
    seconds(23.5);  // the last flush was at 20 s: three seconds only in memory
    c.end();
    const std::vector<std::string> files = rideFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::vector<RideSample> rows = parseRideCsv(body(files[0]));
    EXPECT_GE(rows.size(), 23u);
    // Closed and in the index: a fresh start lists it without reading it again.
    std::string index;
    ASSERT_TRUE(posixRideFiles().readAll(ridesDir() + "/" + kIndexFileName, &index));
    std::vector<RideSummary> entries;
    ASSERT_TRUE(parseIndex(index, &entries));
    ASSERT_EQ(entries.size(), 1u);
    // The index entry must count the same records as the file. An entry made before the last
    // seconds were written would show fewer.
    EXPECT_EQ(entries[0].stats.records, static_cast<int>(rows.size()));
    testsupport::AppSandbox::shutDownApp();
    // The next pass expects exactly one ride file, so this one's folder is deleted, and only after
    // the app that wrote to it has shut down.
    fs::remove_all(ridesDir());
    host_->removeVehicle("Vorda-01");
    testsupport::AppSandbox::useBridge(bridge_.get());
  }
}

TEST_F(RidesPagesTest, APauseOfTheHostSyncsTheRideAndItGoesOn) {
  sim::VirtualVehicle& v = connect("Vorda-01");
  v.setRiderSpeed(15000);
  seconds(13.5);
  // Counted between two flushes, while some records are still only in memory. The sync has to
  // raise this number without closing the ride.
  const size_t before = parseRideCsv(body(rideFiles()[0])).size();
  RideLog::syncForPause();
  EXPECT_GT(parseRideCsv(body(rideFiles()[0])).size(), before);
  EXPECT_TRUE(log_->rideOpen());
  seconds(5);
  EXPECT_EQ(rideFiles().size(), 1u);
}

TEST_F(RidesPagesTest, UnreadRegistersAreEmptyCellsAndFamilyOneRecordsItsPower) {
  sim::VirtualVehicle& v = connect("Vorda-01");  // family 1 without a battery board
  v.setRiderSpeed(20000);
  seconds(40);
  log_->recorder().endRide();
  log_->recorder().drain();
  const std::vector<RideSample> rows = parseRideCsv(body(rideFiles()[0]));
  ASSERT_GE(rows.size(), 40u);
  EXPECT_FALSE(rows[0].has(kTemperature)) << "not read yet: empty, not 0";
  EXPECT_FALSE(rows[0].has(kPower));
  int powered = 0;
  double minTemp = 1e9;
  for (const RideSample& r : rows) {
    if (r.has(kTemperature)) minTemp = std::min(minTemp, r.v[kTemperature]);
    // Adds 1 for a record whose power is present and above 50 W. An empty cell is ruled out by
    // has() before its value is looked at.
    powered += r.has(kPower) && r.v[kPower] > 50;
  }
  EXPECT_GT(powered, 30) << "the controller's power while riding";
  EXPECT_GE(minTemp, 20) << "no 0 drags the minimum down";
  log_->OpenRides();
  log_->index().waitIdle();
  frames(1);
  log_->OpenRide(rideFiles()[0]);
  EXPECT_EQ(text("RideDetail/graph3/title"), "Power (W)");
  // NextSeries() counts panels from 0, so 2 is the third graph. The limit of four steps makes a
  // series that never comes up fail at the ASSERT below instead of looping forever.
  for (int i = 0; i < 4 && text("RideDetail/graph3/title") != "Temperature (°C)"; ++i) log_->NextSeries(2);
  ASSERT_EQ(text("RideDetail/graph3/title"), "Temperature (°C)");
  EXPECT_EQ(text("RideDetail/graph3/stats").find("min 0.0 "), std::string::npos) << text("RideDetail/graph3/stats");
}

TEST_F(RidesPagesTest, TheListOpensAtAnyHistoryAndBuildsOnlyTheRowsOnScreen) {
  constexpr int kRides = 3000;
  fs::create_directories(ridesDir());
  for (int i = 0; i < kRides; ++i) {
    // Starts are one hour apart and end one hour before kWallStart: i = 0 is 3000 hours back and i
    // = 2999 is the newest, which the list shows as row0.
    const int64_t start = kWallStart - (kRides - i) * 3600000LL;
    std::ofstream out(ridesDir() + "/" + rideFileName(start), std::ios::binary);
    out << csvHeader() << isoTime(start) << ",0,10,80,,,,,,,100,0,0,,,,\r\n"
        << isoTime(start + 1000) << ",1,12,80,,,,,,,100.003,0,0,,,,\r\n";
  }
  launch();
  log_->OpenRides();  // no index yet: it is built off the frame thread
  // The order matters: the index has to be finished first, and then one frame lets the page take
  // up the result and build its rows.
  log_->index().waitIdle();
  frames(1);
  EXPECT_LE(log_->builtRows(), 11);
  EXPECT_GE(log_->builtRows(), 7);
  auto* list = dynamic_cast<engine::ui::ListView*>(ui_->_sceneRoot->getChildByPath("RidesPage/rideList"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(text("RidesPage/rideList/row0/date"), formatTime(kWallStart - 3600000LL, "%Y-%m-%d %H:%M", true));
  // Scrolled to the oldest ride: still only the rows around the view, the oldest among them.
  list->setScrollOffset(list->getMaxScrollOffset());
  frames(1);
  EXPECT_LE(log_->builtRows(), 11);
  // The scroll range must cover all the rides although only a few rows exist: 3000 rows of 128
  // make 384000, less the height of the view.
  EXPECT_NEAR(list->getMaxScrollOffset(), kRides * 128 - list->getContentSize().height, 9);
  log_->CloseRides();
  // A fresh start opens from the index: the files' own text is not read again (same sizes, other
  // figures: the index's figures show).
  testsupport::AppSandbox::shutDownApp();
  testsupport::AppSandbox::useBridge(bridge_.get());
  const std::string newest = rideFileName(kWallStart - 3600000LL);
  std::string b = body(newest);
  // Swaps the top speed for another of the same length, so the file's size does not change. If the
  // app read the file again, the row would say "top 99.0".
  b.replace(b.find(",12,"), 4, ",99,");
  { std::ofstream(ridesDir() + "/" + newest, std::ios::binary) << b; }
  launch();
  log_->OpenRides();
  log_->index().waitIdle();
  frames(1);
  EXPECT_NE(text("RidesPage/rideList/row0/totals").find("top 12.0 km/h"), std::string::npos)
      << text("RidesPage/rideList/row0/totals");
}

TEST_F(RidesPagesTest, EverySeriesOfARideIsReachableWithRoundAxesAndClockTimes) {
  // The axis labels are clock times, so the zone is fixed to make them predictable: the ride
  // starts at 21:05:09 UTC and ends 20 minutes later, at 21:25:09.
  setenv("TZ", "UTC", 1);
  tzset();
  writeRide(kWallStart, 20, 18);
  launch();
  log_->OpenRides();
  log_->index().waitIdle();
  log_->OpenRide(rideFileName(kWallStart));
  ASSERT_TRUE(log_->rideShown());
  EXPECT_EQ(text("RideDetail/graph1/title"), "Speed (km/h)");
  EXPECT_EQ(text("RideDetail/graph2/title"), "Battery (%)");
  EXPECT_EQ(text("RideDetail/graph3/title"), "Power (W)");
  EXPECT_EQ(text("RideDetail/graph1/stats"), "min 18.0  ·  avg 18.0  ·  max 18.0 km/h");
  // The axes' labels: 0 at the bottom of speed, 100 at the top of battery, the start and end times.
  std::set<std::string> speedAxis, batteryAxis;
  for (engine::Node* n : ui_->_sceneRoot->getChildByPath("RideDetail/graph1/axes")->getChildren())
    if (auto* t = dynamic_cast<engine::ui::Text*>(n)) speedAxis.insert(t->getString());
  for (engine::Node* n : ui_->_sceneRoot->getChildByPath("RideDetail/graph2/axes")->getChildren())
    if (auto* t = dynamic_cast<engine::ui::Text*>(n)) batteryAxis.insert(t->getString());
  EXPECT_TRUE(speedAxis.count("0"));
  EXPECT_TRUE(batteryAxis.count("0") && batteryAxis.count("100"));
  EXPECT_TRUE(speedAxis.count("21:05") && speedAxis.count("21:25")) << "start and end";
  EXPECT_TRUE(speedAxis.count("21:10") && speedAxis.count("21:20")) << "round times between";
  // Panels 2 and 3 step through every series the ride has, never both the same.
  std::set<std::string> seen;
  // Six steps go round the three series twice. Battery is on panel 2 and is skipped, and
  // temperature does not appear because writeRide() leaves it empty.
  for (int i = 0; i < 6; ++i) {
    log_->NextSeries(2);
    seen.insert(text("RideDetail/graph3/title"));
    EXPECT_NE(text("RideDetail/graph3/title"), text("RideDetail/graph2/title"));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Power (W)", "Voltage (V)", "Current (A)"}));
  // Imperial: mph, and the same stepping.
  ui_->_isMetric = false;
  log_->OpenRide(rideFileName(kWallStart));
  EXPECT_EQ(text("RideDetail/graph1/stats"), "min 11.2  ·  avg 11.2  ·  max 11.2 mph");
  ui_->_isMetric = true;
  // The environment belongs to the whole process, so the zone is taken out again for the tests
  // that follow.
  unsetenv("TZ");
  tzset();
}

TEST_F(RidesPagesTest, ARideWithPositionsHasATrackAndAGpxAndOneWithoutSaysSo) {
  auto* phone = new PhoneBridge(*host_);
  // `keep` owns the bridge, while the sandbox is handed a plain pointer. That is why the test ends
  // by shutting the app down and putting the fixture's bridge back before `keep` frees this one.
  std::unique_ptr<PhoneBridge> keep(phone);
  testsupport::AppSandbox::useBridge(phone);
  sim::VirtualVehicle& v = connect("Vorda-01");
  v.setRiderSpeed(18000);
  sim::RouteFollower route;
  std::string error;
  ASSERT_TRUE(route.load("loop", &error));
  for (int s = 0; s < 60; ++s) {
    const sim::RoutePoint p = route.at(s * 5.0);
    // 18000 metres per hour is 5 metres per second, so each fix lies 5 m further along the route
    // and the positions move as fast as the vehicle. The last of the 60 fixes is at 295 m.
    deliverPosition(p.lat, p.lon, p.ele, 4, 0);
    seconds(1);
  }
  log_->recorder().endRide();
  log_->recorder().drain();
  log_->OpenRides();
  log_->index().waitIdle();
  const std::string file = rideFiles()[0];
  log_->OpenRide(file);
  log_->OpenRideTrack();
  EXPECT_TRUE(log_->trackShown());
  auto* map = ui_->_sceneRoot->getChildByPath("RideTrack/map");
  ASSERT_NE(map, nullptr);
  size_t polygons = 0;
  for (engine::Node* n : map->getChildren())
    if (auto* d = dynamic_cast<engine::DrawNode*>(n)) polygons += d->getPolygons().size();
  EXPECT_GT(polygons, 40u) << "the track's segments and its two marks";
  EXPECT_EQ(text("RideTrack/legend"), "Start in green, end in red");
  EXPECT_TRUE(ui_->_sceneRoot->getChildByPath("RideTrack/legend")->isVisible());
  log_->CloseRideTrack();
  log_->ExportRide();  // the phone shares the ride and its GPX together
  ASSERT_EQ(phone->shared.size(), 1u);
  ASSERT_EQ(phone->shared[0].size(), 2u);
  EXPECT_EQ(phone->shared[0][0], ridesDir() + "/" + file);
  std::string gpx;
  ASSERT_TRUE(posixRideFiles().readAll(phone->shared[0][1], &gpx));
  int points = 0;
  // The step past each match keeps the search from finding the same point again.
  for (size_t at = 0; (at = gpx.find("<trkpt ", at)) != std::string::npos; ++at) ++points;
  EXPECT_GE(points, 55);
  EXPECT_EQ(text("RideDetail/path"), "Shared");
  log_->CloseRide();
  // A ride without positions: the track page says so.
  writeRide(kWallStart - 86400000LL, 5, 12);
  log_->OpenRides();
  log_->index().waitIdle();
  log_->OpenRide(rideFileName(kWallStart - 86400000LL));
  log_->OpenRideTrack();
  EXPECT_EQ(text("RideTrack/note"), riderText("track_none"));
  EXPECT_FALSE(ui_->_sceneRoot->getChildByPath("RideTrack/legend")->isVisible());
  log_->CloseRides();
  testsupport::AppSandbox::shutDownApp();
  testsupport::AppSandbox::useBridge(bridge_.get());
}

TEST_F(RidesPagesTest, TotalsRenameDeleteAndExportAllAnswerTheRider) {
  auto* phone = new PhoneBridge(*host_);
  std::unique_ptr<PhoneBridge> keep(phone);
  testsupport::AppSandbox::useBridge(phone);
  const int64_t dec24 = kWallStart, dec25 = kWallStart + 86400000LL, jan2 = kWallStart + 9 * 86400000LL;
  writeRide(dec24, 30, 20);  // 10 km
  writeRide(dec25, 60, 15);  // 15 km, the longest
  writeRide(jan2, 12, 25);   // 5 km, the fastest
  launch();
  log_->OpenRides();
  log_->index().waitIdle();
  log_->OpenTotals();
  ASSERT_TRUE(log_->totalsShown());
  EXPECT_EQ(text("RideTotals/totalsList/rides/viewString"), "3");
  EXPECT_EQ(text("RideTotals/totalsList/distance/viewString"), "30.0 km");
  // 30 + 60 + 12 = 102 minutes.
  EXPECT_EQ(text("RideTotals/totalsList/time/viewString"), "1 h 42 min");
  EXPECT_EQ(text("RideTotals/totalsList/top/viewString"), "25.0 km/h");
  EXPECT_EQ(text("RideTotals/totalsList/longest/viewString"), "1 h 00 min");
  // All three rides are more than a day away from the turn of the month, so they fall in the same
  // months in any time zone: two in December, one in January.
  const std::string dec = formatTime(dec24, "%Y-%m", true), jan = formatTime(jan2, "%Y-%m", true);
  EXPECT_EQ(text("RideTotals/totalsList/month " + dec + "/rides"), "2 rides");
  EXPECT_EQ(text("RideTotals/totalsList/month " + jan + "/rides"), "1 ride");
  ui_->_isMetric = false;
  // The page is opened again so that its figures are built in the new unit: 30 km is 18.64 miles.
  log_->OpenTotals();
  EXPECT_EQ(text("RideTotals/totalsList/distance/viewString"), "18.6 mi");
  ui_->_isMetric = true;
  log_->CloseTotals();

  // Rename: the phone's keyboard answers; the name shows in the list and outlives the app.
  phone->answer = "Lake loop";
  log_->OpenRide(rideFileName(dec25));
  log_->AskRenameRide();
  ASSERT_EQ(phone->asked.size(), 1u);
  // Nothing follows the bar because the ride has no name yet.
  EXPECT_EQ(phone->asked[0], "Name of this ride|");
  EXPECT_EQ(text("RideDetail/path"), "Renamed");
  EXPECT_EQ(text("RideDetail/summary").rfind("Lake loop  ·  ", 0), 0u) << text("RideDetail/summary");
  log_->CloseRide();
  log_->index().waitIdle();
  testsupport::AppSandbox::shutDownApp();
  testsupport::AppSandbox::useBridge(phone);
  launch();
  log_->OpenRides();
  log_->index().waitIdle();
  frames(1);
  std::vector<RideLog::RideEntry> rides = log_->ListRides();
  ASSERT_EQ(rides.size(), 3u);
  // The list runs newest first: the January ride, then 25 December at index 1, then 24 December.
  EXPECT_EQ(rides[1].name, "Lake loop");

  // Delete: asks first; cancel keeps it, confirm deletes the file and its entry.
  log_->OpenRide(rideFileName(dec24));
  log_->AskDeleteRide();
  EXPECT_TRUE(log_->deleteAsked());
  EXPECT_EQ(ui_->_sceneRoot->getChildByName("RideDelete")->getPosition().y, 0);
  log_->ConfirmDelete(false);
  EXPECT_TRUE(fs::exists(ridesDir() + "/" + rideFileName(dec24)));
  EXPECT_TRUE(log_->rideShown());
  log_->AskDeleteRide();
  log_->ConfirmDelete(true);
  EXPECT_FALSE(fs::exists(ridesDir() + "/" + rideFileName(dec24)));
  EXPECT_FALSE(log_->rideShown());
  EXPECT_EQ(log_->ListRides().size(), 2u);
  // The name comes from outside the rides folder and is not that of a ride file, so the call must
  // refuse it and return false.
  EXPECT_FALSE(log_->DeleteRide("../UserDefault.xml")) << "only ride files";

  // Export all: the phone's share takes them all; without it they go to the folder named.
  log_->ExportAllRides();
  ASSERT_EQ(phone->shared.size(), 1u);
  EXPECT_EQ(phone->shared[0].size(), 2u);
  phone->shareAll = false;
  // With the share turned down, the files are copied to the export folder instead. The copying is
  // waited for, and one frame then lets the page show its note.
  log_->ExportAllRides();
  log_->waitExports();
  frames(1);
  EXPECT_EQ(text("RidesPage/note"), "Saved in " + log_->exportDir());
  EXPECT_TRUE(fs::exists(log_->exportDir() + "/" + rideFileName(dec25)));
  EXPECT_TRUE(fs::exists(log_->exportDir() + "/" + rideFileName(jan2)));
  log_->CloseRides();
  testsupport::AppSandbox::shutDownApp();
  testsupport::AppSandbox::useBridge(bridge_.get());
}

TEST_F(RidesPagesTest, WithoutTextEntryOnTheHostRenamingSaysWhy) {
  writeRide(kWallStart, 2, 10);
  launch();
  log_->OpenRides();
  log_->index().waitIdle();
  log_->OpenRide(rideFileName(kWallStart));
  log_->AskRenameRide();
  EXPECT_EQ(text("RideDetail/path"), riderText("ride_rename_none"));
  // This goes past the prompt and names the ride directly. The text is 123 bytes long with a line
  // break and a tab in it. It is accepted, but what the index keeps has no line break and at most
  // 60 bytes.
  EXPECT_TRUE(log_->RenameRide(rideFileName(kWallStart), std::string("Two\nlines\tand a very long name that goes on") +
                                                              std::string(80, 'x')));
  RideSummary s;
  ASSERT_TRUE(log_->index().find(rideFileName(kWallStart), &s));
  EXPECT_EQ(s.name.find('\n'), std::string::npos);
  EXPECT_LE(s.name.size(), 60u);
}

}  // namespace
