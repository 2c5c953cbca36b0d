// The Rides pages: the list of rides newest first with their totals (built only for the rows on
// screen), one ride's graphs and track with rename, delete and export, the rider's totals, and
// the alarm settings. The pages and their fixed texts are in the scene; the rows, graphs and
// figures are made here.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

#include "app/GameStrings.h"
#include "engine/DrawNode.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "link/HostBridge.h"
#include "trips/RideCsv.h"
#include "trips/RideGpx.h"
#include "trips/RideGraph.h"
#include "trips/RideLog.h"
#include "trips/RiderSettings.h"
#include "ui/UnitText.h"
#include "ui/UserInterface.h"

namespace trips {
namespace {

const engine::Vec2 kShown{0, 0};
const engine::Vec2 kParked{0, -4000};
// Inside a 600 x 240 panel: room on the left for the value labels, below for the clock times.
const engine::Vec2 kPlotOrigin{66, 42};
const engine::Size kGraphSize{514, 134};
const engine::Size kTrackSize{600, 740};
const engine::Color4F kGraphColours[3] = {{0.56f, 0.93f, 0.56f, 1}, {0.45f, 0.7f, 1.0f, 1}, {1.0f, 0.75f, 0.35f, 1}};
const engine::Color3B kValueColour{144, 238, 144};
const engine::Color3B kCaptionColour{235, 240, 250};
const engine::Color3B kAxisColour{170, 185, 210};
constexpr float kRowHeight = 120;
constexpr float kRowPitch = 128;  // a row and the gap below it
constexpr int kRowSlots = 11;     // the list's view holds seven rows: these cover a scroll each way
constexpr int kRowsAbove = 2;

std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

std::string localDate(int64_t unixMs) { return formatTime(unixMs, "%Y-%m-%d %H:%M", true); }

// "1 h 02 min", "2 min 05 s", "45 s"
std::string durationText(int64_t ms) {
  const int64_t s = std::max<int64_t>(0, ms / 1000);
  char buf[40];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%d h %02d min", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
  else if (s >= 60) std::snprintf(buf, sizeof buf, "%d min %02d s", static_cast<int>(s / 60), static_cast<int>(s % 60));
  else std::snprintf(buf, sizeof buf, "%d s", static_cast<int>(s));
  return buf;
}

// In the pages' one style: tenths, whole units beyond a thousand.
std::string distanceText(double km, bool metric) {
  return uitext::distance(km, metric, milesOf(km, metric) < 1000 ? 1 : 0);
}
std::string speedText(double kmh, bool metric) { return uitext::speed(kmh, metric); }
std::string energyText(double wh) { return fmt(wh < 100 ? "%.1f Wh" : "%.0f Wh", wh); }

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

template <class T>
T* find(engine::Node* root, const char* path) {
  return root ? dynamic_cast<T*>(root->getChildByPath(path)) : nullptr;
}

void setText(engine::Node* row, const char* name, const std::string& s) {
  if (auto* t = dynamic_cast<engine::ui::Text*>(row ? row->getChildByName(name) : nullptr)) t->setString(s);
}

// The summary lines of a ride, shared by its list row and its page.
std::string totalsLine(const RideStats& st, bool metric) {
  return distanceText(st.distanceKm, metric) + "  ·  " + riderText("ride_top") + " " + speedText(st.topKmh, metric) +
         "  ·  " + riderText("ride_avg") + " " + speedText(st.avgMovingKmh, metric);
}
std::string timesLine(const RideStats& st) {
  return riderText("ride_moving") + " " + durationText(st.movingMs) + "  ·  " + riderText("ride_stopped") + " " +
         durationText(st.stoppedMs);
}
std::string energyLine(const RideStats& st, bool metric) {
  if (!st.hasEnergy) return riderText("ride_energy") + " --";
  std::string s = riderText("ride_energy") + " " + energyText(st.energyWh);
  if (st.whPerKm > 0) s += metric ? fmt("  ·  %.1f Wh/km", st.whPerKm) : fmt("  ·  %.1f Wh/mi", st.whPerKm / kMilesPerKm);
  return s;
}
std::string rideTitle(const RideSummary& r) {
  const std::string date = localDate(r.stats.startUnixMs);
  return r.name.empty() ? date : r.name + "  ·  " + date;
}

// How a field is shown: its title key, unit and decimals in the rider's units, and its axis.
struct SeriesLook {
  const char* title;
  const char* titleImperial;
  const char* unit;
  const char* unitImperial;
  int decimals;
  bool zeroBased;
  double fixedLo, fixedHi;
};
SeriesLook lookOf(int field) {
  switch (field) {
    case kSpeed: return {"graph_speed_kmh", "graph_speed_mph", "km/h", "mph", 1, true, 0, 0};
    case kBattery: return {"graph_battery", "graph_battery", "%", "%", 0, true, 0, 100};
    case kPower: return {"graph_power", "graph_power", "W", "W", 0, true, 0, 0};
    case kVoltage: return {"graph_voltage", "graph_voltage", "V", "V", 1, false, 0, 0};
    case kCurrent: return {"graph_current", "graph_current", "A", "A", 1, false, 0, 0};
    case kTemperature: return {"graph_temp", "graph_temp_f", "°C", "°F", 1, false, 0, 0};
    default: return {"graph_battery_temp", "graph_battery_temp_f", "°C", "°F", 0, false, 0, 0};
  }
}
double shownValue(int field, double v, bool metric) {
  if (field == kSpeed) return milesOf(v, metric);
  if (field == kTemperature || field == kBatteryTemp) return fahrenheitOf(v, metric);
  return v;
}
std::string valueText(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return std::string(buf) == "-0" ? "0" : buf;
}

// The fields panels 2 and 3 step through, in this order.
constexpr int kSeriesOrder[] = {kBattery, kPower, kVoltage, kCurrent, kTemperature, kBatteryTemp};

}  // namespace

void RideLog::bindPages() {
  engine::Node* root = ui_->_sceneRoot;
  if (root == nullptr) return;
  ridesPage_ = root->getChildByName("RidesPage");
  ridePage_ = root->getChildByName("RideDetail");
  settingsPage_ = root->getChildByName("RiderSettings");
  trackPage_ = root->getChildByName("RideTrack");
  totalsPage_ = root->getChildByName("RideTotals");
  deleteBox_ = root->getChildByName("RideDelete");
  rideList_ = find<engine::ui::ListView>(ridesPage_, "rideList");
  settingsList_ = find<engine::ui::ListView>(settingsPage_, "alarmList");
  totalsList_ = find<engine::ui::ListView>(totalsPage_, "totalsList");
  note_ = find<engine::ui::Text>(ridesPage_, "note");
  summary_ = find<engine::ui::Text>(ridePage_, "summary");
  path_ = find<engine::ui::Text>(ridePage_, "path");
  trackNote_ = find<engine::ui::Text>(trackPage_, "note");
  for (int i = 0; i < 3; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "graph%d", i + 1);
    engine::Node* panel = ridePage_ ? ridePage_->getChildByName(name) : nullptr;
    graphPanel_[i] = panel;
    if (panel == nullptr) continue;
    graphs_[i] = engine::DrawNode::create();
    graphs_[i]->setPosition(kPlotOrigin);
    panel->addChild(graphs_[i]);
    graphTitle_[i] = find<engine::ui::Text>(panel, "title");
    graphStats_[i] = find<engine::ui::Text>(panel, "stats");
  }
  if (engine::Node* map = trackPage_ ? trackPage_->getChildByName("map") : nullptr) {
    track_ = engine::DrawNode::create();
    map->addChild(track_);
  }
  alarmPrompt_ = root->getChildByName("RiderAlarm");
  alarmPromptText_ = find<engine::ui::Text>(alarmPrompt_, "hint");

