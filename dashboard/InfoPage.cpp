// The detailed information pages: entering and leaving, the pollers that cycle through the
// register blocks the rows need, and the refreshers that rewrite every row each frame.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "dashboard/DashboardText.h"
#include "engine/Action.h"
#include "engine/Log.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "ui/MenuRows.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

using dash::B;
using dash::M;
using dash::R;
using dash::U32;
using dash::format;
using dash::kMilesPerKm;

namespace {
constexpr float kInfoPollInterval = 0.1f;
constexpr float kInfoPollInterval4 = 0.12f;
constexpr float kFolded = 0.0001f;

// Writes one row when the page has it.
void put(InfoPageNodes& page, const char* row, const std::string& text) {
  if (memuText* r = page.rows.get(row)) r->refresh(text.c_str());
}
// A fault or warning code: the healthy green while it is 0, the fault (or warning) colour of the
// art's palette otherwise, so that a set code stands out from the readings around it.
const engine::Color3B kHealthy{144, 238, 144};
const engine::Color3B kFaultColour{255, 95, 95};
const engine::Color3B kWarnColour{255, 190, 90};
void putCode(InfoPageNodes& page, const char* row, int code, bool fault) {
  memuText* r = page.rows.get(row);
  if (r == nullptr) return;
  r->refresh(format("%d", code).c_str());
  if (engine::ui::Text* t = r->text()) {
    const engine::Color3B c = code == 0 ? kHealthy : fault ? kFaultColour : kWarnColour;
    t->setTextColor(engine::Color4B(c, 255));
  }
}
void showIf(engine::Node* n, bool on) {
  if (n) n->setVisible(on);
}
// Shows exactly entry `k` of a group of mode nodes.
template <size_t N>
void showOnly(engine::Node* (&group)[N], int k) {
  for (size_t i = 0; i < N; ++i) showIf(group[i], false);
  if (k >= 0 && static_cast<size_t>(k) < N) showIf(group[k], true);
}

// Distances, speeds and temperatures in the one style of every page (ui/UnitText.h).
std::string km(double km, bool metric) { return uitext::distance(km, metric, 1); }
// A speed register (metres per hour) as km/h or mph.
std::string speed1(int metresPerHour, bool metric) { return uitext::speed(metresPerHour / 1000.0, metric); }
std::string celsius1(double c, bool metric) { return uitext::temperature(c, metric); }
// Left and right wheel speeds (hundredths of a km/h), with the unit; a tiny negative value reads
// as zero rather than "-0.0".
std::string wheelSpeed(int reg, bool metric) {
  double v = reg / 100.0;
  if (v >= -0.01 && v < 0) v = 0;
  const std::string figure = uitext::number(metric ? v : v * kMilesPerKm, 1);
  return figure + " " + uitext::speedUnit(metric);
}

// Rows common to the family-1 and family-2 pages (cycle counts through body temperature).
void refreshCommon12(UserInterface& ui, InfoPageNodes& p) {
  const bool metric = ui._isMetric;
  showOnly(p.workMode, static_cast<int>(dash::RU(31) % 5));
  putCode(p, "cycleTime", R(27), true);
  putCode(p, "chargeCount", R(28), false);
  put(p, "publisher", uitext::angle(R(33) / 1000.0, 1));
  put(p, "batteryID", speed1(R(40), metric));
  put(p, "capacitor", speed1(R(39), metric));
  put(p, "totalDistance", km(U32(41, 42) / 1000.0, metric));
  put(p, "theTravelDistance", km(R(47) / 100.0, metric));
  put(p, "theTravelTime", dash::hms(dash::RU(58)));
  put(p, "theHighestSpeed", uitext::speed(U32(191, 192) / 1000.0, metric));
  put(p, "bodyTemperature", celsius1(R(187) / 10.0, metric));
  put(p, "totalTime", dash::hms(U32(50, 51)));
}
}  // namespace

// ---- entering and leaving ---------------------------------------------------------------------

void UserInterface::EnterDetailedInfo() {
  _pulseValue = 0;
  _pulseUp = true;
  _pollTimer = kInfoPollInterval;
  const int type = appType();
  if (type == 0) {
    ToPage(1);
    return;
  }
  _isBlackBoxShown = false;
  InfoPageNodes* page = type == 1 ? &_info2 : type == 2 ? &_info3 : nullptr;
  if (page && page->blackBoxInfo) {
    page->blackBoxInfo->setScale(kFolded);
    page->blackBoxInfo->setVisible(false);
  }
  if (type == 1) {
    for (const char* row : {"V1", "V3", "V4", "V5"}) {
      // The list closes up around them instead of leaving a blank band.
      if (_info2.list) setRowShown(_info2.list->getChildByName(row), false);
    }
  }
  ToPage(type == 1 ? 3 : type == 2 ? 8 : 1);
}

