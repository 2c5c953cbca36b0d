// The Rides pages: the list of rides newest first with their totals, one ride's graphs with
// export, and the rider's alarm settings. The pages and their fixed texts are in the scene; the
// rows, graphs and figures are made here.
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/GameStrings.h"
#include "engine/DrawNode.h"
#include "engine/Log.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/HostBridge.h"
#include "trips/RideCsv.h"
#include "trips/RideGraph.h"
#include "trips/RideLog.h"
#include "trips/RiderSettings.h"
#include "ui/UserInterface.h"

namespace trips {
namespace {

const engine::Vec2 kShown{0, 0};
// Hidden pages stay in the scene and are only moved this far down; show() swaps between the two
// positions.
const engine::Vec2 kParked{0, -4000};
// Drawn at {20, 45} in the panel, this leaves 20 on each side (20 + 560 + 20 = 600) and 40 above
// (250 - 45 - 165).
const engine::Size kGraphSize{560, 165};  // inside its 600 x 250 panel, between the labels
const engine::Color4F kGraphColours[3] = {{0.56f, 0.93f, 0.56f, 1}, {0.45f, 0.7f, 1.0f, 1}, {1.0f, 0.75f, 0.35f, 1}};
const engine::Color3B kValueColour{144, 238, 144};
const engine::Color3B kCaptionColour{235, 240, 250};

// The arguments reach snprintf as doubles, so the format may use only floating-point conversions,
// at most three; a whole number such as the budget is printed with %.0f. Arguments the format does
// not use are ignored. Results over 95 characters are cut.
std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

std::string localDate(int64_t unixMs) { return formatTime(unixMs, "%Y-%m-%d %H:%M", true); }

// Hours are not wrapped into days: 3,725,000 ms is 3725 s and gives 1:02:05, while 100 hours gives
// 100:00:00. Part seconds are dropped.
std::string duration(int64_t ms) {
  const int64_t s = ms / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                static_cast<int>(s % 60));
  return buf;
}

std::string distance(double km, bool metric) { return metric ? fmt("%.2f km", km) : fmt("%.2f mi", milesOf(km, false)); }
std::string speed(double kmh, bool metric) { return metric ? fmt("%.1f km/h", kmh) : fmt("%.1f mph", milesOf(kmh, false)); }

// anchorX picks which point of the text sits at the given position: 0 the left edge, 0.5 the
// middle, 1 the right edge. Vertically the text is centred on it.
engine::ui::Text* text(engine::Node* parent, const std::string& s, float size, engine::Vec2 at, float anchorX,
                       engine::Color3B colour) {
  auto* t = engine::ui::Text::create(s, "msyh.ttf", size);
  t->setAnchorPoint({anchorX, 0.5f});
  t->setPosition(at);
  t->setTextColor({colour.r, colour.g, colour.b, 255});
  parent->addChild(t);
  return t;
}

engine::ui::Button* smallButton(engine::Node* parent, const std::string& title, engine::Vec2 at, const char* name) {
  auto* b = engine::ui::Button::create("ui/button_small.png");
  b->setName(name);
  b->setContentSize({70, 56});
  b->setPosition(at);
  b->setTitleText(title);
  b->setTitleFontName("msyh.ttf");
  b->setTitleFontSize(30);
  parent->addChild(b);
  return b;
}

// Gives null both for a null root and for a node of another type, so callers need to test only the
// one pointer.
template <class T>
T* find(engine::Node* root, const char* path) {
  return root ? dynamic_cast<T*>(root->getChildByPath(path)) : nullptr;
}

// The summary lines of a ride, shared by its list row and its page.
std::string totalsLine(const RideStats& st, bool metric) {
  std::string s = distance(st.distanceKm, metric) + "  ·  " + riderText("ride_top") + " " + speed(st.topKmh, metric) +
                  "  ·  " + riderText("ride_avg") + " " + speed(st.avgMovingKmh, metric);
  return s;
}
// Energy per distance is left out when whPerKm is 0, which computeRideStats keeps for rides under
// 0.05 km, and also when it is negative. The figure per mile is the larger one, since a mile is
// longer: 20 Wh/km divided by 0.62136 is 32.2 Wh/mi.
std::string energyLine(const RideStats& st, bool metric) {
  if (!st.hasEnergy) return riderText("ride_energy") + " --";
  std::string s = riderText("ride_energy") + " " + fmt("%.0f Wh", st.energyWh);
  if (st.whPerKm > 0) s += metric ? fmt("  ·  %.1f Wh/km", st.whPerKm) : fmt("  ·  %.1f Wh/mi", st.whPerKm / kMilesPerKm);
  return s;
}

}  // namespace

