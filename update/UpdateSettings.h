// UpdateSettings: where the update service looks. The update server base address (scheme, host
// and port; every request is this base followed by its path), whether plain HTTP may be used,
// and the app-store address of the app-update page.
//
// Plain HTTP is allowed only when the base address was set explicitly to an http:// address (the
// desktop program's "--update-server URL", or a test's local server); the default is HTTPS with
// the peer verified.
//
// Thread: frame thread (the desktop program sets them before the first frame).
#pragma once

#include <string>

class UpdateSettings {
 public:
  static constexpr const char* kDefaultServerBase = "https://update.ridedeck.org";
  static constexpr const char* kDefaultAppStoreAddress = "https://play.google.com/store/apps/details?id=org.ridedeck.app";

  static std::string serverBase();
  // A trailing '/' is dropped. "" restores the default.
  static void setServerBase(const std::string& base);
  static bool plainHttpAllowed();

  static std::string appStoreAddress();
  static void setAppStoreAddress(const std::string& address);

  // Back to the defaults (tests).
  static void reset();
};
