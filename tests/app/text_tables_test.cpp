/*
 * Checks how the game's text tables are read from XML, from the return codes of the file loader up
 * to the choice of file by system language. Files with chosen bytes are written to a temporary
 * directory, while the shipped tables come from "res". The tables, the language override and the
 * log sink are shared by the whole process, so the fixture resets them around each test. Table
 * entries count from 0 but the XML attributes count from 1: tip12 lands in _gTip[11].
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/GameStrings.h"
#include "app/HelloWorld.h"
#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/Language.h"

namespace {

class TextTablesTest : public ::testing::Test {
 protected:
  std::filesystem::path dir_;
  std::vector<std::string> log_;

  void SetUp() override {
    engine::setLogToStderr(false);
    engine::setLogSink([this](const std::string& l) { log_.push_back(l); });
    dir_ = std::filesystem::temp_directory_path() /
           ("rd_app_text_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Removes what an interrupted earlier run may have left, so that the directory starts out
    // empty.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The temporary directory holds no shipped table, so the language test finds its files through
    // "res".
    engine::FileUtils::getInstance()->setSearchPaths({dir_.string(), "res"});
    ClearGameStrings();
  }
  void TearDown() override {
    // Undone for the tests that follow, which would otherwise read the tables of the last language
    // set here.
    engine::setLanguageOverride(std::nullopt);
    engine::setLogSink(nullptr);
    ClearGameStrings();
    std::filesystem::remove_all(dir_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps line ends and byte-order marks exactly as given. The stream is a
    // temporary, so the file is closed and complete before the path is returned.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  bool logged(const std::string& part) const {
    for (const auto& l : log_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// A missing and an empty file share code 3, while a file with nothing but blanks or a mark gives
// 15. The byte-order mark is reported separately from the code, so it can be true on a failed
// load, and it is also recognised after blank lines.
TEST_F(TextTablesTest, LoadFileExReturnCodes) {
  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file at all
    int code;
    bool bom;
  };
  const Case cases[] = {
      {"missing file", nullptr, 3, false},
      {"empty file", "", 3, false},
      {"only blanks", " \n\t\r\n  ", 15, false},
      {"only a byte-order mark", "\xEF\xBB\xBF", 15, true},
      {"mark after blank lines, then blanks", "\n\n\xEF\xBB\xBF \n", 15, true},
      {"mark and blank lines before the document", "\xEF\xBB\xBF\n\n<a><b x=\"1\"/></a>", 0, true},
      {"plain document", "<a><b x=\"1\"/></a>", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null bytes pointer selects a name that is never written; an empty string still creates a
    // file of zero length.
    const std::string path = c.bytes ? write("f.xml", c.bytes) : (dir_ / "absent.xml").string();
    XMLDocumentEx doc;
    EXPECT_EQ(doc.LoadFileEx(path.c_str()), c.code);
    EXPECT_EQ(doc.hadByteOrderMark(), c.bom);
    // Only a successful load has a tree to look into. Reading the attribute shows that the skipped
    // mark and blank lines did not damage the content.
    if (c.code == 0) {
      ASSERT_NE(doc.RootElement(), nullptr);
      EXPECT_STREQ(doc.RootElement()->FirstChildElement()->Attribute("x"), "1");
    }
    // Does nothing for the missing-file case, as removing an absent file is not an error.
    std::filesystem::remove(dir_ / "f.xml");
  }
}

TEST_F(TextTablesTest, ShippedFilesFollowTheSystemLanguage) {
  struct Case {
    engine::LanguageType lang;
    const char* file;
  };
  // Keeps the text of each language, since the second load overwrites the global table.
  std::string tip12[2];
  const Case cases[] = {{engine::LanguageType::ENGLISH, "gameStringEN.xml"},
                        {engine::LanguageType::CHINESE, "gameStringCN.xml"}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].file);
    // Without this, an entry missing from the Chinese file could pass with the English text still
    // in it.
    ClearGameStrings();
    engine::setLanguageOverride(cases[i].lang);
    HelloWorld* layer = HelloWorld::create();  // loads the tables on creation
    ASSERT_NE(layer, nullptr);
    // The message adds 1 so that it names the attribute to look for in the XML.
    for (int k = 0; k < kTipCount; ++k) EXPECT_FALSE(_gTip[k].empty()) << "tip" << k + 1;
    for (int k = 0; k < kHxzTextCount; ++k) EXPECT_FALSE(gHXZ_TEXT[k].empty()) << "hxz" << k + 1;
    tip12[i] = _gTip[12];
  }
  EXPECT_NE(tip12[0], tip12[1]) << "each language has its own link error text";
  ClearGameStrings();
  // French stands in for the languages that have no file of their own.
  engine::setLanguageOverride(engine::LanguageType::FRENCH);
  ASSERT_NE(HelloWorld::create(), nullptr);
  EXPECT_EQ(_gTip[12], tip12[0]) << "any language but Chinese reads the English file";
}

TEST_F(TextTablesTest, MissingAttributeLeavesItsEntryEmpty) {
  std::string attrs;
  // Builds tip1 to tip25 without tip12. The entries on both sides of the gap are checked below, to
  // show that a missing attribute does not shift the later ones.
  for (int k = 1; k <= 25; ++k)
    if (k != 12) attrs += " tip" + std::to_string(k) + "=\"t" + std::to_string(k) + "\"";
  const std::string path = write("strings.xml", "<root><texts hxz1=\"h1\"" + attrs + "/></root>");
  ASSERT_TRUE(LoadGameStringFile(path));
  EXPECT_EQ(_gTip[10], "t11");
  EXPECT_EQ(_gTip[11], "") << "tip12 is missing";
  EXPECT_EQ(_gTip[24], "t25");
  EXPECT_EQ(gHXZ_TEXT[0], "h1");
  // Only hxz1 is in the file, so the second entry stays empty and the load still succeeds.
  EXPECT_EQ(gHXZ_TEXT[1], "");
}

TEST_F(TextTablesTest, UnreadableFileIsLoggedAndLeavesTablesEmpty) {
  EXPECT_FALSE(LoadGameStringFile((dir_ / "nothing.xml").string()));
  EXPECT_TRUE(logged("error :can't load: "));
  // The text breaks off inside the tag, after a complete tip1 attribute. The tables must stay
  // empty all the same, so nothing is copied from a half-read document.
  const std::string broken = write("broken.xml", "<root><texts tip1=\"x\"");
  EXPECT_FALSE(LoadGameStringFile(broken)) << "a parse error gives no root element";
  for (const auto& t : _gTip) EXPECT_TRUE(t.empty());
}

}  // namespace
