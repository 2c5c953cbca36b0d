// FamilyProfile: everything in which the four vehicle families differ on the air, as one table
// row per family. The virtual vehicle reads its row and never branches on the app type itself.
//
// Sections: boards and routes, register roles, the profile table.
#pragma once

#include <cstdint>

namespace sim {

// The register banks of a vehicle.
enum class Board : uint8_t { Main, Ble, Battery, GoKart, Follow, ByteArea };

constexpr int kBankRegisters = 512;  // every register board
constexpr int kByteAreaSize = 1024;  // the family-0 byte area

// One board as seen on the air: the app's frames to `device` reach `board`, which replies with
// `replyCode`. `uploadAck` is the reply code of upload answers of this board (0: the board takes
// no firmware upload).
struct BoardRoute {
  uint8_t device;
  Board board;
  uint8_t replyCode;
  uint8_t uploadAck;
};

constexpr int kNoRegister = -1;

// Registers that the riding model and the write side effects use (kNoRegister: the family has
// none). Addresses are main-controller registers.
struct RegisterRoles {
  int status;         // bit 0 speed limit on, bit 1 locked
  int lockCmd;        // write 1: lock
  int unlockCmd;      // write 1: unlock
  int limitCmd;       // write 1 / 0: speed limit on / off
  int calibrateCmd;   // write 1: calibrate
  int lockState;      // family 3: lock state 0/1 (its status register's low byte is the model code)
  int remoteMode;     // write 1 / 0: enter / leave remote control
  int joystickY;      // forward, -5800..5800
  int joystickX;      // turn
  int remoteMaxSpeed; // metres per hour
  int speedLimit;     // metres per hour, applies while the limit bit is set
  int speed;          // metres per hour (signed)
  int battery;        // percent
  int remaining;      // remaining distance, 1/100 km
  int trip;           // trip distance, 1/100 km
  int totalLow;       // total distance in metres, 32 bits (low word; high word follows)
  int temperature;    // controller temperature, 1/10 degree Celsius
  int rideTimeLow;    // riding time in seconds, 32 bits (low word; high word follows)
  int topSpeedLow;    // highest speed, metres per hour, 32 bits (low word; high word follows)
  int fault;          // fault code
  int warning;        // warning code
  int firmware;       // firmware word of the main controller
  int identity;       // first of the six identity registers (218..223)
  int ridingMode;     // register whose writes are combined with the identity on some models
  int workMode;       // work mode, 4 while driven by remote control
};

// What the riding model keeps consistent with the speed beyond the roles above: wheel speeds, the
// riding state, the pack's voltage, current and power, and the battery board's own figures.
struct ElectricRoles {
  int wheelLeft = kNoRegister;
  int wheelRight = kNoRegister;
  int wheelDivisor = 1;          // metres per hour per register unit
  int workMode = kNoRegister;    // riding state: 0 standing, workModeRiding while moving
  int workModeRiding = 2;
  int batteryCopies[2] = {kNoRegister, kNoRegister};  // further battery-percent registers
  int packVoltages[2] = {kNoRegister, kNoRegister};   // further 1/100 V registers (two packs)
  int voltage = kNoRegister;     // 1/100 V
  int current = kNoRegister;     // 1/100 A
  int power = kNoRegister;       // W
  int motorCurrents[4] = {kNoRegister, kNoRegister, kNoRegister, kNoRegister};  // 1/100 A, each motor's share
  bool batteryBoard = false;     // the battery board reports 49 (mAh), 51 (1/100 A), 52 (1/100 V), 53 (temperature)
  bool batteryBoardMeter = false;  // it reports only its current (51) and voltage (52): no module data
  double emptyVolts = 33.0;      // open-circuit pack voltage at 0 % and 100 %
  double fullVolts = 42.0;
};

// What the information pages show beside the dashboard's figures, kept in step with them: the
// trip's riding time, the power-on clock, and the remaining distance as the family's pages
// estimate it from the battery for the pack the family ships with, so that the vehicle's own
// figure and the estimate agree.
struct TripRoles {
  int tripTime = kNoRegister;        // riding seconds since power-on (16 bits, held at its maximum)
  int powerOnTimeLow = kNoRegister;  // seconds switched on, 32 bits (low word; high word follows)
  // Remaining distance in 1/100 km at battery percent p: max(0, (p x perPercent - offset) x scale).
  double rangePerPercent = 20;
  double rangeOffset = 0;
  double rangeScale = 1;
};

struct FamilyProfile {
  int appType;
  uint8_t mainReadCmd;  // C of main-controller reads (family 3 uses its own)
  const BoardRoute* routes;
  int routeCount;
  bool hasBlackBox;
  // Firmware-word class ((word & 0xFF) >> 4) on which writing 1 to lockState asks for a factory
  // reset instead of a lock (family 3); -1: never.
  int resetFirmwareClass;
  RegisterRoles roles;
  ElectricRoles electric;
  TripRoles trip;
};

// Row of the family (app type 0..3; anything else gives family 1).
const FamilyProfile& familyProfile(int appType);

// The route for frames addressed to device, or nullptr when no board of the family answers it.
const BoardRoute* findRoute(const FamilyProfile& p, uint8_t device);
// The route of a board, or nullptr.
const BoardRoute* routeOf(const FamilyProfile& p, Board board);

}  // namespace sim