  auto click = [](engine::Node* n, std::function<void()> fn) {
    if (auto* b = dynamic_cast<engine::ui::Widget*>(n)) b->addClickEventListener([fn](engine::Ref*) { fn(); });
  };
  for (engine::ui::PageView* view : {ui_->_rootPageView, ui_->_rootPageView4}) {
    if (view == nullptr) continue;
    for (const char* page : {"MainPage", "MainPage_4"})
      if (engine::Node* p = view->getChildByName(page)) click(p->getChildByName("toRides"), [this] { OpenRides(); });
  }
  click(find<engine::Node>(ridesPage_, "header/back"), [this] { CloseRides(); });
  click(find<engine::Node>(ridesPage_, "header/settings"), [this] { OpenRiderSettings(); });
  click(find<engine::Node>(ridesPage_, "totals"), [this] { OpenTotals(); });
  click(find<engine::Node>(ridesPage_, "exportAll"), [this] { ExportAllRides(); });
  click(find<engine::Node>(ridePage_, "header/back"), [this] { CloseRide(); });
  click(find<engine::Node>(ridePage_, "header/export"), [this] { ExportRide(); });
  click(find<engine::Node>(ridePage_, "track"), [this] { OpenRideTrack(); });
  click(find<engine::Node>(ridePage_, "rename"), [this] { AskRenameRide(); });
  click(find<engine::Node>(ridePage_, "delete"), [this] { AskDeleteRide(); });
  click(find<engine::Node>(ridePage_, "graph2/next"), [this] { NextSeries(1); });
  click(find<engine::Node>(ridePage_, "graph3/next"), [this] { NextSeries(2); });
  click(find<engine::Node>(trackPage_, "header/back"), [this] { CloseRideTrack(); });
  click(find<engine::Node>(totalsPage_, "header/back"), [this] { CloseTotals(); });
  click(find<engine::Node>(deleteBox_, "cancel"), [this] { ConfirmDelete(false); });
  // The dimmed page under the question takes the touches that miss the box: nothing behind acts.
  if (auto* dim = find<engine::ui::Widget>(deleteBox_, "dim")) dim->setTouchEnabled(true);
  click(find<engine::Node>(deleteBox_, "confirm"), [this] { ConfirmDelete(true); });
  click(find<engine::Node>(settingsPage_, "header/back"), [this] { CloseRiderSettings(); });
  buildSettingsRows();

