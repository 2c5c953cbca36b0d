// SimHost's records: the trace of frames in the air within its budget, and what the app asked of
// the host besides the radio (vibrations, scans).
#include <cstdio>

#include "hosts/sim/SimHost.h"

namespace sim {

// ---- trace ----

std::vector<TracedFrame> SimHost::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {trace_.begin(), trace_.end()};
}

size_t SimHost::traceBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return traceBytes_;
}

std::string SimHost::formatFrame(const TracedFrame& f) {
  std::string line = f.dir == Direction::AppToVehicle ? "app->veh" : "veh->app";
  char hex[4];
  for (uint8_t b : f.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", b);
    line += hex;
  }
  if (!f.valid) line += " (bad checksum)";
  return line;
}

std::vector<std::string> SimHost::traceLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(trace_.size());
  for (const TracedFrame& f : trace_) lines.push_back(formatFrame(f));
  return lines;
}

void SimHost::clearTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_.clear();
  traceBytes_ = 0;
}

void SimHost::setTraceWriter(TraceWriter writer) {
  std::lock_guard<std::mutex> lock(mutex_);
  writer_ = std::move(writer);
}

void SimHost::writeLines(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  TraceWriter w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    w = writer_;
  }
  if (w)
    for (const std::string& l : lines) w(l);
}

std::vector<std::array<int64_t, 4>> SimHost::vibrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return vibrations_;
}

int SimHost::scans() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scans_;
}

}  // namespace sim
