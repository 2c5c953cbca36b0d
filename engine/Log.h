// Log: the engine's printf-style developer log. No levels: every line goes to the system log
// (standard error on desktop) and to the sink a test may install.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace engine {

namespace detail {
extern std::atomic<bool> g_logListening;  // true while standard error or a sink takes lines
}

// Whether a line would go anywhere. Hot paths that log on every frame test this first, so a line
// nobody reads costs one load instead of a call into the formatter.
inline bool logListening() { return detail::g_logListening.load(std::memory_order_relaxed); }

// Formats like printf and writes one line. Safe from any thread.
void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every formatted line (without its newline). Pass nullptr to remove.
// The sink is called with the log's mutex held: it must not log itself.
using LogSink = std::function<void(const std::string& line)>;
void setLogSink(LogSink sink);

// When false, lines still reach the sink but are not written to standard error (quiet tests).
void setLogToStderr(bool on);

}  // namespace engine