void UserInterface::BackToInfoPage() {
  const int status = R(29);
  // Bit 1 of register 29 is the lock, the same bit that drives the lock button on the main page.
  if (status & 0x2) {
    // The black box locked the vehicle to read its log; give it back.
    if (Bluetooth* l = dash::link()) {
      // The local map is changed along with the command, so readers of register 29 see the
      // unlocked state without waiting for a new read. The mask keeps the other bits: status 3
      // becomes 1, which leaves the speed limit on.
      l->setMapData(29, static_cast<short>(status & ~0x2));
      l->SendWriteCmd2(113, 1);
    }
  }
  _isBlackBoxShown = false;
  _isBlackBoxDone = false;
  _blackBoxRowCount = 0;
  const int type = appType();
  InfoPageNodes* page = type == 1 ? &_info2 : type == 2 ? &_info3 : nullptr;
  // Other types have no panel to fold, so HideBlackBoxPage is not called for them from here.
  if (page == nullptr) return;
  // The rows go at once, while the panel itself takes 0.3 s to fold. HideBlackBoxPage must wait
  // for the end of that animation, hence its place at the end of the sequence.
  if (page->blackBoxList) page->blackBoxList->removeAllItems();
  if (page->blackBoxInfo) {
    page->blackBoxInfo->runAction(engine::Sequence::create(engine::ScaleTo::create(0.3f, kFolded),
                                                           engine::CallFunc::create([this] { HideBlackBoxPage(); })));
  }
}

// ---- pollers ----------------------------------------------------------------------------------

void UserInterface::getDetailedInfoNewDate(float) {
  // The timer must have dropped below zero. It is reloaded before the link check, so without a
  // link the method retries at the same pace and the counter does not move.
  if (!(_pollTimer < 0)) return;
  _pollTimer = kInfoPollInterval;
  Bluetooth* l = dash::link();
  if (l == nullptr) return;
  int& c = processwide::values().infoPollCounter;
  // One block per poll, six in a round, so a round takes at least 0.6 s. The start addresses
  // follow the rows of RefreshInfo: 50 for the run times, 71 for voltages, 80 for currents, 97 for
  // angles and 183 for distance. A new row needs its register inside one of these blocks, or its
  // value is not kept fresh by this poller.
  switch (c++) {
    case 0: l->SendReadCmdWithAddr(27, 30); break;
    case 1: l->SendReadCmdWithAddr(50, 8); break;
    case 2: l->SendReadCmdWithAddr(71, 10); break;
    case 3: l->SendReadCmdWithAddr(80, 10); break;
    case 4: l->SendReadCmdWithAddr(97, 4); break;
    // Reached with a count of 5, and also with any unexpected value, which the reset then brings
    // back to the start of the round.
    default:
      l->SendReadCmdWithAddr(183, 4);
      c = 0;
      break;
  }
}

void UserInterface::getDetailedInfoNewDate2(float) {
  if (!(_pollTimer < 0)) return;
  _pollTimer = kInfoPollInterval;
  Bluetooth* l = dash::link();
  if (l == nullptr) return;
  int& step = processwide::values().infoPollStep2;
  // Steps run from 1 to 8. The blocks at 26 and 42 are asked for twice per round because they
  // carry the quickly changing rows, such as speed and trip; the battery board, temperature,
  // version and module blocks come once.
  switch (step) {
    case 1: l->SendReadCmdWithAddr2(26, 34); break;
    case 2: l->SendReadCmdWithAddr2(42, 34); break;
    case 3: l->SendReadCmdWithAddr3(48, 24); break;
    case 4: l->SendReadCmdWithAddr2(26, 34); break;
    case 5: l->SendReadCmdWithAddr2(42, 34); break;
    case 6: l->SendReadCmdWithAddr2(186, 14); break;
    case 7: l->SendReadCmdWithAddr2(253, 6); break;
    default: l->SendReadCmdWithAddr_BLE(20, 16); break;
  }
  // Step 8 wraps to 1. A starting value of 0 falls into the default case, reads the module block
  // and then joins the cycle at 1.
  step = step >= 8 ? 1 : step + 1;
}

