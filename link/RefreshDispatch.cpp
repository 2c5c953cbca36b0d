// The link's frame step: each refresh flag the parser set becomes its row of settings-page
// refresh calls. Frame thread.
#include "link/Bluetooth.h"

namespace {
// None first: the unused slots of a row are value-initialised to it and end the row.
enum class Refresh { None, Setting, Setting2, Setting4, SettingKDC, TouchToUpdate };

struct RefreshCall {
  Refresh kind;
  int reg;
};

constexpr int kMaxCallsPerRow = 5;
constexpr int kMainRegisterKind = 4;  // RefreshSetting2(r, 4) refreshes main register r

struct RefreshRow {
  RefreshCall calls[kMaxCallsPerRow];
};

using R = Refresh;
// Indexed by flag. Flags 0 and 7..10 are never set.
constexpr RefreshRow kRefreshRows[Bluetooth::kRefreshFlagCount] = {
    /* 0 */ {},
    /* 1 */ {{{R::Setting2, 116}}},
    /* 2 */ {{{R::Setting2, 161}, {R::Setting2, 162}, {R::Setting2, 163}}},
    /* 3 */ {{{R::Setting2, 252}}},
    /* 4 */ {{{R::Setting2, 125}}},
    /* 5 */ {{{R::Setting2, 198}, {R::Setting2, 211}, {R::SettingKDC, 224}, {R::SettingKDC, 211}, {R::SettingKDC, 198}}},
    /* 6 */ {{{R::Setting2, 211}, {R::SettingKDC, 211}, {R::SettingKDC, 224}}},
    /* 7 */ {},
    /* 8 */ {},
    /* 9 */ {},
    /* 10 */ {},
    /* 11 */ {{{R::Setting, 115}, {R::Setting, 116}}},
    /* 12 */ {{{R::Setting, 136}}},
    /* 13 */ {{{R::Setting, 161}, {R::Setting, 163}, {R::Setting, 164}, {R::Setting, 165}}},
    /* 14 */ {{{R::Setting4, 123}, {R::Setting4, 124}, {R::Setting4, 125}, {R::Setting4, 126}}},
    /* 15 */ {{{R::Setting4, 240}, {R::Setting4, 241}, {R::Setting4, 243}}},
    /* 16 */ {{{R::Setting4, 241}}},
    /* 17 */ {{{R::Setting4, 242}}},
    /* 18 */ {{{R::TouchToUpdate, 0}}},
    /* 19 */ {{{R::SettingKDC, 5}, {R::SettingKDC, 6}}},
};

void run(LinkHooks& h, const RefreshCall& c) {
  switch (c.kind) {
    case R::Setting: h.RefreshSetting(c.reg); break;
    case R::Setting2: h.RefreshSetting2(c.reg, kMainRegisterKind); break;
    case R::Setting4: h.RefreshSetting4(c.reg); break;
    case R::SettingKDC: h.RefreshSettingKDC(c.reg); break;
    case R::TouchToUpdate: h.onTouchToUpdate(); break;
    case R::None: break;
  }
}
}  // namespace

bool Bluetooth::refreshFlag(int i) const {
  if (i < 0 || i >= kRefreshFlagCount) return false;
  return _refreshFlags[i].load(std::memory_order_acquire) != 0;
}

void Bluetooth::dispatchRefreshFlags() {
  LinkHooks* h = hooks();
  for (int i = 0; i < kRefreshFlagCount; ++i) {
    // exchange: a flag the parser sets again while we run is kept for the next frame.
    if (_refreshFlags[i].exchange(0, std::memory_order_acquire) == 0) continue;
    if (h == nullptr) continue;
    for (const RefreshCall& c : kRefreshRows[i].calls) {
      if (c.kind == R::None) break;
      run(*h, c);
    }
  }
}

void Bluetooth::update(float /*dt*/) { dispatchRefreshFlags(); }
