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
void showIf(engine::Node* n, bool on) {
  if (n) n->setVisible(on);
}
// Shows exactly entry `k` of a group of mode nodes.
template <size_t N>
void showOnly(engine::Node* (&group)[N], int k) {
  // Everything is hidden first, so at most one node stays visible. An index outside the group
  // leaves them all hidden.
  for (size_t i = 0; i < N; ++i) showIf(group[i], false);
  if (k >= 0 && static_cast<size_t>(k) < N) showIf(group[k], true);
}

std::string km2(double km, bool metric) {  // two decimals
  return metric ? format("%.02fKm", km) : format("%.02fml", km * kMilesPerKm);
}
std::string km1(double km, bool metric) {  // one decimal
  return metric ? format("%.01fKm", km) : format("%.01fml", km * kMilesPerKm);
}
// A speed register (metres per hour) as km/h or mph.
std::string speed1(int metresPerHour, bool metric) {
  // The sign is dropped, so reversing shows as a positive speed. A reading of 25000 gives 25.0Km/h
  // or 15.5MPH.
  return metric ? format("%.01fKm/h", std::abs(metresPerHour) / 1000.0)
                : format("%.01fMPH", std::fabs(metresPerHour * kMilesPerKm / 1000));
}
std::string celsius1(double c, bool metric) {
  return metric ? format("%.01f℃", c) : format("%.01f℉", dash::fahrenheit(c));
}
// Left and right wheel speeds: a tiny negative value reads as zero rather than "-0.00".
std::string wheelSpeed(int reg) {
  double v = reg / 100.0;
  // The register counts hundredths, so -1 is the one reading this changes; -2 still shows as
  // -0.02.
  if (v >= -0.01 && v < 0) v = 0;
  return format("%.02f", v);
}

// Rows common to the family-1 and family-2 pages (cycle counts through body temperature).
void refreshCommon12(UserInterface& ui, InfoPageNodes& p) {
  const bool metric = ui._isMetric;
  // Read unsigned so that the remainder is 0..4. A signed read of a word with its top bit set
  // could give a negative index, and showOnly would then show no mode at all.
  showOnly(p.workMode, static_cast<int>(dash::RU(31) % 5));
  put(p, "cycleTime", format("%d", R(27)));
  put(p, "chargeCount", format("%d", R(28)));
  put(p, "publisher", format("%.01f°", R(33) / 1000.0));
  put(p, "batteryID", speed1(R(40), metric));
  put(p, "capacitor", speed1(R(39), metric));
  put(p, "totalDistance", km2(U32(41, 42) / 1000.0, metric));
  put(p, "theTravelDistance", km2(R(47) / 100.0, metric));
  put(p, "theTravelTime", dash::hms(R(58)));
  // A 32-bit value with its low word in register 191 and its high word in 192, in metres per hour.
  // It stays unsigned, unlike the single-register speeds above.
  const unsigned top = U32(191, 192);
  put(p, "theHighestSpeed", metric ? format("%.01fKm/h", top / 1000.0) : format("%.01fMPH", top * kMilesPerKm / 1000));
  put(p, "bodyTemperature", celsius1(R(187) / 10.0, metric));
  put(p, "totalTime", dash::hms(U32(50, 51)));
}
}  // namespace

// ---- entering and leaving ---------------------------------------------------------------------

