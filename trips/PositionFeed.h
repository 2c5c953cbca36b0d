// PositionFeed: where the rider is, as the host reports it (the phone's location provider; on the
// desktop a virtual vehicle following a route). The ride log puts the latest fix into each record.
//
// Contract:
//  1. deliverPosition: any thread (the host's), one fix at a time; the fix is stamped with the
//     engine clock on arrival, so its age never depends on the phone's own clock.
//  2. A fix older than kFixFreshMs when a record is taken is no position: the record's position
//     cells stay empty.
//  3. Latitude and longitude out of range, or not finite, are refused; a negative or unknown
//     accuracy or altitude is kept as unknown (NaN).
#pragma once

#include <cstdint>

namespace trips {

constexpr int64_t kFixFreshMs = 5000;

struct PositionFix {
  double latitude = 0;   // degrees WGS 84
  double longitude = 0;
  double altitude = 0;   // metres, NaN: unknown
  double accuracy = 0;   // metres, NaN: unknown
  int64_t unixMs = 0;    // the fix's own time, as the host gave it (0: not given)
  int64_t receivedMs = 0;  // engine clock when it arrived
};

// False when the fix was refused.
bool deliverPosition(double latitude, double longitude, double altitude, double accuracy, int64_t unixMs);
// The latest fix if it is fresh at engine time nowMs.
bool freshPosition(int64_t nowMs, PositionFix* out);
void clearPosition();

}  // namespace trips
