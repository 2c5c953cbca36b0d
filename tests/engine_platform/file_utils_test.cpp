/*
 * Checks how the engine finds, opens, reads and replaces files, working on real files in a
 * temporary directory. The fixture makes that directory the working directory, so the relative
 * names in the tests land inside it. FileUtils is one shared instance, so its search paths,
 * writable path and remembered look-ups outlive a test unless they are put back. Most set-up files
 * are written with plain streams, which FileUtils does not notice; tests that depend on a fresh
 * answer therefore change the search paths or purge first. The table-driven tests also reset files
 * or environment variables between rows.
 */
#include "engine/platform/FileUtils.h"

#include <fstream>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine_platform/PlatformTestSupport.h"

namespace {

using engine::FileUtils;
using platform_test::EnvGuard;
using platform_test::TempDir;

// Goes around FileUtils, so a remembered miss for this name stays remembered. The stream is a
// temporary that closes at the end of its statement, so the content can be read back on return.
void writeFile(const std::string& path, const std::string& content) {
  auto parent = std::filesystem::path(path).parent_path();
  // A bare name such as "beside.txt" has an empty parent, which create_directories would report as
  // an error.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary) << content;
}

// A relative path goes through the search paths and may be answered from a remembered look-up; a
// missing file reads as "", the same as an empty one.
std::string readFile(const std::string& path) { return FileUtils::getInstance()->getStringFromFile(path); }

// Runs the test inside a temporary working directory, as the app runs with "res" beside it.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(tmp_.path());
    savedPaths_ = FileUtils::getInstance()->getSearchPaths();
    FileUtils::getInstance()->purgeCachedPaths();  // relative names now mean other files
  }
  // Runs before tmp_ is destroyed, so the process has left the directory by the time it is
  // deleted. The resource root is not restored here: a test that sets one must clear it itself.
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    FileUtils::getInstance()->setSearchPaths(savedPaths_);
    FileUtils::getInstance()->setWritablePath("");
  }

  TempDir tmp_;
  std::filesystem::path oldCwd_;
  std::vector<std::string> savedPaths_;
};

TEST_F(FileUtilsTest, ResolvesNamesThroughSearchPathsInOrderThenAsGiven) {
  writeFile("res/both.txt", "res");
  writeFile("extra/both.txt", "extra");
  writeFile("extra/only_extra.txt", "x");
  writeFile("beside.txt", "cwd");
  writeFile("res/sub/deep.txt", "deep");
  // A directory with a file's name: the look-up has to test the kind of entry, not just that it
  // exists.
  std::filesystem::create_directories("res/folder.png");
  writeFile(tmp_ / "absolute.txt", "abs");

  auto* fu = FileUtils::getInstance();
  // One path with a trailing slash and one without; both must join to the name with exactly one
  // slash.
  fu->setSearchPaths({"res", "extra/"});
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"both.txt", "res/both.txt"},             // first search path wins
      {"only_extra.txt", "extra/only_extra.txt"},
      {"beside.txt", "beside.txt"},             // found nowhere else: as given, from the working dir
      {"sub/deep.txt", "res/sub/deep.txt"},
      {"folder.png", ""},                       // a directory is not a file
      {"missing.txt", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fu->fullPathForFilename(c.name), c.expected) << c.name;
    EXPECT_EQ(fu->isFileExist(c.name), !c.expected.empty()) << c.name;
  }
  // Absolute names skip the search paths and come back unchanged, or as "" when nothing is there.
  EXPECT_EQ(fu->fullPathForFilename(tmp_ / "absolute.txt"), tmp_ / "absolute.txt");
  EXPECT_EQ(fu->fullPathForFilename(tmp_ / "res/both.txt"), tmp_ / "res/both.txt");
  EXPECT_EQ(fu->fullPathForFilename(tmp_ / "nothing.txt"), "");

  // "both.txt" was already resolved to "res/both.txt" above, so this passes only if the new order
  // also drops the remembered answer.
  fu->setSearchPaths({"extra", "res"});
  EXPECT_EQ(fu->fullPathForFilename("both.txt"), "extra/both.txt");
}

