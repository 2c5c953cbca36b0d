// Faults and warnings: which codes prompt, one prompt at a time, the 5.1 s prompt cycle, the
// warning vibration every 3 s, the pause during an update, missing prompt images, and the
// black-box event texts.
#include <cmath>
#include <map>

#include "app/GameStrings.h"
#include "dashboard_names.h"
#include "engine/ui/ImageView.h"

namespace {

// Drives the fault checks by hand. Register 27 holds the fault code that selects a prompt, and
// register 28 the warning that makes the phone vibrate; the tests set them directly and then step
// the check together with the frames.
class Faults : public dashtest::DashFixture {
 protected:
  // The ids of the prompts now on screen (families 1 and 2, or family 3).
  std::vector<int> shown(bool family3 = false) const {
    // Null entries are skipped, because a prompt image may be absent from the scene. An empty
    // result therefore means that no existing image is visible.
    std::vector<int> ids;
    const int n = family3 ? 19 : 30;
    for (int i = 0; i < n; ++i) {
      engine::ui::ImageView* p = family3 ? ui_->_markedWords4[i] : ui_->_markedWords[i];
      if (p && p->isVisible()) ids.push_back(i);
    }
    return ids;
  }
  // The check of the family, every frame, for `s` seconds of simulated time.
  void checkFor(double s) {
    // Adding 0.5 rounds to the nearest frame: 0.1 s gives 6 frames, and 1.0 / 60 gives exactly one
    // despite rounding errors.
    const int n = static_cast<int>(s * 60 + 0.5);
    for (int i = 0; i < n; ++i) {
      // The check runs before the frame, so a prompt it starts is already animated by the frame
      // that follows.
      if (ui_->appType() == 3) ui_->CheckError4(uitest::kFrame); else ui_->CheckError(uitest::kFrame);
      frames(1);
    }
  }
  size_t vibrations() const { return host_->vibrations().size(); }
};

// Several codes can share one prompt, as 11, 12 and 13 share prompt 4 in the first table. Running
// from -3 to 300 also covers the gaps, where the result must be -1: in the second table 16 and 18
// give 6, but 17 gives -1.
TEST_F(Faults, CodeTablesOfBothFamilies) {
  const std::map<int, int> table12 = {
      {2, 0},   {6, 1},   {7, 2},   {9, 3},   {11, 4},  {12, 4},  {13, 4},  {14, 5},  {15, 5},  {16, 5},
      {17, 6},  {18, 7},  {19, 8},  {21, 9},  {22, 10}, {23, 11}, {24, 12}, {25, 13}, {26, 14}, {27, 15},
      {28, 16}, {29, 16}, {31, 17}, {32, 17}, {33, 18}, {34, 19}, {35, 20}, {36, 21}, {37, 21}, {38, 21},
      {39, 22}, {40, 22}, {41, 22}, {51, 23}, {57, 26}, {58, 27}, {59, 28}};
  const std::map<int, int> table3 = {{10, 0},  {11, 1},  {12, 2},  {13, 3},  {14, 4},  {15, 5},  {16, 6},
                                     {18, 6},  {21, 7},  {22, 8},  {23, 9},  {24, 10}, {26, 11}, {27, 12},
                                     {28, 13}, {29, 14}, {31, 15}, {35, 16}, {39, 17}, {40, 18}};
  startAs(names::kFamily1);
  for (int code = -3; code <= 300; ++code) {
    const auto a = table12.find(code);
    EXPECT_EQ(ui_->GetMarkedWordsId(code), a == table12.end() ? -1 : a->second) << code;
    const auto b = table3.find(code);
    EXPECT_EQ(ui_->GetMarkedWordsId4(code), b == table3.end() ? -1 : b->second) << code;
  }
}

TEST_F(Faults, CodesOutsideTheTablesNeverPrompt) {
  startIdle(names::kFamily1);
  // None of these is in the table of families 1 and 2. The flag must stay down as well, since a
  // raised flag would hold back the next real fault.
  for (int code : {1, 3, 60, 61, 200, -2}) {
    reg(27, code);
    checkFor(0.1);
    EXPECT_TRUE(shown().empty()) << code;
    EXPECT_FALSE(ui_->_promptShown) << code;
  }
  ui_->SetAppType(names::kFamily3);
  // These four do have prompts in families 1 and 2 (9 gives 3, 17 gives 6), so this shows that
  // family 3 uses its own table.
  for (int code : {9, 17, 41, 2}) {
    reg(27, code);
    checkFor(0.1);
    EXPECT_TRUE(shown(true).empty()) << code;
  }
}

TEST_F(Faults, APromptGrowsBlinksAndEndsAfterFiveSeconds) {
  startIdle(names::kFamily1);
  reg(27, 14);
  // A single check with no time passed starts the prompt, so its very first scale can be seen.
  // Code 14 maps to prompt 5.
  ui_->CheckError(0);
  engine::ui::ImageView* p = ui_->_markedWords[5];
  ASSERT_EQ(shown(), std::vector<int>{5});
  EXPECT_FLOAT_EQ(p->getScale(), 0.001f);
  // The fault is gone from here on, yet the prompt must still run its full course.
  reg(27, 0);
  // By now the growing phase is over and the image has its full size.
  seconds(0.35);
  EXPECT_FLOAT_EQ(p->getScale(), 1.0f);
  seconds(4.6);  // 4.95 s
  EXPECT_TRUE(ui_->_promptShown);
  EXPECT_TRUE(p->isVisible());
  EXPECT_LT(p->getScale(), 0.9f) << "shrinking";
  // Past the 5.1 s at which the prompt ends. Image and flag must go together, or later faults
  // would be held back.
  seconds(0.2);  // 5.15 s
  EXPECT_FALSE(p->isVisible());
  EXPECT_FALSE(ui_->_promptShown);
}

TEST_F(Faults, ASecondFaultWaitsForTheFirstPromptToEnd) {
  startIdle(names::kFamily2);
  // The check every frame; notes the moments after a frame at which no prompt is up.
  std::vector<double> gaps;
  double t = 0;
  std::vector<int> at5, at52;
  // Steps to an absolute time, so that consecutive calls continue on the same time line. The small
  // margin stops rounding in the summed frame times from adding one frame too many.
  auto run = [&](double until) {
    while (t < until - 1e-9) {
      ui_->CheckError(uitest::kFrame);
      frames(1);
      t += uitest::kFrame;
      if (!ui_->_promptShown) gaps.push_back(t);
      // A window of half a frame to either side picks the one frame nearest to 5.0 s, just before
      // the first prompt ends; the next line does the same just after it.
      if (std::abs(t - 5.0) < 0.5 * uitest::kFrame) at5 = shown();
      if (std::abs(t - 5.2) < 0.5 * uitest::kFrame) at52 = shown();
    }
  };
  reg(27, 2);
  run(0.5);
  EXPECT_EQ(shown(), std::vector<int>{0});
  // Code 6 arrives while the prompt of code 2 is up, and has to wait about 4.6 s for its turn.
  reg(27, 6);
  run(11.0);
  EXPECT_EQ(at5, std::vector<int>{0}) << "not interrupted by the second code";
  EXPECT_EQ(at52, std::vector<int>{1}) << "shown as soon as the first has ended";
  // The held code prompts again right after each prompt ends: a 5.1 s cycle, one frame apart.
  ASSERT_EQ(gaps.size(), 2u);
  // The prompts end near 5.1 s and 10.2 s. The next end would come near 15.3 s, beyond the 11 s
  // run, which is why there are exactly two gaps.
  EXPECT_NEAR(gaps[0], 5.1, 2 * uitest::kFrame);
  EXPECT_NEAR(gaps[1] - gaps[0], 5.1, 2 * uitest::kFrame);
}

TEST_F(Faults, AHeldWarningVibratesAtOnceThenEveryThreeSeconds) {
  startIdle(names::kFamily1);
  reg(28, 4);
  // One frame is enough: the first vibration does not wait for the period to pass.
  checkFor(1.0 / 60);
  ASSERT_EQ(vibrations(), 1u);
  EXPECT_EQ(host_->vibrations()[0], (std::array<int64_t, 4>{100, 300, 100, 500}));
  // About 2.97 s after the start, just short of the period. The next 0.1 s crosses 3 s and brings
  // the second vibration, and another 3 s brings the third.
  checkFor(2.95);
  EXPECT_EQ(vibrations(), 1u);
  checkFor(0.1);
  EXPECT_EQ(vibrations(), 2u);
  checkFor(3.0);
  EXPECT_EQ(vibrations(), 3u);
  reg(28, 0);
  // Longer than two periods, so a countdown that kept running without a warning would show up.
  checkFor(7);
  EXPECT_EQ(vibrations(), 3u);

  ui_->SetAppType(names::kFamily3);  // its own countdown: vibrates at once
  reg(28, 4);
  checkFor(1.0 / 60);
  EXPECT_EQ(vibrations(), 4u);
}

TEST_F(Faults, DuringAnUpdateOnlyFamilyThreeWarns) {
  startIdle(names::kFamily1);
  ui_->_isUpdating = true;
  reg(27, 2);
  reg(28, 1);
  // Long enough for a prompt, which otherwise appears at the first check, and for more than one
  // vibration.
  checkFor(4);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(vibrations(), 0u);
  ui_->_isUpdating = false;
  // Both codes are still held, so they take effect at the first check after the update.
  checkFor(1.0 / 60);
  EXPECT_EQ(shown(), std::vector<int>{0});
  EXPECT_EQ(vibrations(), 1u);
  // Only one prompt can be up at a time, so the old one has to go before family 3 can show its
  // own.
  ui_->HideMarkedWords(0);

  ui_->SetAppType(names::kFamily3);
  ui_->_isUpdating = true;
  // Code 10 is prompt 0 in this family's table. Register 28 still holds the warning, which
  // accounts for the second vibration.
  reg(27, 10);
  checkFor(1.0 / 60);
  EXPECT_EQ(shown(true), std::vector<int>{0});
  EXPECT_EQ(vibrations(), 2u);
}

TEST_F(Faults, AMissingPromptImageDoesNotBlockLaterPrompts) {
  startIdle(names::kFamily1);
  ui_->_markedWords[3] = nullptr;  // the scene lacks "markedWords/3"
  // Code 9 maps to the absent prompt 3. If the check raised the flag without an image to show,
  // code 7 below would have to wait for a prompt nobody can see.
  reg(27, 9);
  checkFor(0.5);
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(ui_->_promptShown);
  reg(27, 7);
  checkFor(1.0 / 60);
  EXPECT_EQ(shown(), std::vector<int>{2});
}

TEST_F(Faults, TheRemotePromptsAreSharedWithTheFaultPrompts) {
  startIdle(names::kFamily1);
  reg(27, 2);
  checkFor(0.1);
  reg(31, 2);  // somebody rides: the remote page would show prompt 24, but one prompt is up
  ui_->ToRemoteContralPage();
  // The page change must neither replace prompt 0 nor add a second one beside it.
  EXPECT_EQ(shown(), std::vector<int>{0});
}

TEST_F(Faults, BlackBoxEventTexts) {
  // Gives each entry a text that names its one-based number, so a wrong choice can be read from
  // the failure: h11 is gHXZ_TEXT[10].
  for (int k = 0; k < kHxzTextCount; ++k) gHXZ_TEXT[k] = "h" + std::to_string(k + 1);
  startAs(names::kFamily1);
  // For events 17 and 18 the value decides between two texts, h1 or h11 and h2 or h12, and
  // negative values are covered for 17. Event numbers without a text, such as 0 and 99, give
  // dashes.
  struct Case {
    int event, value;
    const char* text;
  } cases[] = {
      {1, 0, "h3"},        {2, 5, "h4"},        {10, 0, "h5"},       {13, 0xa01, "h6"},   {14, 0, "h7"},
      {15, 0, "h8"},       {16, 0, "h9"},       {17, 0x371, "h1"},   {17, 0x37, "h1"},    {17, 0x205, "h1"},
      {17, 0xa12, "h11"},  {17, -9, "h1"},      {17, -0x71, "h11"},  {18, 0x70, "h2"},    {18, 0x333, "h12"},
      {27, 0, "h10"},      {36, 1, "h10"},      {37, 0, "h13"},      {0, 0, "--   "},    {99, 0, "--   "},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_->GetHXZ_Text(c.event, c.value), c.text) << c.event << " " << c.value;
  // The made-up texts sit in a global table and must not reach the next test.
  ClearGameStrings();
}

}  // namespace
