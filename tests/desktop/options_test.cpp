// The command line of ridedeck.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/Options.h"

namespace {

using desktop::parseOptions;

// Passes argument lists, already split into words and without a program name, to parseOptions and
// checks either the fields of the returned options or the text of its error. checkDataDirectory is
// tried on real folders under the system's temporary directory, which the test makes and removes
// itself. usageText is compared with README.md and with a list of option names. The README check
// opens a relative path, so the tests have to be started from the top of the source tree.
TEST(Options, EveryOptionLandsInItsField) {
  auto r = parseOptions({"--vehicle", "Vorda-A1", "--vehicle", "H2Vorda-01", "--lang", "zh", "--data-dir", "/tmp/d",
                         "--update-server", "http://127.0.0.1:8080", "--headless", "--run-for", "2.5", "--script",
                         "tour.rds", "--screens", "out", "--radio-thread", "--size", "640x1136"});
  ASSERT_TRUE(r.ok()) << r.error;
  const desktop::Options& o = r.options;
  ASSERT_EQ(o.vehicles.size(), 2u);
  EXPECT_EQ(o.vehicles[0].name, "Vorda-A1");
  EXPECT_EQ(o.vehicles[1].name, "H2Vorda-01");
  EXPECT_EQ(o.lang, "zh");
  EXPECT_EQ(o.dataDir, "/tmp/d");
  EXPECT_EQ(o.updateServer, "http://127.0.0.1:8080");
  EXPECT_TRUE(o.headless);
  EXPECT_DOUBLE_EQ(o.runFor, 2.5);
  EXPECT_EQ(o.script, "tour.rds");
  EXPECT_EQ(o.screensDir, "out");
  EXPECT_TRUE(o.radioThread);
  EXPECT_EQ(o.width, 640);
  EXPECT_EQ(o.height, 1136);
}

TEST(Options, RegisterValuesFollowTheVehicleName) {
  // Covers each way to write a register: decimal, hexadecimal on both sides (0x26=0x1F4 is
  // 38=500), a board prefix and a negative value. Address 38 is named twice, and both entries are
  // kept in the order given, so the size is 4 and not 3.
  auto r = parseOptions({"--vehicle", "Vorda-A1", "34=80", "0x26=0x1F4", "ble:12=-3", "38=0xFFFF", "--headless"});
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.options.vehicles.size(), 1u);
  const auto& regs = r.options.vehicles[0].registers;
  ASSERT_EQ(regs.size(), 4u);
  // Without a prefix, a register belongs to the main board.
  EXPECT_EQ(regs[0].board, "main");
  EXPECT_EQ(regs[0].address, 34);
  EXPECT_EQ(regs[0].value, 80);
  EXPECT_EQ(regs[1].address, 38);
  EXPECT_EQ(regs[1].value, 500);
  EXPECT_EQ(regs[2].board, "ble");
  EXPECT_EQ(regs[2].value, -3);
  EXPECT_EQ(regs[3].value, -1) << "16-bit values are stored signed";
  EXPECT_TRUE(r.options.headless) << "an option after the registers still counts";
}

TEST(Options, DefaultsAreAWindowAtTheDesktopSize) {
  auto r = parseOptions({});
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.options.headless);
  // A negative time marks --run-for as not given. The parser refuses a negative value from the
  // user, as the bad input cases below check, so the two can't be confused.
  EXPECT_LT(r.options.runFor, 0);
  EXPECT_EQ(r.options.width, 540);
  EXPECT_EQ(r.options.height, 960);
  EXPECT_TRUE(r.options.vehicles.empty());
}

