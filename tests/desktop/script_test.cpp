// The driver's script language: what each line becomes, and the errors of bad lines.
#include <gtest/gtest.h>

#include "desktop/Script.h"

namespace {

using desktop::ExpectKind;
using desktop::parseScript;
using desktop::Verb;
using desktop::VehicleAction;

TEST(Script, EveryCommandParses) {
  const char* src =
      "# a journey\n"
      "add-vehicle MiniVorda-01 34=80 ble:3=1\n"
      "lang zh\n"
      "start\n"
      "\n"
      "wait 3.5\n"
      "frames 10\n"
      "tap 320 568\n"
      "tap-node rootPageView/MainPage/T_Limit\n"
      "press 1 2\n"
      "move 3 4\n"
      "release 5 6\n"
      "drag 10 20 30 40\n"
      "drag-node SetList 0 -300 1.5\n"
      "key back\n"
      "key 7\n"
      "tilt 10 -5\n"
      "vehicle 0 set 34 80\n"
      "vehicle MiniVorda-01 set battery:2 -1\n"
      "vehicle 0 fault 12\n"
      "vehicle 0 clear-warning\n"
      "vehicle 0 drop\n"
      "vehicle 0 restore\n"
      "screenshot main.png\n"
      "print hello there\n"
      "expect text rootPageView/MainPage/Name \"Mini Vorda 01\" within 2\n"
      "expect visible LimitSpeed false\n"
      "expect position UpdatePage 0 0\n"
      "expect page 3\n"
      "expect register 34 0xFFFF\n"
      "expect sent 55 AA ?? 0A 01 ..\n"
      "expect log \"Bluetooth init success !\"\r\n"
      "expect ended true";
  // The ASSERTs stop the test on a failed parse or a wrong count, because the checks below index c
  // without looking at its size.
  auto s = parseScript(src);
  ASSERT_TRUE(s.ok()) << s.errorLine << ": " << s.error;
  ASSERT_EQ(s.commands.size(), 31u);
  const auto& c = s.commands;
  EXPECT_EQ(c[0].verb, Verb::AddVehicle);
  EXPECT_EQ(c[0].line, 2);
  EXPECT_EQ(c[0].words, (std::vector<std::string>{"34=80", "ble:3=1"}));
  EXPECT_EQ(c[3].verb, Verb::Wait);
  EXPECT_DOUBLE_EQ(c[3].numbers[0], 3.5);
  EXPECT_EQ(c[6].path, "rootPageView/MainPage/T_Limit");
  // Entries 0 to 3 are the two points 10 20 and 30 40. The duration follows them at index 4, and
  // is filled in even when the line leaves it out.
  EXPECT_DOUBLE_EQ(c[10].numbers[4], 0.3) << "a drag takes 0.3 s unless told";
  // The node name is not a number, so for drag-node the offset 0 -300 takes entries 0 and 1 and
  // the duration moves to index 2.
  EXPECT_DOUBLE_EQ(c[11].numbers[2], 1.5);
  EXPECT_EQ(c[15].action, VehicleAction::Set);
  // A register written as battery:2 is split: the board goes to its own field and the value -1 is
  // the second number, which may be negative.
  EXPECT_EQ(c[16].board, "battery");
  EXPECT_DOUBLE_EQ(c[16].numbers[1], -1);
  EXPECT_EQ(c[17].action, VehicleAction::Fault);
  EXPECT_EQ(c[22].text, "hello there");
  EXPECT_EQ(c[23].expect, ExpectKind::Text);
  EXPECT_EQ(c[23].text, "Mini Vorda 01");
  EXPECT_DOUBLE_EQ(c[23].within, 2);
  EXPECT_FALSE(c[24].flag);
  EXPECT_DOUBLE_EQ(c[27].numbers[1], 0xFFFF);
  EXPECT_EQ(c[28].bytes, (std::vector<int>{0x55, 0xAA, -1, 0x0A, 0x01}));
  EXPECT_TRUE(c[28].prefix);
  EXPECT_EQ(c[29].text, "Bluetooth init success !") << "a CR line end is not part of the text";
  EXPECT_TRUE(c[30].flag);
  // The last line has no newline at its end and must still be parsed and counted.
  EXPECT_EQ(c[30].line, 33);
}

// The time 4294967295 is the largest unsigned 32-bit value. Numbers are kept as doubles, which
// hold it exactly, so it can be compared with ==. The code may be written in hex: 0x21 arrives as
// 33.
TEST(Script, ABlackBoxRecordCarriesItsTimeCodeAndValue) {
  auto s = parseScript("vehicle Vorda-7 black-box 4294967295 0x21 65535\n");
  ASSERT_TRUE(s.ok()) << s.error;
  ASSERT_EQ(s.commands.size(), 1u);
  EXPECT_EQ(s.commands[0].action, VehicleAction::BlackBox);
  EXPECT_EQ(s.commands[0].path, "Vorda-7");
  EXPECT_EQ(s.commands[0].numbers, (std::vector<double>{4294967295.0, 0x21, 65535}));
}

// Each case pairs a source with the line to blame and a fragment of the message, so the rest of
// the wording can change freely. The pairs around a limit show where it lies: a black-box time of
// 4294967296 is one too many, as is an event code of 65536.
TEST(Script, BadLinesNameTheirLineAndTheProblem) {
  struct Case {
    const char* src;
    int line;
    const char* mentions;
  } cases[] = {
      {"wait 1\njump 3", 2, "unknown command 'jump'"},
      {"wait soon", 1, "not a duration"},
      {"wait -1", 1, "not a duration"},
      {"tap 320", 1, "usage: tap X Y"},
      {"tap 320 abc", 1, "'abc' is not a number"},
      {"frames 2.5", 1, "whole number"},
      {"key esc", 1, "unknown key"},
      {"lang fr", 1, "en or zh"},
      {"vehicle 0 explode", 1, "unknown vehicle action"},
      {"vehicle 0 set 600 1", 1, "register"},
      {"vehicle 0 set radio:3 1", 1, "unknown board"},
      {"vehicle 0 fault", 1, "usage"},
      {"vehicle 0 black-box 100 27", 1, "usage"},
      {"vehicle 0 black-box 4294967296 27 1", 1, "record time"},
      {"vehicle 0 black-box 100 65536 1", 1, "event code"},
      {"vehicle 0 black-box 100 27 -1", 1, "event value"},
      {"expect text Name", 1, "usage: expect text"},
      {"expect visible Name maybe", 1, "true or false"},
      {"expect sent 55 AA 1", 1, "hex byte"},
      {"expect sent .. 55", 1, "hex byte"},
      {"expect colour Name red", 1, "unknown expectation"},
      {"expect page 1 within ever", 1, "duration"},
      {"print \"open", 1, "unterminated quote"},
      {"add-vehicle V 34", 1, "REG=VALUE"},
      // Every number is bounded and finite: a float of 1e300 would be infinite.
      {"tap 1e300 10", 1, "design coordinate"},
      {"tap 10 nan", 1, "not a number"},
      {"drag 0 0 inf 5", 1, "not a number"},
      {"wait 86401", 1, "not a duration"},
      {"wait 1e300", 1, "not a duration"},
      {"frames 5184001", 1, "frame count"},
      {"drag-node A 1 2 90000", 1, "not a duration"},
      {"expect position A 1 2 -1", 1, "tolerance"},
      {"expect page 1 within 1e9", 1, "duration"},
      {"tilt 1 1e12", 1, "tilt y"},
  };
  for (const Case& c : cases) {
    auto s = parseScript(c.src);
    EXPECT_FALSE(s.ok()) << c.src;
    EXPECT_EQ(s.errorLine, c.line) << c.src;
    EXPECT_NE(s.error.find(c.mentions), std::string::npos) << c.src << " -> " << s.error;
    EXPECT_TRUE(s.commands.empty()) << "nothing of a bad script runs";
  }
}

// These values are the last ones accepted. The table above rejects the next ones up, 86401 seconds
// and 5184001 frames. The frame limit is 86400 times 60.
TEST(Script, LimitsAreInclusive) {
  for (const char* line : {"wait 86400", "frames 5184000", "tap -100000 100000", "expect page 0 within 86400"}) {
    const desktop::ParsedScript p = desktop::parseScript(line);
    EXPECT_TRUE(p.ok()) << line << ": " << p.error;
  }
}

TEST(Script, QuotedWordsKeepBlanksAndEscapes) {
  std::vector<std::string> w;
  std::vector<bool> q;
  // The raw literal passes the backslashes through unchanged, so the splitter itself has to undo
  // \" and \\. Runs of blanks and the blanks at the end make no words. q runs parallel to w and
  // tells which words stood in quotes.
  ASSERT_TRUE(desktop::splitWords(R"(expect text  A/B "say \"hi\" \\ now"  )", &w, &q));
  EXPECT_EQ(w, (std::vector<std::string>{"expect", "text", "A/B", "say \"hi\" \\ now"}));
  EXPECT_EQ(q, (std::vector<bool>{false, false, false, true}));
  ASSERT_TRUE(desktop::splitWords("expect text A \"\"", &w, &q));
  // If the empty word were dropped, the last word would be A.
  EXPECT_EQ(w.back(), "") << "an empty quoted text is a word";
}

// An indented # still starts a comment, and a line of blanks and tabs counts as empty. None of
// these sources is an error.
TEST(Script, EmptyAndCommentOnlySourcesAreEmptyScripts) {
  for (const char* src : {"", "\n\n", "# only\n   # comments\n", "   \t\n"}) {
    auto s = parseScript(src);
    EXPECT_TRUE(s.ok()) << src;
    EXPECT_TRUE(s.commands.empty()) << src;
  }
}

}  // namespace
