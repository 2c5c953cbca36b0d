// The rider's totals: every ride together, then month by month, newest first.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

#include "app/GameStrings.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/Layout.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "trips/RideLog.h"
#include "trips/RidesPageCommon.h"
#include "ui/UserInterface.h"

namespace trips {
using namespace rides_page;

// Builds the rows anew on each opening, so rides finished or deleted since the last one, and a
// change of units, are picked up here.
void RideLog::OpenTotals() {
  totalsShown_ = true;
  show(totalsPage_, true);
  buildTotals();
}

// Only parks the page; the rows stay in the list until the next buildTotals() clears them.
// CloseRides() also calls this when the page may not be open, which changes nothing further.
void RideLog::CloseTotals() {
  totalsShown_ = false;
  show(totalsPage_, false);
}

void RideLog::buildTotals() {
  if (totalsList_ == nullptr) return;
  const bool metric = ui_->_isMetric;
  // Distance, energy and moving time add up, while top speed and longest ride keep the maximum:
  // rides of 12 km and 8 km with tops of 24 and 31 km/h give km 20 and top 31. The energy flag
  // turns true with the first ride that knew its energy, so a known sum of 0 is told apart from no
  // data.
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
  // Text order equals time order because the year comes first and the month is padded: "2024-11"
  // sorts ahead of "2024-09".
  std::map<std::string, Sum, std::greater<>> months;  // "YYYY-MM", newest first
  std::map<std::string, int64_t> monthStart;
  for (const RideSummary& r : index_->all()) {
    all.add(r.stats);
    const std::string key = formatTime(r.stats.startUnixMs, "%Y-%m", true);
    months[key].add(r.stats);
    // emplace leaves an existing entry alone, so the month keeps the start of the first ride met.
    // Any ride of the month would do, since it is only formatted for the caption.
    monthStart.emplace(key, r.stats.startUnixMs);
  }
  totalsList_->removeAllItems();
  auto caption = [&](const std::string& s) {
    auto* row = engine::ui::Layout::create();
    row->setContentSize({620, 64});
    text(row, s, 28, {24, 28}, 0, {255, 210, 80});
    totalsList_->pushBackCustomItem(row);
  };
  // Left and right texts keep the same 24 margin: the value is aligned at 620 - 24 = 596.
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
    // The translated text is itself the printf format, so it must hold exactly one int conversion;
    // anything past 63 bytes is cut off.
    std::snprintf(buf, sizeof buf, riderText("rides_many").c_str(), n);
    return std::string(buf);
  };
  caption(riderText("totals_all"));
  valueRow("distance", riderText("totals_distance"), distanceText(all.km, metric));
  // This is moving time, whereas the longest ride below is picked by full duration, stops
  // included.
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
    // Both maps were filled with the same keys, so this lookup finds an entry and never inserts a
    // zero start.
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

}  // namespace trips
