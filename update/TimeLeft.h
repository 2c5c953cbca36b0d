// The update page's estimate of the time an upload has left, and durations in the app's style
// ("1 h 02 min", "2 min 05 s", "45 s"), the same in both languages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace update {

// What one 128-byte packet costs on the air: seven pieces of 20 bytes 50 ms apart, the
// acknowledgement and the 50 ms pause after it.
constexpr int kPacketCostMs = 420;
constexpr size_t kPacketBytes = 128;

std::string durationText(int64_t seconds);

// Seconds left of an upload of imageBytes that stood at startProgress % at startMs and stands
// at progress % at nowMs. Before the first step of measured progress, the packet cost above
// times the packets left; after it, the measured rate. -1 when nothing can be said (no image).
int64_t secondsLeft(size_t imageBytes, int64_t startMs, int startProgress, int64_t nowMs, int progress);

}  // namespace update
