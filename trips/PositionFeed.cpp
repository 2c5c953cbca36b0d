/*
 * Keeps one position fix for the whole process: a delivery overwrites the one before it, and a
 * reader gets a copy. One mutex guards the fix and its flag, so a reader cannot see half of one
 * fix and half of another.
 */
#include "trips/PositionFeed.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/Clock.h"

namespace trips {
namespace {
std::mutex g_mutex;
PositionFix g_fix;
bool g_have = false;
}  // namespace

bool deliverPosition(double latitude, double longitude, double altitude, double accuracy, int64_t unixMs) {
  if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::fabs(latitude) > 90 || std::fabs(longitude) > 180)
    return false;
  constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  PositionFix f;
  f.latitude = latitude;
  f.longitude = longitude;
  f.altitude = std::isfinite(altitude) ? altitude : kUnknown;
  f.accuracy = std::isfinite(accuracy) && accuracy >= 0 ? accuracy : kUnknown;
  f.unixMs = unixMs;
  f.receivedMs = engine::clock().nowMs();
  std::lock_guard<std::mutex> lock(g_mutex);
  g_fix = f;
  g_have = true;
  return true;
}

bool freshPosition(int64_t nowMs, PositionFix* out) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An age of exactly 5000 ms still counts as fresh; 5001 does not.
  if (!g_have || nowMs - g_fix.receivedMs > kFixFreshMs) return false;
  *out = g_fix;
  return true;
}

void clearPosition() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_have = false;
}

}  // namespace trips
