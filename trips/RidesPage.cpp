// The Rides pages: the list of rides newest first with their totals (built only for the rows on
// screen), and the binding of every Rides page to the scene. The pages and their fixed texts are in
// the scene; the rows are made here. A ride's page is in RideDetailPage.cpp, its rename, delete and
// export in RideActions.cpp, the totals in RideTotalsPage.cpp, the alarm settings in
// RiderSettingsPage.cpp.
#include <algorithm>
#include <cstdio>

#include "app/GameStrings.h"
#include "engine/DrawNode.h"
#include "engine/platform/FileUtils.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "trips/RideLog.h"
#include "trips/RidesPageCommon.h"
#include "ui/UserInterface.h"

namespace trips {
using namespace rides_page;

namespace {

const engine::Vec2 kShown{0, 0};
const engine::Vec2 kParked{0, -4000};
constexpr float kRowHeight = 120;
constexpr float kRowPitch = 128;  // a row and the gap below it
constexpr int kRowSlots = 11;     // the list's view holds seven rows: these cover a scroll each way
constexpr int kRowsAbove = 2;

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
  // Moving and stopped time only: with the energy the line outgrows the row on long rides (the
  // ride's own page shows the energy).
  setText(row, "energy", timesLine(r.stats));
}

}  // namespace trips
