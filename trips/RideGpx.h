// RideGpx: a ride's track as GPX 1.1 (the format map and route apps read): one track, a segment
// per stretch without a gap, each point with its elevation when known and its UTC time.
#pragma once

#include <string>
#include <vector>

#include "trips/RideFiles.h"
#include "trips/RideSample.h"

namespace trips {

// A break in the position feed longer than this starts a new segment.
constexpr int64_t kGpxSegmentGapMs = 10000;

// Folds records in, oldest first, into the GPX text.
class GpxWriter {
 public:
  explicit GpxWriter(const std::string& name);
  void add(const RideSample& s);
  // The whole document; points() is 0 when the ride has no position.
  std::string finish();
  int points() const { return points_; }

 private:
  std::string text_;
  std::string name_;
  bool inSegment_ = false;
  int64_t lastMs_ = 0;
  int points_ = 0;
};

// "&amp;" and friends: the name goes into the document as text.
std::string xmlEscaped(const std::string& text);

// Reads the ride file and writes its GPX to outPath (replaced whole). False with *err set when
// it cannot be written; false with *err = 0 when the ride has no position.
bool exportRideGpx(RideFileSystem& files, const std::string& ridePath, const std::string& name,
                   const std::string& outPath, int* err);

}  // namespace trips
