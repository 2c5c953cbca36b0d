/*
 * Decides between virtual vehicles and BlueZ, and builds the BlueZ host from the options and the
 * stored settings. chooseRadio only decides and explains, in a note or an error; makeBluezHost
 * does the building and reports a bad UUID through its error string. The RD_HAVE_BLUEZ switch
 * selects the code at compile time, and both functions exist either way.
 */
#include "desktop/RadioChoice.h"

#include "engine/platform/UserDefault.h"

#if RD_HAVE_BLUEZ
#include "hosts/bluez/BluezHost.h"
#endif

namespace desktop {

// The macro is used as an expression here, so a build without BlueZ must define it as 0.
bool haveBluez() { return RD_HAVE_BLUEZ != 0; }

RadioDecision chooseRadio(const Options& o) {
  RadioDecision d;
  if (o.radio == "virtual") return d;
  if (o.radio == "bluez") {
    // radio is set to Bluez even with an error, so the caller has to look at error first.
    if (!haveBluez()) d.error = "--radio bluez: this build has no BlueZ host (libsystemd's headers were missing)";
    d.radio = Radio::Bluez;
    return d;
  }
  // Left open: virtual vehicles named, or a script (which adds its own), stay virtual.
  if (!o.vehicles.empty() || !o.script.empty()) return d;
#if RD_HAVE_BLUEZ
  // Filled by the adapter check and quoted in the note below as the reason for staying virtual.
  std::string why;
  if (bluez::bluezHasAdapter(&why)) {
    d.radio = Radio::Bluez;
    d.note = "desktop: no --vehicle given and BlueZ has an adapter: reaching real vehicles over Bluetooth";
    return d;
  }
  d.note = "desktop: no vehicle in range: no --vehicle given, and " + why +
           ". To ride a virtual vehicle: ridedeck --vehicle MiniVorda-01";
#else
  d.note = "desktop: no vehicle in range: no --vehicle given. To ride a virtual vehicle: ridedeck --vehicle MiniVorda-01";
#endif
  return d;
}

std::unique_ptr<HostBridge> makeBluezHost(const Options& o, std::string* error) {
#if RD_HAVE_BLUEZ
  engine::UserDefault* store = engine::UserDefault::getInstance();
  auto pick = [&](const std::string& option, const char* key) {
    return option.empty() ? store->getStringForKey(key, "") : option;
  };
  bluez::BluezSettings s;
  s.adapter = pick(o.bleAdapter, "rd_bleAdapter");
  // The three UUIDs come from one source as a set. "ffe0,," counts as named, so notify and write
  // stay empty and the stored keys are ignored; ",," names none and falls back to the store.
  const bool named = !o.bleService.empty() || !o.bleNotify.empty() || !o.bleWrite.empty();
  const std::string service = named ? o.bleService : store->getStringForKey("rd_bleService", "");
  const std::string notify = named ? o.bleNotify : store->getStringForKey("rd_bleNotify", "");
  const std::string write = named ? o.bleWrite : store->getStringForKey("rd_bleWrite", "");
  for (const std::string* u : {&service, &notify, &write}) {
    if (!u->empty() && bluez::normalizeUuid(*u).empty()) {
      *error = "'" + *u + "' is not a UUID (128-bit with dashes, or a 16-bit short form such as ffe0)";
      return nullptr;
    }
  }
  s.serviceUuid = service;
  s.notifyUuid = notify;
  s.writeUuid = write;
  // Either source can turn this on; the command line can't turn a stored true off.
  s.acquireNotify = o.bleAcquireNotify || store->getBoolForKey("rd_bleAcquireNotify", false);
  return std::make_unique<bluez::BluezHost>(s);
#else
  (void)o;
  *error = "this build has no BlueZ host";
  return nullptr;
#endif
}

}  // namespace desktop
