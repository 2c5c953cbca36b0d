/*
 * Exercises the UserDefault store against a real UserDefault.xml in a temporary directory. A set
 * changes memory and writes the file at once; a read after purgeForTests loads the file again,
 * which is how the tests play a restart. Around that path they place hostile strings, injected
 * write faults, and corrupt, truncated or oversized files, expecting defaults instead of partial
 * data. The store is a singleton, so the fixture has to set the writable path and purge it around
 * each test.
 */
#include "engine/platform/UserDefault.h"

#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <gtest/gtest.h>

#include "engine/platform/FileUtils.h"
#include "engine_platform/PlatformTestSupport.h"

namespace {

using engine::UserDefault;
using platform_test::LogCapture;
using platform_test::TempDir;

// Each test gets its own writable directory and a store that has not read anything yet.
class UserDefaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::FileUtils::getInstance()->setWritablePath(tmp_.path());
    // Drops what an earlier test left in the singleton, so the next access reads from the new
    // directory.
    store()->purgeForTests();
  }
  void TearDown() override {
    store()->purgeForTests();
    engine::FileUtils::getInstance()->setWritablePath("");
  }
  static UserDefault* store() { return UserDefault::getInstance(); }
  std::string filePath() const { return tmp_ / "UserDefault.xml"; }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the caller goes on. Binary mode keeps them unchanged.
  void writeRaw(const std::string& bytes) { std::ofstream(filePath(), std::ios::binary) << bytes; }
  std::string readRaw() const { return engine::FileUtils::getInstance()->getStringFromFile(filePath()); }
  // A restart: nothing in memory, the next access reads the file.
  static void restart() { store()->purgeForTests(); }

  // Destroyed after TearDown has run, so the directory still exists while the store is being
  // reset.
  TempDir tmp_;
};

// Used both as keys and as values. They hold XML delimiters, line breaks that an XML parser may
// normalise inside attributes, text that looks like percent escapes, a NUL and invalid UTF-8. The
// length 10 keeps the characters after the NUL.
const std::string kHostile[] = {
    "QRW:My Scooter 2",
    "QRW:a:b \"quoted\" 'single' <tag> &amp; & ]]> --> <!--",
    "QRW:\xE8\xBD\xA6 \xC3\xB1 \xF0\x9F\x9B\xB4",  // UTF-8 of three scripts
    "line\nbreak\r\nand\ttab\rcarriage",
    "100% sure %41 %zz %",
    std::string("nul\0inside", 10),
    "\xFF\xFE broken \xC3 utf8 \xED\xA0\x80",
    "  leading and trailing blanks  ",
    "",
};

