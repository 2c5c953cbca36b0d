// Every stored number at its extremes: the app starts, connects and steps a control with each,
// and nothing overflows or indexes out of its table. Meant for the ASan+UBSan tree too, where a
// signed overflow (a capacity kind of 2147483647 plus 4) stops the program.
#include <climits>
#include <string>

#include "engine/platform/UserDefault.h"
#include "engine/ui/Text.h"
#include "trips/RiderSettings.h"
#include "ui/UiFixture.h"

namespace {

const char* const kCapacityNames[] = {"4.0 Ah", "4.4 Ah", "5.0 Ah", "5.7 Ah", "6.0 Ah", "6.6 Ah", "7.8 Ah",
                                      "8.0 Ah", "8.8 Ah", "9.6 Ah", "10.4 Ah"};

bool isCapacityName(const std::string& s) {
  for (const char* n : kCapacityNames)
    if (s == n) return true;
  return false;
}

// Texts a stored value could be: the extremes of an int, one past each end of every control's
// range, and text that is no int at all.
const std::string kExtremes[] = {
    std::to_string(INT_MIN), "-1", "0", "1", "2", "3", "4", "9", "10", "11", "49", "50", "51", "800", "801",
    "950", "2000", "2001", std::to_string(INT_MAX), "99999999999999", "-99999999999999", "abc", "",
};

struct Key {
  const char* name;
  int min, max;  // what the control can store
};
const Key kKeys[] = {
    {"_batterCapacityKind", 0, 9}, {"_lyMode", 0, 1},         {"rd_alarmSpeed10", 50, 800},
    {"rd_alarmBattery", 5, 50},    {"rd_alarmTemp10", 300, 950}, {"rd_rideBudgetMiB", 10, 2000},
};

class StoredValues : public uitest::UiFixture {
 protected:
  void startWith(const char* key, const std::string& text) {
    engine::UserDefault::getInstance()->setStringForKey(key, text);
    start();
  }
  // The only vehicle in range is connected about three seconds after it shows up.
  bool connect(const std::string& name) {
    host_->addVehicle(name);
    for (int i = 0; i < 600 && bridge_->connects.empty(); ++i) frames(1);
    seconds(0.5);
    return ui_->_connectState == 5;
  }
  std::string text(engine::ui::Text* t) const { return t ? t->getString() : "<none>"; }
};

TEST_F(StoredValues, EveryStoredNumberIsReadWithinItsControlsRange) {
  for (const Key& key : kKeys) {
    for (const std::string& value : kExtremes) {
      for (const char* vehicle : {"Vorda-01", "H2 City"}) {
        SCOPED_TRACE(std::string(key.name) + " = \"" + value + "\", " + vehicle);
        TearDown();
        SetUp();
        startWith(key.name, value);
        ASSERT_TRUE(connect(vehicle));
        frames(5);
        const bool family3 = ui_->appType() == 3;
        const int kindMax = family3 ? 9 : 3;
        EXPECT_GE(ui_->_batterCapacityKind, 0);
        EXPECT_LE(ui_->_batterCapacityKind, kindMax);
        EXPECT_TRUE(ui_->_lyMode == 0 || ui_->_lyMode == 1) << ui_->_lyMode;
        auto& settings = family3 ? ui_->_setting4 : ui_->_setting2;
        auto& info = family3 ? ui_->_info4 : ui_->_info2;
        EXPECT_TRUE(isCapacityName(text(settings.capacityKind))) << text(settings.capacityKind);
        EXPECT_TRUE(isCapacityName(text(info.capacityText))) << text(info.capacityText);
        // The control steps from what was read: the next kind, or back to the first.
        const int before = ui_->_batterCapacityKind;
        ui_->onClickChooseBatterCapacity();
        EXPECT_EQ(ui_->_batterCapacityKind, before == kindMax ? 0 : before + 1);
        EXPECT_TRUE(isCapacityName(text(settings.capacityKind))) << text(settings.capacityKind);

        const trips::AlarmSettings alarms = trips::loadAlarmSettings();
        EXPECT_GE(alarms.speed.threshold, 5);
        EXPECT_LE(alarms.speed.threshold, 80);
        EXPECT_GE(alarms.battery.threshold, 5);
        EXPECT_LE(alarms.battery.threshold, 50);
        EXPECT_GE(alarms.temperature.threshold, 30);
        EXPECT_LE(alarms.temperature.threshold, 95);
        const int budget = trips::loadBudgetMiB();
        EXPECT_GE(budget, trips::kMinBudgetMiB);
        EXPECT_LE(budget, trips::kMaxBudgetMiB);

        char* end = nullptr;
        const long long v = std::strtoll(value.c_str(), &end, 10);
        const bool inRange = !value.empty() && *end == '\0' && v >= key.min && v <= key.max;
        // A value the control could have written is read as it is.
        const std::string name = key.name;
        const long long expected = inRange ? v : -1;
        if (name == "_lyMode" && inRange) {
          EXPECT_EQ(ui_->_lyMode, expected);
        } else if (name == "_batterCapacityKind" && inRange && v <= kindMax) {
          EXPECT_EQ(before, expected);
        } else if (name == "rd_rideBudgetMiB" && inRange) {
          EXPECT_EQ(budget, expected);
        } else if (name == "rd_alarmBattery" && inRange) {
          EXPECT_EQ(alarms.battery.threshold, expected);
        }
      }
    }
  }
}

}  // namespace