// Looks up the scene nodes once and keeps the pointers for the other methods; a control the scene
// lacks leaves a null member, which the text and page setters below test for. The listeners
// capture this, so the RideLog must still exist whenever one of these buttons can be clicked. A
// second call on the same scene would add another set of graph nodes and settings rows.
void RideLog::bindPages() {
  engine::Node* root = ui_->_sceneRoot;
  if (root == nullptr) return;
  ridesPage_ = root->getChildByName("RidesPage");
  ridePage_ = root->getChildByName("RideDetail");
  settingsPage_ = root->getChildByName("RiderSettings");
  rideList_ = find<engine::ui::ListView>(ridesPage_, "rideList");
  settingsList_ = find<engine::ui::ListView>(settingsPage_, "alarmList");
  note_ = find<engine::ui::Text>(ridesPage_, "note");
  summary_ = find<engine::ui::Text>(ridePage_, "summary");
  path_ = find<engine::ui::Text>(ridePage_, "path");
  graphTitle1_ = find<engine::ui::Text>(ridePage_, "graph1/title");
  graphTitle3_ = find<engine::ui::Text>(ridePage_, "graph3/title");
  for (int i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "graph%d", i + 1);
    engine::Node* panel = ridePage_ ? ridePage_->getChildByName(name) : nullptr;
    if (panel == nullptr) continue;
    graphs_[i] = engine::DrawNode::create();
    graphs_[i]->setPosition({20, 45});
    panel->addChild(graphs_[i]);
    graphMax_[i] = find<engine::ui::Text>(panel, "max");
    graphMin_[i] = find<engine::ui::Text>(panel, "min");
    graphSpan_[i] = find<engine::ui::Text>(panel, "span");
  }
  alarmPrompt_ = root->getChildByName("RiderAlarm");
  alarmPromptText_ = find<engine::ui::Text>(alarmPrompt_, "hint");

  auto click = [](engine::Node* n, std::function<void()> fn) {
    // The cast turns a null node or one that is not a widget into null, so a missing button is
    // skipped. fn is copied into the listener because the listener outlives this call.
    if (auto* b = dynamic_cast<engine::ui::Widget*>(n)) b->addClickEventListener([fn](engine::Ref*) { fn(); });
  };
  for (engine::ui::PageView* view : {ui_->_rootPageView, ui_->_rootPageView4}) {
    if (view == nullptr) continue;
    for (const char* page : {"MainPage", "MainPage_4"})
      if (engine::Node* p = view->getChildByName(page)) click(p->getChildByName("toRides"), [this] { OpenRides(); });
  }
  click(find<engine::Node>(ridesPage_, "header/back"), [this] { CloseRides(); });
  click(find<engine::Node>(ridesPage_, "header/settings"), [this] { OpenRiderSettings(); });
  click(find<engine::Node>(ridePage_, "header/back"), [this] { CloseRide(); });
  click(find<engine::Node>(ridePage_, "header/export"), [this] { ExportRide(); });
  click(find<engine::Node>(settingsPage_, "header/back"), [this] { CloseRiderSettings(); });
  buildSettingsRows();
}

void RideLog::show(engine::Node* page, bool on) {
  if (page) page->setPosition(on ? kShown : kParked);
}

