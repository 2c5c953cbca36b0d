// The virtual vehicle: construction and the counters tests read. The rest lives by
// responsibility: VehicleRegisters.cpp (banks, model variants), VehicleCommands.cpp (the air side
// and the command replies), VehicleBlackBox.cpp, VehicleLink.cpp (link drops, module restart,
// faults), RidingModel.cpp (parked defaults and the riding step), VehicleUpload.cpp.
#include "sim/VirtualVehicle.h"

#include "link/LinkMask.h"
#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

// Turns the app's raw bytes into register changes and queued replies. Received bytes are unmasked
// into a window, cut into frames, checked and passed by target board and command to the read,
// write, black-box or upload handler; replies wait in a queue until the caller takes them. Public
// methods take the one mutex and the helpers ending in Locked expect it held; it is not recursive,
// so code holding it must call only those helpers. A module restart takes the link down, and a
// later poll() brings it back once the delay has passed.
VirtualVehicle::VirtualVehicle(std::string deviceName) : name_(std::move(deviceName)) {
  const DeviceClass dc = classifyDeviceName(name_);
  flags_ = dc.flags;
  profile_ = &familyProfile(dc.appType);
  mask_ = linkmask::maskFor(dc.appType, flags_);
  modelTimeMs_ = nowMs();
  // Runs without the mutex although the name asks for it: no other thread can know the object yet.
  applyDefaultsLocked();
}

int VirtualVehicle::calibrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calibrations_;
}

int VirtualVehicle::factoryResets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}

// Stays 0 until a riding-mode write of at least two bytes arrives on a MiniVorda or J4 model.
int16_t VirtualVehicle::lastDecodedRidingMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastRidingMode_;
}

}  // namespace sim