// openFile resolves in the same walk as it opens: the same file as the look-up, remembered the
// same way, and a named pipe in the way is passed over without blocking.
TEST_F(FileUtilsTest, OpenFileOpensWhatTheLookUpResolves) {
  writeFile("res/both.txt", "res");
  writeFile("extra/both.txt", "extra");
  writeFile("extra/pipe.txt", "after the pipe");
  writeFile("beside.txt", "cwd");
  std::filesystem::create_directories("res/folder.png");
  writeFile("extra/folder.png", "after the folder");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo("res/pipe.txt", 0600), 0);
  writeFile(tmp_ / "absolute.txt", "abs");

  auto* fu = FileUtils::getInstance();
  fu->setSearchPaths({"res", "extra"});
  // Takes over the descriptor and closes it. One read of up to 64 bytes covers the longest content
  // here, and "(none)" keeps a failed open apart from an empty file.
  const auto contentOf = [](int fd) {
    std::string out(64, '\0');
    const ssize_t n = fd < 0 ? -1 : ::read(fd, out.data(), out.size());
    if (fd >= 0) ::close(fd);
    return n < 0 ? std::string("(none)") : out.substr(0, static_cast<size_t>(n));
  };
  struct Case {
    std::string name, path, content;
  } cases[] = {
      {"both.txt", "res/both.txt", "res"},
      {"pipe.txt", "extra/pipe.txt", "after the pipe"},
      {"folder.png", "extra/folder.png", "after the folder"},
      {"beside.txt", "beside.txt", "cwd"},
      {"missing.txt", "", "(none)"},
      {"", "", "(none)"},
      {tmp_ / "absolute.txt", tmp_ / "absolute.txt", "abs"},
  };
  for (const auto& c : cases) {
    // The purge forces the first openFile to walk the search paths. The look-up after it then
    // shows what that walk stored, and the second openFile starts from the stored answer. For
    // "pipe.txt" all three must agree on extra/pipe.txt.
    fu->purgeCachedPaths();
    EXPECT_EQ(contentOf(fu->openFile(c.name)), c.content) << c.name << ", first look-up";
    EXPECT_EQ(fu->fullPathForFilename(c.name), c.path) << c.name << ", remembered by openFile";
    EXPECT_EQ(contentOf(fu->openFile(c.name)), c.content) << c.name << ", remembered";
  }
}

// Look-ups are remembered, misses included; what makes a remembered answer wrong clears them.
TEST_F(FileUtilsTest, RememberedLookUpsAreForgottenWhenPathsChangeOrAFileIsWritten) {
  auto* fu = FileUtils::getInstance();
  fu->setSearchPaths({"res", "extra"});
  EXPECT_EQ(fu->fullPathForFilename("late.txt"), "");

  writeFile("res/late.txt", "behind its back");
  EXPECT_EQ(fu->fullPathForFilename("late.txt"), "") << "a miss is remembered";
  // No "more" directory exists; the file turns up in "res", so it is the forgetting that changes
  // the answer, not the added path.
  fu->addSearchPath("more");
  EXPECT_EQ(fu->fullPathForFilename("late.txt"), "res/late.txt") << "a new search path forgets it";

  EXPECT_EQ(fu->fullPathForFilename("saved.txt"), "");
  // The atomic write does not create missing parent directories.
  std::filesystem::create_directories("extra");
  ASSERT_TRUE(engine::writeFileAtomically("extra/saved.txt", "v", 1));
  EXPECT_EQ(fu->fullPathForFilename("saved.txt"), "extra/saved.txt") << "a written file is found at once";

  // A better match written by a plain stream: the remembered "extra/saved.txt" would still be
  // returned if setting the paths did not clear it.
  writeFile("res/saved.txt", "earlier path");
  fu->setSearchPaths({"res", "extra"});
  EXPECT_EQ(fu->fullPathForFilename("saved.txt"), "res/saved.txt") << "new search paths resolve again";

  // Removing the file directly leaves its remembered path behind, so the purge has to come before
  // the look-up can fall through to "extra".
  std::filesystem::remove("res/saved.txt");
  fu->purgeCachedPaths();
  EXPECT_EQ(fu->fullPathForFilename("saved.txt"), "extra/saved.txt");
}

// The search path "res" names the resource root wherever the program was started from; other
// relative search paths stay relative to the working directory.
TEST_F(FileUtilsTest, ResSearchPathResolvesBelowTheResourceRoot) {
  writeFile(tmp_ / "content/CarScene_EN.csb", "root");
  writeFile(tmp_ / "content/light/ring.png", "png");
  // A decoy of the same name in the working directory: reading "root" below proves that the
  // resource root replaced "res" rather than being searched after it.
  writeFile("res/CarScene_EN.csb", "working dir");
  writeFile("extra/only.txt", "x");
  auto* fu = FileUtils::getInstance();
  fu->setSearchPaths({"res", "extra"});
  // Set after the search paths, so it has to take effect on paths already in the list.
  fu->setResourceRoot(std::string(tmp_ / "content"));
  EXPECT_EQ(readFile("CarScene_EN.csb"), "root");
  EXPECT_EQ(fu->fullPathForFilename("light/ring.png"), std::string(tmp_ / "content/light/ring.png"));
  EXPECT_EQ(readFile("only.txt"), "x") << "other search paths are untouched";
  // The root also replaces a leading "res" in a longer path: "res/light" becomes content/light
  // below the temporary directory.
  fu->setSearchPaths({"res/light"});
  EXPECT_EQ(fu->fullPathForFilename("ring.png"), std::string(tmp_ / "content/light/ring.png"));
  fu->setResourceRoot("");
  fu->setSearchPaths({"res"});
  EXPECT_EQ(readFile("CarScene_EN.csb"), "working dir") << "without a root, \"res\" is the working directory's";
}

