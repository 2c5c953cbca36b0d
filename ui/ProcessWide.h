// Process-wide values of the UI controller: one per process, outside the object, so they survive
// reconnections and page changes. Frame thread only.
#pragma once

namespace processwide {

struct Values {
  float reconnectCountdown = 3.0f;  // time to the next reconnect attempt; reloaded with 2.0
  int reconnectAttempts = 0;        // attempts since the link was last seen up
  int type3SettingsToggle = 1;      // which block the type-3 settings page reads next
  float singleDeviceTimer = 0;      // how long the scan list has held exactly one name
};

Values& values();
// Tests: back to the start values (a fresh process).
void resetForTests();

}  // namespace processwide