  // The list's window: a spacer for the rides above it, a fixed set of rows, a spacer for the rest.
  if (rideList_) {
    topSpacer_ = engine::ui::Layout::create();
    topSpacer_->setContentSize({620, 0});
    rideList_->pushBackCustomItem(topSpacer_);
    for (int i = 0; i < kRowSlots; ++i) {
      auto* row = engine::ui::ImageView::create("ui/row_tall.png");
      row->setName("row" + std::to_string(i));
      row->setContentSize({620, kRowHeight});
      row->setTouchEnabled(true);
      text(row, "", 26, {24, 92}, 0, kCaptionColour)->setName("date");
      text(row, "", 26, {596, 92}, 1, kValueColour)->setName("duration");
      text(row, "", 21, {24, 56}, 0, kValueColour)->setName("totals");
      text(row, "", 21, {24, 22}, 0, kValueColour)->setName("energy");
      const int index = i;
      row->addClickEventListener([this, index](engine::Ref*) {
        if (index < static_cast<int>(slotFiles_.size()) && !slotFiles_[index].empty()) OpenRide(slotFiles_[index]);
      });
      rideList_->pushBackCustomItem(row);
      rowSlots_.push_back(row);
    }
    slotFiles_.assign(kRowSlots, "");
    bottomSpacer_ = engine::ui::Layout::create();
    bottomSpacer_->setContentSize({620, 0});
    rideList_->pushBackCustomItem(bottomSpacer_);
  }
}

void RideLog::show(engine::Node* page, bool on) {
  if (page) page->setPosition(on ? kShown : kParked);
}

std::string RideLog::exportDir() const { return engine::FileUtils::getInstance()->getWritablePath() + "exports"; }

std::vector<RideLog::RideEntry> RideLog::ListRides() {
  index_->refresh();
  index_->waitIdle();
  std::vector<RideEntry> out;
  for (RideSummary& r : index_->all()) out.push_back({r.file, r.stats, r.name});
  return out;
}

int RideLog::builtRows() const {
  int n = 0;
  for (const std::string& f : slotFiles_) n += !f.empty();
  return n;
}

void RideLog::OpenRides() {
  recorder_->flushNow();  // the ride being written shows what it has so far
  recorder_->drain();
  index_->refresh();
  ridesShown_ = true;
  show(ridesPage_, true);
  if (rideList_) rideList_->jumpToTop();
  layoutRideWindow(true);
}

void RideLog::CloseRides() {
  if (!exportBusy_.load()) exportNote_.clear();
  CloseRide();
  CloseRiderSettings();
  CloseTotals();
  ridesShown_ = false;
  show(ridesPage_, false);
}