void UserInterface::getDetailedInfoNewDate4(float) {
  if (!(_pollTimer < 0)) return;
  _pollTimer = kInfoPollInterval4;
  Bluetooth* l = dash::link();
  if (l == nullptr) return;
  int& step = processwide::values().infoPollStep4;
  // Six steps of at least 0.12 s, so a value read once per round can be some 0.72 s old. As in the
  // family-2 poller, an unknown step reads the module block.
  switch (step) {
    case 1: l->SendReadCmdWithAddr2(26, 50); break;
    case 2: l->SendReadCmdWithAddr2(104, 2); break;
    case 3: l->SendReadCmdWithAddr2(50, 46); break;
    case 4: l->SendReadCmdWithAddr_HB(48, 24); break;
    case 5: l->SendReadCmdWithAddr2(187, 6); break;
    default: l->SendReadCmdWithAddr_BLE(20, 16); break;
  }
  step = step >= 6 ? 1 : step + 1;
}

// ---- refreshers -------------------------------------------------------------------------------

void UserInterface::RefreshInfo(float) {
  InfoPageNodes& p = _info;
  const bool metric = _isMetric;
  showIf(p.mdWait, false);
  showIf(p.mdAuxiliary, false);
  showIf(p.mdRun, false);
  engine::Node* modes[3] = {p.mdWait, p.mdAuxiliary, p.mdRun};
  showIf(modes[dash::RU(31) % 3], true);

  put(p, "totalDistance", km(U32(183, 184) / 1000.0, metric));
  put(p, "totalRunTime", dash::hms(U32(52, 53)));
  put(p, "totalRunTime2", dash::hms(U32(50, 51)));
  put(p, "angleX", uitext::angle(R(97) / 100.0, 1));
  put(p, "angleY", uitext::angle(R(98) / 100.0, 1));
  putCode(p, "errCode", R(27), true);
  putCode(p, "warnCode", R(28), false);
  const int sw = R(32);
  char bits[5] = {0};
  for (int i = 0; i < 4; ++i) bits[i] = (sw >> (3 - i)) & 1 ? '1' : '0';
  put(p, "switchCode", bits);
  put(p, "handleAngle", uitext::angle(R(33) / 10.0, 1));
  put(p, "leftSpeed", wheelSpeed(R(39), metric));
  put(p, "rightSpeed", wheelSpeed(R(40), metric));
  put(p, "battery1Level", uitext::percent(R(35)));
  put(p, "bettery2Level", uitext::percent(R(36)));
  put(p, "bettery1Voltage", uitext::voltage(R(72) / 100.0));
  put(p, "bettery2Voltage", uitext::voltage(R(73) / 100.0));
  put(p, "driverVoltage", uitext::voltage(R(71) / 100.0));
  put(p, "v12Voltage", uitext::voltage(R(74) / 100.0));
  put(p, "v5Voltage", uitext::voltage(R(75) / 100.0));
  put(p, "SysCurrent", uitext::current(R(80) / 100.0));
  put(p, "m1TCurrent", uitext::current(R(81) / 100.0));
  put(p, "m2TCurrent", uitext::current(R(82) / 100.0));
  put(p, "m2PCurrent", uitext::current(R(83) / 100.0));
  put(p, "m1PCurrent", uitext::current(R(84) / 100.0));
}

void UserInterface::RefreshInfo2(float) {
  InfoPageNodes& p = _info2;
  const bool metric = _isMetric;
  refreshCommon12(*this, p);

  // Battery module: its own figures when it reports any, else "--" and an estimate. The same test
  // as the main page's, so that both pages agree on where the range comes from.
  const int q = static_cast<int>(B(49) * dash::moduleFactor(_batterCapacityKind) * 0.25);
  const bool module = B(49) != 0 || B(51) != 0 || B(52) != 0 || B(53) != 0;
  _batteryReportsRange = module;
  if (module) {
    put(p, "remainBattery", uitext::capacityMah(q));
    put(p, "tension", uitext::voltage(B(52) / 100.0));
    put(p, "electricity", uitext::current(B(51) / 100.0));
    put(p, "power", uitext::power(static_cast<double>((B(51) * B(52)) / 10000)));
    put(p, "batteryTemperature", celsius1(dash::batteryTemperature(B(53)), metric));
  } else {
    for (const char* row : {"remainBattery", "tension", "electricity", "batteryTemperature"}) put(p, row, "--");
    put(p, "power", uitext::power(R(189)));
  }
  put(p, "remainDistance", dash::remainingRangeText(*this));
  showOnly(p.batteryState, B(59) >= 60 ? 0 : 1);

  // Controller firmware, and the board words beside it when the vehicle reports them.
  const int r = R(26);
  if (r >= 0) {
    const unsigned hw = dash::RU(255);
    const unsigned board = dash::RU(254);
    put(p, "electronicVersion", hw || board ? uitext::version(static_cast<unsigned>(r)) + format(" (%u-%u)", hw, board)
                                            : uitext::version(static_cast<unsigned>(r)));
  } else {
    // A negative word carries the major version in its top nibble and a build word in R(253).
    const unsigned w = static_cast<uint16_t>(r);
    put(p, "electronicVersion", format("%u.%u.%u (%u)", (w >> 12) & 0xF, (w >> 8) & 0xF, w & 0xFF, dash::RU(253)));
  }

  put(p, "V1", dash::triple(dash::RU(103)));
  const int m20 = M(20);
  if (m20 != 0) {
    put(p, "V2", uitext::version(static_cast<uint16_t>(m20), static_cast<unsigned>(M(21) & 0xFF)));
  } else {
    put(p, "V2", dash::triple(dash::RU(104)));
  }
  put(p, "V3", dash::triple(dash::RU(106)));
  put(p, "V4", dash::triple(dash::RU(107)));
  put(p, "V5", dash::triple(dash::RU(108)));
}

