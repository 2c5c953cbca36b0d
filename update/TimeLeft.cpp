/*
 * Estimates an upload's remaining seconds and formats durations, in integer arithmetic. The
 * measured rate is used once progress has moved, a fixed cost per packet before that. Callers must
 * test for -1 before formatting, because durationText would turn it into "0 s".
 */
#include "update/TimeLeft.h"

#include <algorithm>
#include <cstdio>

namespace update {

std::string durationText(int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  char text[48];
  if (seconds >= 3600) {
    // Minutes rounded up: "1 h 00 min" must not show while seconds remain.
    const int64_t minutes = (seconds + 59) / 60;
    std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(minutes / 60),
                  static_cast<long long>(minutes % 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  }
  return text;
}

int64_t secondsLeft(size_t imageBytes, int64_t startMs, int startProgress, int64_t nowMs, int progress) {
  if (imageBytes == 0) return -1;
  progress = std::clamp(progress, 0, 100);
  startProgress = std::clamp(startProgress, 0, progress);
  const int64_t elapsedMs = std::max<int64_t>(0, nowMs - startMs);
  if (progress > startProgress && elapsedMs > 0) {
    // From 20 % to 40 % in 30 s: 30000 * 60 / 20 = 90000 ms, so 90 s.
    const int64_t msLeft = elapsedMs * (100 - progress) / (progress - startProgress);
    return (msLeft + 999) / 1000;
  }
  // A partial last packet counts as a whole one: 300 bytes make 3.
  const int64_t packets = static_cast<int64_t>((imageBytes + kPacketBytes - 1) / kPacketBytes);
  const int64_t packetsLeft = packets * (100 - progress) / 100;
  // Subtracting the elapsed time keeps the figure falling while progress stands still, down to 0.
  return std::max<int64_t>(0, (packetsLeft * kPacketCostMs - elapsedMs + 999) / 1000);
}

}  // namespace update
