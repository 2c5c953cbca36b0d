// LinkHooks: what the link needs from the UI controller. UserInterface implements it; the link's
// own tests use a recording double. Set with Bluetooth::setHooks(); with none set the link
// behaves as for a family-1 vehicle with no UI (nothing is refreshed).
//
// Threads: appType()/modelFlags()/IsHaveUpdateG5()/SetHaveReciveMsg()/setReadAnswered() are
// called from the receive thread as well as the frame thread, so implementations read and write
// atomic cells there. The Refresh... calls and onTouchToUpdate() come from the frame thread only.
#pragma once

#include <string>

#include "device/DeviceClass.h"

class LinkHooks {
 public:
  virtual ~LinkHooks() = default;

  // Identification (device identification).
  virtual int appType() const = 0;
  virtual ModelFlags modelFlags() const = 0;
  virtual bool IsHaveUpdateG5() = 0;
  virtual void SetHaveReciveMsg(bool received) = 0;
  // Classifies a chosen device name (the link's ConnectBLE and SetDefaultConn call it before
  // they ask the host).
  virtual void SetAppType(const std::string& deviceName) = 0;

  // The UI controller's _readAnswered table: 1 = no read of a block starting at addr is outstanding.
  virtual void setReadAnswered(int addr, bool answered) = 0;

  // Settings-page refreshes, called by the per-frame refresh dispatch.
  virtual void RefreshSetting(int reg) = 0;
  virtual void RefreshSetting2(int reg, int kind) = 0;
  virtual void RefreshSetting4(int reg) = 0;
  virtual void RefreshSettingKDC(int reg) = 0;
  // Every eighth family-3 firmware-word reply asks the update page to look again.
  virtual void onTouchToUpdate() = 0;
};
