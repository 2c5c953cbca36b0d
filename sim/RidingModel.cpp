// The virtual vehicle's riding model: parked defaults and the 100 ms step that keeps every register
// a page reads consistent with the speed and with each other, as a real vehicle's would be: the
// load follows the speed (nothing at rest), the trip's clocks and distances count while riding, and
// every battery figure and range comes from the one battery percentage.
//
// One step: the power-on clock; the speed towards its target; the load; then, while moving, the
// riding clocks, the heat, and the distance covered (advanceDistanceLocked, which also drains the
// battery).
#include "sim/VirtualVehicle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/VehicleInternals.h"

namespace sim {

using namespace detail;

// Plausible values of a parked, charged vehicle, so that every page shows something.
void VirtualVehicle::applyDefaultsLocked() {
  const RegisterRoles& r = profile_->roles;
  if (profile_->appType == 0) {
    main_[180] = 80;   // battery percent
    main_[115] = 12000;
    main_[116] = 10000;
    main_[161] = 50;
    main_[26] = 0x0105;
    main_[74] = 1200;  // the 12 V and 5 V supplies, 1/100 V
    main_[75] = 500;
  } else {
    // Serial number "SIM001".
    main_[20] = 0x4953;
    main_[21] = 0x304D;
    main_[22] = 0x3130;
    main_[r.battery] = 80;
    main_[r.temperature] = kRestTemperature;
    const int16_t identity[6] = {0x4D53, 0x3149, 0x3332, 0x3534, 0x3736, 0x3938};
    for (int i = 0; i < 6; ++i) main_[r.identity + i] = identity[i];
    ble_[20] = 0x0105;  // module firmware 1.0.5
    ble_[21] = 0x0010;  // module hardware code
  }
  batteryChangedLocked();
  updateElectricLocked(0, 0);
  if (profile_->appType == 1 || profile_->appType == 2) {
    main_[26] = 0x0132;
    main_[116] = 10000;
    main_[125] = 6000;
    main_[161] = 47;
    main_[162] = 101;
    main_[211] = 151;
    main_[237] = 0x0101;
  }
  if (profile_->appType == 3) {
    main_[26] = 0x0150;
    main_[29] = 22;  // model code
    main_[240] = 500;
    main_[241] = 600;
    main_[243] = 25000;
  }
}

// ---- riding model ----

void VirtualVehicle::setRiderSpeed(int metresPerHour) {
  std::lock_guard<std::mutex> lock(mutex_);
  advanceModelLocked();
  riderSpeed_ = metresPerHour;
}

bool VirtualVehicle::remoteMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remote_;
}

int VirtualVehicle::speed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const_cast<VirtualVehicle*>(this)->advanceModelLocked();
  return main_[profile_->roles.speed];
}

uint32_t VirtualVehicle::u32Locked(int lowAddr) const {
  return static_cast<uint16_t>(main_[lowAddr]) | (static_cast<uint32_t>(static_cast<uint16_t>(main_[lowAddr + 1])) << 16);
}

void VirtualVehicle::setU32Locked(int lowAddr, uint32_t v) {
  main_[lowAddr] = static_cast<int16_t>(v & 0xFFFF);
  main_[lowAddr + 1] = static_cast<int16_t>(v >> 16);
}

void VirtualVehicle::advanceModelLocked() {
  const int64_t now = nowMs();
  if (now < modelTimeMs_) modelTimeMs_ = now;  // another clock was installed
  int64_t steps = (now - modelTimeMs_) / kStepMs;
  if (steps > kMaxCatchUpSteps) {
    modelTimeMs_ += (steps - kMaxCatchUpSteps) * kStepMs;
    steps = kMaxCatchUpSteps;
  }
  for (int64_t i = 0; i < steps; ++i) stepModelLocked();
  modelTimeMs_ += steps * kStepMs;
}

// One 100 ms step. A parked vehicle changes nothing but its power-on clock, so register values set
// by a test stay put.
void VirtualVehicle::stepModelLocked() {
  const RegisterRoles& r = profile_->roles;
  const TripRoles& t = profile_->trip;
  if (valid(t.powerOnTimeLow) && ++powerOnSteps_ >= 1000 / kStepMs) {
    powerOnSteps_ = 0;
    setU32Locked(t.powerOnTimeLow, u32Locked(t.powerOnTimeLow) + 1);
  }

  const int before = main_[r.speed];
  const int speed = nextSpeedLocked(before);
  main_[r.speed] = static_cast<int16_t>(speed);
  if (speed == 0 && before == 0) return;
  updateElectricLocked(speed, before);
  if (speed == 0) return;

  const int absSpeed = std::abs(speed);
  if (valid(r.topSpeedLow) && static_cast<uint32_t>(absSpeed) > u32Locked(r.topSpeedLow))
    setU32Locked(r.topSpeedLow, static_cast<uint32_t>(absSpeed));
  if (valid(r.temperature)) {
    // Warms towards a figure that grows with speed while riding.
    const int hot = kRestTemperature + absSpeed / 100;
    if (main_[r.temperature] < hot) ++main_[r.temperature];
  }
  rideSeconds_ += kStepMs / 1000.0;
  while (rideSeconds_ >= 1.0) {
    rideSeconds_ -= 1.0;
    // The total and the trip's riding time count the same seconds.
    if (valid(r.rideTimeLow)) setU32Locked(r.rideTimeLow, u32Locked(r.rideTimeLow) + 1);
    if (valid(t.tripTime) && main_[t.tripTime] < INT16_MAX) ++main_[t.tripTime];
  }
  advanceDistanceLocked(absSpeed * (kStepMs / 1000.0) / 3600.0);
}

