// Layout of the register map `_DataMap`: 5632 signed 16-bit entries in areas. A register of a
// board lives at the area's first entry plus the register address.
#pragma once

namespace linkmap {

constexpr int kMainArea = 0;           // main controller
constexpr int kBleArea = 512;          // the vehicle's Bluetooth module
constexpr int kGoKartArea = 1024;      // go-kart kit board
constexpr int kBatteryArea = 1536;     // battery management board
constexpr int kFollowArea = 2048;      // follow controller ("XieKong"), local writes only
constexpr int kBaseStationArea = 2560; // kept free, nothing fills it
constexpr int kBlackBoxArea = 3072;    // 512 records of four registers
constexpr int kByteArea = 5120;        // 1024 bytes, byte-addressed (family-0 replies 0x04)
constexpr int kMapSize = 5632;

constexpr int kAreaSize = 512;
constexpr int kBlackBoxRecords = 512;
constexpr int kRegistersPerRecord = 4;
constexpr int kByteAreaBytes = (kMapSize - kByteArea) * 2;

// A frame addresses at most register 255 and carries at most 253 payload bytes, so a reply
// written from its address on always stays inside one 512-entry area.
static_assert(255 + (253 + 1) / 2 < kAreaSize, "a reply must not leave its area");
static_assert(255 + 253 <= kByteAreaBytes, "a byte reply must not leave the byte area");
static_assert(kBlackBoxArea + kBlackBoxRecords * kRegistersPerRecord == kByteArea, "black-box area size");

}  // namespace linkmap
