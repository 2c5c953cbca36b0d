// Ten-minute rides of each family against a virtual vehicle, in simulated time: the ride file's
// records match what the app read at those seconds, the Rides page lists the ride with the right
// totals, alarms vibrate and prompt, and short link losses keep one ride.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/GameStrings.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "link/RegisterAreas.h"
#include "trips/RegisterSampler.h"
#include "trips/RideCsv.h"
#include "trips/RideLog.h"
#include "ui/MenuRows.h"
#include "ui/UiFixture.h"

using namespace trips;

namespace {

constexpr int kConnected = 5;
constexpr int64_t kWallStart = 1798146309000;  // 2026-12-24T21:05:09Z

struct Journey {
  const char* vehicle;
  bool odometer;  // the family counts distance itself
  bool energy;    // voltage and current are known
};

const Journey kJourneys[] = {
    {"K8-0101", true, true},
    {"Vorda-01", true, false},
    {"E9 Pro", true, true},
    {"H2 City", true, false},  // earlier family-3 generations have no current register
};

class RideJourneyTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(false)));
    RideLog::setWallClock([this] { return kWallStart + clock_.nowMs(); });
  }
  void TearDown() override {
    RideLog::setWallClock(nullptr);
    UiFixture::TearDown();
  }
  sim::VirtualVehicle& connect(const char* name) {
    sim::VirtualVehicle& v = host_->addVehicle(name);
    start();
    log_ = RideLog::attachTo(ui_);
    seconds(6);
    EXPECT_EQ(ui_->_connectState, kConnected) << name;
    return v;
  }
  // What the app's register map says now, as the ride log reads it.
  RideSample appView() {
    SampleSource src;
    src.appType = ui_->appType();
    src.thirdGeneration = src.appType == 3 && (link_->getMapData(26) & 0x8000);
    return sampleRegisters(src, [this](int e) { return static_cast<int>(static_cast<int16_t>(link_->getMapData(e))); });
  }
  // Rides `secs` seconds, remembering the app's view after every frame by its clock time.
  void ride(double secs) {
    for (int i = 0; i < static_cast<int>(secs * 60); ++i) {
      frames(1);
      views_[clock_.nowMs()] = appView();
    }
  }
  std::vector<RideSample> rideRecords() {
    log_->recorder().flushNow();
    log_->recorder().drain();
    const std::vector<RideLog::RideEntry> rides = log_->ListRides();
    if (rides.empty()) return {};
    std::string body;
    trips::posixRideFiles().readAll(log_->recorder().dir() + "/" + rides.front().file, &body);
    return parseRideCsv(body);
  }

  RideLog* log_ = nullptr;
  std::map<int64_t, RideSample> views_;
};

