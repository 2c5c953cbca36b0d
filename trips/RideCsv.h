// RideCsv: the ride file's text form. RFC 4180: comma-separated, CRLF line ends, one header line
// whose names carry the unit, fields quoted only when they hold a comma, quote or line break.
//
// Columns: time (ISO 8601 UTC), elapsed_s, then the fields of RideSample in order. An empty field
// is a value the vehicle's family does not carry or a register not read yet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "trips/RideSample.h"

namespace trips {

// "time,elapsed_s,speed_kmh,..." followed by CRLF.
std::string csvHeader();
// One record line (CRLF included); elapsed counts from the ride's start.
std::string csvRow(const RideSample& s, int64_t rideStartUnixMs);
// Quotes a field when RFC 4180 asks for it.
std::string csvField(std::string_view text);
// Splits one record into its fields (quotes removed, doubled quotes undone).
std::vector<std::string> splitCsvRecord(std::string_view line);

// "2026-12-24T21:05:09Z"
std::string isoTime(int64_t unixMs);
// A time in milliseconds since 1970 through strftime, in UTC or in the rider's local time.
std::string formatTime(int64_t unixMs, const char* format, bool local);
// The file name of a ride that started then: ISO 8601 basic form, safe on every file system
// ("20261224T210509Z.csv"); a second ride of the same second gets a suffix ("...Z-2.csv").
std::string rideFileName(int64_t unixMs, int suffix = 1);
// The start time a ride file name encodes; -1 when the name is not one of ours.
int64_t parseRideFileName(std::string_view name, int* suffix = nullptr);
// Oldest first: by start, then by suffix.
bool rideFileBefore(std::string_view a, std::string_view b);

// Reads a ride file's text piece by piece, as it comes from the disk, and hands over each record;
// memory stays that of one line. Lines that do not parse are skipped (a crash can cut the last
// one short). Columns are found by header name, so older files with fewer columns still read.
class RideCsvReader {
 public:
  explicit RideCsvReader(std::function<void(const RideSample&)> onRecord);
  void feed(std::string_view chunk);
  // The text has ended: a last line without its line end was cut by a crash and is dropped.
  void finish();
  // The header named no time column: nothing of this file can be read.
  bool unreadable() const { return unreadable_; }

 private:
  void line(std::string_view line);
  std::function<void(const RideSample&)> onRecord_;
  std::string partial_;
  int col_[kFieldCount];
  int timeCol_ = -1;
  int columns_ = 0;
  bool header_ = true;
  bool unreadable_ = false;
};

// Every record of a ride file's text (RideCsvReader over the whole text).
std::vector<RideSample> parseRideCsv(std::string_view text);

}  // namespace trips
