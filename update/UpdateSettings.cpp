/*
 * Keeps the settings in one object built on first use, so getters called before a setter return
 * the defaults and later setter calls show up in the next read.
 */
#include "update/UpdateSettings.h"

namespace {
struct Values {
  std::string base = UpdateSettings::kDefaultServerBase;
  bool plainHttp = false;
  std::string appStore = UpdateSettings::kDefaultAppStoreAddress;
};
Values& values() {
  static Values v;
  return v;
}
}  // namespace

std::string UpdateSettings::serverBase() { return values().base; }

void UpdateSettings::setServerBase(const std::string& base) {
  Values& v = values();
  if (base.empty()) {
    v.base = kDefaultServerBase;
    v.plainHttp = false;
    return;
  }
  v.base = base;
  while (!v.base.empty() && v.base.back() == '/') v.base.pop_back();
  v.plainHttp = v.base.rfind("http://", 0) == 0;
}

bool UpdateSettings::plainHttpAllowed() { return values().plainHttp; }

std::string UpdateSettings::appStoreAddress() { return values().appStore; }

void UpdateSettings::setAppStoreAddress(const std::string& address) {
  values().appStore = address.empty() ? kDefaultAppStoreAddress : address;
}

void UpdateSettings::reset() { values() = Values{}; }