void RideLog::updateListNote() {
  if (note_ == nullptr) return;
  std::string note;
  int done = 0, total = 0;
  index_->progress(&done, &total);
  if (recorder_->status() == RideRecorder::Status::Stopped) {
    note = riderText("ride_log_stopped");
  } else if (exportBusy_.load()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, riderText("rides_saving").c_str(), exportDone_.load(), exportTotal_.load());
    note = buf;
  } else if (!exportNote_.empty()) {
    note = exportNote_;
  } else if (done < total) {
    char buf[160];
    std::snprintf(buf, sizeof buf, riderText("rides_reading").c_str(), done, total);
    note = buf;
  } else if (recorder_->rideOpen()) {
    note = riderText("ride_recording");
  }
  if (note_->getString() != note) note_->setString(note);
}

// Frame thread, every frame while the list shows: only when the list has scrolled a row further
// or the index has changed are rows filled again (a few texts each).
void RideLog::layoutRideWindow(bool force) {
  updateListNote();
  if (rideList_ == nullptr || rowSlots_.empty()) return;
  const uint64_t gen = index_->generation();
  const size_t rides = index_->size();
  const float offset = rideList_->getScrollOffset();
  const size_t firstShown = static_cast<size_t>(std::max(0.0f, offset) / kRowPitch);
  size_t first = firstShown > kRowsAbove ? firstShown - kRowsAbove : 0;
  if (rides > rowSlots_.size()) first = std::min(first, rides - rowSlots_.size());
  else first = 0;
  const bool busy = rides == 0 && index_->busy();
  if (!force && gen == windowGeneration_ && first == windowFirst_ && rides == windowRides_ && busy == windowBusy_)
    return;
  windowBusy_ = busy;
  windowGeneration_ = gen;
  windowFirst_ = first;
  windowRides_ = rides;
  const size_t built = std::min(rowSlots_.size(), rides - std::min(rides, first));
  // Rows sit kRowPitch apart (the list's margin between items): the spacers keep every ride's row
  // where it would be if all were built, so scrolling never jumps.
  topSpacer_->setContentSize({620, kRowPitch * static_cast<float>(first)});
  bottomSpacer_->setContentSize({620, kRowPitch * static_cast<float>(rides - first - built)});
  for (size_t i = 0; i < rowSlots_.size(); ++i) {
    engine::Node* row = rowSlots_[i];
    if (i < built) {
      row->setVisible(true);
      row->setContentSize({620, kRowHeight});
      fillRideRow(static_cast<int>(i), first + i);
    } else if (i == 0 && rides == 0) {
      // The empty list says so (or that it is still being read).
      row->setVisible(true);
      row->setContentSize({620, kRowHeight});
      slotFiles_[i].clear();
      setText(row, "date", busy ? "" : riderText("rides_empty"));
      setText(row, "duration", "");
      setText(row, "totals", "");
      setText(row, "energy", "");
    } else {
      row->setVisible(false);
      row->setContentSize({620, 0});
      slotFiles_[i].clear();
    }
  }
  rideList_->doLayout();
}

void RideLog::fillRideRow(int slot, size_t index) {
  RideSummary r;
  if (!index_->entry(index, &r)) return;
  const bool metric = ui_->_isMetric;
  engine::Node* row = rowSlots_[static_cast<size_t>(slot)];
  slotFiles_[static_cast<size_t>(slot)] = r.file;
  setText(row, "date", rideTitle(r));
  setText(row, "duration", durationText(r.stats.durationMs));
  setText(row, "totals", totalsLine(r.stats, metric));
  setText(row, "energy", timesLine(r.stats) + "  ·  " + energyLine(r.stats, metric));
}

