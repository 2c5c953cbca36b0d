// The client's decisions per family, from register values and a version-file element: which
// attribute is read, whether a part is due, the version texts, and the server paths.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>

#include "update/VersionRules.h"

using namespace update;

namespace {

// Register values of the main controller and of the Bluetooth module, by number. A register left
// out reads as 0, which several cases rely on.
struct Regs {
  std::map<int, unsigned> main, ble;
};

// The register maps are copied to the heap and shared by the reader functions, so a VehicleInfo
// stays valid when it is copied into a case and when the Regs was a temporary.
VehicleInfo vehicle(int appType, const Regs& r, ModelFlags flags = {}, bool g5 = false, bool scooterIII = false) {
  VehicleInfo v;
  v.appType = appType;
  v.flags = flags;
  v.g5 = g5;
  v.scooterIII = scooterIII;
  auto mainRegs = std::make_shared<std::map<int, unsigned>>(r.main);
  auto bleRegs = std::make_shared<std::map<int, unsigned>>(r.ble);
  v.reg = [mainRegs](int i) { auto it = mainRegs->find(i); return it == mainRegs->end() ? 0u : it->second; };
  v.ble = [bleRegs](int i) { auto it = bleRegs->find(i); return it == bleRegs->end() ? 0u : it->second; };
  return v;
}

ModelFlags miniVorda() { ModelFlags f; f.isMiniVorda = true; return f; }
ModelFlags j4() { ModelFlags f; f.isJ4 = true; return f; }
ModelFlags kartKit() { ModelFlags f; f.isKartKit = true; return f; }

// Expected results for one vehicle and one version-file element. A part can be checked and still
// not be due, so moduleChecked and moduleDue are separate.
struct Case {
  const char* label;
  VehicleInfo v;
  const char* element;  // the version file's first child element
  Family family;
  const char* mainAttribute;
  bool mainDue;
  const char* mainText;
  bool moduleChecked;
  bool moduleDue;
  const char* moduleText;
};

TEST(VersionRules, DecisionsPerFamily) {
  // Module register 20 = 0x0105 is 261, shown as 1.0.5, and register 21 = 0x0010 selects the
  // attribute BLE10 by its hex digits.
  const Regs f3{{{26, 0x1203}, {50, 7}, {51, 0}}, {{20, 0x0105}, {21, 0x0010}}};
  // Registers 50 and 51 are absent and so zero. A missing V03 then makes the main controller due,
  // even though 0.0.0 is lower than 18.0.3. The module gets no such exception.
  const Regs f3NoSerial{{{26, 0x1203}}, {{20, 0x0105}, {21, 0x0010}}};
  // Registers 30 = 1 and 29 = 0x002F form the attribute V1002f. 0x8123 is shown as 1.2.3 without
  // its top digit, and 33060 is 0x8124, hence 1.2.4.
  const Regs f3III{{{26, 0x8123}, {29, 0x002F}, {30, 0x0001}, {50, 1}}, {}};
  // Register 254 = 0x0503 carries two things: the low byte 3 is the current version and the high
  // byte 05 ends the attribute, after register 26 in lower-case hex: V, 0a1b, 05. For the module
  // 0x0020 is 0.2.0, and 33 is 0x21, so 0.2.1.
  const Regs g5a{{{26, 0x0A1B}, {254, 0x0503}, {255, 0}}, {{20, 0x0020}, {21, 0x0031}}};
  // A register 255 that is not zero goes in front of the other digits: V, 0102, 0a1b, 05. The file
  // offers 3 against 3, and an equal version is not due.
  const Regs g5b{{{26, 0x0A1B}, {254, 0x0503}, {255, 0x0102}}, {}};
  // The high byte 0x12 = 18 of register 26 is the version. Its low byte 34 and register 254 make
  // the attribute V345678.
  const Regs kit{{{26, 0x1234}, {254, 0x5678}}, {}};
  // Only the low byte of 0xA305 is compared: 5 against version 6. Module register 21 = 0x44
  // selects BLE44, where 4 is newer than 3.
  const Regs mv{{{26, 0xA305}, {253, 0x0708}}, {{20, 3}, {21, 0x44}}};
  // Bit 15 of 0x2305 is clear, so even version 99 does not make the main controller due, although
  // the text is still built.
  const Regs mvPositive{{{26, 0x2305}, {253, 0x0708}}, {}};
  const Case cases[] = {
      {"family 3: 0x1203 against V03 = 4867", vehicle(3, f3), R"(<a V03="4867" BLE10="261"/>)", Family::Family3, "V03",
       true, "18.0.3 -> 19.0.3", true, false, "1.0.5 -> 1.0.5"},
      {"family 3: 50..51 zero and V03 missing", vehicle(3, f3NoSerial), R"(<a/>)", Family::Family3, "V03", true,
       "18.0.3 -> 0.0.0", true, false, "1.0.5 -> 0.0.0"},
      {"family 3: up to date", vehicle(3, f3), R"(<a V03="4611" BLE10="262"/>)", Family::Family3, "V03", false,
       "18.0.3 -> 18.0.3", true, true, "1.0.5 -> 1.0.6"},
      {"family 3, third generation", vehicle(3, f3III, {}, false, true), R"(<a V1002f="33060"/>)", Family::Family3,
       "V1002f", true, "1.2.3 -> 1.2.4", true, false, "0.0.0 -> 0.0.0"},
      {"G5 with register 255 zero", vehicle(1, g5a, {}, true), R"(<a V0a1b05="4" BLE31="33"/>)", Family::G5, "V0a1b05",
       true, "3 -> 4", true, true, "0.2.0 -> 0.2.1"},
      {"G5: attribute missing", vehicle(1, g5a, {}, true), R"(<a V0a1b="9"/>)", Family::G5, "V0a1b05", false, "3 -> 0",
       true, false, "0.2.0 -> 0.0.0"},
      {"G5 with register 255 set", vehicle(1, g5b, {}, true), R"(<a V01020a1b05="3"/>)", Family::G5, "V01020a1b05",
       false, "3 -> 3", true, false, "0.0.0 -> 0.0.0"},
      {"go-kart kit", vehicle(1, kit, kartKit()), R"(<a V345678="19"/>)", Family::KartKit, "V345678", true,
       "18.3.4 -> 19.3.4", false, false, ""},
      {"MiniVorda, register 26 negative", vehicle(1, mv, miniVorda()), R"(<a version="6" BLE44="4"/>)",
       Family::MiniVordaJ4, "version", true, "10.3.5 (1800) -> 10.3.6 (1800)", true, true, "0.0.3 -> 0.0.4"},
      {"J4, register 26 not negative: never due", vehicle(1, mvPositive, j4()), R"(<a version="99"/>)",
       Family::MiniVordaJ4, "version", false, "2.3.5 (1800) -> 2.3.99 (1800)", true, false, "0.0.0 -> 0.0.0"},
      {"another family-1 vehicle", vehicle(1, f3), R"(<a V03="9999"/>)", Family::Other, "", false, "", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tinyxml2::XMLDocument doc;
    // The root element is dereferenced right after this, so a case that does not parse has to stop
    // the test here.
    ASSERT_EQ(doc.Parse(c.element), tinyxml2::XML_SUCCESS);
    const VersionDecision d = decideVersions(c.v, *doc.RootElement());
    EXPECT_EQ(d.family, c.family);
    EXPECT_EQ(d.main.attribute, c.mainAttribute);
    EXPECT_EQ(d.main.due, c.mainDue);
    EXPECT_EQ(d.main.text, c.mainText);
    EXPECT_EQ(d.module.checked, c.moduleChecked);
    EXPECT_EQ(d.module.due, c.moduleDue);
    EXPECT_EQ(d.module.text, c.moduleText);
    // The two flags are independent: G5 both clears and sets the list of due parts, the go-kart
    // kit clears it without setting it, and the remaining families set it without clearing.
    EXPECT_EQ(d.clearNeedUpdate, c.family == Family::G5 || c.family == Family::KartKit);
    EXPECT_EQ(d.setsNeedUpdate, c.family != Family::KartKit);
  }
}

TEST(VersionRules, VersionFileAddresses) {
  const Regs none{};
  // The directories come from register 253 = 0x0708: the low byte gives JBY08 and the high byte
  // HW07.
  const Regs mvNeg{{{26, 0xA305}, {253, 0x0708}}, {}};
  const Regs mvPos{{{26, 0x2305}}, {}};
  EXPECT_EQ(versionFilePath(vehicle(3, none, {}, false, true)), "/upload/Apps/Skivolt/Config.xml");
  EXPECT_EQ(versionFilePath(vehicle(3, none)), "/upload/Apps/Scooter_Updata/ScooterV.xml");
  EXPECT_EQ(versionFilePath(vehicle(1, none, kartKit(), true)), "/upload/Apps/DuReveZez/Config.xml") << "the kit before G5";
  EXPECT_EQ(versionFilePath(vehicle(1, none, {}, true)), "/upload/Apps/G5Update/Config.xml");
  EXPECT_EQ(versionFilePath(vehicle(1, mvNeg, miniVorda())), "/upload/Apps/BalanceCarUpdate/M3/JBY08/HW07/V.xml");
  // With register 26 not negative a J4 falls back to the G5 configuration file, although its g5
  // flag is false.
  EXPECT_EQ(versionFilePath(vehicle(1, mvPos, j4())), "/upload/Apps/G5Update/Config.xml");
  EXPECT_EQ(versionFilePath(vehicle(1, none)), "");
  EXPECT_EQ(versionFilePath(vehicle(2, none)), "");
}

TEST(VersionRules, FirmwareAddresses) {
  // For the third generation the first two directories are the low and high bytes of register 29:
  // 0x012F gives 2f/01. Without that flag the same registers lead to DK03.bin.
  const Regs f3{{{26, 0x1203}, {29, 0x012F}, {30, 0x0006}}, {{21, 0x0010}}};
  const Regs f3Zero{{{26, 0x8000}}, {}};
  const Regs g5a{{{26, 0x0A1B}, {254, 0x0503}}, {{21, 0x31}}};
  const Regs g5b{{{26, 0x0A1B}, {254, 0x0503}, {255, 0x0102}}, {}};
  const Regs kit{{{26, 0x1234}, {254, 0x5678}}, {}};
  const Regs mv{{{26, 0xA305}, {253, 0x0708}}, {}};
  EXPECT_EQ(firmwarePath(vehicle(3, f3Zero, {}, false, true), kTypeMain), "/upload/Apps/Skivolt/DK.bin");
  EXPECT_EQ(firmwarePath(vehicle(3, f3, {}, false, true), kTypeMain), "/upload/Apps/Skivolt/2f/01/2/DK.bin");
  EXPECT_EQ(firmwarePath(vehicle(3, f3), kTypeMain), "/upload/Apps/Scooter_Updata/DK03.bin");
  EXPECT_EQ(firmwarePath(vehicle(1, g5b, {}, true), kTypeMain), "/upload/Apps/G5Update/DK01020a1b05.bin");
  // The image name uses the same digits as the version attribute. Register 255 is left out of g5a,
  // so its four digits are missing from the name.
  EXPECT_EQ(firmwarePath(vehicle(1, g5a, {}, true), kTypeMain), "/upload/Apps/G5Update/DK0a1b05.bin");
  EXPECT_EQ(firmwarePath(vehicle(1, kit, kartKit()), kTypeMain), "/upload/Apps/DuReveZez/DK345678.bin");
  EXPECT_EQ(firmwarePath(vehicle(1, mv, miniVorda()), kTypeMain),
            "/upload/Apps/BalanceCarUpdate/M3/JBY08/HW07/MainControl_DK.binVQ");
  EXPECT_EQ(firmwarePath(vehicle(1, Regs{{{26, 0x2305}}, {}}, miniVorda()), kTypeMain), "");
  // The module's directory is named after module register 21 in hex, 0x0010 giving 10. It lies
  // under Skivolt even for a scooter whose main image is under Scooter_Updata.
  EXPECT_EQ(firmwarePath(vehicle(3, f3), kTypeModule), "/upload/Apps/Skivolt/BLE/10/BP.binVQ");
  EXPECT_EQ(firmwarePath(vehicle(1, g5a, {}, true), kTypeModule), "/upload/Apps/G5Update/BLE/31/BP.binVQ");
  EXPECT_EQ(firmwarePath(vehicle(2, g5a), kTypeModule), "");
}

}  // namespace