TEST(Options, BadInputIsRefusedWithAReason) {
  // Several cases sit just past a limit: 512 for an address, 70000 for a 16-bit value, 86401 for
  // the run time and port 65536. In {"--vehicle", "--headless"} the second word is an option, so
  // it must not be taken as the vehicle's name.
  struct Case {
    std::vector<std::string> args;
    // Text the error has to contain. For registers it is the part that was wrong (address, value
    // or board), since --vehicle alone would not tell the user which one.
    const char* mentions;
  } cases[] = {
      {{"--lang", "fr"}, "--lang"},
      {{"--lang"}, "--lang"},
      {{"--vehicle"}, "--vehicle"},
      {{"--vehicle", "--headless"}, "--vehicle"},
      {{"--vehicle", "V", "512=1"}, "address"},
      {{"--vehicle", "V", "34=70000"}, "value"},
      {{"--vehicle", "V", "radio:3=1"}, "board"},
      {{"--headless", "--run-for", "-1"}, "--run-for"},
      {{"--headless", "--run-for", "soon"}, "--run-for"},
      {{"--size", "540by960"}, "--size"},
      {{"--frobnicate"}, "--frobnicate"},
      // Numbers are finite and in range: 1e300 seconds would never run a frame.
      {{"--headless", "--run-for", "1e300"}, "--run-for"},
      {{"--headless", "--run-for", "86401"}, "--run-for"},
      {{"--headless", "--run-for", "inf"}, "--run-for"},
      {{"--headless", "--run-for", "nan"}, "--run-for"},
      {{"--size", "0x960"}, "--size"},
      {{"--size", "540x9000"}, "--size"},
      {{"--size", "99999999999x960"}, "--size"},
      {{"--log-level", "loud"}, "--log-level"},
      {{"--log-level"}, "--log-level"},
      // The update server: an absolute http(s) address with a host, nothing else.
      {{"--update-server", "notaurl"}, "--update-server"},
      {{"--update-server", "ftp://x"}, "--update-server"},
      {{"--update-server", "http://"}, "--update-server"},
      {{"--update-server", "https:///path"}, "--update-server"},
      {{"--update-server", "http//host"}, "--update-server"},
      {{"--update-server", "/upload"}, "--update-server"},
      {{"--update-server", "http://host:"}, "--update-server"},
      {{"--update-server", "http://host:0"}, "--update-server"},
      {{"--update-server", "http://host:65536"}, "--update-server"},
      {{"--update-server", "http://host:80x"}, "--update-server"},
      {{"--update-server", "http://user:pw@host"}, "--update-server"},
      {{"--update-server", "http://ho st"}, "--update-server"},
      {{"--update-server", "http://host/a?b=1"}, "--update-server"},
      {{"--update-server", "http://host#top"}, "--update-server"},
      {{"--update-server", "http://[::1"}, "--update-server"},
      {{"--update-server", "http://..."}, "--update-server"},
      {{"--update-server", ""}, "--update-server"},
      {{"--update-server"}, "--update-server"},
  };
  for (const Case& c : cases) {
    auto r = parseOptions(c.args);
    std::string joined;
    // Only labels a failure with the arguments that caused it.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_FALSE(r.ok()) << joined;
    EXPECT_NE(r.error.find(c.mentions), std::string::npos) << joined << "-> " << r.error;
  }
}

TEST(Options, UpdateServerAddressesThatWork) {
  // The ports 1 and 65535 are the two ends of the accepted range; 0 and 65536 are refused in the
  // test above. Only the scheme changes case: capitals in the host, a path and a trailing slash
  // are kept as typed.
  struct Case {
    const char* given;
    const char* kept;
  } cases[] = {
      {"https://update.example.org", "https://update.example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost:1/", "http://localhost:1/"},
      {"https://example.org:65535/fw/upload", "https://example.org:65535/fw/upload"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"HTTPS://Update.Example.org", "https://Update.Example.org"},  // the scheme in lower case: plain
      {"Http://host", "http://host"},                                 // http is recognised by it
  };
  for (const Case& c : cases) {
    auto r = parseOptions({"--update-server", c.given});
    ASSERT_TRUE(r.ok()) << c.given << ": " << r.error;
    EXPECT_EQ(r.options.updateServer, c.kept) << c.given;
  }
}