void UserInterface::RefreshInfo3(float) {
  InfoPageNodes& p = _info3;
  refreshCommon12(*this, p);
  put(p, "power", uitext::power(R(189)));
  put(p, "remainDistance", dash::remainingRangeText(*this));
  put(p, "electronicVersion", uitext::version(dash::RU(26)));
}

void UserInterface::RefreshInfo4(float) {
  InfoPageNodes& p = _info4;
  dash::applyVehicleUnits4(*this);
  const bool metric = _isMetric;
  put(p, "remainDistance", dash::remainingRangeText(*this));
  if (auto* t = dynamic_cast<engine::ui::Text*>(p.batteryState[0])) t->setString(format("%d", B(48)));

  // Readings within +-9 (hundredths of an ampere) are noise of an idle pack.
  int i = B(51) > 9 || B(51) < -9 ? B(51) : 0;
  engine::logDebug("I0 = %d", i);
  if (B(48) != 0 || B(53) != 0) _hasBatteryModule3 = true;
  const bool third = IsScooterIII();
  if (!_hasBatteryModule3) {
    put(p, "tension", uitext::voltage(R(71) / 100.0));
    put(p, "remainBattery", "--");
    put(p, "batteryTemperature", "--");
    if (third) {
      put(p, "power", uitext::power(R(72) * R(71) / 10000.0));
      i = R(72);
    } else {
      put(p, "power", uitext::power(R(189)));
    }
  } else {
    put(p, "remainBattery", uitext::capacityMah(B(49)));
    put(p, "tension", uitext::voltage(B(52) / 100.0));
    put(p, "power", uitext::power(i * B(52) / 10000.0));
    const int packed = B(53);
    if ((packed & 0xFFFF) == 0) {
      put(p, "batteryTemperature", "--");
    } else {
      put(p, "batteryTemperature", celsius1(dash::batteryTemperature(packed), metric));
    }
  }
  put(p, "electricity", uitext::current(i / 100.0));
  put(p, "totalDistance", km(U32(41, 42) / 1000.0, metric));
  put(p, "theTravelDistance", km(R(47) / 100.0, metric));

  const unsigned w = dash::RU(26);
  if (R(26) < 0) {
    // The top bit marks the third generation; the version is the rest of the word.
    put(p, "electronicVersion", uitext::version(w & 0x7FFF) + format(" (%u-%u)", dash::RU(30), dash::RU(29)));
  } else {
    put(p, "electronicVersion", uitext::version(w));
  }
  showIf(p.updata, w == 0 || w >= 0x1100);

  // The rider's units here too, as on every other page.
  put(p, "theHighestSpeed", uitext::speed(U32(191, 192) / 1000.0, metric));
  put(p, "bodyTemperature", celsius1(R(187) / 10.0, metric));

  const int m20 = M(20);
  const unsigned lw = static_cast<uint16_t>(m20 != 0 ? m20 : R(104));
  if (third || m20 != 0) {
    put(p, "lyVersion", uitext::version(lw, static_cast<uint16_t>(M(21))));
  } else {
    put(p, "lyVersion", uitext::version(lw));
  }

  put(p, "curSpeed", uitext::speed(R(38) / 1000.0, metric));
  put(p, "runTime", dash::hms(U32(50, 51)));
  putCode(p, "errorCode", R(27), true);
  putCode(p, "warnCode", R(28), false);
}
