#include "update/VersionRules.h"

#include <tinyxml2.h>

#include <cstdio>

#include "ui/UnitText.h"

namespace update {
namespace {
// Field extractors for a 16-bit register. For 0x1234, hi is 0x12, lo 0x34, nh 3, nl 4, m 2 and t
// 1.
unsigned hi(unsigned r) { return (r >> 8) & 0xFF; }
unsigned lo(unsigned r) { return r & 0xFF; }
unsigned nh(unsigned r) { return (r & 0xF0) >> 4; }
unsigned nl(unsigned r) { return r & 0xF; }
unsigned m(unsigned r) { return (r >> 8) & 0xF; }
unsigned t(unsigned r) { return (r >> 12) & 0xF; }

// Addresses and attribute names are short: the pages' formatter's 127 bytes hold the longest.
using uitext::format;

// Registers arrive as unsigned values, so the sign is read from bit 15 instead of comparing with
// zero.
bool negative(unsigned r) { return (r & 0x8000) != 0; }

// Decimal text; a missing or unreadable attribute reads 0.
int attribute(const tinyxml2::XMLElement& e, const std::string& name) { return e.IntAttribute(name.c_str(), 0); }

PartDecision moduleDecision(const VehicleInfo& v, const tinyxml2::XMLElement& e) {
  PartDecision d;
  d.checked = true;
  d.attribute = format("BLE%02x", lo(v.ble(21)));
  d.installed = v.ble(20);
  d.newest = attribute(e, d.attribute);
  d.due = static_cast<int>(d.installed) < d.newest;
  d.text = uitext::version(d.installed) + " -> " + uitext::version(static_cast<unsigned>(d.newest));
  return d;
}
}  // namespace

std::string versionFilePath(const VehicleInfo& v) {
  if (v.appType == 3) {
    return v.scooterIII ? "/upload/Apps/Skivolt/Config.xml" : "/upload/Apps/Scooter_Updata/ScooterV.xml";
  }
  if (v.flags.isKartKit) return "/upload/Apps/DuReveZez/Config.xml";
  if (v.g5) return "/upload/Apps/G5Update/Config.xml";
  if (v.flags.isMiniVorda || v.flags.isJ4) {
    const unsigned r26 = v.reg(26), r253 = v.reg(253);
    // With r26 = 0x8312 and r253 = 0x0207 this gives M3/JBY07/HW02/V.xml; with bit 15 clear the
    // vehicle shares the G5 file.
    if (negative(r26)) return format("/upload/Apps/BalanceCarUpdate/M%x/JBY%02x/HW%02x/V.xml", m(r26), lo(r253), hi(r253));
    return "/upload/Apps/G5Update/Config.xml";
  }
  return "";
}

std::string firmwarePath(const VehicleInfo& v, int type) {
  const unsigned r26 = v.reg(26);
  if (type == kTypeMain) {
    if (v.appType == 3) {
      const unsigned r29 = v.reg(29), r30 = v.reg(30);
      if (v.scooterIII && r29 == 0 && r30 == 0) return "/upload/Apps/Skivolt/DK.bin";
      // The low byte of r29 comes before the high one: r29 = 0x1234 and r30 = 6 give
      // 34/12/2/DK.bin.
      if (v.scooterIII) return format("/upload/Apps/Skivolt/%02x/%02x/%x/DK.bin", lo(r29), hi(r29), r30 & 3);
      return format("/upload/Apps/Scooter_Updata/DK%x%x.bin", nh(r26), nl(r26));
    }
    if (v.g5) {
      const unsigned r255 = v.reg(255), r254 = v.reg(254);
      // A nonzero r255 is put in front, as in the G5 attribute name: 0x0001, 0x0203 and r254 =
      // 0x0405 give DK0001020304.bin.
      if (r255 != 0) return format("/upload/Apps/G5Update/DK%04x%04x%02x.bin", r255, r26, hi(r254));
      return format("/upload/Apps/G5Update/DK%04x%02x.bin", r26, hi(r254));
    }
    if (v.flags.isKartKit) return format("/upload/Apps/DuReveZez/DK%x%x%04x.bin", nh(r26), nl(r26), v.reg(254));
    // With bit 15 clear there is no main image; decideVersions applies the same condition before
    // marking the part due.
    if ((v.flags.isMiniVorda || v.flags.isJ4) && negative(r26)) {
      const unsigned r253 = v.reg(253);
      return format("/upload/Apps/BalanceCarUpdate/M%x/JBY%02x/HW%02x/MainControl_DK.binVQ", m(r26), lo(r253), hi(r253));
    }
    return "";
  }
  if (type == kTypeModule) {
    if (v.appType == 3) return format("/upload/Apps/Skivolt/BLE/%02x/BP.binVQ", lo(v.ble(21)));
    if (v.appType == 1) return format("/upload/Apps/G5Update/BLE/%02x/BP.binVQ", lo(v.ble(21)));
  }
  return "";
}

// The first match wins, so a vehicle with both g5 and isKartKit set counts as G5.
Family familyOf(const VehicleInfo& v) {
  if (v.g5) return Family::G5;
  if (v.flags.isKartKit) return Family::KartKit;
  if (v.appType == 3) return Family::Family3;
  if (v.flags.isMiniVorda || v.flags.isJ4) return Family::MiniVordaJ4;
  return Family::Other;
}

VersionDecision decideVersions(const VehicleInfo& v, const tinyxml2::XMLElement& e) {
  VersionDecision d;
  d.family = familyOf(v);
  const unsigned r26 = v.reg(26);
  PartDecision& mc = d.main;
  switch (d.family) {
    case Family::G5: {
      d.clearNeedUpdate = true;
      const unsigned r255 = v.reg(255), r254 = v.reg(254);
      mc.attribute = r255 != 0 ? format("V%04x%04x%02x", r255, r26, hi(r254)) : format("V%04x%02x", r26, hi(r254));
      mc.installed = lo(r254);
      mc.newest = attribute(e, mc.attribute);
      mc.checked = true;
      mc.due = static_cast<int>(mc.installed) < mc.newest;
      // A build number, in decimal as every number the rider reads.
      mc.text = format("%u -> %u", mc.installed, static_cast<unsigned>(mc.newest));
      d.module = moduleDecision(v, e);
      break;
    }
    case Family::KartKit: {
      d.clearNeedUpdate = true;
      d.setsNeedUpdate = false;
      const unsigned r254 = v.reg(254);
      mc.attribute = format("V%x%x%02x%x%x", nh(r26), nl(r26), hi(r254), nh(r254), nl(r254));
      mc.installed = hi(r26);
      mc.newest = attribute(e, mc.attribute);
      mc.checked = true;
      mc.due = static_cast<int>(mc.installed) < mc.newest;
      // The information page's form of register 26: only the major field is offered anew.
      mc.text = uitext::version(r26) + " -> " + format("%u.%u.%u", static_cast<unsigned>(mc.newest), nh(r26), nl(r26));
      break;
    }
    case Family::Family3: {
      mc.attribute = v.scooterIII ? format("V%01x%04x", nl(v.reg(30)), v.reg(29)) : format("V%02x", lo(r26));
      mc.installed = r26;
      mc.newest = attribute(e, mc.attribute);
      mc.checked = true;
      // A controller that reports no serial number (50..51 zero) always takes the image.
      const unsigned serial = (v.reg(51) << 16) | v.reg(50);
      mc.due = static_cast<int>(r26) < mc.newest || serial == 0;
      // Both words as the information page shows register 26 (without the third-generation bit).
      const unsigned shown = v.scooterIII ? 0x7FFF : 0xFFFF;
      mc.text = uitext::version(r26 & shown) + " -> " + uitext::version(static_cast<unsigned>(mc.newest) & shown);
      d.module = moduleDecision(v, e);
      break;
    }
    case Family::MiniVordaJ4: {
      const unsigned r253 = v.reg(253);
      mc.attribute = "version";
      mc.installed = lo(r26);
      mc.newest = attribute(e, mc.attribute);
      mc.checked = true;
      mc.due = static_cast<int>(mc.installed) < mc.newest && negative(r26);
      // The information page's form of a negative word: major.middle.build (board word).
      mc.text = format("%u.%u.%u (%u) -> %u.%u.%u (%u)", t(r26), m(r26), lo(r26), r253, t(r26), m(r26),
                       static_cast<unsigned>(mc.newest), r253);
      d.module = moduleDecision(v, e);
      break;
    }
    case Family::Other:
      break;
  }
  return d;
}

}  // namespace update
