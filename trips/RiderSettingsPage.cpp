// The rider's settings page: the alarms (threshold steps and a switch each) and the rides' storage
// budget.
#include <string>

#include "app/GameStrings.h"
#include "engine/ui/Button.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"
#include "trips/RideAlarms.h"
#include "trips/RideLog.h"
#include "trips/RiderSettings.h"
#include "trips/RidesPageCommon.h"
#include "ui/UserInterface.h"

namespace trips {
using namespace rides_page;

namespace {

engine::ui::Button* smallButton(engine::Node* parent, const std::string& title, engine::Vec2 at, const char* name) {
  auto* b = engine::ui::Button::create("ui/button_small.png");
  b->setName(name);
  b->setContentSize({70, 56});
  b->setPosition(at);
  b->setTitleText(title);
  b->setTitleFontName("msyh.ttf");
  b->setTitleFontSize(30);
  parent->addChild(b);
  return b;
}

// name is the row's node name, by which refreshSettingsRows() finds it again; caption is a key for
// riderText(), not the shown text.
struct AlarmRow {
  AlarmKind kind;
  const char* name;
  const char* caption;
};
const AlarmRow kAlarmRows[] = {{AlarmKind::Speed, "alarmSpeed", "set_speed_alarm"},
                               {AlarmKind::Battery, "alarmBattery", "set_battery_alarm"},
                               {AlarmKind::Temperature, "alarmTemp", "set_temp_alarm"}};
constexpr int kBudgetStepMiB = 10;
}  // namespace

// Called once, at the end of the click bindings in bindPages(). Rows are appended without clearing
// the list, so a second call would duplicate them. Values start blank and the closing
// refreshSettingsRows() fills them in.
void RideLog::buildSettingsRows() {
  if (settingsList_ == nullptr) return;
  // Caption over its value on the left, the steps and the switch on the right, as the settings
  // pages' rows lay out.
  auto makeRow = [&](const char* name, const std::string& caption) {
    auto* row = engine::ui::ImageView::create("ui/row_tall.png");
    row->setName(name);
    row->setContentSize({620, 110});
    text(row, caption, 28, {24, 76}, 0, kCaptionColour)->setName("caption");
    text(row, "", 26, {24, 34}, 0, kValueColour)->setName("viewString");
    settingsList_->pushBackCustomItem(row);
    return row;
  };
  for (const AlarmRow& r : kAlarmRows) {
    engine::Node* row = makeRow(r.name, riderText(r.caption));
    const AlarmKind k = r.kind;
    // Changes one threshold in a copy and hands the whole set to setAlarmSettings(), then redraws
    // from alarms_. The kind is captured by value because the listeners run long after this loop
    // has ended. Units are read at the click, so a later switch between km/h and mph is followed:
    // 25 km/h steps to 26 km/h, or to 17 mph.
    auto step = [this, k](int dir) {
      AlarmSettings s = alarms_;
      s.of(k).threshold = stepThreshold(k, s.of(k).threshold, dir, ui_->_isMetric);
      setAlarmSettings(s);
      refreshSettingsRows();
    };
    smallButton(row, "-", {355, 55}, "minus")->addClickEventListener([step](engine::Ref*) { step(-1); });
    smallButton(row, "+", {435, 55}, "plus")->addClickEventListener([step](engine::Ref*) { step(1); });
    auto* sw = engine::ui::Button::create("setButtonOFF.png");
    sw->setName("Button");
    sw->setContentSize({140, 60});
    sw->setPosition({550, 55});
    // Flips only the switch; the threshold stays, so an alarm turned back on has its former limit.
    sw->addClickEventListener([this, k](engine::Ref*) {
      AlarmSettings s = alarms_;
      s.of(k).on = !s.of(k).on;
      setAlarmSettings(s);
      refreshSettingsRows();
    });
    row->addChild(sw);
  }
  // The budget has no alarm kind and no switch, so it stands outside kAlarmRows and is refreshed
  // separately.
  engine::Node* budget = makeRow("rideBudget", riderText("set_ride_budget"));
  smallButton(budget, "-", {355, 55}, "minus")->addClickEventListener([this](engine::Ref*) {
    setBudgetMiB(budgetMiB_ - kBudgetStepMiB);
    refreshSettingsRows();
  });
  smallButton(budget, "+", {435, 55}, "plus")->addClickEventListener([this](engine::Ref*) {
    setBudgetMiB(budgetMiB_ + kBudgetStepMiB);
    refreshSettingsRows();
  });
  settingsList_->doLayout();
  refreshSettingsRows();
}

// Redraws each row from alarms_ and budgetMiB_, so the widgets hold no state of their own. Rows
// are found by the names given when they were built; renaming one in only one place would leave
// its value stale without an error.
void RideLog::refreshSettingsRows() {
  if (settingsList_ == nullptr) return;
  const bool metric = ui_->_isMetric;
  for (const AlarmRow& r : kAlarmRows) {
    engine::Node* row = settingsList_->getChildByName(r.name);
    if (row == nullptr) continue;
    const AlarmSetting& a = alarms_.of(r.kind);
    // dynamic_cast yields null for a missing child as well as for one of another type, so either
    // is skipped.
    if (auto* v = dynamic_cast<engine::ui::Text*>(row->getChildByName("viewString")))
      v->setString(formatThreshold(r.kind, a.threshold, metric));
    if (auto* sw = dynamic_cast<engine::ui::Button*>(row->getChildByName("Button"))) {
      const char* image = a.on ? "setButtonON.png" : "setButtonOFF.png";
      sw->loadTextures(image, image, "");
    }
  }
  if (engine::Node* row = settingsList_->getChildByName("rideBudget"))
    if (auto* v = dynamic_cast<engine::ui::Text*>(row->getChildByName("viewString")))
      v->setString(fmt("%.0f MiB", budgetMiB_));
}

// Values are refreshed before the page is moved into view, since the units may have changed since
// the rows were last drawn.
void RideLog::OpenRiderSettings() {
  settingsShown_ = true;
  refreshSettingsRows();
  show(settingsPage_, true);
}

// There is nothing to save here: each click has already passed its change to setAlarmSettings() or
// setBudgetMiB().
void RideLog::CloseRiderSettings() {
  settingsShown_ = false;
  show(settingsPage_, false);
}

}  // namespace trips
