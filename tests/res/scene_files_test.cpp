// The shipped scene files: generated from their one source, complete against what the code looks
// up, with every callback bound by a name and kind the binder knows, and usable on the surface.
#include "res/scenegen/SceneGen.h"
#include "tests/res/SceneDoc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using restest::SceneDoc;
using tinyxml2::XMLElement;

// Reads in binary so that a changed line ending also counts as a difference. A file that can't be
// opened gives an empty string and no error, so a caller that needs the file to exist must check
// for an empty result itself.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// ---------------------------------------------------------------------------------------------
// Up to date

TEST(SceneFiles, CommittedFilesAreWhatTheGeneratorWritesFromTheSource) {
  std::string error;
  // The fresh copies go to the test's output folder, and the committed files under res/ are only
  // read for the comparison. Without a successful run there is nothing to compare, hence the
  // ASSERT.
  ASSERT_TRUE(scenegen::GenerateSceneFiles(restest::kSceneSource, RD_RES_TEST_OUT_DIR, error)) << error;
  for (const char* file : {scenegen::kEnglishSceneFile, scenegen::kChineseSceneFile}) {
    std::string fresh = ReadAll(std::string(RD_RES_TEST_OUT_DIR) + "/" + file);
    std::string committed = ReadAll(std::string("res/") + file);
    // Two files that can't be read would both be "" and compare equal, so an empty fresh file must
    // stop the test before the comparison.
    ASSERT_FALSE(fresh.empty()) << file;
    // The whole contents decide whether the files match. The line search below only serves the
    // message.
    if (fresh == committed) continue;
    std::istringstream a(fresh), b(committed);
    std::string la, lb;
    int line = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++line;
    ADD_FAILURE() << "res/" << file << " differs from the generator's output at line " << line
                  << "; regenerate it (cmake --build <build dir> --target scenes)";
  }
}

// Expands one small source in both languages and looks for exact pieces of the output, so the
// order of the written attributes is part of what is checked.
TEST(SceneGenerator, LanguageMarksAndTemplatesExpandAsDocumented) {
  // Row "a" sets every parameter of the template. Row "b" leaves out caption_zh and n, so the
  // template's defaults "" and 1 apply to it.
  const char* source = R"(<SceneSource>
    <Templates><Template id="row" caption="" caption_zh="" n="1">
      <Node kind="Text" text="{caption}" text_zh="{caption_zh}" x="{n*10+5}"/></Template></Templates>
    <Scene width="640" height="1136">
      <Use template="row" name="a" caption="Speed" caption_zh="速度" n="2"/>
      <Use template="row" name="b" caption="Only English"/>
      <Node kind="Node" name="zhOnly" lang="zh"/>
      <Repeat var="i" from="0" to="1"><Node kind="Node" name="r{i}"/></Repeat>
    </Scene></SceneSource>)";
  std::string en, zh, error;
  ASSERT_TRUE(scenegen::GenerateScene(source, scenegen::Lang::English, en, error)) << error;
  ASSERT_TRUE(scenegen::GenerateScene(source, scenegen::Lang::Chinese, zh, error)) << error;
  // With n="2" the expression n*10+5 gives 25. The piece searched for has no gap between text and
  // x, so it also shows that text_zh, which stands between them in the template, is dropped.
  EXPECT_NE(en.find(R"(name="a" text="Speed" x="25")"), std::string::npos) << en;
  EXPECT_NE(zh.find(R"(name="a" text="速度" x="25")"), std::string::npos) << zh;
  // Row "b" has an empty caption_zh, and the Chinese output must then carry the English caption
  // and not an empty text.
  EXPECT_NE(zh.find(R"(name="b" text="Only English")"), std::string::npos) << "missing _zh falls back";
  // A node marked lang="zh" must be left out of the English output altogether, and the next check
  // makes sure that it is kept in the Chinese one.
  EXPECT_EQ(en.find("zhOnly"), std::string::npos);
  EXPECT_NE(zh.find("zhOnly"), std::string::npos);
  EXPECT_EQ(en.find("_zh"), std::string::npos);
  // The upper end of a Repeat is included: from 0 to 1 makes r0 and r1. An exclusive end would
  // stop at r0.
  EXPECT_NE(en.find(R"(name="r1")"), std::string::npos);
}