void RideLog::OpenRide(const std::string& file) {
  RideSummary r;
  const std::string path = rideDir() + "/" + file;
  // The index's summary gives the graphs' time span; a file that has grown since (the ride being
  // recorded) is summed up again first, so its last minutes do not pile into the last column.
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  if ((!index_->find(file, &r) || (!ec && size != r.bytes)) &&
      !summarizeRideFile(posixRideFiles(), rideDir(), file, ec ? 0 : size, &r)) {
    engine::log("ride log: cannot read %s", file.c_str());
    return;
  }
  // One pass over the file into the screen's columns: memory independent of the ride's length.
  auto graph = std::make_unique<RideGraphBuilder>(r.stats.startUnixMs, r.stats.durationMs,
                                                  static_cast<int>(kGraphSize.width));
  RideCsvReader reader([&graph](const RideSample& s) { graph->add(s); });
  if (!posixRideFiles().readChunks(path, [&reader](std::string_view piece) { reader.feed(piece); })) {
    engine::log("ride log: cannot read %s", file.c_str());
    return;
  }
  reader.finish();
  graph_ = std::move(graph);
  openSummary_ = r;
  const bool metric = ui_->_isMetric;
  openFile_ = file;
  rideShown_ = true;
  show(ridePage_, true);
  if (summary_)
    summary_->setString(rideTitle(r) + "   " + durationText(r.stats.durationMs) + "\n" + timesLine(r.stats) + "\n" +
                        totalsLine(r.stats, metric) + "\n" + energyLine(r.stats, metric));
  if (path_) path_->setString("");
  seriesAvailable_.clear();
  for (int f : kSeriesOrder)
    if (!graph_->series(static_cast<Field>(f)).empty) seriesAvailable_.push_back(f);
  // Speed first; then the battery, and power where the family reports it, else what there is.
  series_[0] = kSpeed;
  auto pick = [&](std::initializer_list<int> wanted, int avoid) {
    for (int f : wanted)
      if (f != avoid && std::find(seriesAvailable_.begin(), seriesAvailable_.end(), f) != seriesAvailable_.end()) return f;
    for (int f : seriesAvailable_)
      if (f != avoid) return f;
    return static_cast<int>(kBattery);
  };
  series_[1] = pick({kBattery}, -1);
  series_[2] = pick({kPower, kTemperature}, series_[1]);
  for (int i = 0; i < 3; ++i) drawSeries(i);
  if (engine::Node* next = find<engine::Node>(ridePage_, "graph2/next")) next->setVisible(seriesAvailable_.size() > 2);
  if (engine::Node* next = find<engine::Node>(ridePage_, "graph3/next")) next->setVisible(seriesAvailable_.size() > 2);
}

void RideLog::NextSeries(int panel) {
  if (panel < 1 || panel > 2 || !graph_ || seriesAvailable_.size() < 2) return;
  const int other = series_[panel == 1 ? 2 : 1];
  auto at = std::find(seriesAvailable_.begin(), seriesAvailable_.end(), series_[panel]);
  size_t i = at == seriesAvailable_.end() ? 0 : static_cast<size_t>(at - seriesAvailable_.begin());
  for (size_t k = 0; k < seriesAvailable_.size(); ++k) {
    i = (i + 1) % seriesAvailable_.size();
    if (seriesAvailable_[i] != other) break;
  }
  series_[panel] = seriesAvailable_[i];
  drawSeries(panel);
}