// An environment value is final: if its folder lacks the marker, the result is "" even when the
// build tree has one. Otherwise the folder beside the binaries is tried before the one beside
// their parent. The looked list holds the folders tried in order and ends at the first hit, so
// "build tree first" lists just the build folder.
TEST_F(FileUtilsTest, ResourceRootIsTheEnvironmentsElseTheBuildTreeElseTheInstalledTree) {
  EnvGuard env({"RIDEDECK_RES"});
  const std::string bin = std::string(tmp_ / "prefix/bin");
  const std::string build = std::string(tmp_ / "prefix/bin/share/ridedeck/");
  const std::string installed = std::string(tmp_ / "prefix/share/ridedeck/");
  const std::string custom = std::string(tmp_ / "custom/");
  std::filesystem::create_directories(bin);
  struct Case {
    const char* label;
    std::vector<std::string> withMarker;  // folders holding the marker file
    const char* env;
    std::string found;
    std::vector<std::string> looked;
  } cases[] = {
      {"nothing anywhere", {}, nullptr, "", {build, installed}},
      {"installed", {installed}, nullptr, installed, {build, installed}},
      {"build tree first", {build, installed}, nullptr, build, {build}},
      {"the environment wins", {build, custom}, custom.c_str(), custom, {custom}},
      {"the environment alone", {build}, custom.c_str(), "", {custom}},
  };
  for (const Case& c : cases) {
    // Clears the markers of the previous row but keeps the bin directory; a leftover marker would
    // satisfy a row that expects nothing.
    std::filesystem::remove_all(tmp_ / "prefix/bin/share");
    std::filesystem::remove_all(tmp_ / "prefix/share");
    std::filesystem::remove_all(tmp_ / "custom");
    for (const std::string& dir : c.withMarker) writeFile(dir + "marker.csb", "m");
    EnvGuard::set("RIDEDECK_RES", c.env);
    std::vector<std::string> looked;
    EXPECT_EQ(engine::findResourceRoot(bin, "marker.csb", &looked), c.found) << c.label;
    EXPECT_EQ(looked, c.looked) << c.label;
  }
}

TEST_F(FileUtilsTest, AddSearchPathAppendsOnceWithTrailingSlash) {
  auto* fu = FileUtils::getInstance();
  // Starts from an empty list so the comparison below can be exact. "res" and "res/" become the
  // same entry, so three calls leave two paths.
  fu->setSearchPaths({});
  fu->addSearchPath("res");
  fu->addSearchPath("res/");
  fu->addSearchPath("other");
  EXPECT_EQ(fu->getSearchPaths(), (std::vector<std::string>{"res/", "other/"}));
}

TEST_F(FileUtilsTest, ReadsWholeBinaryFilesAndNothingFromMissingOnes) {
  std::string big;
  // 7 shares no factor with 256, so each run of 256 bytes holds every byte value once; i = 37
  // gives 259 % 256 = 3.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>(i * 7 % 256);  // NULs, high bytes, > one chunk
  writeFile("res/blob.bin", big);
  auto* fu = FileUtils::getInstance();
  fu->setSearchPaths({"res"});
  std::vector<uint8_t> data = fu->getDataFromFile("blob.bin");
  // Must stop the test on a mismatch: the std::equal below takes its length from data alone and
  // could read past the end of big.
  ASSERT_EQ(data.size(), big.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(big.data())));
  EXPECT_EQ(fu->getStringFromFile("blob.bin"), big);
  EXPECT_TRUE(fu->getDataFromFile("none.bin").empty());
  EXPECT_EQ(fu->getStringFromFile("none.bin"), "");
  writeFile("res/empty.txt", "");
  EXPECT_TRUE(fu->getDataFromFile("empty.txt").empty());
  // Sizes around the read's steps (the expected size plus one byte, then 16 KiB more at a time).
  for (size_t n : {size_t{1}, size_t{2}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{32769}}) {
    const std::string name = "res/size" + std::to_string(n) + ".bin";
    writeFile(name, big.substr(0, n));
    // Dropping the first four characters, "res/", leaves a name that has to be found through the
    // search path.
    EXPECT_EQ(fu->getStringFromFile(name.substr(4)), big.substr(0, n)) << n;
    EXPECT_EQ(fu->getDataFromFile(name.substr(4)).size(), n);
  }
}