void UserInterface::EnterDetailedInfo() {
  // The pulse starts again from zero and rising, and the poll timer is loaded with a full
  // interval, so the pollers below send nothing until it has run down past zero.
  _pulseValue = 0;
  _pulseUp = true;
  _pollTimer = kInfoPollInterval;
  const int type = appType();
  if (type == 0) {
    ToPage(1);
    return;
  }
  _isBlackBoxShown = false;
  // Types 1 and 2 have a black-box panel to reset here; for other types the pointer stays null and
  // the block is skipped.
  InfoPageNodes* page = type == 1 ? &_info2 : type == 2 ? &_info3 : nullptr;
  if (page && page->blackBoxInfo) {
    // The panel is put in its closed state, both folded and hidden, whatever state an earlier
    // visit left it in. BackToInfoPage shrinks it to the same scale.
    page->blackBoxInfo->setScale(kFolded);
    page->blackBoxInfo->setVisible(false);
  }
  if (type == 1) {
    // These version rows are hidden, but RefreshInfo2 goes on writing their texts. V2 is not in
    // the list and keeps its visibility.
    for (const char* row : {"V1", "V3", "V4", "V5"}) {
      if (engine::Node* n = _info2.list ? _info2.list->getChildByName(row) : nullptr) n->setVisible(false);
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
  // The unsigned read matters here because the remainder indexes the array directly: 0xFFFF gives
  // 0, while a signed -1 would give index -1.
  showIf(modes[dash::RU(31) % 3], true);

  put(p, "totalDistance", km2(U32(183, 184) / 1000.0, metric));
  put(p, "totalRunTime", dash::hms(U32(52, 53)));
  put(p, "totalRunTime2", dash::hms(U32(50, 51)));
  put(p, "angleX", format("%.02f°", R(97) / 100.0));
  put(p, "angleY", format("%.02f°", R(98) / 100.0));
  put(p, "errCode", format("%d", R(27)));
  put(p, "warnCode", format("%d", R(28)));
  const int sw = R(32);
  char bits[5] = {0};
  // Writes the low four bits with the highest first, so 5 becomes "0101". The zeroed fifth element
  // ends the string.
  for (int i = 0; i < 4; ++i) bits[i] = (sw >> (3 - i)) & 1 ? '1' : '0';
  put(p, "switchCode", bits);
  // Tenths of a degree here, while angleX and angleY are in hundredths and the other pages divide
  // register 33 by 1000.
  put(p, "handleAngle", format("%.02f°", R(33) / 10.0));
  put(p, "leftSpeed", wheelSpeed(R(39)));
  put(p, "rightSpeed", wheelSpeed(R(40)));
  put(p, "battery1Level", format("%d%%", R(35)));
  put(p, "bettery2Level", format("%d%%", R(36)));
  put(p, "bettery1Voltage", format("%.02fV", R(72) / 100.0));
  put(p, "bettery2Voltage", format("%.02fV", R(73) / 100.0));
  put(p, "driverVoltage", format("%.02fV", R(71) / 100.0));
  put(p, "v12Voltage", format("%.02fV", R(74) / 100.0));
  put(p, "v5Voltage", format("%.02fV", R(75) / 100.0));
  put(p, "SysCurrent", format("%.02fA", R(80) / 100.0));
  put(p, "m1TCurrent", format("%.02fA", R(81) / 100.0));
  put(p, "m2TCurrent", format("%.02fA", R(82) / 100.0));
  put(p, "m2PCurrent", format("%.02fA", R(83) / 100.0));
  put(p, "m1PCurrent", format("%.02fA", R(84) / 100.0));
}

void UserInterface::RefreshInfo2(float) {
  InfoPageNodes& p = _info2;
  const bool metric = _isMetric;
  refreshCommon12(*this, p);

  // Battery module: its own figures when it reports any, else "--" and an estimate.
  const int q = static_cast<int>(B(49) * dash::moduleFactor(_batterCapacityKind) * 0.25);
  // Any non-zero figure counts as a reporting module. The charge is scaled by the chosen capacity
  // before the test: a raw 1000 with kind 1 gives 1000 x 4.4 x 0.25 = 1100 mAh. Kinds above 3 use
  // the first module factor.
  const bool module = q != 0 || B(51) != 0 || B(52) != 0 || B(53) != 0;
  _batteryReportsRange = module;
  if (module) {
    put(p, "remainBattery", format("%dmAh", q));
    put(p, "tension", format("%.02fV", B(52) / 100.0));
    put(p, "electricity", format("%.02fA", B(51) / 100.0));
    // Current and voltage are both in hundredths, so their product is divided by 10000. The
    // division is done in integers and leaves whole watts: -250 and 3600 give 90.00W.
    put(p, "power", format("%.02fW", static_cast<double>(std::abs((B(51) * B(52)) / 10000))));
    // A packed 0x192D has high byte 25 below low byte 45, so it reads 25 degrees.
    const int t = dash::batteryTemperature(B(53));
    put(p, "batteryTemperature", metric ? format("%.02f℃", static_cast<double>(t)) : format("%.01f℉", dash::fahrenheit(t)));
    put(p, "remainDistance", km2(R(37) / 100.0, metric));
  } else {
    for (const char* row : {"remainBattery", "tension", "electricity", "batteryTemperature"}) put(p, row, "--");
    put(p, "power", format("%.02fW", static_cast<double>(std::abs(R(189)))));
    // The estimate is in hundredths of a kilometre: 80 % with factor 4.4 gives 0.8 x 2200 = 1760,
    // shown as 17Km or 10ml since the fraction is cut. The clamp keeps a negative charge reading
    // from giving a negative range.
    double e = R(34) / 100.0 * 2200 * dash::capacityFactor(_batterCapacityKind) / 4.4;
    if (e < 0) e = 0;
    put(p, "remainDistance", metric ? format("%dKm", static_cast<int>(e / 100))
                                    : format("%dml", static_cast<int>(e * kMilesPerKm / 100)));
  }
  showOnly(p.batteryState, B(59) >= 60 ? 0 : 1);

  const int r = R(26);
  // The top bit of the firmware word selects the layout. With it clear, 0x0145 prints as 01.4.5
  // between registers 255 and 254.
  if (r >= 0) {
    put(p, "electronicVersion", format("%04x : %02x.%x.%x : %04x", dash::RU(255), r >> 8, (r >> 4) & 0xF, r & 0xF,
                                       dash::RU(254)));
  } else {
    // With the top bit set the word splits differently: 0x9123 prints as 9.1.23. It is taken
    // unsigned so that the shifts bring in no sign bits, and register 253 follows as two bytes.
    const unsigned w = static_cast<uint16_t>(r);
    const unsigned b = dash::RU(253);
    put(p, "electronicVersion",
        format("%x.%x.%02x : %02x.%02x", (w >> 12) & 0xF, (w >> 8) & 0xF, w & 0xFF, (b >> 8) & 0xFF, b & 0xFF));
  }

  put(p, "V1", dash::triple(dash::RU(103)));
  const int m20 = M(20);
  // The module's own version wins when it is non-zero. M also gives 0 without a link, so that case
  // falls back to main register 104, without the bracketed byte.
  if (m20 != 0) {
    put(p, "V2", dash::triple(static_cast<uint16_t>(m20)) + format(" (%02x)", M(21) & 0xFF));
  } else {
    put(p, "V2", dash::triple(dash::RU(104)));
  }
  put(p, "V3", dash::triple(dash::RU(106)));
  put(p, "V4", dash::triple(dash::RU(107)));
  put(p, "V5", dash::triple(dash::RU(108)));
}

void UserInterface::RefreshInfo3(float) {
  InfoPageNodes& p = _info3;
  const bool metric = _isMetric;
  refreshCommon12(*this, p);
  put(p, "power", format("%.02fW", static_cast<double>(std::abs(R(189)))));
  // A linear estimate in hundredths of a kilometre: 100 % gives (4300 - 300) x 3500 / 4000 = 3500,
  // or 35Km. At 5 % the bracket is -85 and the range is held at zero.
  const int e = std::max(0, static_cast<int>((R(34) / 100.0 * 4300 - 300) * 3500 / 4000));
  put(p, "remainDistance", metric ? format("%dKm", e / 100) : format("%dml", static_cast<int>(e * kMilesPerKm / 100)));
  const int r = R(26);
  // Splits the word into high byte, middle nibble and low nibble, so 0x0123 prints as 1.2.3.
  put(p, "electronicVersion", format("%x.%x.%x", static_cast<int>(std::floor(r / 256.0)), ((r % 256) - (r % 16)) / 16, r % 16));
}

void UserInterface::RefreshInfo4(float) {
  InfoPageNodes& p = _info4;
  const bool metric = _isMetric;
  // Here the estimate is in whole kilometres: a full charge with factor 7.8 gives 30 km, and 50 %
  // gives 15.
  const double e = R(34) / 100.0 * 30 * dash::capacityFactor(_batterCapacityKind) / 7.8;
  put(p, "remainDistance", km1(e, metric));
  // The group holds plain nodes. The cast gives null for a missing node as well as for one that is
  // not a text, so both are skipped.
  if (auto* t = dynamic_cast<engine::ui::Text*>(p.batteryState[0])) t->setString(format("%d", B(48)));

  // Readings within +-9 (hundredths of an ampere) are noise of an idle pack.
  int i = B(51) > 9 || B(51) < -9 ? B(51) : 0;
  engine::log("I0 = %d", i);
  // The flag is set here and not cleared here, so a module seen once keeps its rows even if its
  // registers later read zero.
  if (B(48) != 0 || B(53) != 0) _hasBatteryModule3 = true;
  const bool third = IsScooterIII();
  if (!_hasBatteryModule3) {
    put(p, "tension", format("%.01fV", R(71) / 100.0));
    put(p, "remainBattery", "--");
    put(p, "batteryTemperature", "--");
    if (third) {
      put(p, "power", format("%.01fW", std::fabs(R(72) * R(71) / 10000.0)));
      // Without a battery module these scooters take the current from main register 72. Replacing
      // i makes the electricity row further down agree with the power shown here.
      i = R(72);
    } else {
      put(p, "power", format("%.01fW", static_cast<double>(std::abs(R(189)))));
    }
  } else {
    put(p, "remainBattery", format("%dmAh", B(49)));
    put(p, "tension", format("%.02fV", B(52) / 100.0));
    // Uses the filtered current, so an idle pack shows 0.00W rather than flickering with the
    // noise.
    put(p, "power", format("%.02fW", std::fabs(i * B(52) / 10000.0)));
    const int packed = B(53);
    // Zero means no reading. Decoding it would go through the low byte and show 0 - 20 = -20
    // degrees.
    if ((packed & 0xFFFF) == 0) {
      put(p, "batteryTemperature", "--");
    } else {
      put(p, "batteryTemperature", celsius1(dash::batteryTemperature(packed), metric));
    }
  }
  put(p, "electricity", format("%.01fA", i / 100.0));
  put(p, "totalDistance", km1(U32(41, 42) / 1000.0, metric));
  put(p, "theTravelDistance", km1(R(47) / 100.0, metric));

  const unsigned w = dash::RU(26);
  if (R(26) < 0) {
    put(p, "electronicVersion", dash::triple(w) + format(" (%04x%04x)", dash::RU(30), dash::RU(29)));
  } else {
    put(p, "electronicVersion", dash::triple(w));
  }
  // Shown for an unknown version, which reads as zero, and from 11.0.0 upwards; 0x10FF still hides
  // it.
  showIf(p.updata, w == 0 || w >= 0x1100);

  put(p, "theHighestSpeed", format("%.01fKm/h", U32(191, 192) / 1000.0));
  put(p, "bodyTemperature", format("%.01f℃", R(187) / 10.0));

  const int m20 = M(20);
  const unsigned lw = static_cast<uint16_t>(m20 != 0 ? m20 : R(104));
  // The suffix comes from module register 21, so it is added when the module answered, and for
  // IsScooterIII() even when the version had to come from register 104.
  if (third || m20 != 0) {
    put(p, "lyVersion", dash::triple(lw) + format(" (%02x)", static_cast<unsigned>(static_cast<uint16_t>(M(21)))));
  } else {
    put(p, "lyVersion", dash::triple(lw));
  }
  dash::applyVehicleUnits4(*this);

  // The unit may have just been changed by applyVehicleUnits4. This row reads _isMetric again and
  // follows at once, while the rows above used the copy taken at the start and follow on the next
  // refresh.
  put(p, "curSpeed", _isMetric ? format("%.01fKm/h", std::abs(R(38)) / 1000.0)
                            : format("%.01fMPH", std::abs(R(38)) * kMilesPerKm / 1000));
  put(p, "runTime", dash::hms(U32(50, 51)));
  put(p, "errorCode", format("%d", R(27)));
  put(p, "warnCode", format("%d", R(28)));
}