void RideLog::drawSeries(int panel) {
  if (!graph_ || graphPanel_[panel] == nullptr) return;
  const bool metric = ui_->_isMetric;
  const int field = series_[panel];
  const SeriesLook look = lookOf(field);
  const GraphSeries& g = graph_->series(static_cast<Field>(field));
  const std::string unit = metric ? look.unit : look.unitImperial;
  if (graphTitle_[panel]) graphTitle_[panel]->setString(riderText(metric ? look.title : look.titleImperial));
  auto shown = [field, metric](double v) { return shownValue(field, v, metric); };
  const GraphAxis axis = valueAxis(shown(g.min), shown(g.max), look.zeroBased, look.fixedLo, look.fixedHi);
  const int64_t t0 = graph_->startMs(), span = graph_->spanMs();
  // Round times between the start and the end, none that would read as either of them.
  std::vector<int64_t> ticks;
  const std::string startLabel = formatTime(t0, "%H:%M", true), endLabel = formatTime(t0 + span, "%H:%M", true);
  for (int64_t t : clockTicks(t0, t0 + span, 3, 0.16)) {
    const std::string label = formatTime(t, "%H:%M", true);
    if (label != startLabel && label != endLabel) ticks.push_back(t);
  }
  std::vector<float> tickX;
  for (int64_t t : ticks) tickX.push_back(static_cast<float>(t - t0) / static_cast<float>(span) * kGraphSize.width);
  drawGraph(graphs_[panel], g, kGraphSize, kGraphColours[panel], axis, tickX, shown);
  if (graphStats_[panel]) {
    graphStats_[panel]->setString(g.empty ? "--"
                                          : riderText("graph_min") + " " + valueText(shown(g.min), look.decimals) +
                                                "  ·  " + riderText("graph_avg") + " " +
                                                valueText(shown(g.average()), look.decimals) + "  ·  " +
                                                riderText("graph_max") + " " + valueText(shown(g.max), look.decimals) +
                                                " " + unit);
  }
  // The axes' texts: round values up the left, clock times along the bottom (start, end, between).
  if (graphLabels_[panel]) graphLabels_[panel]->removeFromParentAndCleanup(true);
  auto* labels = engine::Node::create();
  labels->setName("axes");
  graphPanel_[panel]->addChild(labels);
  graphLabels_[panel] = labels;
  const double range = axis.hi - axis.lo > 1e-12 ? axis.hi - axis.lo : 1.0;
  const int tickDecimals = axis.ticks.size() > 1 && std::fabs(axis.ticks[1] - axis.ticks[0]) < 1 ? 1 : 0;
  for (double t : axis.ticks) {
    const float y = kPlotOrigin.y + static_cast<float>((t - axis.lo) / range) * kGraphSize.height;
    text(labels, valueText(t, tickDecimals), 17, {kPlotOrigin.x - 6, y}, 1, kAxisColour);
  }
  if (g.empty) return;
  const float yTime = 20;
  text(labels, startLabel, 17, {kPlotOrigin.x, yTime}, 0, kAxisColour);
  if (endLabel != startLabel) text(labels, endLabel, 17, {kPlotOrigin.x + kGraphSize.width, yTime}, 1, kAxisColour);
  for (size_t i = 0; i < ticks.size(); ++i)
    text(labels, formatTime(ticks[i], "%H:%M", true), 17, {kPlotOrigin.x + tickX[i], yTime}, 0.5f, kAxisColour);
}

void RideLog::CloseRide() {
  CloseRideTrack();
  ConfirmDelete(false);
  rideShown_ = false;
  openFile_.clear();
  graph_.reset();
  show(ridePage_, false);
}

void RideLog::OpenRideTrack() {
  if (!graph_) return;
  trackShown_ = true;
  show(trackPage_, true);
  drawTrack(track_, graph_->track(), kTrackSize);
  const bool track = !graph_->track().empty();
  if (trackNote_) {
    const bool metric = ui_->_isMetric;
    trackNote_->setString(track ? localDate(openSummary_.stats.startUnixMs) + "   " +
                                      distanceText(openSummary_.stats.distanceKm, metric)
                                : riderText("track_none"));
  }
  if (engine::Node* legend = trackPage_ ? trackPage_->getChildByName("legend") : nullptr) legend->setVisible(track);
}

void RideLog::CloseRideTrack() {
  trackShown_ = false;
  show(trackPage_, false);
}

namespace {
bool copyInto(const std::string& from, const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path to = std::filesystem::path(dir) / std::filesystem::path(from).filename();
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) *error = to.string() + ": " + ec.message();
  return !ec;
}
}  // namespace

void RideLog::ExportRide() {
  if (openFile_.empty()) return;
  const std::string path = rideDir() + "/" + openFile_;
  HostBridge* host = hostBridge();
  // A ride with a track goes as its GPX too, which map apps open.
  std::string gpx;
  if (openSummary_.stats.hasPosition) {
    std::error_code ec;
    std::filesystem::create_directories(exportDir(), ec);
    const std::string stem = openFile_.substr(0, openFile_.size() - 4);
    gpx = exportDir() + "/" + stem + ".gpx";
    int err = 0;
    const std::string name = openSummary_.name.empty() ? localDate(openSummary_.stats.startUnixMs) : openSummary_.name;
    if (!exportRideGpx(posixRideFiles(), path, name, gpx, &err)) gpx.clear();
  }
  bool shared = false;
  if (host && !gpx.empty()) shared = host->shareFiles({path, gpx});
  if (host && !shared) shared = host->shareFile(path);
  if (shared) {
    if (path_) path_->setString(riderText("ride_shared"));
    return;
  }
  // Without sharing on the host the rider still gets the files, in a folder the page names.
  std::string error;
  if (!copyInto(path, exportDir(), &error)) {
    engine::log("ride log: export: %s", error.c_str());
    if (path_) path_->setString(riderText("ride_saved_at") + " " + path);
    return;
  }
  if (path_) path_->setString(riderText("ride_saved_in") + " " + exportDir());
}