// Each row leaves the lower-ranked sources set, so the order of precedence is what decides. The
// XDG_DATA_HOME row sets RIDEDECK_DATA_DIR to an empty value, which must count as unset. The app's
// own subfolder is added for XDG_DATA_HOME and HOME, but not for the setting or RIDEDECK_DATA_DIR.
TEST_F(FileUtilsTest, WritableDirectoryFollowsSettingThenEnvironmentAndIsCreated) {
  EnvGuard env({"RIDEDECK_DATA_DIR", "XDG_DATA_HOME", "HOME"});
  struct Case {
    const char* label;
    const char* setting;
    const char* dataDir;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"setting wins", "set/here", "data", "xdg", "home", "set/here/"},
      {"RIDEDECK_DATA_DIR", "", "data/dir/", "xdg", "home", "data/dir/"},
      {"XDG_DATA_HOME", "", "", "xdg", "home", "xdg/ridedeck/"},
      {"HOME", "", nullptr, nullptr, "home", "home/.local/share/ridedeck/"},
  };
  auto* fu = FileUtils::getInstance();
  // Values are relative to the temporary directory; nullptr unsets, "" sets an empty value.
  auto envValue = [&](const char* v) -> std::optional<std::string> {
    if (v == nullptr) return std::nullopt;
    // An empty value stays empty; joining it to the temporary directory would turn it into a
    // usable path.
    return v[0] == '\0' ? std::string() : tmp_ / v;
  };
  for (const auto& c : cases) {
    fu->setWritablePath(c.setting[0] != '\0' ? tmp_ / c.setting : "");
    const std::pair<const char*, const char*> vars[] = {
        {"RIDEDECK_DATA_DIR", c.dataDir}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
    for (const auto& [name, value] : vars) {
      auto v = envValue(value);
      EnvGuard::set(name, v ? v->c_str() : nullptr);
    }
    std::string dir = fu->getWritablePath();
    EXPECT_EQ(dir, tmp_ / c.expected) << c.label;
    struct stat st;
    // The rows expect four different directories and none is made beforehand, so finding one shows
    // that getWritablePath created it.
    EXPECT_TRUE(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.label << ": not created";
  }
}

TEST_F(FileUtilsTest, AtomicWriteCreatesAndReplacesFiles) {
  platform_test::LogCapture quiet;
  std::string path = tmp_ / "V.xml";
  ASSERT_TRUE(engine::writeFileAtomically(path, "first", 5));
  EXPECT_EQ(readFile(path), "first");
  // The length is explicit because the first byte is NUL: 3 control bytes and 14 characters make
  // 17.
  std::string binary("\0\1\2longer content", 17);
  ASSERT_TRUE(engine::writeFileAtomically(path, binary.data(), binary.size()));
  EXPECT_EQ(readFile(path), binary);
  ASSERT_TRUE(engine::writeFileAtomically(path, "", 0));
  // Checked on disk, since readFile gives "" for a missing file too.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_FALSE(engine::writeFileAtomically(tmp_ / "no/such/dir/file", "x", 1));
  // A path ending in a slash names a directory, so there is no file to replace.
  EXPECT_FALSE(engine::writeFileAtomically(tmp_.path() + "/", "x", 1));
}

// Each fault is tried on an existing file, which must keep its 9 old bytes, and on a new name,
// which must not appear at all.
TEST_F(FileUtilsTest, FailedAtomicWriteLeavesOldContentAndNoTemporaryFile) {
  platform_test::LogCapture quiet;
  std::string content(100000, 'n');
  for (auto fault : {engine::AtomicWriteFault::ShortWrite, engine::AtomicWriteFault::BeforeRename}) {
    SCOPED_TRACE(static_cast<int>(fault));
    std::string path = tmp_ / "update.bin";
    ASSERT_TRUE(engine::writeFileAtomically(path, "old image", 9));
    engine::setAtomicWriteFaultForTests(fault);
    EXPECT_FALSE(engine::writeFileAtomically(path, content.data(), content.size()));
    std::string fresh = tmp_ / "fresh.bin";
    EXPECT_FALSE(engine::writeFileAtomically(fresh, content.data(), content.size()));
    // The fault stays set across both failing writes; unless it is cleared here, the next round's
    // "old image" write would fail as well.
    engine::setAtomicWriteFaultForTests(engine::AtomicWriteFault::None);
    EXPECT_EQ(readFile(path), "old image");
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // The name check reports a leftover temporary file, and the count also catches the case where
    // update.bin itself has gone.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      ++entries;
      EXPECT_EQ(e.path().filename(), "update.bin") << "left behind: " << e.path();
    }
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
