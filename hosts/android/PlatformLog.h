// PlatformLog: where the engine's log lines go inside the phone app. On Android the system log
// (tag "RideDeck"), since standard error goes nowhere there; elsewhere standard error, as the
// engine does by default.
#pragma once

namespace androidhost {

inline constexpr const char* kLogTag = "RideDeck";

// Installs the engine log sink of the platform. Once, when the library is loaded.
void installPlatformLog();

}  // namespace androidhost
