// The text-style walk: every page of every family, in both languages and both unit systems, ridden
// against a virtual vehicle; every text a rider can see on a page is held against the one style of
// numbers and units (docs/ui-text.md, ui/UnitText.h). A text outside it fails the walk with the
// page, the node and the rule it breaks.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/GameStrings.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"
#include "engine/platform/UserDefault.h"
#include "engine/ui/Button.h"
#include "engine/ui/ListView.h"
#include "engine/ui/PageView.h"
#include "engine/ui/Text.h"
#include "trips/RideLog.h"
#include "ui/UiFixture.h"
#include "ui/UnitText.h"

using trips::RideLog;

namespace {

constexpr int kConnected = 5;


// ---- the style ------------------------------------------------------------------------------------

struct Rule {
  const char* what;
  // Applied with regex_search, so it can match anywhere in a text; a rule that must not hit inside
  // a longer word has to guard its own ends.
  std::regex pattern;
};

// What a text may never hold, in either unit system.
const std::vector<Rule>& alwaysRefused() {
  // Static, so the expressions are compiled on the first call and not for each text. The
  // hexadecimal rule wants both a digit and a lower-case letter: 3e7 is refused, while 881 and E9
  // pass. The minus rule refuses -0.0 but lets -0.5 through.
  static const std::vector<Rule> rules = {
      {"a unit glued to its number (write \"12 km/h\")",
       std::regex(R"((\d)(km/h|km|mi|mph|MPH|Km|KM|ml|Ah|AH|mAh|W|V|A|h|H|M|S|min|s|°C|°F|℃|℉)(?![A-Za-z0-9]))")},
      {"a unit in capitals or an old spelling (km/h, mph, km, mi, Ah)",
       std::regex(R"((^|[^A-Za-z])(Km/h|KM/H|Kmh|MPH|Mph|Km|KM|AH|ml)([^A-Za-z]|$))")},
      {"a one-character degree sign (write \"°C\" or \"°F\")", std::regex("℃|℉")},
      {"an old duration (write \"1 h 02 min\" or \"2 min 05 s\")", std::regex(R"(\d+\s?H\s?\d+\s?M(\s?\d+\s?S)?)")},
      {"a duration in clock form (write \"1 h 02 min\")", std::regex(R"(\d+:\d\d:\d\d)")},
      {"a hexadecimal number", std::regex(R"((^|[^A-Za-z0-9.])(?=[0-9a-f]*[0-9])(?=[0-9a-f]*[a-f])[0-9a-f]{2,}([^A-Za-z0-9]|$))")},
      {"a version that is not major.middle.minor", std::regex(R"(\d+\.\d+\.\d+\.\d+|\d+\.\d+\.\d*[a-f])")},
      {"a minus sign on zero", std::regex(R"(-0(\.0+)?(?![0-9.]))")},
      {"power with decimals (whole watts)", std::regex(R"(\d\.\d+ W\b)")},
      {"more decimals than the value deserves",
       std::regex(R"(\d\.\d{2,} (km/h|mph|km|mi|°C|°F|A|Ah)(?![A-Za-z]))")},
      {"more decimals than a voltage deserves", std::regex(R"(\d\.\d{3,} V\b)")},
  };
  return rules;
}

// What the other unit system's texts look like.
const std::vector<Rule>& refusedIn(bool metric) {
  // The digit and space in front limit the rule to values, so a caption such as "Units: mph
  // (imperial)" passes. The lookahead keeps "5 min" from counting as miles, because a letter
  // follows the mi.
  static const std::vector<Rule> metricRules = {
      {"an imperial unit while the rider's units are metric", std::regex(R"(\d (mph|mi|°F)(?![A-Za-z]))")}};
  static const std::vector<Rule> imperialRules = {
      {"a metric unit while the rider's units are imperial", std::regex(R"(\d (km/h|km|°C)(?![A-Za-z]))")}};
  return metric ? metricRules : imperialRules;
}

// ---- what a rider sees -----------------------------------------------------------------------------

struct Seen {
  // page is the label given to look(); path joins the node names from the root with slashes, so a
  // failure leads back to its node.
  std::string page, path, text;
  bool emptyValue = false;  // a row's value that says nothing
};

// Tests the node's unscaled box against a 640 x 1136 screen with a margin of one unit. A page
// parked one width to the right starts at 640 and fails p.x < 639; one parked to the left ends at
// 0 and fails the first test.
bool onScreen(engine::Node* n) {
  const engine::Vec2 p = n->convertToWorldSpace(engine::Vec2(0, 0));
  const engine::Size s = n->getContentSize();
  return p.x + s.width > 1 && p.x < 639 && p.y + s.height > 1 && p.y < 1135;
}

// Collects the texts of visible nodes under `node`. Inside a list view the rows count as seen
// when the list is on screen (the rider scrolls to them); elsewhere a node must be on screen.
void collect(engine::Node* node, const std::string& page, const std::string& path, bool inList, std::vector<Seen>& out) {
  // Returning here drops the whole subtree, so children of a hidden or flattened node are not
  // collected even if they are marked visible themselves.
  if (node == nullptr || !node->isVisible() || node->getScaleY() == 0 || node->getScaleX() == 0) return;
  if (node->getOpacity() == 0) return;
  const std::string here = path.empty() ? node->getName() : path + "/" + node->getName();
  if (auto* t = dynamic_cast<engine::ui::Text*>(node)) {
    if (inList || onScreen(node)) out.push_back({page, here, t->getString()});
  } else if (auto* b = dynamic_cast<engine::ui::Button*>(node)) {
    if (!b->getTitleText().empty() && (inList || onScreen(node))) out.push_back({page, here + "#title", b->getTitleText()});
  }
  bool childrenInList = inList;
  if (auto* list = dynamic_cast<engine::ui::ListView*>(node)) {
    // An off-screen list has to be dropped here: its rows are taken without a position test of
    // their own and would count as seen.
    if (!inList && !onScreen(list)) return;
    childrenInList = true;
  }
  // A row whose value text is empty while nothing else beside its caption says anything.
  if (engine::Node* value = node->getChildByName("viewString")) {
    // Judged at the row and not when the recursion reaches the text, because the siblings decide
    // whether an empty value leaves the row saying nothing.
    auto* v = dynamic_cast<engine::ui::Text*>(value);
    if (v && v->isVisible() && v->getString().empty() && (childrenInList || onScreen(node))) {
      bool other = false;
      for (engine::Node* c : node->getChildren()) {
        auto* ct = dynamic_cast<engine::ui::Text*>(c);
        // The caption does not count as an answer; another non-empty text or a visible button,
        // titled or not, does.
        if (ct && ct != v && ct->getName() != "caption" && ct->isVisible() && !ct->getString().empty()) other = true;
        if (dynamic_cast<engine::ui::Button*>(c) && c->isVisible()) other = true;
      }
      if (!other) out.push_back({page, here, "", true});
    }
  }
  for (engine::Node* c : node->getChildren()) collect(c, page, here, childrenInList, out);
}

// ---- the walk --------------------------------------------------------------------------------------

struct Vehicle {
  const char* name;
  int family;
};
const Vehicle kVehicles[] = {{"K8-Pro", 0}, {"Vorda-7", 1}, {"E9-Max", 2}, {"H2-Go", 3}, {"H2 City", 3}};

class TextStyleWalk : public uitest::UiFixture {
 protected:
  // The override outlives a walk, and the last walk is in Chinese, so without this line the next
  // test would inherit that language.
  void TearDown() override {
    engine::setLanguageOverride(std::nullopt);
    UiFixture::TearDown();
  }