// Broken sources must be refused with a message. The self-using template matters most, since
// expanding it without a check for recursion would not end.
TEST(SceneGenerator, RejectsBrokenSources) {
  const std::pair<const char*, const char*> cases[] = {
      {"unknown template", R"(<SceneSource><Scene><Use template="nope"/></Scene></SceneSource>)"},
      {"unknown parameter", R"(<SceneSource><Scene><Node kind="Node" x="{missing}"/></Scene></SceneSource>)"},
      {"bad language", R"(<SceneSource><Scene><Node kind="Node" lang="de"/></Scene></SceneSource>)"},
      {"unknown element", R"(<SceneSource><Scene><Nod kind="Node"/></Scene></SceneSource>)"},
      {"self-using template", R"(<SceneSource><Templates><Template id="t"><Node kind="Node"><Use template="t"/></Node>
         </Template></Templates><Scene><Use template="t"/></Scene></SceneSource>)"},
      {"not XML", "<SceneSource>"},
  };
  for (auto [what, source] : cases) {
    // Declared inside the loop so that a message left by one case can't satisfy the check for the
    // next.
    std::string out, error;
    EXPECT_FALSE(scenegen::GenerateScene(source, scenegen::Lang::English, out, error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

// ---------------------------------------------------------------------------------------------
// Contract: every node the code looks up, with its kind; "" = any node.

enum class Only { Both, Chinese };
// One look-up, with its path written as SceneDoc::Find takes it. Marking it Chinese does more than
// skip the English file: the node must then be absent there.
struct Expect {
  std::string path;
  std::string kind;
  Only only = Only::Both;
};

// Builds the list in code because many rows share the same children. A path may be added twice,
// first with any kind by a row helper and then with a definite kind, and both entries are checked.
std::vector<Expect> Contract() {
  std::vector<Expect> c;
  auto add = [&](const std::string& path, const std::string& kind = "", Only only = Only::Both) {
    c.push_back({path, kind, only});
  };
  // Row classes find fixed children of a row that is a direct child of its list.
  auto textRow = [&](const std::string& row) { add(row); add(row + "/viewString", "Text"); };
  // Adds three entries: for a row L/turnScale these are the row itself, L/turnScale/viewString as
  // a Text and L/turnScale/setBar as a Slider. The row's own kind stays open, so a caller that
  // needs one adds it separately.
  auto sliderRow = [&](const std::string& row) { textRow(row); add(row + "/setBar", "Slider"); };
  auto buttonRow = [&](const std::string& row) { add(row); add(row + "/Button", "Button"); };
  // Takes the path of the list, not of the row, because it appends MetricOrInch itself.
  auto unitRow = [&](const std::string& row) {
    buttonRow(row + "/MetricOrInch");
    add(row + "/MetricOrInch/dwMetric");
    add(row + "/MetricOrInch/dwInch");
  };

  add("rootPageView", "PageView");
  add("rootPageView_4", "PageView");
  // Both ends count: 0 to 29 asks for 30 images here, and 0 to 18 asks for 19 in the next line.
  // The node names are the plain numbers.
  for (int i = 0; i <= 29; ++i) add("markedWords/" + std::to_string(i), "ImageView");
  for (int i = 0; i <= 18; ++i) add("markedWords_4/" + std::to_string(i), "ImageView");
  add("SecurityGuide");
  add("SecurityGuide/pageList");
  for (int i = 1; i <= 7; ++i) add("SecurityGuide/button/page" + std::to_string(i), "ImageView");
  add("UpdatePage", "Layout");
  add("UpdatePage/updateBar", "LoadingBar");
  add("UpdatePage/tip", "Text");
  for (int i = 1; i <= 6; ++i) add("UpdatePage/Step" + std::to_string(i));
  add("UpdatePage/Step1/circle", "Sprite");
  for (int i = 1; i <= 6; ++i) {
    add("UpdatePage/Step3/type" + std::to_string(i), "Text");
    add("UpdatePage/Step3/type" + std::to_string(i) + "/version", "Text");
  }
  add("UpdatePage/Step4/tip", "Text");
  add("tipPage", "Layout");
  add("tipPage1", "Layout");
  // Chinese only, like tipPage4 below, so adding this page to the English scene fails the contract
  // test.
  add("tipPage2", "Layout", Only::Chinese);
  add("tipPage3", "Layout");
  add("tipPage4", "Layout", Only::Chinese);

  // Scan and connect views and the dashboard nodes shared by both main pages.
  for (const std::string p : {"rootPageView/MainPage", "rootPageView_4/MainPage_4"}) {
    // The kind is left open here. The page order test further down requires the pages to be a
    // Layout.
    add(p, "");
    add(p + "/viewScanBLE");
    add(p + "/viewScanBLE/BLEList", "ListView");
    // Ten rows, BleDevice_0 to BleDevice_9. One digit is the limit, because the callback test
    // accepts exactly one digit after the underscore.
    for (int i = 0; i <= 9; ++i) {
      add(p + "/viewScanBLE/BLEList/BleDevice_" + std::to_string(i));
      // Kinds are compared as exact strings, so a plain Text does not pass where TextBMFont is
      // asked for.
      add(p + "/viewScanBLE/BLEList/BleDevice_" + std::to_string(i) + "/BLENAME", "TextBMFont");
    }
    add(p + "/connectPage");
    add(p + "/connectPage/BaseLayer/circle", "Sprite");
    add(p + "/connectPage/BaseLayer/circle/circle", "Sprite");
    for (const char* s : {"searching", "searchFail", "connecting", "connectFail"}) add(p + "/connectPage/BaseLayer/" + s);
    add(p + "/ViceMeter");
    add(p + "/ViceMeter/CarStatus", "ImageView");
    add(p + "/ViceMeter/CarStatus_0", "ImageView");
    // LimitSpeed/num is a child of the LimitSpeed sprite that is added two lines below, so the
    // sprite has to hold the number as a direct child.
    for (const char* t : {"SpeedNumber", "SpeedUnitText", "BatteryNum", "Name", "LimitSpeed/num"}) add(p + "/" + t, "Text");
    add(p + "/CarName", "TextBMFont");
    for (const char* s : {"MainMeter", "batteryLogo", "LimitSpeed"}) add(p + "/" + s, "Sprite");
  }
  const std::string m = "rootPageView/MainPage";
  add(m + "/T_LockCar", "Button");
  add(m + "/T_Limit", "Button");
  add(m + "/Text_Limit1", "Text", Only::Chinese);
  add(m + "/Text_Limit2", "Text", Only::Chinese);
  // The range shows in both languages (English has what Chinese has).
  add(m + "/remainDistance", "Text");

  const std::string d = "rootPageView/detailedInfo/ListPage";
  add(d, "ListView");
  // Names are matched letter by letter, so battery1Level and bettery2Level must be spelled in the
  // scenes just as they are here.
  for (const char* r : {"totalDistance", "totalRunTime", "totalRunTime2", "angleX", "angleY", "errCode", "warnCode",
                        "switchCode", "handleAngle", "leftSpeed", "rightSpeed", "battery1Level", "bettery2Level",
                        "bettery1Voltage", "bettery2Voltage", "driverVoltage", "v12Voltage", "v5Voltage", "SysCurrent",
                        "m1TCurrent", "m2TCurrent", "m1PCurrent", "m2PCurrent"})
    textRow(d + "/" + r);
  for (const char* n : {"mdWait", "mdAuxiliary", "mdRun"}) add(d + "/workMode/" + n);

  // The order matters: detailedInfo_2 needs all 23 names, detailedInfo_3 the first 18, which end
  // at totalTime. A name that both pages share must go in before V1, and the 18 in the loop below
  // must then grow with it.
  const std::vector<std::string> tableB = {
      "remainBattery", "tension", "electricity", "power", "batteryTemperature", "cycleTime", "chargeCount", "publisher",
      "batteryID", "capacitor", "totalDistance", "theTravelDistance", "theTravelTime", "remainDistance",
      "electronicVersion", "theHighestSpeed", "bodyTemperature", "totalTime", "V1", "V2", "V3", "V4", "V5"};
  for (const std::string info : {"rootPageView/detailedInfo_2", "rootPageView/detailedInfo_3"}) {
    // The last character of the path tells the two pages apart, so a renamed page would silently
    // change which rows are asked for.
    bool two = info.back() == '2';
    add(info + "/ListPage", "ListView");
    // For detailedInfo_3 the index stops at 17, totalTime, which leaves out V1 to V5.
    for (size_t i = 0; i < (two ? tableB.size() : 18); ++i) textRow(info + "/ListPage/" + tableB[i]);
    for (int i = 1; i <= 5; ++i) add(info + "/ListPage/workMode/type" + std::to_string(i));
    // Finding the child also proves the row above it, since Find gives null as soon as one part of
    // the path is missing.
    add(info + "/ListPage/version/viewString", "Text");
    add(info + "/ListPage/BatteryCapacity/viewString", "Text");
    add(info + "/blackBoxInfo");
    add(info + "/blackBoxInfo/ListView", "ListView");
  }
  for (int i = 1; i <= 3; ++i) add("rootPageView/detailedInfo_2/ListPage/batteryState/type" + std::to_string(i));
  add("rootPageView/detailedInfo_2/ListPage/updata", "ImageView");
  for (const char* p : {"rootPageView/detailedInfo_2", "rootPageView/detailedInfo_3", "rootPageView_4/detailedInfo_4"})
    add(p, "Layout");
  // The rows V1 to V5 were added above with any kind. This second entry requires them to be an
  // ImageView.
  for (int i = 1; i <= 5; ++i) add("rootPageView/detailedInfo_2/ListPage/V" + std::to_string(i), "ImageView");

  const std::string s0 = "rootPageView/Setting";
  add(s0 + "/calibrationPage");
  add(s0 + "/NoteLockPage");
  add(s0 + "/SetList", "ListView");
  for (const char* r : {"NorSpeedLimit", "TrainSpeedLimit", "turnScale"}) sliderRow(s0 + "/SetList/" + r);
  for (const char* r : {"backWarning", "singleLow", "autoTurnScale", "useBigBettery", "getOffWait"}) buttonRow(s0 + "/SetList/" + r);
  unitRow(s0 + "/SetList");

  for (const std::string s : {"rootPageView/Setting_2", "rootPageView/Setting_3"}) {
    // Picks the page by its last character again: Setting_2 gets the sound, mode, battery and
    // follow rows, Setting_3 the riding balance and light switches.
    bool two = s.back() == '2';
    add(s + "/calibrationPage");
    add(s + "/NoteLockPage");
    add(s + "/SetList", "ListView");
    for (const char* r : {"NorSpeedLimit", "turnScale", "powerBalance", "ridingScale"}) sliderRow(s + "/SetList/" + r);
    // sliderRow has already asked for this row, but with any kind. Here it must be an ImageView
    // too.
    add(s + "/SetList/turnScale", "ImageView");
    for (const char* r : {"autoTurnScale", "ridingAutoScale", "lockShutDown", "lockWarn", "backTooFastAlarm"})
      buttonRow(s + "/SetList/" + r);
    unitRow(s + "/SetList");
    if (two) {
      sliderRow(s + "/SetList/SetSound");
      add(s + "/SetList/BatteryCapacityKind", "ImageView");
      add(s + "/SetList/BatteryCapacityKind/kind", "Text");
      buttonRow(s + "/SetList/SetMode");
      add(s + "/SetList/SetMode/mode1", "Text");
      add(s + "/SetList/SetMode/mode2", "Text");
      add(s + "/SetList/PlusSet1", "ImageView");
      add(s + "/SetList/PlusSet2", "ImageView");
      for (int i = 1; i <= 3; ++i) add(s + "/SetList/PlusSet1/kind" + std::to_string(i), "Text");
      add(s + "/SetFollowPage", "ImageView");
      add(s + "/SetFollowPage/SetList", "ListView");
      // These sliders sit in a second list inside SetFollowPage, not in the SetList of the page
      // itself.
      for (int i = 1; i <= 3; ++i) sliderRow(s + "/SetFollowPage/SetList/SetFollow" + std::to_string(i));
      add(s + "/tipPage", "Layout", Only::Chinese);
      add(s + "/resetSetPage", "");  // factory reset in both languages
    } else {
      sliderRow(s + "/SetList/ridingBalance");
      for (const char* r : {"headLightsSwitch", "brakeLightSwitch", "carLightSwitch"}) buttonRow(s + "/SetList/" + r);
    }
  }

  const std::string rc = "rootPageView/RemoteControl";
  for (const char* t : {"Tip", "MaxSpeed", "BatteryNum", "CurSpeed", "CurSpeedUnit", "Temperature", "type1", "type2"})
    add(rc + "/" + t, "Text");
  add(rc + "/TouchPoint");
  add(rc + "/Circle");
  // A slider placed directly on the page, so sliderRow does not fit: it would also ask for a
  // viewString beside the slider.
  add(rc + "/setBar", "Slider");
  add(rc + "/NotTouchArea", "Sprite");

  // The light page exists in both page views with the same core. The switches that only the first
  // view must have are added after the loop.
  for (const std::string l : {"rootPageView/SetLight", "rootPageView_4/SetLight"}) {
    add(l + "/SetList", "ListView");
    for (int i = 1; i <= 10; ++i) add(l + "/SetList/lightMode/Mode" + std::to_string(i));
    add(l + "/ColorCricle_0");
    buttonRow(l + "/SetList/headLightsSwitch");
  }
  buttonRow("rootPageView/SetLight/SetList/brakeLightSwitch");
  buttonRow("rootPageView/SetLight/SetList/HubLightSwitch");
  add("rootPageView/SetLight/SetList/HubLightSwitch", "ImageView");

  // The last part is a node whose name is "Node". Find compares the name attribute, so it is
  // looked up like any other name.
  const std::string m4 = "rootPageView_4/MainPage_4/Node";
  add(m4);
  for (const char* b : {"B002", "B001", "Lock", "Light"}) add(m4 + "/" + b, "Button");
  add(m4 + "/circleAni", "Sprite");
  for (const char* t : {"UnLock", "OFF", "LightSet", "mode1", "mode2", "LOCK", "ON"}) add(m4 + "/" + t, "Text");

  const std::string d4 = "rootPageView_4/detailedInfo_4/ListPage";
  add(d4, "ListView");
  // BatteryCapacity comes last here, but the row order test leaves it out, so its place in the
  // list is free.
  for (const char* r : {"remainDistance", "theTravelDistance", "totalDistance", "bodyTemperature", "remainBattery",
                        "theHighestSpeed", "batteryTemperature", "batteryState", "electricity", "tension", "power",
                        "electronicVersion", "version", "lyVersion", "curSpeed", "runTime", "errorCode", "warnCode",
                        "BatteryCapacity"})
    textRow(d4 + "/" + r);
  add(d4 + "/batteryState/type1", "Text");
  add(d4 + "/batteryState/type2");
  add(d4 + "/batteryState/type3");
  add(d4 + "/updata", "ImageView");

  const std::string s4 = "rootPageView_4/Setting_4/SetList";
  add(s4, "ListView");
  for (const char* r : {"LimitSpeed1", "LimitSpeed2", "LimitSpeed3"}) {
    sliderRow(s4 + "/" + r);
    // sliderRow leaves the row's kind open, and this entry narrows it to ImageView.
    add(s4 + "/" + r, "ImageView");
  }
  for (const char* r : {"button_DSXH", "button_LQD", "button_FWD"}) buttonRow(s4 + "/" + r);
  add(s4 + "/button_LQD", "ImageView");
  add(s4 + "/button_LQD/ItemName_0");
  add(s4 + "/button_FWD/ItemName");
  add(s4 + "/button_FWD/ItemName_0");
  unitRow(s4);
  add(s4 + "/BatteryCapacityKind/kind", "Text");
  for (int i = 1; i <= 4; ++i) add(s4 + "/NLHSQD/kind" + std::to_string(i), "Text");
  add(s4 + "/DriveType/kind1", "Text");
  add(s4 + "/DriveType/kind2", "Text");
  add(s4 + "/resetSet");
  return c;
}

// Loads both scenes anew for each test, as gtest makes a new fixture object every time. A failed
// ASSERT in SetUp keeps the test body from running, so the tests may use Root() without a null
// check. Element pointers belong to these documents and are valid as long as the fixture lives.
class BothScenes : public ::testing::Test {
 protected:
  SceneDoc en_{restest::kSceneEN};
  SceneDoc cn_{restest::kSceneCN};
  void SetUp() override {
    ASSERT_TRUE(en_.Loaded()) << en_.Path();
    ASSERT_TRUE(cn_.Loaded()) << cn_.Path();
  }
};

TEST_F(BothScenes, EveryContractNodeIsThereWithItsKindAndParent) {
  for (const Expect& e : Contract()) {
    for (const SceneDoc* doc : {&en_, &cn_}) {
      // The language is told by the address of the document, so the loop must go over the
      // fixture's own members and not over copies.
      bool wanted = e.only == Only::Both || doc == &cn_;
      const XMLElement* node = doc->Find(e.path);
      if (!wanted) {
        EXPECT_EQ(node, nullptr) << e.path << " is Chinese only but is in " << doc->Path();
        continue;
      }
      if (!node) {
        // Reports and goes on, so that one run lists all the missing nodes and not just the first.
        ADD_FAILURE() << "can't find " << e.path << " in " << doc->Path();
        continue;
      }
      if (!e.kind.empty()) {
        // Compares the kind that the loader creates: a node marked as a Layout that also has a
        // custom class counts as "Node" and fails here.
        EXPECT_EQ(SceneDoc::EffectiveKind(node), e.kind) << e.path << " in " << doc->Path();
      }
    }
  }
}

// The index of a page fixes both its name and its place. SetLight is page 6 of rootPageView and so
// must be at x = 3840, but page 3 of rootPageView_4, at x = 1920.
TEST_F(BothScenes, PageViewsHoldTheirPagesInOrderOneSurfaceApart) {
  const std::pair<const char*, std::vector<std::string>> views[] = {
      {"rootPageView", {"MainPage", "detailedInfo", "Setting", "detailedInfo_2", "Setting_2", "RemoteControl", "SetLight",
                        "Setting_3", "detailedInfo_3"}},
      {"rootPageView_4", {"MainPage_4", "detailedInfo_4", "Setting_4", "SetLight"}},
  };
  for (const SceneDoc* doc : {&en_, &cn_})
    for (auto& [view, pages] : views) {
      const XMLElement* pv = doc->Find(view);
      ASSERT_NE(pv, nullptr);
      size_t i = 0;
      for (auto* page = pv->FirstChildElement("Node"); page; page = page->NextSiblingElement("Node"), ++i) {
        // Must come before pages[i] is read, as one page too many would index past the end. One
        // page too few is caught by the count after the loop.
        ASSERT_LT(i, pages.size()) << view << " has more pages than the code knows";
        EXPECT_EQ(SceneDoc::Attr(page, "name"), pages[i]) << view << " page " << i;
        // A page view takes only widgets as pages: a page made by a custom reader is no page.
        EXPECT_EQ(SceneDoc::EffectiveKind(page), "Layout") << pages[i];
        // A missing x reads as 0, so the first page may leave it out. A later page without an x
        // fails.
        EXPECT_EQ(page->IntAttribute("x", 0), static_cast<int>(640 * i)) << pages[i];
        EXPECT_EQ(page->IntAttribute("y", 0), 0) << pages[i];
        EXPECT_EQ(page->IntAttribute("width"), 640) << pages[i];
        EXPECT_EQ(page->IntAttribute("height"), 1136) << pages[i];
      }
      EXPECT_EQ(i, pages.size()) << view;
    }
}

// Checks the order of the named rows and allows other rows between them.
TEST_F(BothScenes, InformationRowsFollowTheCodesListOrder) {
  const std::pair<const char*, std::vector<std::string>> lists[] = {
      {"rootPageView/detailedInfo_3/ListPage",
       {"remainBattery", "tension", "electricity", "power", "batteryTemperature", "cycleTime", "chargeCount", "publisher",
        "batteryID", "capacitor", "totalDistance", "theTravelDistance", "theTravelTime", "remainDistance",
        "electronicVersion", "theHighestSpeed", "bodyTemperature", "totalTime"}},
      {"rootPageView_4/detailedInfo_4/ListPage",
       {"remainDistance", "theTravelDistance", "totalDistance", "bodyTemperature", "remainBattery", "theHighestSpeed",
        "batteryTemperature", "batteryState", "electricity", "tension", "power", "electronicVersion", "version",
        "lyVersion", "curSpeed", "runTime", "errorCode", "warnCode"}},
  };
  for (const SceneDoc* doc : {&en_, &cn_})
    for (auto& [list, names] : lists) {
      std::vector<std::string> rows;
      for (auto* r = doc->Find(list)->FirstChildElement("Node"); r; r = r->NextSiblingElement("Node"))
        rows.push_back(SceneDoc::Attr(r, "name"));
      // Index of the next name to be found. With the names A, B and the rows A, X, B it ends at 2
      // and passes. With the rows B, A it ends at 1, and the message names B as the first row out
      // of order.
      size_t at = 0;
      for (const std::string& row : rows)
        if (at < names.size() && row == names[at]) ++at;
      EXPECT_EQ(at, names.size()) << list << ": rows out of order from " << (at < names.size() ? names[at] : "");
    }
}

// ---------------------------------------------------------------------------------------------
// Callbacks: names and kinds of the binder's three look-ups.

enum class Arg { Any, Slider, Button };
// What a scene node must state to use a handler: the exact callbackType, and the kind of widget
// that may send it.
struct Callback {
  const char* type;
  Arg sender;
};

// The table is built once, on the first call, and the same map is returned after that. This lets
// callers compare an iterator from one call with end() from another. The keys are case-sensitive,
// and a name entered twice would keep its last entry.
const std::map<std::string, Callback>& Callbacks() {
  static const std::map<std::string, Callback> table = [] {
    std::map<std::string, Callback> t;
    for (const char* n : {"onTouchNorSpeed", "onTouchTrainSpeed", "onTouchTurnScale", "onTouchTurnScale2",
                          "onTouchRidingScale", "onTouchPowerBalance", "onTouchRidingBalance", "onTouchMaxSpeed",
                          "onTouchSetSound", "onTouchSetFollow1", "onTouchSetFollow2", "onTouchSetFollow3",
                          "onTouchLimitSpeed1", "onTouchLimitSpeed2", "onTouchLimitSpeed3", "onTouchTrainSpeed2"})
      t[n] = {"Touch", Arg::Slider};
    for (const char* n : {"onTouch", "onTouchswitchBLE", "onTouchBlackWarning", "onTouchSingleLow", "onTouchBigBettery",
                          "onTouchGetOffWait", "onTouchAutoTurnScale", "onTouchAutoTurnScale2", "onTouchRidingAutoScale",
                          "onTouchMetricInch", "onTouchMetricInch2", "onTouchSetModeKDC", "onTouchMNDSDD", "onTouchDSXH",
                          "onTouchLQD", "onTouchFWD", "onTouchLockShutDown", "onTouchLockWarn",
                          "onTouchBackTooFastAlarm", "onTouchHeadlightsSwitch", "onTouchBrakeLightSwitch",
                          "onTouchHubLightSwitch", "onTouchCarLightSwitch", "onTouchToUpdate", "OnTouchBackToInfoPage",
                          "OnTouchToStep1", "OnTouchToStep4", "onTouchToUpdateAPP", "onTouchHideUpdateAPP",
                          "onTouchCaculateTime"})
      t[n] = {"Touch", Arg::Any};
    t["onTouchDSXH2"] = {"Touch", Arg::Button};
    t["onTouchSaveName"] = {"Touch", Arg::Button};
    // The type can't be read off the name: onTouchHideUpdate is in this group and so must be bound
    // as a Click, and SetColor0 to SetColor3 have no prefix at all.
    for (const char* n : {"onClickBLE", "onClickgetCorrect", "onClickCarIon", "onClickSet", "onClickbackMainPage",
                          "onClickBackInfoPage", "onClickCalibration", "onClickCalibration2", "onClickCalibration3",
                          "onClickNoteLock", "onClickNoteLock2", "onClickCalibrationNO", "onClickCalibrationNO2",
                          "onClickCalibrationNO3", "onClickCalibrationYES", "onClickCalibrationYES2",
                          "onClickCalibrationYES3", "onClickRemoteContral", "onClickSetRemoteControlKey", "onClickTime",
                          "onClickSetLight", "onClickSetLightMode", "onClickHideSwitchLightModePage",
                          "onClickSwitchLightMode", "SetColor0", "SetColor1", "SetColor2", "SetColor3",
                          "onClickToBlackBoxPage", "onClickSecurityGuide", "onClickTestSendMsg",
                          "onClickChooseBatterCapacity", "onClickSetBatterKind", "onClickSetBatterKind4",
                          "onClickNotSetBatterKind", "onClickNotSetBatterKind4", "onClickNLHSQD", "onClickDriveType",
                          "onClickSetDriveTypeOK", "onClickSetDriveTypeCancel", "onClickChooseCurMode",
                          "onClickChangeLYMode", "onClickIntoSetFollowPage", "onClickBackToSetPage",
                          "onTouchHideUpdate", "onClickSwitchBLE"})
      t[n] = {"Click", Arg::Any};
    // These handlers load images into their sender, so it must be a button.
    for (const char* n : {"onClickLock", "onClickLock4", "onClickSetLight4", "onClickLimit", "onClickDriveType2"})
      t[n] = {"Click", Arg::Button};
    t["onEvent"] = {"Event", Arg::Any};
    return t;
  }();
  return table;
}

// Widgets the code finds directly under a page (or in a page's list) can have no binder between
// them and the page, and a page cannot be one; the scene root is their binder.
TEST_F(BothScenes, TheSceneRootBindsTheCallbacksOfPageWidgets) {
  for (const SceneDoc* doc : {&en_, &cn_}) EXPECT_EQ(SceneDoc::Attr(doc->Root(), "class"), "TriggerLogic") << doc->Path();
}

TEST_F(BothScenes, EveryCallbackIsKnownHasItsTypeAndABinderAbove) {
  for (const SceneDoc* doc : {&en_, &cn_})
    SceneDoc::Walk(doc->Root(), {}, [&](const XMLElement* e, const std::vector<const XMLElement*>& up) {
      // A node with neither a name nor a type is fine. A type without a name is an error, because
      // there is then no handler to look up.
      const char* name = e->Attribute("callbackName");
      const std::string where = SceneDoc::Attr(e, "name") + " (line " + std::to_string(e->GetLineNum()) + ") in " + doc->Path();
      if (!name) {
        EXPECT_EQ(e->Attribute("callbackType"), nullptr) << "callback type without a name: " << where;
        return;
      }
      auto it = Callbacks().find(name);
      if (it == Callbacks().end()) {
        ADD_FAILURE() << "unknown callback " << name << ": " << where;
        // Leaves the visitor for this node only. The walk goes on with the node's children and
        // siblings.
        return;
      }
      EXPECT_EQ(SceneDoc::Attr(e, "callbackType"), it->second.type) << name << ": " << where;
      if (it->second.sender == Arg::Slider) {
        EXPECT_EQ(SceneDoc::EffectiveKind(e), "Slider") << name << ": " << where;
      }
      if (it->second.sender == Arg::Button) {
        EXPECT_EQ(SceneDoc::EffectiveKind(e), "Button") << name << ": " << where;
      }
      if (std::string(name) == "onClickSwitchBLE") {
        std::string n = SceneDoc::Attr(e, "name");
        // The prefix has 10 characters, so a length of 11 leaves one for the index: BleDevice_7
        // passes, BleDevice_10 does not. The length is tested before n[10] is read, and the cast
        // is needed because isdigit must not get a negative value.
        EXPECT_TRUE(n.rfind("BleDevice_", 0) == 0 && n.size() == 11 && std::isdigit(static_cast<unsigned char>(n[10])))
            << "a device row's name carries its list index: " << where;
      }
      // Walk starts below the root and does not put it among the ancestors, so the root has to be
      // asked separately. The node's own class does not count, since the binder must be above it.
      bool bound = SceneDoc::Attr(doc->Root(), "class") == "TriggerLogic";
      for (const XMLElement* a : up) bound = bound || SceneDoc::Attr(a, "class") == "TriggerLogic";
      EXPECT_TRUE(bound) << name << " has no TriggerLogic ancestor: " << where;
    });
}

// Works in both directions: an offered handler must be used in a scene, and a Chinese-only one
// must not appear in the English file. A name newly added to Callbacks() therefore has to be used
// in both scenes or entered in one of the two sets below.
TEST_F(BothScenes, EveryOperationAPageOffersIsReachable) {
  // Names of the go-kart pages, debug aids and no-op handlers are not offered by these scenes.
  const std::set<std::string> notOffered = {"onTouch", "onEvent", "onTouchMNDSDD", "onTouchCaculateTime",
                                            "onTouchSaveName", "onClickTime", "onClickChooseCurMode",
                                            "onClickTestSendMsg", "onClickgetCorrect"};
  const std::set<std::string> chineseOnly = {"onClickSetBatterKind", "onClickNotSetBatterKind", "onClickSetBatterKind4",
                                             "onClickNotSetBatterKind4", "onTouchToUpdateAPP", "onTouchHideUpdateAPP"};
  for (const SceneDoc* doc : {&en_, &cn_}) {
    std::set<std::string> used;
    SceneDoc::Walk(doc->Root(), {}, [&](const XMLElement* e, const auto&) {
      if (const char* n = e->Attribute("callbackName")) used.insert(n);
    });
    for (auto& [name, cb] : Callbacks()) {
      // These names are neither required nor forbidden.
      if (notOffered.count(name)) continue;
      bool wanted = doc == &cn_ || !chineseOnly.count(name);
      // For onTouchToUpdateAPP the English file gives wanted = false, so one use there fails. In
      // the Chinese file, having no use fails.
      EXPECT_EQ(used.count(name) == 1, wanted) << name << " in " << doc->Path();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Usable layout

struct Rect {
  double x0, y0, x1, y1;
};

// Design-surface rectangle of an element, with its page on screen and every overlay in its shown
// place (overlays are shown by moving them to (0, 0)) at scale 1. `first` is the first ancestor
// below the page (0 for the scene root's own overlays).
Rect SurfaceRect(const XMLElement* e, const std::vector<const XMLElement*>& up, size_t first) {
  // Where the origin of the current parent's space lies on the surface. Each ancestor adds its
  // position less its anchor's share of its size: an ImageView at x = 320 with width 640 and the
  // default anchor adds 320 - 320 = 0.
  double ox = 0, oy = 0;
  // Starts below the page, because the page's own x of 640 times its index would push everything
  // after the first page off the surface.
  for (size_t i = first; i < up.size(); ++i) {
    const XMLElement* a = up[i];
    double x = a->DoubleAttribute("x"), y = a->DoubleAttribute("y");
    // A whole surface or more away in one direction counts as parked, and then both coordinates
    // become 0. An ancestor at x = 640 is moved back, one at x = 639 is measured where it stands.
    bool parked = x <= -640 || x >= 640 || y <= -1136 || y >= 1136;
    if (parked) x = y = 0;
    double w = a->DoubleAttribute("width"), h = a->DoubleAttribute("height");
    // Ancestors are mostly containers, anchored at their corner. Pictures are anchored at their
    // centre. An anchor written in the scene takes precedence over both.
    double defaultAnchor = SceneDoc::EffectiveKind(a) == "ImageView" || SceneDoc::EffectiveKind(a) == "Sprite" ? 0.5 : 0;
    ox += x - w * a->DoubleAttribute("anchorX", defaultAnchor);
    oy += y - h * a->DoubleAttribute("anchorY", defaultAnchor);
  }
  double w = e->DoubleAttribute("width"), h = e->DoubleAttribute("height");
  // Despite the name this is the low edge, not the centre: a button at x = 320 with width 200
  // spans 220 to 420. The default anchor is 0.5 because the caller passes just buttons and
  // sliders.
  double cx = ox + e->DoubleAttribute("x") - w * e->DoubleAttribute("anchorX", 0.5);
  double cy = oy + e->DoubleAttribute("y") - h * e->DoubleAttribute("anchorY", 0.5);
  return {cx, cy, cx + w, cy + h};
}

TEST_F(BothScenes, ControlsHaveASizeAFingerCanHitAndSitOnTheSurface) {
  constexpr double kMinTouch = 56;  // smallest side of a button or slider a thumb hits reliably
  for (const SceneDoc* doc : {&en_, &cn_})
    SceneDoc::Walk(doc->Root(), {}, [&](const XMLElement* e, const std::vector<const XMLElement*>& up) {
      // A node with a custom class counts as "Node" here, so neither the size checks nor the
      // position check apply to it.
      std::string kind = SceneDoc::EffectiveKind(e);
      const std::string where = SceneDoc::Attr(e, "name") + " (line " + std::to_string(e->GetLineNum()) + ")";
      if (kind == "Sprite" || kind == "ImageView" || kind == "Button" || kind == "Slider" || kind == "LoadingBar") {
        // A missing attribute reads as 0, so this catches a size that was left out as well as one
        // set to 0.
        EXPECT_GT(e->DoubleAttribute("width"), 0) << "no explicit width: " << where;
        EXPECT_GT(e->DoubleAttribute("height"), 0) << "no explicit height: " << where;
      }
      if (kind != "Button" && kind != "Slider") return;
      if (kind == "Button") {
        EXPECT_GE(e->DoubleAttribute("width"), kMinTouch) << where;
        EXPECT_GE(e->DoubleAttribute("height"), kMinTouch) << where;
      } else {
        // A slider is measured by its length, as the distance the knob can travel decides how
        // finely a value can be set.
        EXPECT_GE(e->DoubleAttribute("width"), 300) << "slider too short to set a value: " << where;
      }
      // Rows are placed by their list and the guide by its slide; check the rest.
      size_t pageDepth = 0;
      bool inList = false;
      for (size_t i = 0; i < up.size(); ++i) {
        if (SceneDoc::EffectiveKind(up[i]) == "ListView") inList = true;
        // Stores the index plus one, so 0 can mean that there is no page view above. That number
        // is also the index of the page itself: with the ancestors rootPageView, Setting, header
        // it is 1, and the rectangle starts from index 2, the header.
        if (SceneDoc::Attr(up[i], "kind") == "PageView") pageDepth = i + 1;
        if (SceneDoc::Attr(up[i], "name") == "SecurityGuide") return;
      }
      // This exit comes after the size checks, so controls inside list rows must still be large
      // enough to touch.
      if (inList) return;
      Rect r = SurfaceRect(e, up, pageDepth == 0 ? 0 : pageDepth + 1);
      // The edges belong to the surface: a control that ends exactly at 640 or 1136 passes.
      EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= 640 && r.y1 <= 1136)
          << where << " lies outside the surface: " << r.x0 << "," << r.y0 << " .. " << r.x1 << "," << r.y1;
    });
}

TEST_F(BothScenes, EveryPageButTheDashboardsHasAWayBack) {
  for (const SceneDoc* doc : {&en_, &cn_})
    for (const char* view : {"rootPageView", "rootPageView_4"})
      for (auto* page = doc->Find(view)->FirstChildElement("Node"); page; page = page->NextSiblingElement("Node")) {
        std::string name = SceneDoc::Attr(page, "name");
        if (name == "MainPage" || name == "MainPage_4") continue;
        // Child returns null for a null parent, so a page without a header ends in the ASSERT
        // below and not in a crash.
        const XMLElement* back = SceneDoc::Child(SceneDoc::Child(page, "header"), "back");
        ASSERT_NE(back, nullptr) << name << " in " << doc->Path();
        EXPECT_EQ(SceneDoc::Attr(back, "callbackName"), "onClickbackMainPage") << name;
      }
}

// Captions are translated: the Chinese file shows no English-only caption, the English file no
// Chinese character. Unit and value texts are the same in both languages.
bool HasCjk(const std::string& s) {
  // The characters looked for take three bytes, so the last two positions can't start one, and
  // strings shorter than three bytes skip the loop.
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    // Plain char may be signed, and a lead byte such as 0xE9 would then be negative and fall
    // outside the range.
    unsigned char c = s[i];
    if (c >= 0xE3 && c <= 0xE9) return true;  // lead bytes of U+3000..U+9FFF in UTF-8
  }
  return false;
}
bool HasLatinWord(const std::string& s) {
  int run = 0;
  for (char c : s) {
    // Any other character starts the count again, so "km/h" gets no further than 2 and passes as a
    // unit, while "Speed" reaches 3. The cast keeps the bytes of Chinese characters from being
    // passed to isalpha as negative values.
    run = std::isalpha(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

TEST_F(BothScenes, CaptionsAreInTheFilesLanguage) {
  // Compared with the whole text, so a longer caption that merely contains one of these is still
  // checked.
  const std::set<std::string> sameInBoth = {"defaultNoDevice", "Km/h", "0Km/h"};
  for (const SceneDoc* doc : {&en_, &cn_})
    SceneDoc::Walk(doc->Root(), {}, [&](const XMLElement* e, const auto&) {
      for (const char* attr : {"text", "title"}) {
        std::string t = SceneDoc::Attr(e, attr);
        if (t.empty() || sameInBoth.count(t)) continue;
        const std::string where = SceneDoc::Attr(e, "name") + " (line " + std::to_string(e->GetLineNum()) + ") in " + doc->Path();
        if (doc == &en_) {
          // The two languages are judged differently: one Chinese character is enough to fail an
          // English caption.
          EXPECT_FALSE(HasCjk(t)) << "Chinese text in the English scene: " << t << " at " << where;
        } else {
          // Latin words are allowed next to Chinese ones, so "APP更新" passes, but "APP" alone
          // fails. Short units such as "V" have no word of three letters and pass.
          EXPECT_FALSE(HasLatinWord(t) && !HasCjk(t)) << "untranslated: " << t << " at " << where;
        }
      }
    });
}

}  // namespace
