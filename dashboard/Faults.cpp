// Faults and warnings: a fault code raises its animated prompt (one prompt at a time), a warning
// code vibrates the phone at most every 3 s; and the texts of black-box events.
#include <functional>

#include "app/GameStrings.h"
#include "dashboard/DashboardText.h"
#include "engine/Action.h"
#include "engine/ui/ImageView.h"
#include "ui/ProcessWide.h"
#include "ui/UserInterface.h"

using dash::R;

namespace {
constexpr float kVibrateInterval = 3.0f;
constexpr int64_t kVibratePattern[4] = {100, 300, 100, 500};

void vibrate() {
  if (Bluetooth* l = dash::link()) l->vibrateWithPatternJNI(kVibratePattern, -1);
}

// Grow, hold, blink, hold, shrink, then end: 5.1 s in all.
engine::Action* promptAnimation(std::function<void()> done) {
  using namespace engine;
  return Sequence::create(ScaleTo::create(0.3f, 1.0f), DelayTime::create(0.5f), Blink::create(2.0f, 3),
                          DelayTime::create(2.0f), ScaleTo::create(0.3f, 0.0001f), CallFunc::create(std::move(done)));
}

// Event texts are numbered from 1 while the table starts at 0, so text 3 is gHXZ_TEXT[2]. A number
// outside 1..kHxzTextCount gives an empty string instead of a read past the table.
std::string hxz(int n) { return n >= 1 && n <= kHxzTextCount ? gHXZ_TEXT[n - 1] : std::string(); }
}  // namespace

void UserInterface::CheckError(float dt) {
  // An update restarts the controller; its codes mean nothing meanwhile.
  if (_isUpdating) return;
  // Register 27 holds its code for as long as the fault lasts, so this asks for the prompt on each
  // call. _promptShown turns the repeats away, and a lasting fault raises its prompt again once
  // the last one has closed.
  const int fault = R(27);
  if (fault > 0) {
    const int id = GetMarkedWordsId(fault);
    if (id != -1) ShowMarkedWords(id);
  }
  // The countdown falls even without a warning, so the first warning after a quiet spell vibrates
  // at once. The test is strictly below zero: from 3.0 with dt 0.5, the sixth call reaches 0 and
  // the seventh vibrates.
  float& countdown = processwide::values().vibrateCountdown;
  countdown -= dt;
  if (R(28) > 0 && countdown < 0) {
    countdown = kVibrateInterval;
    vibrate();
  }
}

// Unlike CheckError this has no _isUpdating guard. It keeps its own code table, images and
// countdown, but shares _promptShown, so the two families' prompts also exclude each other.
void UserInterface::CheckError4(float dt) {
  const int fault = R(27);
  if (fault > 0) {
    const int id = GetMarkedWordsId4(fault);
    if (id != -1) ShowMarkedWords4(id);
  }
  float& countdown = processwide::values().vibrateCountdown4;
  countdown -= dt;
  if (R(28) > 0 && countdown < 0) {
    countdown = kVibrateInterval;
    vibrate();
  }
}

// Gives the index into _markedWords, or -1 for a code without a prompt. Neighbouring codes may
// share one image: 11, 12 and 13 all give 4.
int UserInterface::GetMarkedWordsId(int code) {
  if (code < 2 || code > 59) return -1;
  switch (code) {
    case 2: return 0;
    case 6: return 1;
    case 7: return 2;
    case 9: return 3;
    case 11: case 12: case 13: return 4;
    case 14: case 15: case 16: return 5;
    case 17: return 6;
    case 18: return 7;
    case 19: return 8;
    case 21: return 9;
    case 22: return 10;
    case 23: return 11;
    case 24: return 12;
    case 25: return 13;
    case 26: return 14;
    case 27: return 15;
    case 28: case 29: return 16;
    case 31: case 32: return 17;
    case 33: return 18;
    case 34: return 19;
    case 35: return 20;
    case 36: case 37: case 38: return 21;
    case 39: case 40: case 41: return 22;
    case 51: return 23;
    case 57: return 26;
    case 58: return 27;
    case 59: return 28;
    default: return -1;
  }
}

// The same code can mean a different image than in GetMarkedWordsId: 14 gives 4 here and 5 there.
// Results stay within 0..18, the bound ShowMarkedWords4 checks.
int UserInterface::GetMarkedWordsId4(int code) {
  if (code < 10 || code > 40) return -1;
  switch (code) {
    case 10: return 0;
    case 11: return 1;
    case 12: return 2;
    case 13: return 3;
    case 14: return 4;
    case 15: return 5;
    case 16: case 18: return 6;
    case 21: return 7;
    case 22: return 8;
    case 23: return 9;
    case 24: return 10;
    case 26: return 11;
    case 27: return 12;
    case 28: return 13;
    case 29: return 14;
    case 31: return 15;
    case 35: return 16;
    case 39: return 17;
    case 40: return 18;
    default: return -1;
  }
}

void UserInterface::ShowMarkedWords(int id) {
  if (_promptShown) return;
  _promptShown = true;
  engine::ui::ImageView* prompt = id >= 0 && id < 30 ? _markedWords[id] : nullptr;
  // The flag is already taken here, so it must be given back when there is no image. Otherwise no
  // closing callback would run and later prompts would stay blocked.
  if (prompt == nullptr) {
    _promptShown = false;
    return;
  }
  prompt->setScale(0.001f);
  prompt->setVisible(true);
  // The last step of the animation calls HideMarkedWords, which frees _promptShown. If the action
  // is stopped early, that call has to come from elsewhere or no further prompt appears.
  prompt->runAction(promptAnimation([this, id] { HideMarkedWords(id); }));
}

void UserInterface::ShowMarkedWords4(int id) {
  if (_promptShown) return;
  _promptShown = true;
  engine::ui::ImageView* prompt = id >= 0 && id < 19 ? _markedWords4[id] : nullptr;
  if (prompt == nullptr) {
    _promptShown = false;
    return;
  }
  prompt->setScale(0.001f);
  prompt->setVisible(true);
  prompt->runAction(promptAnimation([this, id] { HideMarkedWords4(id); }));
}

void UserInterface::HideMarkedWords(int id) {
  if (id >= 0 && id < 30 && _markedWords[id]) _markedWords[id]->setVisible(false);
  // Cleared even when the id is out of range or the image is missing, so a failed hide cannot
  // block the next prompt.
  _promptShown = false;
}

void UserInterface::HideMarkedWords4(int id) {
  if (id >= 0 && id < 19 && _markedWords4[id]) _markedWords4[id]->setVisible(false);
  _promptShown = false;
}

std::string UserInterface::GetHXZ_Text(int event, int value) {
  // Events 17 and 18 carry a state nibble: 0 or 7 (or a whole 0x70 step) is the normal case.
  const int r = value % 16;
  // The second nibble, still multiplied by 16. Value 0x73 has r = 3 and step = 0x70, so it is
  // normal; 0x25 has r = 5 and step = 0x20, so event 17 takes text 11 instead of text 1.
  const int step = (value % 256) - r;
  const bool normal = r == 0 || r == 7 || step == 0 || step == 0x70;
  switch (event) {
    case 1: return hxz(3);
    case 2: return hxz(4);
    case 10: return hxz(5);
    case 13: return hxz(6);
    case 14: return hxz(7);
    case 15: return hxz(8);
    case 16: return hxz(9);
    case 17: return hxz(normal ? 1 : 11);
    case 18: return hxz(normal ? 2 : 12);
    case 27:
    case 36: return hxz(10);
    case 37: return hxz(13);
    default: return "--   ";
  }
}
