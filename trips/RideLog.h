// RideLog: the ride log inside the app. A node under the UI controller that, each frame:
//  - while connected, takes one record a second from the register map and hands it to the
//    recorder (which writes off the frame thread);
//  - keeps one ride across short link losses: a loss flushes at once, 60 s without the link or a
//    new scan ends the ride;
//  - checks the rider's alarms on each record: vibration through the host, a prompt in the pages'
//    style, repeats while an alarm holds;
//  - runs the Rides pages (RidesPage.cpp): the list, a ride's graphs, export, the alarm settings.
//
// Thread: frame thread. The recorder's writer thread is its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Node.h"
#include "trips/RideAlarms.h"
#include "trips/RideRecorder.h"
#include "trips/RideStats.h"

class Bluetooth;
class UserInterface;

namespace engine {
class DrawNode;
namespace ui {
class ListView;
class Text;
class Button;
}  // namespace ui
}  // namespace engine

namespace trips {

constexpr float kSampleInterval = 1.0f;
constexpr float kRideEndsAfterLoss = 60.0f;
constexpr float kAlarmPromptSeconds = 3.0f;
constexpr float kAlarmSettleSeconds = 2.0f;  // alarms wait this long after the link comes up

class RideLog : public engine::Node {
 public:
  // Creates the ride log for this controller and adds it as the controller's child.
  static RideLog* attachTo(UserInterface* ui);
  static RideLog* instance();  // the attached one, or null
  // Tests: where ride start times come from (default: the system's wall clock).
  static void setWallClock(std::function<int64_t()> nowUnixMs);

  void update(float dt) override;
  void onExit() override;

  RideRecorder& recorder() { return *recorder_; }
  const AlarmSettings& alarmSettings() const { return alarms_; }
  void setAlarmSettings(const AlarmSettings& s);
  void setBudgetMiB(int mib);
  int budgetMiB() const { return budgetMiB_; }
  bool rideOpen() const { return recorder_->rideOpen(); }
  // Texts of the last alarm prompt shown (empty: none yet).
  const std::string& lastAlarmText() const { return lastAlarmText_; }

  // ---- pages (RidesPage.cpp) ----
  struct RideEntry {
    std::string file;  // name in the rides folder
    RideStats stats;
  };
  void OpenRides();
  void CloseRides();
  void OpenRide(const std::string& file);
  void CloseRide();
  void ExportRide();
  void OpenRiderSettings();
  void CloseRiderSettings();
  // Rides newest first, totals read from their files (memoised by name and size).
  std::vector<RideEntry> ListRides();
  bool ridesShown() const { return ridesShown_; }
  bool rideShown() const { return rideShown_; }
  bool riderSettingsShown() const { return settingsShown_; }
  const std::string& openRideFile() const { return openFile_; }

 protected:
  explicit RideLog(UserInterface* ui);
  ~RideLog() override;
  bool init() override;

 private:
  void sample();
  void pollExtra(Bluetooth* bt);
  void checkAlarms(const RideSample& s);
  void showAlarm(AlarmKind k, const RideSample& s);
  void bindPages();
  void refreshRideList();
  void buildSettingsRows();
  void refreshSettingsRows();
  void show(engine::Node* page, bool on);
  std::string rideDir() const;

  UserInterface* ui_;
  std::unique_ptr<RideRecorder> recorder_;
  RideAlarms alarmState_;
  AlarmSettings alarms_;
  int budgetMiB_;
  float sampleTimer_ = 0;
  float lostFor_ = 0;
  float upFor_ = 0;
  bool linkWasUp_ = false;
  int64_t rideStartWallMs_ = 0;
  int64_t rideStartClockMs_ = 0;
  std::string lastAlarmText_;

  // Pages: looked up once in the scene (null when missing); rows are built by the code.
  engine::Node* ridesPage_ = nullptr;
  engine::Node* ridePage_ = nullptr;
  engine::Node* settingsPage_ = nullptr;
  engine::ui::ListView* rideList_ = nullptr;
  engine::ui::ListView* settingsList_ = nullptr;
  engine::ui::Text* note_ = nullptr;
  engine::ui::Text* summary_ = nullptr;
  engine::ui::Text* path_ = nullptr;
  engine::ui::Text* graphTitle1_ = nullptr;
  engine::ui::Text* graphTitle3_ = nullptr;
  engine::DrawNode* graphs_[3] = {};
  engine::ui::Text* graphMin_[3] = {};
  engine::ui::Text* graphMax_[3] = {};
  engine::ui::Text* graphSpan_[3] = {};
  engine::Node* alarmPrompt_ = nullptr;
  engine::ui::Text* alarmPromptText_ = nullptr;
  bool ridesShown_ = false, rideShown_ = false, settingsShown_ = false;
  std::string openFile_;
  std::map<std::string, std::pair<uint64_t, RideStats>> statsMemo_;
};

}  // namespace trips
