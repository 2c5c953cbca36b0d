#include "device/DeviceClass.h"

namespace {
struct NameRule {
  const char* substring;
  int appType;
  bool ModelFlags::*flag;  // nullptr: no flag
};

// Order matters: the first match wins ("MiniVorda J4" is a MiniVorda, "K8" anywhere is family 0).
constexpr NameRule kNameRules[] = {
    {"K8", 0, nullptr},
    {"MiniVorda", 1, &ModelFlags::isMiniVorda},
    {"P7KWexal", 1, &ModelFlags::unmaskedLink},
    {" Taloxa", 1, &ModelFlags::unmaskedLink},
    {"Y2Vorda", 1, &ModelFlags::isY2Vorda},
    {"J4", 1, &ModelFlags::isJ4},
    {"E9", 2, nullptr},
    {"H2", 3, nullptr},
    {"QNScooter", 3, &ModelFlags::isQNScooter},
};
}  // namespace

DeviceClass classifyDeviceName(const std::string& name) {
  DeviceClass result;
  result.flags.twoKeyModes = name.find(":PW") != std::string::npos;
  for (const NameRule& rule : kNameRules) {
    if (name.find(rule.substring) != std::string::npos) {
      result.appType = rule.appType;
      if (rule.flag) result.flags.*rule.flag = true;
      return result;
    }
  }
  result.appType = 1;
  return result;
}