// Reads and parses a file only when its name is new or its size differs from the memoised one. A
// finished ride is thus worked out once, while the ride being written grows and is worked out
// again. Files whose names do not parse as a ride's, or that cannot be read, are skipped.
std::vector<RideLog::RideEntry> RideLog::ListRides() {
  std::vector<RideEntry> out;
  RideFileSystem& files = posixRideFiles();
  const std::string dir = rideDir();
  for (const RideFileEntry& e : files.list(dir)) {
    if (parseRideFileName(e.name) < 0) continue;
    auto memo = statsMemo_.find(e.name);
    if (memo == statsMemo_.end() || memo->second.first != e.bytes) {
      std::string body;
      if (!files.readAll(dir + "/" + e.name, &body)) continue;
      // insert_or_assign replaces the totals of a file that has grown, and the iterator it returns
      // makes memo usable below whether the entry was new or old.
      memo = statsMemo_.insert_or_assign(e.name, std::make_pair(e.bytes, computeRideStats(parseRideCsv(body)))).first;
    }
    if (memo->second.second.records == 0) continue;  // a ride that never got a record
    out.push_back({e.name, memo->second.second});
  }
  // File names come from the ride's start, so descending name order puts the newest first without
  // comparing times.
  std::sort(out.begin(), out.end(), [](const RideEntry& a, const RideEntry& b) { return a.file > b.file; });
  return out;
}

void RideLog::OpenRides() {
  recorder_->flushNow();  // the ride being written shows what it has so far
  // The flush is only handed to the writer by the call above; without waiting here, the list could
  // read the file before those bytes are in it.
  recorder_->drain();
  ridesShown_ = true;
  show(ridesPage_, true);
  refreshRideList();
}

// Closes the ride and settings pages as well, so neither stays shown once the list is gone.
void RideLog::CloseRides() {
  CloseRide();
  CloseRiderSettings();
  ridesShown_ = false;
  show(ridesPage_, false);
}

void RideLog::refreshRideList() {
  const bool metric = ui_->_isMetric;
  if (note_) {
    std::string note;
    // Stopped is tested first: rideOpen() is the frame thread's view and can still be true after
    // the writer has failed, when samples are being dropped.
    if (recorder_->status() == RideRecorder::Status::Stopped) note = riderText("ride_log_stopped");
    else if (recorder_->rideOpen()) note = riderText("ride_recording");
    note_->setString(note);
  }
  if (rideList_ == nullptr) return;
  rideList_->removeAllItems();
  const std::vector<RideEntry> rides = ListRides();
  if (rides.empty()) {
    auto* row = engine::ui::Layout::create();
    row->setContentSize({620, 120});
    text(row, riderText("rides_empty"), 28, {310, 60}, 0.5f, kCaptionColour);
    rideList_->pushBackCustomItem(row);
  }
  for (const RideEntry& r : rides) {
    auto* row = engine::ui::ImageView::create("ui/row_tall.png");
    row->setName(r.file);
    row->setContentSize({620, 120});
    row->setTouchEnabled(true);
    text(row, localDate(r.stats.startUnixMs), 28, {24, 92}, 0, kCaptionColour);
    text(row, duration(r.stats.durationMs), 28, {596, 92}, 1, kValueColour);
    text(row, totalsLine(r.stats, metric), 22, {24, 56}, 0, kValueColour);
    text(row, energyLine(r.stats, metric), 22, {24, 22}, 0, kValueColour);
    // The listener needs its own copy, since r refers into the local rides vector, which is gone
    // by the time of a click.
    const std::string file = r.file;
    row->addClickEventListener([this, file](engine::Ref*) { OpenRide(file); });
    rideList_->pushBackCustomItem(row);
  }
  rideList_->doLayout();
  rideList_->jumpToTop();
}

