// Fuzz target for the version-file decisions: an arbitrary version file from the update server
// (read as the client reads it) against arbitrary vehicle registers, model flags and app type.
// The decisions must not fault, a part is due only when it was checked and then has its row text,
// and every address asked for lies below the server's "/upload/Apps/".
//
// Input: byte 0 app type (bits 0-1), G5 (bit 2), third generation (bit 3); byte 1 model flags;
// then ten registers of two bytes each (main 26, 29, 30, 50, 51, 253, 254, 255, BLE 20, BLE 21);
// the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "update/VersionRules.h"
#include "tests/support/ModelFlagBits.h"

namespace {

bool underApps(const std::string& path) { return path.empty() || path.rfind("/upload/Apps/", 0) == 0; }

void checkPart(const update::PartDecision& p) {
  if (p.due && (!p.checked || p.text.empty())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (engine::setLogToStderr(false), true);
  (void)quiet;
  constexpr size_t kHead = 2 + 10 * 2;
  if (size < kHead) return 0;
  unsigned regs[10];
  for (int i = 0; i < 10; ++i) regs[i] = data[2 + 2 * i] | (data[3 + 2 * i] << 8);
  const int mainAddr[8] = {26, 29, 30, 50, 51, 253, 254, 255};

  update::VehicleInfo v;
  v.appType = data[0] & 3;
  v.g5 = (data[0] & 4) != 0;
  v.scooterIII = (data[0] & 8) != 0;
  v.flags = testsupport::modelFlagsOf(data[1]);
  v.reg = [&regs, &mainAddr](int r) -> unsigned {
    for (int i = 0; i < 8; ++i)
      if (mainAddr[i] == r) return regs[i];
    return 0;
  };
  v.ble = [&regs](int r) -> unsigned { return r == 20 ? regs[8] : r == 21 ? regs[9] : 0; };

  if (!underApps(update::versionFilePath(v))) __builtin_trap();
  for (int type = 0; type <= 5; ++type)
    if (!underApps(update::firmwarePath(v, type))) __builtin_trap();
  (void)update::familyOf(v);

  XMLDocumentEx doc;
  doc.LoadBufferEx(std::vector<uint8_t>(data + kHead, data + size));
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* element = root ? root->FirstChildElement() : nullptr;
  if (element == nullptr) return 0;
  const update::VersionDecision d = update::decideVersions(v, *element);
  checkPart(d.main);
  checkPart(d.module);
  return 0;
}
