// The virtual vehicle's link and faults: link drops, the Bluetooth module's restart, the timed
// events it runs, and the fault and warning codes a test raises.
#include "sim/VirtualVehicle.h"

#include "engine/Log.h"
#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

void VirtualVehicle::restartModuleLocked() {
  linkUp_ = false;
  windowCount_ = 0;
  outgoing_.clear();
  moduleBackAtMs_ = nowMs() + moduleRestartMs_;
  engine::log("sim %s: Bluetooth module restarting", name_.c_str());
}

void VirtualVehicle::poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceModelLocked();
  if (moduleBackAtMs_ >= 0 && nowMs() >= moduleBackAtMs_) {
    moduleBackAtMs_ = -1;
    linkUp_ = true;
    moduleLoader_ = true;
    // Back in its loader the module takes the announced image: it says so at once.
    if (!uploads_.empty() && uploads_.back().board == Board::Ble) {
      uploading_ = true;
      nextPacket_ = 0;
      answerUploadLocked(*routeOf(*profile_, Board::Ble), kCmdAnnounce, kUploadOk, 0);
    }
    engine::log("sim %s: Bluetooth module back", name_.c_str());
  }
}

int64_t VirtualVehicle::nextEventMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return moduleBackAtMs_;
}

// ---- link ----

void VirtualVehicle::dropLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linkUp_ = false;
  windowCount_ = 0;
  outgoing_.clear();
}

void VirtualVehicle::restoreLink() {
  std::lock_guard<std::mutex> lock(mutex_);
  linkUp_ = true;
  moduleBackAtMs_ = -1;
}

bool VirtualVehicle::linkUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return linkUp_;
}

void VirtualVehicle::setModuleRestartMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  moduleRestartMs_ = ms;
}

// ---- faults ----

void VirtualVehicle::raiseFault(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  main_[profile_->roles.fault] = static_cast<int16_t>(code);
}
void VirtualVehicle::clearFault() { raiseFault(0); }
void VirtualVehicle::raiseWarning(int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  main_[profile_->roles.warning] = static_cast<int16_t>(code);
}
void VirtualVehicle::clearWarning() { raiseWarning(0); }

}  // namespace sim