TEST_F(UserDefaultTest, HostileKeysAndValuesRoundTripAcrossARestart) {
  LogCapture log;
  int n = 0;
  for (const auto& key : kHostile) {
    // Each key gets the next string as its value and the last key wraps round to the first, so
    // every string is tested in both roles.
    store()->setStringForKey(key, kHostile[(n + 1) % std::size(kHostile)]);
    // The "int:" and "bool:" prefixes keep the three kinds from overwriting one another. The
    // integers run -3, 997, 1997 and so on, so a mix-up between keys shows.
    store()->setIntegerForKey("int:" + key, n * 1000 - 3);
    store()->setBoolForKey("bool:" + key, n % 2 == 0);
    ++n;
  }
  ASSERT_TRUE(store()->flush());
  restart();
  n = 0;
  for (const auto& key : kHostile) {
    SCOPED_TRACE("key #" + std::to_string(n));
    // The defaults here differ from the stored values, the bool default being the exact opposite,
    // so a lost entry can't pass as a correct one.
    EXPECT_EQ(store()->getStringForKey(key, "default"), kHostile[(n + 1) % std::size(kHostile)]);
    EXPECT_EQ(store()->getIntegerForKey("int:" + key, 77), n * 1000 - 3);
    EXPECT_EQ(store()->getBoolForKey("bool:" + key, n % 2 != 0), n % 2 == 0);
    ++n;
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(UserDefaultTest, IntegersAndBoolsKeepTheirExactValues) {
  const int ints[] = {0, 1, -1, INT_MAX, INT_MIN, 880};
  for (int v : ints) {
    store()->setIntegerForKey("MetricValue", v);
    // No flush before the restart: the set alone must have reached the disk.
    restart();
    EXPECT_EQ(store()->getIntegerForKey("MetricValue", 12345), v);
  }
  // The same key goes from true to false and back, so each write must replace the previous value.
  for (bool v : {true, false, true}) {
    store()->setBoolForKey("QRW:dev", v);
    restart();
    EXPECT_EQ(store()->getBoolForKey("QRW:dev", !v), v);
  }
}

TEST_F(UserDefaultTest, MissingFileGivesDefaultsSilently) {
  LogCapture log;
  EXPECT_EQ(store()->getIntegerForKey("_lyMode", 0), 0);
  EXPECT_EQ(store()->getIntegerForKey("_batterCapacityKind", 3), 3);
  EXPECT_TRUE(store()->getBoolForKey("QRW:none", true));
  EXPECT_EQ(store()->getStringForKey("lastConnDevice", "none"), "none");
  EXPECT_EQ(store()->getStringForKey("lastConnDevice"), "");
  // A missing file is a normal first start and logs nothing, unlike a corrupt one, which logs a
  // line.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(filePath())) << "reads must not create the file";
}

// A number is read from a string only if the whole text is an integer that fits an int: "12" gives
// 12, but "12abc" and 99999999999 give the default. A stored 1 reads back as the string "1" but
// does not count as a bool.
TEST_F(UserDefaultTest, ValueOfAnotherKindGivesTheDefault) {
  store()->setStringForKey("k", "12");
  store()->setStringForKey("word", "abc");
  store()->setStringForKey("big", "99999999999");
  store()->setStringForKey("trailing", "12abc");
  store()->setIntegerForKey("one", 1);
  restart();
  EXPECT_EQ(store()->getIntegerForKey("k", -5), 12);
  EXPECT_EQ(store()->getIntegerForKey("word", -5), -5);
  EXPECT_EQ(store()->getIntegerForKey("big", -5), -5);
  EXPECT_EQ(store()->getIntegerForKey("trailing", -5), -5);
  EXPECT_TRUE(store()->getBoolForKey("word", true));
  EXPECT_FALSE(store()->getBoolForKey("one", false));
  EXPECT_EQ(store()->getStringForKey("one", "x"), "1");
}

TEST_F(UserDefaultTest, WritesThroughWithoutFlushAndReplacesTheFileAtomically) {
  store()->setStringForKey("lastConnDevice", "Scooter A");
  restart();
  EXPECT_EQ(store()->getStringForKey("lastConnDevice", ""), "Scooter A");
  size_t entries = 0;
  // The store file must be the only entry, so no temporary file from the replacement may stay
  // behind.
  for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "UserDefault.xml");
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(UserDefaultTest, FailedWriteKeepsTheOldFileAndFlushRetries) {
  LogCapture log;
  store()->setIntegerForKey("_lyMode", 1);
  // The set of 2 now fails before the new file takes the old one's place, leaving 1 on disk and 2
  // in memory.
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::BeforeRename);
  store()->setIntegerForKey("_lyMode", 2);
  EXPECT_FALSE(store()->flush());
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
  EXPECT_EQ(store()->getIntegerForKey("_lyMode", 0), 2) << "memory keeps the new value";
  // Throws away the unsaved 2 and takes the value from the file.
  UserDefault::getInstance()->reloadFromDisk();
  EXPECT_EQ(store()->getIntegerForKey("_lyMode", 0), 1) << "the disk keeps the old one";

  // Starts the second half from a good write, so disk and memory agree on 2 before the short
  // write.
  store()->setIntegerForKey("_lyMode", 2);
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::ShortWrite);
  store()->setIntegerForKey("_lyMode", 3);
  engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
  EXPECT_TRUE(store()->flush()) << "flush writes what the failed set could not";
  restart();
  EXPECT_EQ(store()->getIntegerForKey("_lyMode", 0), 3);
}

// Regression: without a writable directory the store wrote "UserDefault.xml" into the working
// directory.
TEST_F(UserDefaultTest, NoWritableDirectoryMeansNoFileAnywhere) {
  LogCapture log;
  // A regular file can't have a directory below it, so creating "plain-file/data" fails whatever
  // the permissions.
  std::ofstream(tmp_ / "plain-file") << "x";
  engine::FileUtils::getInstance()->setWritablePath(tmp_ / "plain-file/data");  // cannot be made
  store()->purgeForTests();
  auto oldCwd = std::filesystem::current_path();
  // A write to a relative path would now land in the temporary directory, where the check below
  // finds it.
  std::filesystem::current_path(tmp_.path());
  store()->setIntegerForKey("MetricValue", 1);
  EXPECT_FALSE(store()->flush());
  EXPECT_EQ(store()->getIntegerForKey("MetricValue", 0), 1) << "the value lives on in memory";
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "UserDefault.xml"));
  // The working directory belongs to the whole process and must be moved back before the temporary
  // directory goes away.
  std::filesystem::current_path(oldCwd);
}

