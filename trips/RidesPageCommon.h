// What the Rides pages' files share (private to trips/): the plot's place in a graph panel, the
// rows' colours, the pages' one style for times, distances and energy, a ride's summary lines,
// and the widget helpers every page builds its rows with.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/GameStrings.h"
#include "engine/Node.h"
#include "engine/ui/Text.h"
#include "trips/RideCsv.h"
#include "trips/RideIndex.h"
#include "trips/RideStats.h"
#include "trips/RiderSettings.h"
#include "ui/UnitText.h"

namespace trips::rides_page {

// Inside a 600 x 240 panel: room on the left for the value labels, below for the clock times.
inline const engine::Vec2 kPlotOrigin{66, 42};
inline const engine::Color3B kValueColour{144, 238, 144};
inline const engine::Color3B kCaptionColour{235, 240, 250};

inline std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

inline std::string localDate(int64_t unixMs) { return formatTime(unixMs, "%Y-%m-%d %H:%M", true); }

// "1 h 02 min", "2 min 05 s", "45 s"
inline std::string durationText(int64_t ms) {
  const int64_t s = std::max<int64_t>(0, ms / 1000);
  char buf[40];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%d h %02d min", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
  else if (s >= 60) std::snprintf(buf, sizeof buf, "%d min %02d s", static_cast<int>(s / 60), static_cast<int>(s % 60));
  else std::snprintf(buf, sizeof buf, "%d s", static_cast<int>(s));
  return buf;
}

// In the pages' one style: tenths, whole units beyond a thousand.
inline std::string distanceText(double km, bool metric) {
  return uitext::distance(km, metric, milesOf(km, metric) < 1000 ? 1 : 0);
}
inline std::string speedText(double kmh, bool metric) { return uitext::speed(kmh, metric); }
inline std::string energyText(double wh) { return fmt(wh < 100 ? "%.1f Wh" : "%.0f Wh", wh); }

inline engine::ui::Text* text(engine::Node* parent, const std::string& s, float size, engine::Vec2 at, float anchorX,
                              engine::Color3B colour) {
  auto* t = engine::ui::Text::create(s, "msyh.ttf", size);
  t->setAnchorPoint({anchorX, 0.5f});
  t->setPosition(at);
  t->setTextColor({colour.r, colour.g, colour.b, 255});
  parent->addChild(t);
  return t;
}

template <class T>
T* find(engine::Node* root, const char* path) {
  return root ? dynamic_cast<T*>(root->getChildByPath(path)) : nullptr;
}

inline void setText(engine::Node* row, const char* name, const std::string& s) {
  if (auto* t = dynamic_cast<engine::ui::Text*>(row ? row->getChildByName(name) : nullptr)) t->setString(s);
}

// The summary lines of a ride, shared by its list row and its page.
inline std::string totalsLine(const RideStats& st, bool metric) {
  return distanceText(st.distanceKm, metric) + "  ·  " + riderText("ride_top") + " " + speedText(st.topKmh, metric) +
         "  ·  " + riderText("ride_avg") + " " + speedText(st.avgMovingKmh, metric);
}
inline std::string timesLine(const RideStats& st) {
  return riderText("ride_moving") + " " + durationText(st.movingMs) + "  ·  " + riderText("ride_stopped") + " " +
         durationText(st.stoppedMs);
}
inline std::string energyLine(const RideStats& st, bool metric) {
  if (!st.hasEnergy) return riderText("ride_energy") + " --";
  std::string s = riderText("ride_energy") + " " + energyText(st.energyWh);
  if (st.whPerKm > 0) s += metric ? fmt("  ·  %.1f Wh/km", st.whPerKm) : fmt("  ·  %.1f Wh/mi", st.whPerKm / kMilesPerKm);
  return s;
}
inline std::string rideTitle(const RideSummary& r) {
  const std::string date = localDate(r.stats.startUnixMs);
  return r.name.empty() ? date : r.name + "  ·  " + date;
}

}  // namespace trips::rides_page
