// A ride's page: its summary, three graphs (speed, then two panels that step through the other
// series the ride has) and its track.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/GameStrings.h"
#include "engine/DrawNode.h"
#include "engine/Log.h"
#include "engine/ui/Text.h"
#include "trips/RideCsv.h"
#include "trips/RideGraph.h"
#include "trips/RideLog.h"
#include "trips/RidesPageCommon.h"
#include "ui/UserInterface.h"

namespace trips {
using namespace rides_page;

namespace {

// The width is also the number of columns OpenRide asks the graph builder for: 514.
const engine::Size kGraphSize{514, 134};
const engine::Size kTrackSize{600, 740};
const engine::Color4F kGraphColours[3] = {{0.56f, 0.93f, 0.56f, 1}, {0.45f, 0.7f, 1.0f, 1}, {1.0f, 0.75f, 0.35f, 1}};
const engine::Color3B kAxisColour{170, 185, 210};

// How a field is shown: its title key, unit and decimals in the rider's units, and its axis.
struct SeriesLook {
  const char* title;
  const char* titleImperial;
  const char* unit;
  const char* unitImperial;
  int decimals;
  bool zeroBased;
  // Only the battery has a fixed range, 0 to 100; the other series leave both at 0.
  double fixedLo, fixedHi;
};
// Of the fields the panels show, only kBatteryTemp reaches the default case.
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
// Samples are metric. Only speed and the two temperatures have another unit for the rider, so the
// other fields pass unchanged.
double shownValue(int field, double v, bool metric) {
  if (field == kSpeed) return milesOf(v, metric);
  if (field == kTemperature || field == kBatteryTemp) return fahrenheitOf(v, metric);
  return v;
}
std::string valueText(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // A value such as -0.3 at no decimals prints as "-0".
  return std::string(buf) == "-0" ? "0" : buf;
}

// The fields panels 2 and 3 step through, in this order.
constexpr int kSeriesOrder[] = {kBattery, kPower, kVoltage, kCurrent, kTemperature, kBatteryTemp};

}  // namespace

// Opens a ride in two stages: the summary and graph are first built in locals, and the page's
// members change only after the whole file was read. A file that cannot be read thus leaves the
// page and the ride it shows as they were.
void RideLog::OpenRide(const std::string& file) {
  RideSummary r;
  const std::string path = rideDir() + "/" + file;
  // The index's summary gives the graphs' time span; a file that has grown since (the ride being
  // recorded) is summed up again first, so its last minutes do not pile into the last column.
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  // A new summary is made when the index has none or its size differs: with 40000 bytes in the
  // index and 52000 on disk, the file is summed up again. If the size cannot be read, an entry in
  // the index is used as it is.
  if ((!index_->find(file, &r) || (!ec && size != r.bytes)) &&
      !summarizeRideFile(posixRideFiles(), rideDir(), file, ec ? 0 : size, &r)) {
    engine::log("ride log: cannot read %s", file.c_str());
    return;
  }
  // One pass over the file into the screen's columns: memory independent of the ride's length.
  auto graph = std::make_unique<RideGraphBuilder>(r.stats.startUnixMs, r.stats.durationMs,
                                                  static_cast<int>(kGraphSize.width));
  // The callback refers to the local graph, so the reader must not be fed once graph is moved into
  // graph_ below.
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
  // Takes the first wanted field the ride has, else the first other one available, skipping avoid.
  // If nothing is left it returns the battery, whose series may be empty and then shows "--".
  auto pick = [&](std::initializer_list<int> wanted, int avoid) {
    for (int f : wanted)
      if (f != avoid && std::find(seriesAvailable_.begin(), seriesAvailable_.end(), f) != seriesAvailable_.end()) return f;
    for (int f : seriesAvailable_)
      if (f != avoid) return f;
    return static_cast<int>(kBattery);
  };
  series_[1] = pick({kBattery}, -1);
  // A ride with battery, voltage and temperature but no power shows battery and temperature. With
  // the battery alone, both panels show it.
  series_[2] = pick({kPower, kTemperature}, series_[1]);
  for (int i = 0; i < 3; ++i) drawSeries(i);
  // With two series each panel already shows one, so there is nothing to step to; a third is
  // needed before the button appears.
  if (engine::Node* next = find<engine::Node>(ridePage_, "graph2/next")) next->setVisible(seriesAvailable_.size() > 2);
  if (engine::Node* next = find<engine::Node>(ridePage_, "graph3/next")) next->setVisible(seriesAvailable_.size() > 2);
}

void RideLog::NextSeries(int panel) {
  // Panel 0 stays on speed. graph_ is null while no ride is open.
  if (panel < 1 || panel > 2 || !graph_ || seriesAvailable_.size() < 2) return;
  const int other = series_[panel == 1 ? 2 : 1];
  auto at = std::find(seriesAvailable_.begin(), seriesAvailable_.end(), series_[panel]);
  size_t i = at == seriesAvailable_.end() ? 0 : static_cast<size_t>(at - seriesAvailable_.begin());
  // Steps on, wrapping at the end, and passes over the series in the other panel. With battery,
  // power and voltage, and power in the other panel, battery goes to voltage. With only two series
  // the loop comes back to the panel's own.
  for (size_t k = 0; k < seriesAvailable_.size(); ++k) {
    i = (i + 1) % seriesAvailable_.size();
    if (seriesAvailable_[i] != other) break;
  }
  series_[panel] = seriesAvailable_[i];
  drawSeries(panel);
}

void RideLog::drawSeries(int panel) {
  // Redraws one panel from graph_ without reading the file, so stepping through series costs no
  // disk access.
  if (!graph_ || graphPanel_[panel] == nullptr) return;
  const bool metric = ui_->_isMetric;
  const int field = series_[panel];
  const SeriesLook look = lookOf(field);
  const GraphSeries& g = graph_->series(static_cast<Field>(field));
  const std::string unit = metric ? look.unit : look.unitImperial;
  if (graphTitle_[panel]) graphTitle_[panel]->setString(riderText(metric ? look.title : look.titleImperial));
  auto shown = [field, metric](double v) { return shownValue(field, v, metric); };
  // The limits are converted before the axis is chosen, so its values are round in the rider's
  // unit and not in the stored one.
  const GraphAxis axis = valueAxis(shown(g.min), shown(g.max), look.zeroBased, look.fixedLo, look.fixedHi);
  const int64_t t0 = graph_->startMs(), span = graph_->spanMs();
  // Round times between the start and the end, none that would read as either of them.
  std::vector<int64_t> ticks;
  const std::string startLabel = formatTime(t0, "%H:%M", true), endLabel = formatTime(t0 + span, "%H:%M", true);
  for (int64_t t : clockTicks(t0, t0 + span, 3, 0.16)) {
    const std::string label = formatTime(t, "%H:%M", true);
    // Compares the printed minutes, not the times: a tick at 15:00:00 in a ride ending at 15:00:20
    // would put "15:00" there twice.
    if (label != startLabel && label != endLabel) ticks.push_back(t);
  }
  std::vector<float> tickX;
  // In a ride of 60 minutes a tick 15 minutes in lies at 0.25 * 514 = 128.5.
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
  // The labels share one parent, so the next redraw removes the old set with a single call.
  auto* labels = engine::Node::create();
  labels->setName("axes");
  graphPanel_[panel]->addChild(labels);
  graphLabels_[panel] = labels;
  // A flat axis would divide by zero below; with 1.0 instead, a tick at axis.lo sits on the bottom
  // line.
  const double range = axis.hi - axis.lo > 1e-12 ? axis.hi - axis.lo : 1.0;
  // Ticks less than 1 apart need a decimal: 48.2 and 48.4 would both read "48".
  const int tickDecimals = axis.ticks.size() > 1 && std::fabs(axis.ticks[1] - axis.ticks[0]) < 1 ? 1 : 0;
  for (double t : axis.ticks) {
    // On an axis from 0 to 40 the tick for 10 lies 0.25 * 134 = 33.5 above the plot's origin.
    const float y = kPlotOrigin.y + static_cast<float>((t - axis.lo) / range) * kGraphSize.height;
    text(labels, valueText(t, tickDecimals), 17, {kPlotOrigin.x - 6, y}, 1, kAxisColour);
  }
  // An empty series keeps its value axis but gets no clock times.
  if (g.empty) return;
  const float yTime = 20;
  text(labels, startLabel, 17, {kPlotOrigin.x, yTime}, 0, kAxisColour);
  if (endLabel != startLabel) text(labels, endLabel, 17, {kPlotOrigin.x + kGraphSize.width, yTime}, 1, kAxisColour);
  for (size_t i = 0; i < ticks.size(); ++i)
    text(labels, formatTime(ticks[i], "%H:%M", true), 17, {kPlotOrigin.x + tickX[i], yTime}, 0.5f, kAxisColour);
}

void RideLog::CloseRide() {
  CloseRideTrack();
  // Withdraws a delete question still open, so that a late answer cannot hit the next ride opened.
  ConfirmDelete(false);
  rideShown_ = false;
  openFile_.clear();
  // With graph_ null, NextSeries, drawSeries and OpenRideTrack return at once until another ride
  // is opened.
  graph_.reset();
  show(ridePage_, false);
}

void RideLog::OpenRideTrack() {
  if (!graph_) return;
  trackShown_ = true;
  show(trackPage_, true);
  // The track was gathered in the same pass as the graphs, so nothing is read here. The page opens
  // without a track too, with a note in place of date and distance and the legend hidden.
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
  // graph_ is kept, so the track can be opened again without reading the file.
  trackShown_ = false;
  show(trackPage_, false);
}

}  // namespace trips