// Reads the file again instead of using the memo, which holds totals but not the records the
// graphs need. If reading fails, it returns before touching any state, so the page shown stays as
// it was.
void RideLog::OpenRide(const std::string& file) {
  std::string body;
  if (!posixRideFiles().readAll(rideDir() + "/" + file, &body)) {
    engine::log("ride log: cannot read %s", file.c_str());
    return;
  }
  const std::vector<RideSample> records = parseRideCsv(body);
  const RideStats st = computeRideStats(records);
  const bool metric = ui_->_isMetric;
  openFile_ = file;
  rideShown_ = true;
  show(ridePage_, true);
  if (summary_)
    summary_->setString(localDate(st.startUnixMs) + "   " + duration(st.durationMs) + "\n" + totalsLine(st, metric) +
                        "\n" + energyLine(st, metric));
  if (path_) path_->setString("");
  // Power when the family reports it, else the controller's temperature.
  bool power = false;
  // One record with power is enough to choose the power graph; temperature is used only when no
  // record has it, which includes a file without records.
  for (const RideSample& s : records) power = power || s.has(kPower);
  const Field fields[3] = {kSpeed, kBattery, power ? kPower : kTemperature};
  // Titles name the rider's units; the curves keep their shape, since both conversions are linear.
  if (graphTitle1_) graphTitle1_->setString(riderText(metric ? "graph_speed_kmh" : "graph_speed_mph"));
  if (graphTitle3_) graphTitle3_->setString(riderText(power ? "graph_power" : metric ? "graph_temp" : "graph_temp_f"));
  const std::string maxText = riderText("graph_max"), minText = riderText("graph_min");
  for (int i = 0; i < 3; ++i) {
    const GraphSeries g = downsample(records, fields[i], static_cast<int>(kGraphSize.width));
    drawGraph(graphs_[i], g, kGraphSize, kGraphColours[i]);
    // The series is in metric units, so its two labels are converted here. Both conversions
    // increase with the value, so the minimum stays the minimum: 30 to 50 °C becomes 86 to 122 °F.
    // Battery and power need no conversion.
    double lo = g.min, hi = g.max;
    if (fields[i] == kSpeed) {
      lo = milesOf(lo, metric);
      hi = milesOf(hi, metric);
    } else if (fields[i] == kTemperature) {
      lo = fahrenheitOf(lo, metric);
      hi = fahrenheitOf(hi, metric);
    }
    if (graphMax_[i]) graphMax_[i]->setString(g.empty ? "--" : maxText + fmt(" %.1f", hi));
    if (graphMin_[i]) graphMin_[i]->setString(g.empty ? "--" : minText + fmt(" %.1f", lo));
    if (graphSpan_[i]) graphSpan_[i]->setString(duration(st.durationMs));
  }
}

// Clearing openFile_ also makes ExportRide do nothing until another ride is opened.
void RideLog::CloseRide() {
  rideShown_ = false;
  openFile_.clear();
  show(ridePage_, false);
}

void RideLog::ExportRide() {
  if (openFile_.empty()) return;
  const std::string path = rideDir() + "/" + openFile_;
  HostBridge* host = hostBridge();
  const bool shared = host && host->shareFile(path);
  // Without sharing on the host the rider still learns where the file is.
  if (path_) path_->setString(shared ? riderText("ride_shared") : riderText("ride_saved_at") + " " + path);
}

// ---- rider settings ---------------------------------------------------------------------------

namespace {
// name is the row's node name, by which refreshSettingsRows finds it again; caption is the
// riderText key of its label.
struct AlarmRow {
  AlarmKind kind;
  const char* name;
  const char* caption;
};
const AlarmRow kAlarmRows[] = {{AlarmKind::Speed, "alarmSpeed", "set_speed_alarm"},
                               {AlarmKind::Battery, "alarmBattery", "set_battery_alarm"},
                               {AlarmKind::Temperature, "alarmTemp", "set_temp_alarm"}};
constexpr int kBudgetStepMiB = 10;
}  // namespace