// The speed one step nearer to what the rider (or the remote control) asks for, within the lock
// and the speed limit.
int VirtualVehicle::nextSpeedLocked(int speed) const {
  const RegisterRoles& r = profile_->roles;
  int target = riderSpeed_;
  if (remote_ && valid(r.joystickY)) {
    const int y = std::clamp<int>(main_[r.joystickY], -kJoystickFull, kJoystickFull);
    target = y * main_[r.remoteMaxSpeed] / kJoystickFull;
  }
  if (lockedLocked()) target = 0;
  if (valid(r.speedLimit) && (main_[r.status] & 0x1) && main_[r.speedLimit] > 0)
    target = std::clamp<int>(target, -main_[r.speedLimit], main_[r.speedLimit]);
  if (speed < target) return std::min(target, speed + kAccelPerStep);
  if (speed > target) return std::max(target, speed - kAccelPerStep);
  return speed;
}

// Metres covered: the odometer, the trip and the battery it costs.
void VirtualVehicle::advanceDistanceLocked(double metres) {
  const RegisterRoles& r = profile_->roles;
  totalMetres_ += metres;
  while (totalMetres_ >= 1.0) {
    totalMetres_ -= 1.0;
    if (valid(r.totalLow)) setU32Locked(r.totalLow, u32Locked(r.totalLow) + 1);
    tripMetres_ += 1.0;
    if (tripMetres_ >= 10.0) {  // the trip register counts tens of metres
      tripMetres_ -= 10.0;
      if (valid(r.trip)) ++main_[r.trip];
    }
    metresSinceBatteryDrop_ += 1.0;
    if (metresSinceBatteryDrop_ >= kMetresPerBatteryPercent) {
      metresSinceBatteryDrop_ = 0;
      if (main_[r.battery] > 0) --main_[r.battery];
      batteryChangedLocked();
    }
  }
}

// Everything that follows the battery percentage: its copies and the remaining distance (the
// pack's voltage follows with the next load update).
void VirtualVehicle::batteryChangedLocked() {
  const RegisterRoles& r = profile_->roles;
  const TripRoles& t = profile_->trip;
  const int pct = main_[r.battery];
  for (int copy : profile_->electric.batteryCopies)
    if (valid(copy)) main_[copy] = static_cast<int16_t>(pct);
  if (valid(r.remaining)) {
    const double range = std::max(0.0, (pct * t.rangePerPercent - t.rangeOffset) * t.rangeScale);
    main_[r.remaining] = static_cast<int16_t>(std::min<double>(range, INT16_MAX));
  }
}

// Wheel speeds, riding state and the pack follow the speed: power grows with speed and with
// acceleration and falls to the electronics' own draw while braking, the current is power over
// voltage, the voltage sags under load, and the pack warms slowly while it delivers. At rest
// nothing flows.
void VirtualVehicle::updateElectricLocked(int speed, int before) {
  const ElectricRoles& e = profile_->electric;
  const RegisterRoles& r = profile_->roles;
  const int absSpeed = std::abs(speed);
  if (valid(e.wheelLeft)) main_[e.wheelLeft] = static_cast<int16_t>(speed / e.wheelDivisor);
  if (valid(e.wheelRight)) main_[e.wheelRight] = static_cast<int16_t>(speed / e.wheelDivisor);
  if (valid(e.workMode) && !remote_) main_[e.workMode] = static_cast<int16_t>(speed != 0 ? e.workModeRiding : 0);

  const double kmh = absSpeed / 1000.0;
  double watts = 0.0;
  if (speed != 0) {
    if (absSpeed < std::abs(before)) watts = kIdleWatts;
    else watts = kIdleWatts + kWattsPerKmh * kmh + (absSpeed > std::abs(before) ? kAccelWatts : 0.0);
  }
  const double pct = std::clamp<int>(main_[r.battery], 0, 100) / 100.0;
  const double open = e.emptyVolts + (e.fullVolts - e.emptyVolts) * pct;
  const double amps = watts / open;
  const double volts = open - amps * kPackOhms;
  const auto centi = [](double v) { return static_cast<int16_t>(std::lround(v * 100)); };
  if (valid(e.voltage)) main_[e.voltage] = centi(volts);
  for (int pack : e.packVoltages)
    if (valid(pack)) main_[pack] = centi(volts);
  if (valid(e.current)) main_[e.current] = centi(amps);
  // Two motors share the load.
  for (int motor : e.motorCurrents)
    if (valid(motor)) main_[motor] = centi(amps / 2);
  if (valid(e.power)) main_[e.power] = static_cast<int16_t>(std::lround(volts * amps));
  if (e.batteryBoard || e.batteryBoardMeter) {
    battery_[51] = centi(amps);
    battery_[52] = centi(volts);
  }
  if (e.batteryBoard) {
    if (speed != 0 && packTempC_ < kPackWarmC) packTempC_ += kPackWarmPerStep;
    battery_[49] = static_cast<int16_t>(std::lround(pct * kPackMilliampHours));
    // Packed as the board sends it: both bytes carry the temperature plus its 20-degree offset.
    const int t = static_cast<int>(packTempC_) + 20;
    battery_[53] = static_cast<int16_t>((t << 8) | t);
  }
}

}  // namespace sim
