/*
 * Turns ride samples into CSV lines and back, and start times into file names and back. On the way
 * in, feed cuts the incoming pieces into lines, and line takes the first non-empty one as the
 * header, notes which column holds which field, and passes each later record that parses to the
 * callback. Records must therefore follow their header through the same reader. File names and the
 * time column are in UTC and share the same calendar arithmetic when read.
 */
#include "trips/RideCsv.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace trips {
namespace {

constexpr const char* kTimeColumn = "time";
constexpr const char* kElapsedColumn = "elapsed_s";
constexpr int kMaxSuffix = 999;

// Shortest text that reads back as the same figure at the field's resolution.
std::string number(double v, int decimals = 3) {
  // An empty cell stands for no value; parseNumber reads it back as kEmpty.
  if (std::isnan(v)) return {};
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  // snprintf returns the length it wanted, so 40 or more means the text was cut; no value is
  // better than a wrong one.
  if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
  size_t len = static_cast<size_t>(n);
  while (len > 0 && buf[len - 1] == '0') --len;
  if (len > 0 && buf[len - 1] == '.') --len;
  // A small negative such as -0.0004 prints as "-0.000" at three decimals and is trimmed to "-0".
  if (len == 2 && buf[0] == '-' && buf[1] == '0') return "0";
  return std::string(buf, len);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian): no time zone, no locale, no lock.
int64_t daysFromCivil(int y, int m, int d) {
  // Counts years from March, so a leap day is the last day of its year and needs no special case.
  // 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t utcMs(int y, int mo, int d, int h, int mi, int s) {
  return ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000LL + s * 1000LL;
}

// Reads exactly n digits and leaves *out alone on failure. Callers ask for at most four, so the
// int cannot overflow.
bool digits(std::string_view t, size_t at, size_t n, int* out) {
  if (at + n > t.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  *out = v;
  return true;
}

// "2026-12-24T21:05:09Z"
int64_t parseIsoTime(std::string_view t) {
  int y, mo, d, h, mi, s;
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return -1;
  if (!digits(t, 0, 4, &y) || !digits(t, 5, 2, &mo) || !digits(t, 8, 2, &d) || !digits(t, 11, 2, &h) ||
      !digits(t, 14, 2, &mi) || !digits(t, 17, 2, &s))
    return -1;
  // Digits cannot give a negative, so hours, minutes and seconds need only an upper bound. Second
  // 60 is accepted and runs on into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  return utcMs(y, mo, d, h, mi, s);
}

bool parseNumber(std::string_view text, double* out) {
  if (text.empty()) {
    *out = kEmpty;
    return true;
  }
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, *out);
  // The whole cell must be used, so "12x" fails; from_chars also accepts "inf" and "nan", which
  // the last test refuses.
  return r.ec == std::errc() && r.ptr == end && std::isfinite(*out);
}

}  // namespace

std::string csvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled: a"b is written as "a""b".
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
  for (int f = 0; f < kFieldCount; ++f) {
    row += ',';
    row += number(s.v[f], kFieldDecimals[f]);
  }
  return row + "\r\n";
}