  void freshHost() {
    // The app goes down first, as it still uses the bridge that is replaced here. The new bridge
    // refers to the new host, so the host is made before it.
    testsupport::AppSandbox::shutDownApp();
    host_ = std::make_unique<sim::SimHost>(sim::SimHost::Mode::Synchronous);
    bridge_ = std::make_unique<uitest::RecordingBridge>(*host_);
    testsupport::AppSandbox::useBridge(bridge_.get());
  }

  // What the rider sees now: the current page of the family's page view and the scene's overlays.
  void look(const std::string& label) {
    engine::Node* root = scene_;
    collect(root, label, "", false, seen_);
  }

  void walkOne(const Vehicle& v, bool chinese, bool metric) {
    freshHost();
    engine::setLanguageOverride(chinese ? engine::LanguageType::CHINESE : engine::LanguageType::ENGLISH);
    LoadGameStringFile(engine::FileUtils::getInstance()->fullPathForFilename(GameStringFileName(chinese)));
    engine::UserDefault* store = engine::UserDefault::getInstance();
    // Both keys are written in each walk and before start(), so a value stored during an earlier
    // walk does not carry over.
    store->setBoolForKey("MetricValue", metric);
    store->setStringForKey("lastConnDevice", "defaultNoDevice");
    store->flush();
    sim::VirtualVehicle& car = host_->addVehicle(v.name);
    car.addBlackBoxRecord({100, 27, 0x371});
    // 0xa01 has a letter in hexadecimal, so the rules would catch a page that printed it that way;
    // 0x371 would pass as the decimal number 371.
    car.addBlackBoxRecord({3600, 16, 0xa01});
    car.addBlackBoxRecord({7325, 5, 3});
    start();
    RideLog* rides = RideLog::attachTo(ui_);
    seconds(1);
    look("searching");
    seconds(6);
    // A failed ASSERT leaves only walkOne(); the caller still checks what was seen so far and goes
    // on to the next walk.
    ASSERT_EQ(ui_->_connectState, kConnected) << v.name;
    if (v.family != 3) {
      ASSERT_EQ(ui_->_isMetric, metric);
    }
    metric_ = ui_->_isMetric;  // family 3 may take the vehicle's own units
    car.setRiderSpeed(12300);
    seconds(4);
    look("main");

    ui_->EnterDetailedInfo();
    seconds(2);
    look("information");
    if (v.family == 1 || v.family == 3) {
      // The update page as far as it goes without an update server.
      ui_->onTouchToUpdate();
      seconds(3);
      look("update");
      if (!ui_->_isUpdating) ui_->FinishUpdate();
      seconds(1);
    }
    ui_->BackToMainPage();
    seconds(1);

    ui_->EnterSetPage();
    seconds(2);
    look("settings");
    ui_->BackToMainPage();
    seconds(1);

    ui_->ToSetLightPage();
    seconds(1);
    look("lights");
    ui_->BackToMainPage();
    seconds(1);

    // Families 0 and 3 have no black-box list, so they skip this block.
    if (v.family == 1 || v.family == 2) {
      car.setRiderSpeed(0);
      seconds(8);
      ui_->ToRemoteContralPage();
      seconds(2);
      look("remote control");
      ui_->BackToMainPage();
      seconds(1);

      ui_->EnterDetailedInfo();
      seconds(1);
      ui_->ToBlackBoxPage();
      seconds(6);
      look("black box");
      // The black box was opened from the information page, so the way home takes two steps.
      ui_->BackToInfoPage();
      seconds(1);
      ui_->BackToMainPage();
      seconds(1);
    }

    // Families 0 and 3 skipped the stop in the block above and are still moving here.
    car.setRiderSpeed(0);
    seconds(2);
    if (rides) {
      rides->OpenRides();
      seconds(1);
      look("rides");
      const std::vector<RideLog::RideEntry> list = rides->ListRides();
      // Without a recorded ride the graphs and the track are skipped without a failure; totals and
      // alarms are still looked at.
      if (!list.empty()) {
        rides->OpenRide(list.front().file);
        seconds(1);
        look("ride graphs");
        rides->OpenRideTrack();
        seconds(1);
        look("ride track");
        rides->CloseRideTrack();
        rides->CloseRide();
      }
      rides->OpenTotals();
      seconds(1);
      look("ride totals");
      rides->CloseTotals();
      rides->OpenRiderSettings();
      seconds(1);
      look("ride alarms");
      rides->CloseRiderSettings();
      rides->CloseRides();
      seconds(1);
    }
  }

