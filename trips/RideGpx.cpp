/*
 * Turns a stream of ride records into one GPX text held in memory, then replaces the output file
 * with it. Bytes flow from readChunks() through the CSV reader into GpxWriter::add(), which opens
 * track and segment tags as needed; finish() closes whatever is still open.
 */
#include "trips/RideGpx.h"

#include <cerrno>
#include <cstdio>

#include "trips/RideCsv.h"

namespace trips {

std::string xmlEscaped(const std::string& t) {
  std::string out;
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The cast keeps UTF-8 bytes of 0x80 and above, which would be negative as a signed char and
      // be dropped.
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

GpxWriter::GpxWriter(const std::string& name) : name_(xmlEscaped(name)) {
  text_ =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"RideDeck\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";
}

void GpxWriter::add(const RideSample& s) {
  if (!s.has(kLatitude) || !s.has(kLongitude)) return;
  // The head waits for the first positioned record, because the metadata time is taken from it.
  if (points_ == 0) {
    text_ += "  <metadata>\n    <name>" + name_ + "</name>\n    <time>" + isoTime(s.unixMs) + "</time>\n  </metadata>\n";
    text_ += "  <trk>\n    <name>" + name_ + "</name>\n";
  }
  // lastMs_ is the time of the last record with a position, so records without one count towards
  // the gap. A gap of exactly 10000 ms stays in the segment, 10001 ms splits it.
  if (inSegment_ && s.unixMs - lastMs_ > kGpxSegmentGapMs) {
    text_ += "    </trkseg>\n";
    inSegment_ = false;
  }
  if (!inSegment_) {
    text_ += "    <trkseg>\n";
    inSegment_ = true;
  }
  char buf[160];
  std::snprintf(buf, sizeof buf, "      <trkpt lat=\"%.7f\" lon=\"%.7f\">", s.v[kLatitude], s.v[kLongitude]);
  text_ += buf;
  // The GPX schema fixes the order: ele must come before time.
  if (s.has(kAltitude)) {
    std::snprintf(buf, sizeof buf, "<ele>%.1f</ele>", s.v[kAltitude]);
    text_ += buf;
  }
  text_ += "<time>" + isoTime(s.unixMs) + "</time></trkpt>\n";
  lastMs_ = s.unixMs;
  ++points_;
}

std::string GpxWriter::finish() {
  if (inSegment_) text_ += "    </trkseg>\n";
  if (points_ > 0) text_ += "  </trk>\n";
  inSegment_ = false;
  text_ += "</gpx>\n";
  // Moves the text out, so this is called once, after the last add().
  return std::move(text_);
}

bool exportRideGpx(RideFileSystem& files, const std::string& ridePath, const std::string& name,
                   const std::string& outPath, int* err) {
  *err = 0;
  GpxWriter gpx(name);
  RideCsvReader reader([&gpx](const RideSample& s) { gpx.add(s); });
  if (!files.readChunks(ridePath, [&reader](std::string_view piece) { reader.feed(piece); })) {
    *err = ENOENT;
    return false;
  }
  reader.finish();
  if (gpx.points() == 0) return false;
  return files.replaceWhole(outPath, gpx.finish(), err);
}

}  // namespace trips