std::vector<std::string> splitCsvRecord(std::string_view line) {
  // Starting with one field makes an empty line yield one empty field, and a trailing comma yield
  // an empty last one.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the single one, which would otherwise end the
      // quoted part halfway through the pair.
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
  // strftime returns 0 when the text does not fit in the buffer, which gives an empty string.
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string isoTime(int64_t unixMs) { return formatTime(unixMs, "%Y-%m-%dT%H:%M:%SZ", false); }

std::string rideFileName(int64_t unixMs, int suffix) {
  if (suffix <= 1) return formatTime(unixMs, "%Y%m%dT%H%M%SZ.csv", false);
  return formatTime(unixMs, "%Y%m%dT%H%M%SZ", false) + "-" + std::to_string(suffix) + ".csv";
}

int64_t parseRideFileName(std::string_view name, int* suffix) {
  // "YYYYMMDDTHHMMSSZ" [ "-" N ] ".csv"
  if (name.size() < 20 || name.substr(name.size() - 4) != ".csv" || name[8] != 'T' || name[15] != 'Z') return -1;
  int y, mo, d, h, mi, s;
  if (!digits(name, 0, 4, &y) || !digits(name, 4, 2, &mo) || !digits(name, 6, 2, &d) || !digits(name, 9, 2, &h) ||
      !digits(name, 11, 2, &mi) || !digits(name, 13, 2, &s))
    return -1;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return -1;
  int n = 1;
  // What stands between the 'Z' and ".csv": for "20261224T210509Z-2.csv", 22 characters long, it
  // is the 2 characters "-2".
  const std::string_view rest = name.substr(16, name.size() - 20);
  if (!rest.empty()) {
    // "-02" is refused here and "-1" by the next line, so each start and suffix has a single
    // spelling, the one rideFileName writes.
    if (rest.size() < 2 || rest.size() > 4 || rest[0] != '-' || rest[1] == '0') return -1;
    if (!digits(rest, 1, rest.size() - 1, &n) || n < 2 || n > kMaxSuffix) return -1;
  }
  if (suffix) *suffix = n;
  return utcMs(y, mo, d, h, mi, s);
}

// Compares suffixes as numbers, so "-2" comes before "-10", which plain text order would reverse.
// Names that do not parse count as -1 and sort before those from 1970 on; the text comparison
// settles ties between them.
bool rideFileBefore(std::string_view a, std::string_view b) {
  int sa = 1, sb = 1;
  const int64_t ta = parseRideFileName(a, &sa), tb = parseRideFileName(b, &sb);
  if (ta != tb) return ta < tb;
  if (sa != sb) return sa < sb;
  return a < b;
}

RideCsvReader::RideCsvReader(std::function<void(const RideSample&)> onRecord) : onRecord_(std::move(onRecord)) {
  for (int& c : col_) c = -1;
}

void RideCsvReader::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const size_t nl = chunk.find('\n');
    // The piece ends inside a line: its start waits in partial_ for the rest. Lines that lie whole
    // within a piece are passed on without a copy.
    if (nl == std::string_view::npos) {
      partial_.append(chunk);
      return;
    }
    if (partial_.empty()) {
      line(chunk.substr(0, nl));
    } else {
      partial_.append(chunk.substr(0, nl));
      line(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(nl + 1);
  }
}

void RideCsvReader::finish() { partial_.clear(); }

void RideCsvReader::line(std::string_view line) {
  if (unreadable_) return;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return;
  if (header_) {
    header_ = false;
    const std::vector<std::string> f = splitCsvRecord(line);
    columns_ = static_cast<int>(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
      if (f[i] == kTimeColumn) timeCol_ = static_cast<int>(i);
      for (int k = 0; k < kFieldCount; ++k)
        if (f[i] == kFieldNames[k]) col_[k] = static_cast<int>(i);
    }
    unreadable_ = timeCol_ < 0;
    return;
  }
  // Our own records hold no quotes: split them in place. Anything quoted goes the careful way.
  std::string_view cells[64];
  // Declared outside the branch because cells holds views into these strings, which must live
  // until the last cell is parsed.
  std::vector<std::string> quoted;
  int n = 0;
  if (line.find('"') == std::string_view::npos) {
    size_t pos = 0;
    for (;;) {
      const size_t comma = line.find(',', pos);
      if (n == 64) return;
      cells[n++] = line.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
      if (comma == std::string_view::npos) break;
      pos = comma + 1;
    }
  } else {
    quoted = splitCsvRecord(line);
    for (const std::string& q : quoted) {
      if (n == 64) return;
      cells[n++] = q;
    }
  }
  // The time cell must exist before it is indexed below.
  if (n <= timeCol_) return;
  RideSample s;
  s.unixMs = parseIsoTime(cells[timeCol_]);
  if (s.unixMs < 0) return;
  for (int k = 0; k < kFieldCount; ++k) {
    // A field the header does not name keeps its RideSample default; a named one whose cell is
    // missing or malformed drops the whole record.
    if (col_[k] < 0) continue;
    if (col_[k] >= n || !parseNumber(cells[col_[k]], &s.v[k])) return;
  }
  onRecord_(s);
}

// Text without a final line end loses its last record, since finish drops an unfinished line.
std::vector<RideSample> parseRideCsv(std::string_view text) {
  std::vector<RideSample> out;
  RideCsvReader reader([&out](const RideSample& s) { out.push_back(s); });
  reader.feed(text);
  reader.finish();
  return out;
}

}  // namespace trips
