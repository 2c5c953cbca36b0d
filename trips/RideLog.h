// RideLog: the ride log inside the app. A node under the UI controller that, each frame:
//  - while connected, takes one record a second from the register map and hands it to the
//    recorder (which writes off the frame thread);
//  - keeps one ride across short link losses: a loss flushes at once, 60 s without the link or a
//    new scan ends the ride;
//  - checks the rider's alarms on each record: vibration through the host, a prompt in the pages'
//    style, repeats while an alarm holds;
//  - runs the Rides pages (RidesPage.cpp, with RideDetailPage, RideTotalsPage, RideActions and
//    RiderSettingsPage beside it): the list, a ride's graphs and track, totals, rename, delete,
//    export, the alarm settings.
//
// Every normal end keeps the whole ride: the app's end (the back key, a script's or a run's end)
// closes and syncs it, a pause of the host syncs what it has.
//
// Thread: frame thread. The recorder's writer thread and the index's thread are their own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/Node.h"
#include "trips/RideAlarms.h"
#include "trips/RideGraph.h"
#include "trips/RideIndex.h"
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
class Widget;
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
  // Where the wall time of rides comes from (default: the system's clock). Read once, when the
  // ride log is made: from then on ride starts and records both follow the engine's clock, so two
  // rides never share a start however the wall clock is stepped.
  static void setWallClock(std::function<int64_t()> nowUnixMs);
  // The app ends normally: closes, syncs and indexes the open ride (the attached ride log's, if any).
  static void finishForExit();
  // The host pauses the app (a phone may end it without a word): syncs what the open ride has.
  static void syncForPause();

  void update(float dt) override;
  void onExit() override;

  RideRecorder& recorder() { return *recorder_; }
  RideIndex& index() { return *index_; }
  // The wall time (ms since 1970) that engine time t is.
  int64_t wallMsAt(int64_t clockMs) const { return wallBaseMs_ + clockMs; }
  const AlarmSettings& alarmSettings() const { return alarms_; }
  void setAlarmSettings(const AlarmSettings& s);
  void setBudgetMiB(int mib);
  int budgetMiB() const { return budgetMiB_; }
  bool rideOpen() const { return recorder_->rideOpen(); }
  // Texts of the last alarm prompt shown (empty: none yet).
  const std::string& lastAlarmText() const { return lastAlarmText_; }

  // ---- pages (RidesPage.cpp, RideDetailPage.cpp, RideTotalsPage.cpp, RideActions.cpp, RiderSettingsPage.cpp) ----
  struct RideEntry {
    std::string file;  // name in the rides folder
    RideStats stats;
    std::string name;  // the rider's, "" : none
  };
  void OpenRides();
  void CloseRides();
  void OpenRide(const std::string& file);
  void CloseRide();
  void ExportRide();
  // Shares every ride through the host, else copies them to exportDir() on a thread of its own
  // (the list's note counts them); waitExports() blocks until the copies are done (tests).
  void ExportAllRides();
  void waitExports();
  void OpenRideTrack();
  void CloseRideTrack();
  void OpenTotals();
  void CloseTotals();
  // Asks the host for a name (where it offers text entry) and keeps it in the index.
  void AskRenameRide();
  bool RenameRide(const std::string& file, const std::string& name);
  // Asks for a confirmation first; ConfirmDelete(true) deletes the open ride.
  void AskDeleteRide();
  void ConfirmDelete(bool yes);
  bool DeleteRide(const std::string& file);
  // The graph panels 2 and 3 step through every series the ride has.
  void NextSeries(int panel);
  void OpenRiderSettings();
  void CloseRiderSettings();
  // Rides newest first from the index, once it has been checked against the folder (waits: tests
  // and tools; the page itself never waits).
  std::vector<RideEntry> ListRides();
  // Rows the list has built (it builds only those on screen and a few around them).
  int builtRows() const;
  // The folder exports go to where the host offers no sharing.
  std::string exportDir() const;
  bool ridesShown() const { return ridesShown_; }
  bool rideShown() const { return rideShown_; }
  bool riderSettingsShown() const { return settingsShown_; }
  bool trackShown() const { return trackShown_; }
  bool totalsShown() const { return totalsShown_; }
  bool deleteAsked() const { return deleteAsked_; }
  const std::string& openRideFile() const { return openFile_; }

 protected:
  explicit RideLog(UserInterface* ui);
  ~RideLog() override;
  bool init() override;

 private:
  void sample();
  void pollExtra(Bluetooth* bt);
  void learnAnswered();
  void layoutRideWindow(bool force);
  void fillRideRow(int slot, size_t index);
  void updateListNote();
  void drawSeries(int panel);
  void buildTotals();
  void checkAlarms(const RideSample& s);
  void showAlarm(AlarmKind k, const RideSample& s);
  void bindPages();
  void refreshRideList();
  void buildSettingsRows();
  void refreshSettingsRows();
  void show(engine::Node* page, bool on);
  std::string rideDir() const;

  UserInterface* ui_;
  std::unique_ptr<RideIndex> index_;
  std::unique_ptr<RideRecorder> recorder_;
  RideAlarms alarmState_;
  AlarmSettings alarms_;
  int budgetMiB_;
  float sampleTimer_ = 0;
  float lostFor_ = 0;
  float upFor_ = 0;
  bool linkWasUp_ = false;
  int64_t wallBaseMs_ = 0;
  std::string lastAlarmText_;
  // Record blocks read since the link came up: asked (a read sent) and answered (its reply seen).
  uint32_t knownFields_ = 0;
  std::vector<bool> blockAsked_;

  // Pages: looked up once in the scene (null when missing); rows are built by the code.
  engine::Node* ridesPage_ = nullptr;
  engine::Node* ridePage_ = nullptr;
  engine::Node* settingsPage_ = nullptr;
  engine::ui::ListView* rideList_ = nullptr;
  engine::ui::ListView* settingsList_ = nullptr;
  engine::ui::Text* note_ = nullptr;
  engine::ui::Text* summary_ = nullptr;
  engine::ui::Text* path_ = nullptr;
  engine::DrawNode* graphs_[3] = {};
  engine::ui::Text* graphTitle_[3] = {};
  engine::ui::Text* graphStats_[3] = {};
  engine::Node* graphPanel_[3] = {};
  engine::Node* graphLabels_[3] = {};  // the axes' texts, made again with each graph
  int series_[3] = {};                 // the field each panel shows
  std::vector<int> seriesAvailable_;   // fields the open ride has, in the order panels step
  engine::Node* trackPage_ = nullptr;
  engine::DrawNode* track_ = nullptr;
  engine::ui::Text* trackNote_ = nullptr;
  engine::Node* totalsPage_ = nullptr;
  engine::ui::ListView* totalsList_ = nullptr;
  engine::Node* deleteBox_ = nullptr;
  engine::ui::Text* listProgress_ = nullptr;
  // The list's window: rows built for the rides at windowFirst_.., spacers for the rest.
  std::vector<engine::Node*> rowSlots_;
  std::vector<std::string> slotFiles_;
  engine::ui::Widget* topSpacer_ = nullptr;
  engine::ui::Widget* bottomSpacer_ = nullptr;
  size_t windowFirst_ = 0;
  size_t windowRides_ = 0;
  uint64_t windowGeneration_ = 0;
  bool windowBusy_ = false;
  std::thread exporter_;
  std::atomic<bool> exportBusy_{false};
  std::atomic<int> exportDone_{0}, exportTotal_{0};
  std::string exportNote_;  // what the list's note says after an export
  engine::Node* alarmPrompt_ = nullptr;
  engine::ui::Text* alarmPromptText_ = nullptr;
  bool ridesShown_ = false, rideShown_ = false, settingsShown_ = false;
  bool trackShown_ = false, totalsShown_ = false, deleteAsked_ = false;
  std::string openFile_;
  RideSummary openSummary_;
  std::unique_ptr<RideGraphBuilder> graph_;
};

}  // namespace trips
