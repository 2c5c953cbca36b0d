// Name tables of the information rows, in list order. Every name is a text row (memuText) of the
// page's "ListPage".
#pragma once

#include <cstddef>
#include <iterator>

namespace inforows {

// "detailedInfo" (app type 0).
inline constexpr const char* kTableA[] = {
    "totalDistance", "totalRunTime",    "totalRunTime2",   "angleX",        "angleY",
    "errCode",       "warnCode",        "switchCode",      "handleAngle",   "leftSpeed",
    "rightSpeed",    "battery1Level",   "bettery2Level",   "bettery1Voltage", "bettery2Voltage",
    "driverVoltage", "v12Voltage",      "v5Voltage",       "SysCurrent",    "m1TCurrent",
    "m2TCurrent",    "m1PCurrent",      "m2PCurrent",
};
// "detailedInfo_2" (app type 1). The first 18 names are table D ("detailedInfo_3", app type 2).
inline constexpr const char* kTableB[] = {
    "remainBattery",     "tension",            "electricity",   "power",
    "batteryTemperature", "cycleTime",         "chargeCount",   "publisher",
    "batteryID",         "capacitor",          "totalDistance", "theTravelDistance",
    "theTravelTime",     "remainDistance",     "electronicVersion", "theHighestSpeed",
    "bodyTemperature",   "totalTime",          "V1",            "V2",
    "V3",                "V4",                 "V5",
};
inline constexpr size_t kTableDCount = 18;
// "detailedInfo_4" (app type 3).
inline constexpr const char* kTableE[] = {
    "remainDistance", "theTravelDistance", "totalDistance", "bodyTemperature", "remainBattery",
    "theHighestSpeed", "batteryTemperature", "batteryState", "electricity",    "tension",
    "power",          "electronicVersion", "version",       "lyVersion",       "curSpeed",
    "runTime",        "errorCode",         "warnCode",
};

static_assert(std::size(kTableA) == 23 && std::size(kTableB) == 23 && std::size(kTableE) == 18);

}  // namespace inforows