void RideLog::ExportAllRides() {
  if (exportBusy_.load()) return;
  std::vector<std::string> paths;
  for (const RideSummary& r : index_->all()) paths.push_back(rideDir() + "/" + r.file);
  if (paths.empty()) return;
  HostBridge* host = hostBridge();
  if (host && host->shareFiles(paths)) {
    exportNote_ = riderText("ride_shared");
    return;
  }
  // Copies can be the whole budget (up to 2000 MiB): on a thread of their own, the note counting.
  if (exporter_.joinable()) exporter_.join();
  exportDone_.store(0);
  exportTotal_.store(static_cast<int>(paths.size()));
  exportBusy_.store(true);
  exportNote_.clear();
  const std::string dir = exportDir();
  exporter_ = std::thread([this, paths, dir] {
    std::string error;
    int copied = 0;
    for (const std::string& p : paths) {
      copied += copyInto(p, dir, &error);
      exportDone_.fetch_add(1);
    }
    if (!error.empty()) engine::log("ride log: export: %s", error.c_str());
    engine::log("ride log: exported %d rides to %s", copied, dir.c_str());
    exportBusy_.store(false);
  });
  exportNote_ = riderText("ride_saved_in") + " " + dir;
}

void RideLog::waitExports() {
  if (exporter_.joinable()) exporter_.join();
}

void RideLog::AskRenameRide() {
  if (openFile_.empty()) return;
  HostBridge* host = hostBridge();
  const std::string file = openFile_;
  const bool asked = host && host->askText(riderText("ride_rename_title"), openSummary_.name, [this, file](const std::string& name) {
    RenameRide(file, name);
  });
  if (!asked && path_) path_->setString(riderText("ride_rename_none"));
}

bool RideLog::RenameRide(const std::string& file, const std::string& name) {
  // One line, of a sensible length: the list row shows it before the date.
  std::string clean;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20) clean += c;
  constexpr size_t kMaxName = 60;
  if (clean.size() > kMaxName) {
    clean.resize(kMaxName);
    while (!clean.empty() && (static_cast<unsigned char>(clean.back()) & 0xC0) == 0x80) clean.pop_back();
    if (!clean.empty() && static_cast<unsigned char>(clean.back()) >= 0xC0) clean.pop_back();
  }
  if (!index_->rename(file, clean)) return false;
  if (file == openFile_) {
    index_->find(file, &openSummary_);
    const bool metric = ui_->_isMetric;
    if (summary_)
      summary_->setString(rideTitle(openSummary_) + "   " + durationText(openSummary_.stats.durationMs) + "\n" +
                          timesLine(openSummary_.stats) + "\n" + totalsLine(openSummary_.stats, metric) + "\n" +
                          energyLine(openSummary_.stats, metric));
    if (path_) path_->setString(riderText("ride_renamed"));
  }
  layoutRideWindow(true);
  return true;
}

void RideLog::AskDeleteRide() {
  if (openFile_.empty()) return;
  deleteAsked_ = true;
  show(deleteBox_, true);
}

void RideLog::ConfirmDelete(bool yes) {
  if (!deleteAsked_) return;
  deleteAsked_ = false;
  show(deleteBox_, false);
  if (!yes) return;
  const std::string file = openFile_;
  if (!DeleteRide(file)) {
    if (path_) path_->setString(riderText("ride_delete_failed"));
    return;
  }
  CloseRide();
}

bool RideLog::DeleteRide(const std::string& file) {
  if (parseRideFileName(file) < 0) return false;
  // The ride being written is the recorder's: it is not taken from under it.
  const std::string current = recorder_->currentFile();
  if (!current.empty() && current == rideDir() + "/" + file) return false;
  if (!posixRideFiles().remove(rideDir() + "/" + file)) return false;
  index_->forget(file);
  engine::log("ride log: deleted %s", file.c_str());
  layoutRideWindow(true);
  return true;
}

// ---- totals -----------------------------------------------------------------------------------

void RideLog::OpenTotals() {
  totalsShown_ = true;
  show(totalsPage_, true);
  buildTotals();
}