  void check(const std::string& walk) {
    for (const Seen& s : seen_) {
      if (s.emptyValue) {
        ADD_FAILURE() << walk << ", " << s.page << ": " << s.path << " shows a caption with an empty value";
        continue;
      }
      // Each broken rule is reported, not just the first: "12.3Km/h" fails twice, for the glued
      // unit and for the old spelling.
      for (const Rule& r : alwaysRefused())
        if (std::regex_search(s.text, r.pattern))
          ADD_FAILURE() << walk << ", " << s.page << ": " << s.path << " \"" << s.text << "\": " << r.what;
      // Uses the units the app ended up with, not those the walk asked for, because the two may
      // differ for family 3.
      for (const Rule& r : refusedIn(metric_))
        if (std::regex_search(s.text, r.pattern))
          ADD_FAILURE() << walk << ", " << s.page << ": " << s.path << " \"" << s.text << "\": " << r.what;
    }
  }

  std::vector<Seen> seen_;
  bool metric_ = true;
};

TEST_F(TextStyleWalk, EveryPageOfEveryFamilyInBothLanguagesAndUnitSystemsKeepsTheStyle) {
  for (const Vehicle& v : kVehicles) {
    for (bool chinese : {false, true}) {
      for (bool metric : {true, false}) {
        const std::string walk = std::string(v.name) + (chinese ? ", Chinese" : ", English") +
                                 (metric ? ", metric" : ", imperial");
        SCOPED_TRACE(walk);
        seen_.clear();
        walkOne(v, chinese, metric);
        // check() finds nothing wrong in an empty collection, so this keeps a walk that saw no
        // pages from passing.
        EXPECT_GT(seen_.size(), 20u) << "the walk saw the pages";
        check(walk);
      }
    }
  }
}

// The rules refuse what the pages used to show, and let the style through.
TEST(TextStyleRules, RefuseTheOldFormsAndAcceptTheStyle) {
  // One hit is enough, whichever rule it is: "300.00W" is caught as a glued unit, since the rule
  // on decimals in watts expects a space.
  const char* refused[] = {"12.3Km/h", "7.6MPH", "10ml", "4.0AH", "0H 0M 0S", "300.00W", "16.00Km", "105 -> 3e7",
                           "16-a01", "0:00:37", "34.4℃", "12mph", "-0.0 km/h", "1.23 km/h"};
  // Several are near misses: "1.0.5 (16)" has three parts where the version rule looks for four or
  // a letter, and "54.12 V" has two decimals where three are refused.
  const char* accepted[] = {"12.3 km/h", "7.6 mph", "10 mi", "4.0 Ah", "1 h 02 min", "2 min 05 s", "135 W",
                            "16 km", "1.0.5 (16)", "27-881", "34.4 °C", "54.12 V", "80%", "Vorda-7", "E9-Max",
                            "Units: km/h (metric)", "Speed (km/h)", "5 V supply", "-2.5 km/h"};
  auto refusedByAny = [](const std::string& t) {
    for (const Rule& r : alwaysRefused())
      if (std::regex_search(t, r.pattern)) return true;
    return false;
  };
  for (const char* t : refused) EXPECT_TRUE(refusedByAny(t)) << t;
  for (const char* t : accepted) EXPECT_FALSE(refusedByAny(t)) << t;
  EXPECT_TRUE(std::regex_search("12 mph", refusedIn(true)[0].pattern));
  EXPECT_TRUE(std::regex_search("12 km/h", refusedIn(false)[0].pattern));
  EXPECT_FALSE(std::regex_search("Units: mph (imperial)", refusedIn(true)[0].pattern));
}

// The shared helper writes what the style says.
TEST(UnitText, FormsOfTheStyle) {
  EXPECT_EQ(uitext::speed(12.34, true), "12.3 km/h");
  // 12.34 km/h is about 7.67 mph; the sign of the input is dropped, as it is for power below.
  EXPECT_EQ(uitext::speed(-12.34, false), "7.7 mph");
  EXPECT_EQ(uitext::speedWhole(20, false), "12 mph");
  EXPECT_EQ(uitext::distance(123.456, true), "123.5 km");
  EXPECT_EQ(uitext::distance(10, false, 0), "6 mi");
  // 25.3 * 1.8 + 32 = 77.54, shown with one decimal.
  EXPECT_EQ(uitext::temperature(25.3, false), "77.5 °F");
  EXPECT_EQ(uitext::power(-135.4), "135 W");
  EXPECT_EQ(uitext::voltage(54.123), "54.12 V");
  // The value rounds to zero, and the minus sign has to go with it, or the text would break the
  // rule on -0.0.
  EXPECT_EQ(uitext::current(-0.04), "0.0 A");
  EXPECT_EQ(uitext::duration(0), "0 s");
  EXPECT_EQ(uitext::duration(125), "2 min 05 s");
  // 3725 s is 1 h 2 min 5 s; once there are hours, the seconds are left out.
  EXPECT_EQ(uitext::duration(3725), "1 h 02 min");
  EXPECT_EQ(uitext::version(0x0105), "1.0.5");
  // The low byte holds two parts of four bits each, written in decimal: 0x3e7 splits into 3, 0xe =
  // 14 and 7.
  EXPECT_EQ(uitext::version(0x3e7), "3.14.7");
  EXPECT_EQ(uitext::version(0x0105, 0x10), "1.0.5 (16)");
  EXPECT_EQ(uitext::capacityAh(4.4), "4.4 Ah");
}

}  // namespace
