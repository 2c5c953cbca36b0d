// Faults found by the fuzz targets, each kept as the input that found it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "desktop/Script.h"
#include "engine/platform/UserDefault.h"

namespace {

// fuzz_script: a script whose second line has an unterminated quote failed with the right line
// number but kept the command of the first line, so a caller that ran the commands of a failed
// parse would have run half a script.
TEST(FuzzRegressions, ScriptWithUnterminatedQuoteKeepsNoCommands) {
  const desktop::ParsedScript p = desktop::parseScript("wait 1\r\nprint \"unterminated\n");
  EXPECT_FALSE(p.ok());
  EXPECT_EQ(p.errorLine, 2);
  EXPECT_TRUE(p.commands.empty());
}

// fuzz_script: a line of blanks other than spaces and tabs (here a form feed) passed the blank-line
// test but split into no words, and the parser read the verb past the end of the empty list.
TEST(FuzzRegressions, ScriptLineOfOtherBlanksIsBlank) {
  for (const char* blank : {"\f", "\v", " \f\t\v "}) {
    const desktop::ParsedScript p = desktop::parseScript(std::string("wait 1\r\n") + blank + "\nframes 2");
    EXPECT_TRUE(p.ok()) << p.error;
    ASSERT_EQ(p.commands.size(), 2u);
    EXPECT_EQ(p.commands[1].line, 3);
  }
}

// The store's reader, on the shapes of file the fuzz target starts from: what it reads it writes
// back unchanged, and a file it refuses yields nothing.
TEST(FuzzRegressions, StoreFileRoundTripsWhatItReads) {
  const std::map<std::string, std::string> values{{"lastConnDevice", "MiniVorda-01"},
                                                  {std::string("k\x01%<&\"'\n\xff", 9), "\xe4\xb8\xad\xed\xa0\x80"}};
  const std::string text = engine::UserDefault::formatFile(values);
  std::map<std::string, std::string> back;
  ASSERT_TRUE(engine::UserDefault::parseFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(), back));
  EXPECT_EQ(back, values);
  for (size_t cut : {size_t{0}, text.size() / 2, text.size() - 3}) {
    std::map<std::string, std::string> torn{{"stale", "x"}};
    EXPECT_FALSE(engine::UserDefault::parseFile(reinterpret_cast<const uint8_t*>(text.data()), cut, torn)) << cut;
    EXPECT_TRUE(torn.empty());
  }
}

}  // namespace