void RideLog::CloseTotals() {
  totalsShown_ = false;
  show(totalsPage_, false);
}

void RideLog::buildTotals() {
  if (totalsList_ == nullptr) return;
  const bool metric = ui_->_isMetric;
  struct Sum {
    int rides = 0;
    double km = 0, wh = 0, top = 0;
    int64_t movingMs = 0, longestMs = 0;
    bool energy = false;
    void add(const RideStats& s) {
      ++rides;
      km += s.distanceKm;
      movingMs += s.movingMs;
      top = std::max(top, s.topKmh);
      longestMs = std::max(longestMs, s.durationMs);
      if (s.hasEnergy) {
        energy = true;
        wh += s.energyWh;
      }
    }
  };
  Sum all;
  std::map<std::string, Sum, std::greater<>> months;  // "YYYY-MM", newest first
  std::map<std::string, int64_t> monthStart;
  for (const RideSummary& r : index_->all()) {
    all.add(r.stats);
    const std::string key = formatTime(r.stats.startUnixMs, "%Y-%m", true);
    months[key].add(r.stats);
    monthStart.emplace(key, r.stats.startUnixMs);
  }
  totalsList_->removeAllItems();
  auto caption = [&](const std::string& s) {
    auto* row = engine::ui::Layout::create();
    row->setContentSize({620, 64});
    text(row, s, 28, {24, 28}, 0, {255, 210, 80});
    totalsList_->pushBackCustomItem(row);
  };
  auto valueRow = [&](const char* name, const std::string& label, const std::string& value) {
    auto* row = engine::ui::ImageView::create("ui/row_short.png");
    row->setName(name);
    row->setContentSize({620, 72});
    text(row, label, 26, {24, 36}, 0, kCaptionColour)->setName("caption");
    text(row, value, 26, {596, 36}, 1, kValueColour)->setName("viewString");
    totalsList_->pushBackCustomItem(row);
  };
  auto ridesText = [](int n) {
    if (n == 1) return riderText("rides_one");
    char buf[64];
    std::snprintf(buf, sizeof buf, riderText("rides_many").c_str(), n);
    return std::string(buf);
  };
  caption(riderText("totals_all"));
  valueRow("distance", riderText("totals_distance"), distanceText(all.km, metric));
  valueRow("time", riderText("totals_time"), durationText(all.movingMs));
  valueRow("rides", riderText("totals_rides"), std::to_string(all.rides));
  valueRow("energy", riderText("totals_energy"), all.energy ? energyText(all.wh) : "--");
  valueRow("top", riderText("totals_top"), all.rides ? speedText(all.top, metric) : "--");
  valueRow("longest", riderText("totals_longest"), all.rides ? durationText(all.longestMs) : "--");
  if (!months.empty()) caption(riderText("totals_months"));
  for (const auto& [key, m] : months) {
    auto* row = engine::ui::ImageView::create("ui/row_tall.png");
    row->setName("month " + key);
    row->setContentSize({620, 110});
    text(row, formatTime(monthStart[key], riderText("month_format").c_str(), true), 26, {24, 78}, 0, kCaptionColour)
        ->setName("caption");
    text(row, ridesText(m.rides), 24, {596, 78}, 1, kValueColour)->setName("rides");
    text(row, distanceText(m.km, metric) + "  ·  " + durationText(m.movingMs) +
                  (m.energy ? "  ·  " + energyText(m.wh) : std::string()) + "  ·  " + riderText("ride_top") + " " +
                  speedText(m.top, metric),
         21, {24, 34}, 0, kValueColour)
        ->setName("viewString");
    totalsList_->pushBackCustomItem(row);
  }
  totalsList_->doLayout();
  totalsList_->jumpToTop();
}

// ---- rider settings ---------------------------------------------------------------------------

namespace {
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
      AlarmSettings s = alarms_;
      s.of(k).threshold = stepThreshold(k, s.of(k).threshold, dir, ui_->_isMetric);
      setAlarmSettings(s);
      refreshSettingsRows();
    };
    smallButton(row, "-", {355, 55}, "minus")->addClickEventListener([step](engine::Ref*) { step(-1); });
    smallButton(row, "+", {435, 55}, "plus")->addClickEventListener([step](engine::Ref*) { step(1); });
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
