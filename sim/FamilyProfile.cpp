#include "sim/FamilyProfile.h"

namespace sim {
namespace {

// The follow controller's replies carry a code the app files nowhere (0x09): its area holds only
// what the app writes locally, so the board answers but nothing reaches the register map.
constexpr uint8_t kFollowReply = 0x09;
// Upload answers that are not register replies.
constexpr uint8_t kUploadAnswer = 0x0E;

constexpr BoardRoute kRoutes0[] = {
    {0x06, Board::Main, 0x06, 0},
    {0x04, Board::ByteArea, 0x04, 0},
};
constexpr BoardRoute kRoutes12[] = {
    {0x0A, Board::Main, 0x0D, kUploadAnswer},
    {0x0B, Board::Ble, 0x0B, kUploadAnswer},
    {0x0C, Board::Battery, 0x0F, 0},
    {0x07, Board::GoKart, 0x06, 0},
    {0x08, Board::Follow, kFollowReply, 0},
};
constexpr BoardRoute kRoutes3[] = {
    {0x20, Board::Main, 0x23, 0x23},
    {0x21, Board::Ble, 0x21, kUploadAnswer},
    {0x22, Board::Battery, 0x25, 0x25},
    {0x07, Board::GoKart, 0x06, 0},
};

constexpr int N = kNoRegister;

// status lock unlock limit calib lockState remote joyY joyX remoteMax limitSpeed
// speed battery remaining trip total temp rideTime topSpeed fault warning firmware identity mode
// workMode
constexpr RegisterRoles kRoles0 = {178, 113, 112, 114, 118, N,   N,   N,   N,   N,   115,
                                   181, 180, N,   N,   183, N,   52,  N,   176, 177, 26, N, N, N};
constexpr RegisterRoles kRoles12 = {29, 112, 113, 114, 117, N,  122, 123, 124, 125, 116,
                                    38, 34,  37,  47,  41,  187, 50, 191, 27,  28,  26, 218, 224, 31};
constexpr RegisterRoles kRoles3 = {29, 112, 113, 114, N,  127, N, N, N, N, N,
                                   38, 34,  37,  47,  41, 187, 50, 191, 27, 28, 26, 218, N, N};

// Family 0: wheel speeds in 1/100 km/h, two packs, driver voltage and system current. Families 1
// and 2: wheel speeds in metres per hour and the controller's power; on family 2 the battery board
// reports the pack as well (family 1 models without one are the common case). Family 3: voltage
// and current in the main controller, and a battery board that meters the pack's current and
// voltage but reports no module data (so its pages show the controller's figures).
constexpr ElectricRoles kElectric0 = {.wheelLeft = 39, .wheelRight = 40, .wheelDivisor = 10, .workMode = 31,
                                      .batteryCopies = {35, 36}, .packVoltages = {72, 73}, .voltage = 71,
                                      .current = 80, .motorCurrents = {81, 82, 83, 84}, .emptyVolts = 48.0,
                                      .fullVolts = 58.8};
constexpr ElectricRoles kElectric1 = {.wheelLeft = 39, .wheelRight = 40, .workMode = 31, .power = 189};
constexpr ElectricRoles kElectric2 = {.wheelLeft = 39, .wheelRight = 40, .workMode = 31, .power = 189,
                                      .batteryBoard = true};
constexpr ElectricRoles kElectric3 = {.voltage = 71, .current = 72, .power = 189, .batteryBoardMeter = true};

// Family 0 counts riding time (52) and power-on time (50); families 1 and 2 the trip's riding
// time (58) beside the total (50). Ranges: family 1's estimate for its 4.4 Ah pack (22 per
// percent), family 2's own formula, family 3's for its 7.8 Ah pack (30 per percent).
constexpr TripRoles kTrip0 = {.powerOnTimeLow = 50};
constexpr TripRoles kTrip1 = {.tripTime = 58, .rangePerPercent = 22};
constexpr TripRoles kTrip2 = {.tripTime = 58, .rangePerPercent = 43, .rangeOffset = 300, .rangeScale = 3500.0 / 4000.0};
constexpr TripRoles kTrip3 = {.rangePerPercent = 30};

const FamilyProfile kProfiles[] = {
    {0, 0x01, kRoutes0, 2, false, -1, kRoles0, kElectric0, kTrip0},
    {1, 0x01, kRoutes12, 5, true, -1, kRoles12, kElectric1, kTrip1},
    {2, 0x01, kRoutes12, 5, true, -1, kRoles12, kElectric2, kTrip2},
    {3, 0x61, kRoutes3, 4, true, 7, kRoles3, kElectric3, kTrip3},
};

}  // namespace

const FamilyProfile& familyProfile(int appType) {
  if (appType < 0 || appType > 3) return kProfiles[1];
  return kProfiles[appType];
}

const BoardRoute* findRoute(const FamilyProfile& p, uint8_t device) {
  for (int i = 0; i < p.routeCount; ++i)
    if (p.routes[i].device == device) return &p.routes[i];
  return nullptr;
}

const BoardRoute* routeOf(const FamilyProfile& p, Board board) {
  for (int i = 0; i < p.routeCount; ++i)
    if (p.routes[i].board == board) return &p.routes[i];
  return nullptr;
}

}  // namespace sim