void RideLog::buildSettingsRows() {
  if (settingsList_ == nullptr) return;
  // Caption over its value on the left, the steps and the switch on the right, as the settings
  // pages' rows lay out.
  auto makeRow = [&](const char* name, const std::string& caption) {
    auto* row = engine::ui::ImageView::create("ui/row_tall.png");
    row->setName(name);
    row->setContentSize({620, 110});
    text(row, caption, 28, {24, 76}, 0, kCaptionColour)->setName("caption");
    text(row, "", 26, {24, 34}, 0, kValueColour)->setName("viewString");
    settingsList_->pushBackCustomItem(row);
    return row;
  };
  for (const AlarmRow& r : kAlarmRows) {
    engine::Node* row = makeRow(r.name, riderText(r.caption));
    const AlarmKind k = r.kind;
    auto step = [this, k](int dir) {
      // Edits a copy and hands the whole set to setAlarmSettings instead of changing alarms_ here.
      // k is captured by value because a click comes long after the loop has ended.
      AlarmSettings s = alarms_;
      s.of(k).threshold = stepThreshold(k, s.of(k).threshold, dir, ui_->_isMetric);
      setAlarmSettings(s);
      refreshSettingsRows();
    };
    smallButton(row, "-", {355, 55}, "minus")->addClickEventListener([step](engine::Ref*) { step(-1); });
    smallButton(row, "+", {435, 55}, "plus")->addClickEventListener([step](engine::Ref*) { step(1); });
    // The OFF image is only a start; the refresh at the end of this method picks the image from
    // alarms_.
    auto* sw = engine::ui::Button::create("setButtonOFF.png");
    sw->setName("Button");
    sw->setContentSize({140, 60});
    sw->setPosition({550, 55});
    sw->addClickEventListener([this, k](engine::Ref*) {
      AlarmSettings s = alarms_;
      s.of(k).on = !s.of(k).on;
      setAlarmSettings(s);
      refreshSettingsRows();
    });
    row->addChild(sw);
  }
  engine::Node* budget = makeRow("rideBudget", riderText("set_ride_budget"));
  smallButton(budget, "-", {355, 55}, "minus")->addClickEventListener([this](engine::Ref*) {
    setBudgetMiB(budgetMiB_ - kBudgetStepMiB);
    refreshSettingsRows();
  });
  smallButton(budget, "+", {435, 55}, "plus")->addClickEventListener([this](engine::Ref*) {
    setBudgetMiB(budgetMiB_ + kBudgetStepMiB);
    refreshSettingsRows();
  });
  settingsList_->doLayout();
  refreshSettingsRows();
}

// Reads the units and values afresh on each call, so it has to run after a change to either.
// OpenRiderSettings calls it too, since the rider may have switched units while the page was
// parked.
void RideLog::refreshSettingsRows() {
  if (settingsList_ == nullptr) return;
  const bool metric = ui_->_isMetric;
  for (const AlarmRow& r : kAlarmRows) {
    engine::Node* row = settingsList_->getChildByName(r.name);
    if (row == nullptr) continue;
    const AlarmSetting& a = alarms_.of(r.kind);
    if (auto* v = dynamic_cast<engine::ui::Text*>(row->getChildByName("viewString")))
      v->setString(formatThreshold(r.kind, a.threshold, metric));
    if (auto* sw = dynamic_cast<engine::ui::Button*>(row->getChildByName("Button"))) {
      const char* image = a.on ? "setButtonON.png" : "setButtonOFF.png";
      sw->loadTextures(image, image, "");
    }
  }
  if (engine::Node* row = settingsList_->getChildByName("rideBudget"))
    if (auto* v = dynamic_cast<engine::ui::Text*>(row->getChildByName("viewString")))
      v->setString(fmt("%.0f MiB", budgetMiB_));
}

void RideLog::OpenRiderSettings() {
  settingsShown_ = true;
  refreshSettingsRows();
  show(settingsPage_, true);
}

void RideLog::CloseRiderSettings() {
  settingsShown_ = false;
  show(settingsPage_, false);
}

}  // namespace trips
