// LinkHooks: what the link needs from the UI controller. UserInterface implements it; the link's
// own tests use a recording double. Set with Bluetooth::setHooks(); with none set the link
// behaves as for a family-1 vehicle with no UI (nothing is refreshed).
//
// Threads: appType()/modelFlags()/identification()/IsHaveUpdateG5()/SetHaveReciveMsg()/
// setReadAnswered() are called from the receive thread as well as the frame thread, so
// implementations read and write atomic cells there. The Refresh... calls and onTouchToUpdate()
// come from the frame thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "device/DeviceClass.h"

class LinkHooks {
 public:
  virtual ~LinkHooks() = default;

  // Identification (device identification).
  virtual int appType() const = 0;
  virtual ModelFlags modelFlags() const = 0;
  // Family and model flags, all but the kart-kit flag, in one word (ident::pack), as the receive
  // path reads them once per delivery: one load of the word the implementation published, with
  // no call. An implementation that publishes none is asked through appType() and modelFlags().
  // (The kart-kit flag follows a register on the main page, not the name; the parser asks
  // modelFlags() for it on the one upload answer that needs it.)
  uint32_t identification() const {
    const uint32_t w = _identification.load(std::memory_order_acquire);
    return w != kUnpublished ? w : ident::pack(appType(), modelFlags()) & ~ident::kKartKit;
  }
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

 protected:
  LinkHooks() = default;
  // An implementation that keeps its identification in this word: it publishes the start value
  // here and every change with publishIdentification (release: one store, family and flags
  // together), and answers appType() and modelFlags() from publishedIdentification().
  explicit LinkHooks(uint32_t startIdentification) : _identification(startIdentification & ~ident::kKartKit) {}
  void publishIdentification(uint32_t w) { _identification.store(w & ~ident::kKartKit, std::memory_order_release); }
  uint32_t publishedIdentification() const { return _identification.load(std::memory_order_acquire); }

 private:
  static constexpr uint32_t kUnpublished = ~0u;
  std::atomic<uint32_t> _identification{kUnpublished};
};
