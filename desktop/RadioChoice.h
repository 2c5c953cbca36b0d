// RadioChoice: which host bridge a run of `ridedeck` uses. Virtual vehicles (hosts/sim) unless
// --radio bluez asks for real ones, or the run names no vehicle and no script and the system bus
// has BlueZ with an adapter. With a real radio the engine runs on the wall clock: D-Bus and the
// vehicle do.
#pragma once

#include <memory>
#include <string>

#include "desktop/Options.h"
#include "link/HostBridge.h"

namespace desktop {

enum class Radio { Virtual, Bluez };

struct RadioDecision {
  Radio radio = Radio::Virtual;
  std::string note;   // a line for the log: why, when the choice was not asked for
  std::string error;  // non-empty: the run cannot go on (exit code 2)
};

// Decides from the options and, when they leave it open, a bounded look at the system bus.
RadioDecision chooseRadio(const Options& options);

// The BlueZ host with the settings of the options, else of the persisted store keys
// (rd_bleAdapter, rd_bleService, rd_bleNotify, rd_bleWrite, rd_bleAcquireNotify); the store must
// be usable (writable directory set). nullptr with *error when a setting is bad or the build has
// no BlueZ host.
std::unique_ptr<HostBridge> makeBluezHost(const Options& options, std::string* error);

// True when this build has the BlueZ host.
bool haveBluez();

}  // namespace desktop