TEST_F(RideJourneyTest, TenMinutesPerFamilyRecordWhatTheAppReadAndTotalUp) {
  for (const Journey& j : kJourneys) {
    SCOPED_TRACE(j.vehicle);
    sim::VirtualVehicle& v = connect(j.vehicle);
    const double odoStart = appView().v[kOdometer];
    const int speeds[] = {15000, 25000, 8000};  // metres per hour, 200 s each
    ride(1);
    for (int s : speeds) {
      v.setRiderSpeed(s);
      ride(200);
    }
    const std::vector<RideSample> rows = rideRecords();
    ASSERT_GE(rows.size(), 598u);
    ASSERT_LE(rows.size(), 606u);  // the ride began when the link came up, before the first speed
    // Each record is what the app had at that second (the view after the frame that took it).
    int compared = 0;
    for (const RideSample& row : rows) {
      const int64_t clockMs = row.unixMs - kWallStart;
      auto it = views_.lower_bound(clockMs);
      if (it == views_.end() || it->first - clockMs > 17) continue;  // whole seconds in the file
      ++compared;
      for (int f = 0; f < kFieldCount; ++f) {
        const RideSample& want = it->second;
        // The file keeps seconds; within that second a value may move by one poll.
        if (!want.has(static_cast<Field>(f))) {
          EXPECT_FALSE(row.has(static_cast<Field>(f))) << kFieldNames[f];
          continue;
        }
        // A register the ride log's own reads had not brought yet is an empty cell, never its 0:
        // only in the first records of the ride.
        if (!row.has(static_cast<Field>(f))) {
          EXPECT_LT(row.unixMs - rows.front().unixMs, 3000) << kFieldNames[f] << " empty at " << isoTime(row.unixMs);
          continue;
        }
        const double tol = f == kSpeed ? 3.1 : f == kPower || f == kCurrent ? 250 : 1.0;
        EXPECT_NEAR(row.v[f], want.v[f], tol) << kFieldNames[f] << " at " << isoTime(row.unixMs);
      }
    }
    EXPECT_GT(compared, 500);
    // The ride as the Rides page lists it.
    log_->OpenRides();
    const std::vector<RideLog::RideEntry> rides = log_->ListRides();
    ASSERT_EQ(rides.size(), 1u);
    const RideStats& st = rides[0].stats;
    EXPECT_NEAR(st.durationMs / 1000.0, 600, 3);
    const double expectKm = (15 + 25 + 8) * 200 / 3600.0;  // less the time spent changing speed
    EXPECT_NEAR(st.distanceKm, expectKm, 0.15);
    if (j.odometer) {
      EXPECT_NEAR(st.distanceKm, appView().v[kOdometer] - odoStart, 0.05);
    }
    EXPECT_NEAR(st.topKmh, 25, 0.01);
    EXPECT_NEAR(st.avgMovingKmh, expectKm / (600 / 3600.0), 1.0);
    EXPECT_EQ(st.hasEnergy, j.energy);
    if (j.energy) {
      EXPECT_GT(st.whPerKm, 5);
      EXPECT_LT(st.whPerKm, 40);
    }
    engine::ui::ListView* list = dynamic_cast<engine::ui::ListView*>(ui_->_sceneRoot->getChildByPath("RidesPage/rideList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(log_->builtRows(), 1);
    EXPECT_TRUE(log_->ridesShown());
    log_->OpenRide(rides[0].file);
    EXPECT_TRUE(log_->rideShown());
    // The graphs speak the rider's units: the top speed in both, the third graph's title by what
    // the family reports.
    auto label = [&](const char* path) {
      auto* t = dynamic_cast<engine::ui::Text*>(ui_->_sceneRoot->getChildByPath(std::string("RideDetail/") + path));
      return t ? t->getString() : std::string("<missing " + std::string(path) + ">");
    };
    EXPECT_EQ(label("graph1/title"), "Speed (km/h)");
    EXPECT_NE(label("graph1/stats").find("max 25.0 km/h"), std::string::npos) << label("graph1/stats");
    bool power = false;
    for (const RideSample& row : rows) power = power || row.has(kPower);
    EXPECT_EQ(label("graph3/title"), power ? "Power (W)" : "Temperature (°C)");
    ui_->_isMetric = false;
    log_->OpenRide(rides[0].file);
    EXPECT_EQ(label("graph1/title"), "Speed (mph)");
    EXPECT_NE(label("graph1/stats").find("max 15.5 mph"), std::string::npos) << label("graph1/stats");
    if (!power) {
      EXPECT_EQ(label("graph3/title"), "Temperature (°F)");
    }
    ui_->_isMetric = true;
    const std::string file = log_->recorder().dir() + "/" + rides[0].file;
    auto* path = dynamic_cast<engine::ui::Text*>(ui_->_sceneRoot->getChildByPath("RideDetail/path"));
    ASSERT_NE(path, nullptr);
    log_->ExportRide();  // no share sheet on this host: the file goes to a folder the page names
    EXPECT_EQ(host_->sharedFiles().back(), file);
    EXPECT_EQ(path->getString(), "Saved in " + log_->exportDir());
    EXPECT_TRUE(std::filesystem::exists(log_->exportDir() + "/" + rides[0].file));
    host_->setShareResult(true);
    log_->ExportRide();
    EXPECT_EQ(path->getString(), "Shared");
    host_->setShareResult(false);
    log_->CloseRides();
    // The next family in a fresh app.
    testsupport::AppSandbox::shutDownApp();
    std::filesystem::remove_all(log_ ? dataDir_ / "rides" : dataDir_ / "rides");
    host_->removeVehicle(j.vehicle);
    views_.clear();
    testsupport::AppSandbox::useBridge(bridge_.get());
  }
}

TEST_F(RideJourneyTest, AShortLossKeepsOneRideAndALongOneEndsIt) {
  sim::VirtualVehicle& v = connect("Vorda-01");
  v.setRiderSpeed(12000);
  ride(30);
  host_->dropLink();
  ride(40);
  host_->restoreLink();
  ride(40);  // the background search brings it back within the minute
  ASSERT_EQ(ui_->_connectState, kConnected);
  EXPECT_TRUE(log_->rideOpen());
  EXPECT_EQ(log_->ListRides().size(), 1u);
  host_->dropLink();
  ride(70);  // more than a minute without the link
  EXPECT_FALSE(log_->rideOpen());
  host_->restoreLink();
  ride(40);
  ASSERT_EQ(ui_->_connectState, kConnected);
  log_->recorder().flushNow();
  log_->recorder().drain();
  EXPECT_EQ(log_->ListRides().size(), 2u);
}

TEST_F(RideJourneyTest, ALowBatteryVibratesPromptsAndRepeatsEveryTenSeconds) {
  sim::VirtualVehicle& v = connect("Vorda-01");
  EXPECT_TRUE(host_->vibrations().empty()) << "an alarm before the registers were read";
  v.setMainReg(34, 14);  // below the default 15 %
  ride(2);
  ASSERT_EQ(host_->vibrations().size(), 1u);
  EXPECT_EQ(log_->lastAlarmText(), "Battery below 15 %");
  engine::Node* prompt = ui_->_sceneRoot->getChildByName("RiderAlarm");
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(prompt->isVisible());
  ride(4);
  EXPECT_FALSE(prompt->isVisible());
  ride(6);
  EXPECT_EQ(host_->vibrations().size(), 2u);  // ten seconds after the first
  v.setMainReg(34, 16);                      // inside the hysteresis band: still holding
  ride(10);
  EXPECT_EQ(host_->vibrations().size(), 3u);
  v.setMainReg(34, 17);
  ride(30);
  EXPECT_EQ(host_->vibrations().size(), 3u);
}

TEST_F(RideJourneyTest, AnUnwritableDataFolderStopsTheLogWithANoteAndTheAppRidesOn) {
  // A regular file where the rides folder should be: no user, root included, can write there.
  { std::ofstream(dataDir_ / "rides") << "not a folder"; }
  sim::VirtualVehicle& v = connect("Vorda-01");
  v.setRiderSpeed(10000);
  ride(10);
  EXPECT_EQ(log_->recorder().status(), RideRecorder::Status::Stopped);
  EXPECT_TRUE(logged("ride log stopped"));
  int lines = 0;
  for (const std::string& l : logLines()) lines += l.find("ride log stopped") != std::string::npos;
  EXPECT_EQ(lines, 1);
  log_->OpenRides();
  auto* note = dynamic_cast<engine::ui::Text*>(ui_->_sceneRoot->getChildByPath("RidesPage/note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->getString(), riderText("ride_log_stopped"));
  EXPECT_FALSE(riderText("ride_log_stopped").empty());
  log_->CloseRides();
  ride(5);
  EXPECT_EQ(ui_->_connectState, kConnected);  // the app goes on
  EXPECT_EQ(ui_->_dash[0].speedNumber->getString(), "10.0");
}

// The information pages agree with the dashboard while riding (they read the same vehicle).
struct InfoCase {
  const char* vehicle;
  InfoPageNodes UserInterface::*page;
  std::vector<std::pair<const char*, std::string>> rows;  // "" : anything but "0..." or "--"
  int riding;  // index of the work-mode node that must show (-1: none)
};

TEST_F(RideJourneyTest, InformationPagesShowABelievableRide) {
  const InfoCase cases[] = {
      {"K8-0101", &UserInterface::_info, {{"battery1Level", "80%"}, {"bettery2Level", "80%"}, {"leftSpeed", "12.3 km/h"},
                                          {"driverVoltage", ""}, {"SysCurrent", ""}}, -1},
      {"Vorda-01", &UserInterface::_info2, {{"batteryID", "12.3 km/h"}, {"capacitor", "12.3 km/h"}, {"power", ""}}, 2},
      {"H2 City", &UserInterface::_info4, {{"tension", ""}, {"theHighestSpeed", "12.3 km/h"}, {"curSpeed", "12.3 km/h"}}, -1},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.vehicle);
    sim::VirtualVehicle& v = connect(c.vehicle);
    v.setRiderSpeed(12300);
    ride(8);
    ui_->EnterDetailedInfo();
    ride(3);
    InfoPageNodes& page = ui_->*c.page;
    for (const auto& [name, want] : c.rows) {
      memuText* r = page.rows.get(name);
      ASSERT_TRUE(r && r->text()) << name;
      const std::string got = r->text()->getString();
      if (want.empty()) {
        EXPECT_TRUE(got != "--" && got.rfind("0.0", 0) != 0 && got.rfind("-", 0) != 0) << name << ": " << got;
      } else {
        EXPECT_EQ(got, want) << name;
      }
    }
    if (c.riding >= 0) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(page.workMode[i]->isVisible(), i == c.riding) << "work mode " << i;
    }
    testsupport::AppSandbox::shutDownApp();
    host_->removeVehicle(c.vehicle);
    testsupport::AppSandbox::useBridge(bridge_.get());
  }
}

TEST_F(RideJourneyTest, AlarmThresholdsAreKeptAndShownInTheRidersUnits) {
  connect("Vorda-01");
  AlarmSettings s = log_->alarmSettings();
  EXPECT_FALSE(s.speed.on);
  EXPECT_TRUE(s.battery.on);
  EXPECT_DOUBLE_EQ(s.battery.threshold, 15);
  EXPECT_TRUE(s.temperature.on);
  EXPECT_DOUBLE_EQ(s.temperature.threshold, 65);
  s.speed = {true, 30};
  log_->setAlarmSettings(s);
  log_->setBudgetMiB(120);
  ui_->_isMetric = false;
  log_->OpenRiderSettings();
  auto rowText = [&](const char* row) {
    engine::Node* list = ui_->_sceneRoot->getChildByPath("RiderSettings/alarmList");
    auto* t = dynamic_cast<engine::ui::Text*>(list->getChildByName(row)->getChildByName("viewString"));
    return t ? t->getString() : std::string();
  };
  EXPECT_EQ(rowText("alarmSpeed"), "19 mph");
  EXPECT_EQ(rowText("alarmTemp"), "149 °F");
  EXPECT_EQ(rowText("rideBudget"), "120 MiB");
  // A fresh app reads them back from the store.
  testsupport::AppSandbox::shutDownApp();
  testsupport::AppSandbox::useBridge(bridge_.get());
  start();
  log_ = RideLog::attachTo(ui_);
  EXPECT_TRUE(log_->alarmSettings().speed.on);
  EXPECT_NEAR(log_->alarmSettings().speed.threshold, 30, 0.05);
  EXPECT_EQ(log_->budgetMiB(), 120);
}

}  // namespace

TEST_F(RideJourneyTest, AGraphOfTemperatureIsShownInTheRidersUnits) {
  connect("Vorda-01");
  // A ride of a vehicle that reports no power: the third graph is the controller's temperature.
  const std::string file = "20261224T100000Z.csv";
  std::filesystem::create_directories(log_->recorder().dir());
  {
    std::ofstream out(log_->recorder().dir() + "/" + file, std::ios::binary);
    out << "time,elapsed_s,speed_kmh,battery_pct,temp_c\r\n"
        << "2026-12-24T10:00:00Z,0,10.0,80,20\r\n"
        << "2026-12-24T10:00:01Z,1,12.0,80,30\r\n"
        << "2026-12-24T10:00:02Z,2,11.0,79,25\r\n";
  }
  auto label = [&](const char* path) {
    auto* t = dynamic_cast<engine::ui::Text*>(ui_->_sceneRoot->getChildByPath(std::string("RideDetail/") + path));
    return t ? t->getString() : std::string("<missing>");
  };
  struct Case {
    bool metric;
    const char* title;
    const char* max;
    const char* min;
  };
  for (const Case& c : {Case{true, "Temperature (°C)", "min 20.0  ·  avg 25.0  ·  max 30.0 °C", ""},
                        Case{false, "Temperature (°F)", "min 68.0  ·  avg 77.0  ·  max 86.0 °F", ""}}) {
    ui_->_isMetric = c.metric;
    log_->OpenRide(file);
    ASSERT_TRUE(log_->rideShown());
    EXPECT_EQ(label("graph3/title"), c.title);
    EXPECT_EQ(label("graph3/stats"), c.max);
  }
  ui_->_isMetric = true;
}
