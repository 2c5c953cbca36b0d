/*
 * Turns ride samples into CSV text and back: csvHeader and csvRow write the lines, and
 * parseRideCsv rebuilds samples from them, with splitCsvRecord undoing the quoting of csvField.
 * Both directions share the names in kFieldNames, so renaming one leaves older files without that
 * value. Row times and file names are UTC in whole seconds; the elapsed column keeps the
 * milliseconds but is not read back.
 */
#include "trips/RideCsv.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace trips {
namespace {

constexpr const char* kTimeColumn = "time";
constexpr const char* kElapsedColumn = "elapsed_s";

// Shortest text that reads back as the same figure at the register's resolution.
std::string number(double v) {
  // NaN becomes an empty field, which parseNumber turns into kEmpty on the way back.
  if (std::isnan(v)) return {};
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.3f", v);
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
  size_t len = static_cast<size_t>(n);
  while (len > 0 && buf[len - 1] == '0') --len;
  // The zeros are cut only as far as the point, so 100.000 ends as 100 and 25.500 as 25.5.
  if (len > 0 && buf[len - 1] == '.') --len;
  // A small negative such as -0.0004 prints as -0.000 and would be left as -0.
  if (len == 2 && buf[0] == '-' && buf[1] == '0') return "0";
  return std::string(buf, len);
}

int64_t timegmUtc(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // timegm reads the fields as UTC; mktime would shift them by the device's time zone.
  return static_cast<int64_t>(timegm(&t));
}

int64_t parseIsoTime(const std::string& text) {
  int y, mo, d, h, mi, s;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &y, &mo, &d, &h, &mi, &s) != 6) return -1;
  return timegmUtc(y, mo, d, h, mi, s) * 1000;
}

bool parseNumber(const std::string& text, double* out) {
  if (text.empty()) {
    *out = kEmpty;
    return true;
  }
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // Text left over after the number, as in 12x, counts as a failure, and parseRideCsv then drops
  // the row.
  return end && *end == '\0';
}

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string csvHeader() {
  std::string h = std::string(kTimeColumn) + "," + kElapsedColumn;
  for (const char* name : kFieldNames) {
    h += ',';
    h += csvField(name);
  }
  return h + "\r\n";
}

std::string csvRow(const RideSample& s, int64_t rideStartUnixMs) {
  std::string row = isoTime(s.unixMs);
  row += ',';
  row += number((s.unixMs - rideStartUnixMs) / 1000.0);
  for (double v : s.v) {
    row += ',';
    row += number(v);
  }
  return row + "\r\n";
}

// Inside quotes a doubled quote stands for one and a comma is plain text, so "a,""b""" gives the
// single field a,"b". An empty line still gives one empty field.
std::vector<std::string> splitCsvRecord(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c != '\r' && c != '\n') {
      fields.back() += c;
    }
  }
  return fields;
}

std::string formatTime(int64_t unixMs, const char* format, bool local) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  // strftime returns 0 when the result does not fit in buf, which gives an empty string.
  return std::string(buf, n);
}

std::string isoTime(int64_t unixMs) { return formatTime(unixMs, "%Y-%m-%dT%H:%M:%SZ", false); }

std::string rideFileName(int64_t unixMs) { return formatTime(unixMs, "%Y%m%dT%H%M%SZ.csv", false); }

int64_t parseRideFileName(std::string_view name) {
  if (name.size() != 20 || name.substr(16) != ".csv") return -1;
  int y, mo, d, h, mi, s;
  char tail[8] = {};
  const std::string n(name);
  // The Z is read as a seventh item so that its absence shows in the count; a literal Z in the
  // format would not be counted.
  if (std::sscanf(n.c_str(), "%4d%2d%2dT%2d%2d%2d%1[Z]", &y, &mo, &d, &h, &mi, &s, tail) != 7) return -1;
  return timegmUtc(y, mo, d, h, mi, s) * 1000;
}

std::vector<RideSample> parseRideCsv(std::string_view text) {
  std::vector<RideSample> out;
  size_t pos = 0;
  int col[kFieldCount];
  // Columns are found by header name, so their order is free. A value whose column stays at -1
  // keeps the default of RideSample.
  for (int& c : col) c = -1;
  int timeCol = -1;
  bool header = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool complete = end != std::string_view::npos;
    if (!complete) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> f = splitCsvRecord(line);
    if (header) {
      header = false;
      for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == kTimeColumn) timeCol = static_cast<int>(i);
        for (int k = 0; k < kFieldCount; ++k)
          if (f[i] == kFieldNames[k]) col[k] = static_cast<int>(i);
      }
      if (timeCol < 0) return out;
      continue;
    }
    // A last line without its line end was cut by a crash: drop it.
    if (!complete) break;
    if (static_cast<int>(f.size()) <= timeCol) continue;
    RideSample s;
    s.unixMs = parseIsoTime(f[timeCol]);
    if (s.unixMs < 0) continue;
    bool ok = true;
    for (int k = 0; k < kFieldCount && ok; ++k) {
      if (col[k] < 0) continue;
      // A row too short for a known column is dropped whole, not kept with part of its values.
      if (col[k] >= static_cast<int>(f.size())) {
        ok = false;
        break;
      }
      ok = parseNumber(f[col[k]], &s.v[k]);
    }
    if (ok) out.push_back(s);
  }
  return out;
}

}  // namespace trips
