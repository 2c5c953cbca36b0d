// PlatformLog: where the engine's log lines go inside the phone app. Standard error goes nowhere
// in an Android app, so there it is turned into the system log (tag "RideDeck"): the engine keeps
// choosing what is shown (its level, info by default, its folding of repeats and its batched
// writer), and every line it writes to standard error becomes one system log entry. Elsewhere
// nothing changes: the lines stay on standard error.
#pragma once

namespace androidhost {

inline constexpr const char* kLogTag = "RideDeck";

// Once, when the library is loaded.
void installPlatformLog();

}  // namespace androidhost
