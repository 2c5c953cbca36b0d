// ControllerState: the UI controller's state fields, one plain struct per subsystem. UserInterface
// derives from all of them, so every field keeps its own name (`_connectState`, `_pollTimer`, …)
// and a reader sees which page owns which state. Start values are the controller's start values.
//
// Threads: fields are frame-thread state, except the atomic cells of IdentificationState and
// PollState::_readAnswered, which the receive thread writes through the link's hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/Types.h"
#include "update/Downloads.h"

// Device identification: family, model flags, message-received flags.
struct IdentificationState {
  std::atomic<int> _appType{0};  // 0..3; written only by SetAppType
  // SetAppType also publishes the family and flags of the chosen name as one word in the
  // controller's LinkHooks part, after these cells, for the receive path; _isKartKit is the cell
  // alone.
  std::atomic<bool> _isMiniVorda{false};
  std::atomic<bool> _unmaskedLink{false};
  std::atomic<bool> _isY2Vorda{false};
  std::atomic<bool> _isJ4{false};
  std::atomic<bool> _isQNScooter{false};
  std::atomic<bool> _isKartKit{false};
  std::atomic<bool> _twoKeyModes{false};
  // [0] serves app type 0, [1] app types 1..3. Set by the parser (release), read with acquire.
  std::atomic<bool> _msgReceived[2] = {false, false};
  int _scooterIIICount = 0;  // IsScooterIII calls that saw model code 47 since the scan start
};

// Scan and connect.
struct ConnectState {
  int _connectState = -1;  // -1 start, 1 searching, 2 search failed, 3 connecting, 4 failed, 5 connected
  float _connectTimer = 0;
  bool _scanMode = false;
  std::string _lastConnDevice;
};

// Navigation, polling, touch.
struct PollState {
  static constexpr int kReadAnsweredCount = 512;
  float _pollTimer = 0.1f;    // countdown A
  float _pollTimer2 = 0.2f;   // countdown B
  float _pollTimer3 = 0.05f;  // countdown C, advanced only by its users
  // 1 = no read of a block starting at the address is outstanding. Receive thread sets, frame
  // thread clears (through the read commands).
  std::atomic<uint8_t> _readAnswered[kReadAnsweredCount];
  bool _touchDown = false;
  float _touchHoldTime = 0;
  bool _isChinese = false;
  PollState() {
    for (auto& f : _readAnswered) f.store(1, std::memory_order_relaxed);
  }
};

// Main page, information page, remote control.
struct DashboardState {
  float _buttonPause = 0;
  int _warnShown = 0;
  int _pulseValue = 0;
  bool _pulseUp = true;
  bool _speedLimitWide = false;
  bool _speedLimitAlt = false;
  bool _remoteFirmware = false;
  bool _batteryReportsRange = false;
  bool _hasBatteryModule3 = false;  // family-3 detailed page: the battery module reported data
  int _lyMode = 0;                  // persisted "_lyMode"
  int _sendTick = 0;
  float _speedTimer = 0.05f;
  bool _promptShown = false;  // one fault prompt on screen at a time, shared by all families
  int _remoteKeyMode = 0;     // follow-controller remote-key mode 0..2; memory only
};

// Settings pages, lights, black box, safety guide.
struct SettingsState {
  bool _isMetric = true;          // persisted "MetricValue"
  int _batterCapacityKind = 0;    // persisted "_batterCapacityKind"
  int16_t _nlhsqdLevel = 0;
  int16_t _driveType = 0;
  bool _capacityChoiceBlocked = false;  // no family-1 capacity choice until the main page recomputes it
  bool _isResetting = false;      // a factory-reset sequence runs; cleared by EnterSetPage
  // Lights
  bool _lightPollOn = true;
  int _lightModeNumber = 1;
  int _selectedLight = 0;
  float _colorAngle = 0;          // last wheel angle in degrees, app types 0..2
  float _colorAngle4 = 0;         // the same, app type 3
  bool _wheelTouched = false;     // the current touch reached the wheel (a release writes the colour)
  // Black box
  bool _isBlackBoxShown = false;
  bool _isBlackBoxDone = false;
  int _blackBoxRowCount = 0;
  int _blackBoxScanned = 0;       // records already examined (listed or skipped), so none is listed twice
  // Safety guide
  bool _isGuideShown = false;
  int _guidePage = 1;
  engine::Vec2 _guideTouchStart{0, 0};
};

// Firmware update flow and update-server client.
struct UpdateState {
  static constexpr int kPartCount = 6;
  bool _isUpdating = false;
  bool _needUpdate[kPartCount] = {};
  int _updateStep = 0;
  int _updateType = -1;
  bool _enterInfoOnUpdate = true;
  int _updateRetries = 0;
  // Expires with the controller: HTTP answers that arrive later are dropped.
  std::shared_ptr<int> _updateAlive = std::make_shared<int>(0);
  // The open version check and image download (0: none). An answer carries the number of its
  // request and is dropped when that is no longer the open one (update/UpdateClient.cpp).
  uint64_t _checkGeneration = 0;
  uint64_t _downloadGeneration = 0;
  uint64_t _configGeneration = 0;
  // Size and SHA-256 the version file declared per part (update/Downloads.h).
  using DeclaredImage = update::DeclaredImage;
  DeclaredImage _declaredImage[kPartCount];
};
