// The update-server client's rules, as pure functions of what the vehicle reports: which version
// file and which firmware image to ask for, and which parts are due given the version file.
// The UI controller applies the result to its rows and fields (update/UpdateClient.cpp).
#pragma once

#include <functional>
#include <string>

#include "device/DeviceClass.h"

namespace tinyxml2 {
class XMLElement;
}

namespace update {

constexpr int kTypeModule = 3;  // UPDATE_TYPE: the vehicle's Bluetooth module
constexpr int kTypeMain = 4;    // UPDATE_TYPE: the main controller

struct VehicleInfo {
  int appType = 1;
  ModelFlags flags;
  bool g5 = false;          // IsHaveUpdateG5()
  bool scooterIII = false;  // IsScooterIII()
  // Main-controller and Bluetooth-module registers, as unsigned 16-bit values.
  std::function<unsigned(int)> reg;
  std::function<unsigned(int)> ble;
};

// Path of the version file below the server base; "" when this vehicle has none.
std::string versionFilePath(const VehicleInfo& v);
// Path of the firmware image of a part; "" when there is none.
std::string firmwarePath(const VehicleInfo& v, int updateType);

enum class Family { G5, KartKit, Family3, MiniVordaJ4, Other };

struct PartDecision {
  bool checked = false;
  bool due = false;
  std::string attribute;  // the attribute that was read
  unsigned installed = 0;
  int newest = 0;
  std::string text;       // "installed -> newest", shown in the part's row when due
};

struct VersionDecision {
  Family family = Family::Other;
  bool clearNeedUpdate = false;  // G5 and go-kart kit start from a clean slate
  bool setsNeedUpdate = true;    // the go-kart kit's main controller does not
  PartDecision main;
  PartDecision module;
};

Family familyOf(const VehicleInfo& v);
// element: the first child element of the version file's root.
VersionDecision decideVersions(const VehicleInfo& v, const tinyxml2::XMLElement& element);

}  // namespace update