TEST_F(UserDefaultTest, CorruptFileGivesDefaultsAndOneLogLine) {
  const std::string corrupt[] = {
      "not xml at all \x01\x02",
      std::string("\0\0\0\0", 4),
      "<userDefault><entry key=\"a\" value=\"1\"/>",  // root not closed
      "<other><entry key=\"a\" value=\"1\"/></other>",
      "<userDefault><entry key=\"a\"/></userDefault>",             // entry without a value
      "<userDefault><entry key=\"a\" value=\"%4\"/></userDefault>",  // broken escape
      "",
  };
  for (const auto& bytes : corrupt) {
    SCOPED_TRACE(bytes);
    writeRaw(bytes);
    restart();
    // A fresh capture for each file. It can start after the restart because the file is read only
    // on the next access.
    LogCapture log;
    EXPECT_EQ(store()->getIntegerForKey("a", 42), 42);
    EXPECT_EQ(store()->getStringForKey("a", "d"), "d");
    EXPECT_FALSE(store()->getBoolForKey("a", false));
    // Three reads but one line: the failed load is not repeated for each key.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("UserDefault"), std::string::npos);
  }
  // The next set replaces the broken file.
  store()->setStringForKey("lastConnDevice", "after");
  restart();
  EXPECT_EQ(store()->getStringForKey("lastConnDevice", ""), "after");
}

// Cuts the file at every length from 0 to one byte short of whole, as an interrupted write might.
// The result must be all five values or none.
TEST_F(UserDefaultTest, TruncatedFileNeverYieldsPartOfTheValues) {
  for (int i = 0; i < 5; ++i) store()->setStringForKey("QRW:dev " + std::to_string(i), "value <&> " + std::to_string(i));
  const std::string whole = readRaw();
  size_t closing = whole.rfind("</userDefault>");
  ASSERT_NE(closing, std::string::npos);
  for (size_t len = 0; len < whole.size(); ++len) {
    writeRaw(whole.substr(0, len));
    restart();
    LogCapture log;
    int found = 0;
    for (int i = 0; i < 5; ++i) {
      std::string v = store()->getStringForKey("QRW:dev " + std::to_string(i), "default");
      if (v != "default") {
        EXPECT_EQ(v, "value <&> " + std::to_string(i)) << "length " << len;
        ++found;
      }
    }
    EXPECT_TRUE(found == 0 || found == 5) << "length " << len << " gave " << found << " of 5 values";
    // Up to this length not one byte of the closing root tag is present, so the file must count as
    // corrupt. A cut inside or after the tag only has to satisfy the all-or-none check above.
    if (len < closing + 1) {
      EXPECT_EQ(found, 0) << "length " << len;
      EXPECT_EQ(log.lines().size(), 1u) << "length " << len;
    }
  }
}

}  // namespace

namespace {

// A readable store file of exactly n bytes holding a = 7 and a padding value.
std::string storeFileOfSize(size_t n) {
  std::map<std::string, std::string> values{{"a", "7"}, {"pad", ""}};
  const size_t base = UserDefault::formatFile(values).size();
  // Each 'x' adds exactly one byte to the formatted file. n must be at least base, since the
  // unsigned subtraction would wrap round below it.
  values["pad"] = std::string(n - base, 'x');
  return UserDefault::formatFile(values);
}

TEST_F(UserDefaultTest, FilesAboveTheCapOrNotRegularAreNotReadAndGiveDefaults) {
  const size_t cap = UserDefault::kMaxFileBytes;
  struct Case {
    const char* label;
    std::function<void()> make;
    int expected;       // value read for "a"
    const char* logged; // part of the one log line, nullptr: silent
  };
  // The cap itself is still accepted: a file of exactly cap bytes gives the stored 7, one byte
  // more gives the default 42.
  const Case cases[] = {
      {"exactly the cap", [&] { writeRaw(storeFileOfSize(cap)); }, 7, nullptr},
      {"one byte above the cap", [&] { writeRaw(storeFileOfSize(cap + 1)); }, 42, "larger than"},
      // Sparse: stat says 3 GB, nothing of it may be read.
      {"3 GB", [&] { std::filesystem::resize_file(filePath(), 0); std::filesystem::resize_file(filePath(), 3ull << 30); },
       42, "larger than"},
      {"a directory", [&] { std::filesystem::remove(filePath()); std::filesystem::create_directory(filePath()); }, 42,
       "can't be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    // Clears whatever the previous case left; remove_all also copes with a directory.
    std::filesystem::remove_all(filePath(), ignored);
    // The cases that resize or remove the file need one to exist.
    writeRaw("");
    c.make();
    restart();
    LogCapture log;
    EXPECT_EQ(store()->getIntegerForKey("a", 42), c.expected);
    if (c.logged == nullptr) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find(c.logged), std::string::npos) << log.lines()[0];
    }
  }
  // An oversized file is replaced by the next set, like a corrupt one.
  std::filesystem::remove_all(filePath());
  writeRaw(storeFileOfSize(cap + 1));
  restart();
  store()->setIntegerForKey("a", 5);
  // The small size shows that the padding was dropped, not carried over into the new file.
  EXPECT_LT(std::filesystem::file_size(filePath()), 1000u);
  restart();
  EXPECT_EQ(store()->getIntegerForKey("a", 0), 5);
}

}  // namespace