// The directory is made when missing and proved writable by writing in it.
TEST(Options, DataDirectoryMustBeCreatableAndWritable) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time apart. An earlier process may have had the
  // same id, so leftovers are removed before the folder is made.
  const fs::path base = fs::temp_directory_path() / ("rd_datadir_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  // The unnamed stream is closed at the end of this statement, so the file is on disk before the
  // checks look at it.
  std::ofstream(base / "file") << "x";
  // Neither fresh nor nested exists yet, so the check has to make the parent folder too.
  EXPECT_EQ(desktop::checkDataDirectory((base / "fresh" / "nested").string()), "");
  EXPECT_TRUE(fs::is_directory(base / "fresh" / "nested"));
  EXPECT_TRUE(fs::is_empty(base / "fresh" / "nested")) << "the check leaves nothing behind";
  EXPECT_EQ(desktop::checkDataDirectory(base.string()), "") << "an existing one";
  // A path below a regular file can't be created, whoever runs the test. /proc exists but takes no
  // new files, so it reaches the write failure even for root, for whom the permission case further
  // down is skipped.
  struct Case {
    fs::path dir;
    const char* mentions;
  } cases[] = {
      {base / "file", "not a directory"},
      {base / "file" / "below", "can't create it"},
      {"/proc/rd_datadir", "can't create it"},  // not even root writes there
      {"/proc", "can't write in it"},
  };
  for (const Case& c : cases) {
    const std::string error = desktop::checkDataDirectory(c.dir.string());
    EXPECT_NE(error.find(c.mentions), std::string::npos) << c.dir << " -> '" << error << "'";
  }
  if (::geteuid() != 0) {  // root writes through permission bits
    fs::create_directories(base / "locked");
    // The owner may still list and enter the folder, so only the attempt to write in it can fail.
    fs::permissions(base / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NE(desktop::checkDataDirectory((base / "locked").string()).find("can't write in it"), std::string::npos);
    fs::permissions(base / "locked", fs::perms::owner_all);
  }
  // Reached even after a failed check, because this test uses only EXPECT and never returns early.
  fs::remove_all(base);
}

TEST(Options, LimitsAndNewerOptionsParse) {
  // 86400 is the longest run accepted; one second more is refused above.
  auto r = parseOptions({"--headless", "--run-for", "86400", "--log-level", "DEBUG", "--version"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_DOUBLE_EQ(r.options.runFor, 86400);
  // The level is accepted in any case and stored in lower case.
  EXPECT_EQ(r.options.logLevel, "debug");
  EXPECT_TRUE(r.options.version);
}

// The README shows `ridedeck --help` as it is: both come from the one option table.
TEST(Options, ReadmeShowsTheHelpText) {
  std::ifstream in("README.md");
  ASSERT_TRUE(in) << "run from the source tree";
  std::stringstream ss;
  ss << in.rdbuf();
  // The code fences are part of the searched text, so the help has to fill its block exactly: an
  // extra line inside the block breaks the match. The closing fence follows directly, so the help
  // text must end with a newline.
  const std::string block = "```\n" + desktop::usageText("ridedeck") + "```\n";
  EXPECT_NE(ss.str().find(block), std::string::npos)
      << "README.md must hold the output of `build/ridedeck --help` in a code block:\n" << block;
}

TEST(Options, HelpDocumentsEveryOption) {
  const std::string help = desktop::usageText("ridedeck");
  // This list is kept by hand, so a new option is checked here only once its name is added.
  for (const char* opt : {"--vehicle", "--lang", "--data-dir", "--update-server", "--headless", "--run-for",
                          "--script", "--screens", "--radio-thread", "--size", "--log-level", "--version", "--help"}) {
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
  }
  EXPECT_TRUE(parseOptions({"--help"}).options.help);
}

}  // namespace
