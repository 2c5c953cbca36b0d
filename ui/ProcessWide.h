// Process-wide values of the UI controller: one per process, outside the object, so they survive
// reconnections and page changes. Frame thread only.
#pragma once

namespace processwide {

struct Values {
  float reconnectCountdown = 3.0f;  // time to the next reconnect attempt; reloaded with 2.0
  int reconnectAttempts = 0;        // attempts since the link was last seen up
  int type3SettingsToggle = 1;      // which block the type-3 settings page reads next
  float singleDeviceTimer = 0;      // how long the scan list has held exactly one name
  // Dashboard poll rotations: they carry on where they stopped across pages and reconnections.
  int mainPollTick = 0;             // families 1, 2: polls since the last rotating block
  int mainPollStep = 1;             // families 1, 2: rotating block (incremented before use)
  int mainPollStep4 = 1;            // family 3
  int infoPollCounter = 0;          // family 0 information page
  int infoPollStep2 = 1;            // families 1, 2 information page (1..8)
  int infoPollStep4 = 1;            // family 3 information page (1..6)
  // Warning vibration countdowns (families 1, 2 and family 3); run down only while checked.
  float vibrateCountdown = 0;
  float vibrateCountdown4 = 0;
};

Values& values();
// Tests: back to the start values (a fresh process).
void resetForTests();

}  // namespace processwide
