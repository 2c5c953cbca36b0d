// build/ridedeck as a user runs it: options, headless runs, scripts and their exit codes.
#include <gtest/gtest.h>

#include <SDL_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Starts the built program through a shell for each check and judges it by its exit code and its
// combined output. The fixture gives each test a folder of its own; script() writes steps to a
// file there, and run() builds the command, reads the output to its end and then collects the exit
// code. In these tests 0 means success, 1 a script step that failed, and 2 input or surroundings
// the program refuses. The code stays -1 when the command could not be started.
struct Outcome {
  int code = -1;
  std::string out;  // standard output and standard error together
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together make the folder unique, so tests running at the
    // same time in separate processes don't delete each other's files.
    dir_ = fs::temp_directory_path() /
           ("rd_program_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  // Google Test calls this after a failed ASSERT too, so the folder goes away either way.
  void TearDown() override { fs::remove_all(dir_); }

  // env: "NAME=value ..." before the program; from: the folder it is started in.
  Outcome run(const std::string& args, const std::string& env = "", const std::string& from = "") {
    // With args "--help", env "A=1" and from "/", this gives: cd / && A=1 program --data-dir
    // folder/data --help 2>&1. The args come after the default --data-dir, so a test can override
    // it with its own. Since env is simply put in front, it can also hold a wrapper such as "env
    // -u DISPLAY" or "xvfb-run -a". Nothing is quoted: the shell splits the words, so a path with
    // a space would fall apart.
    const std::string cmd = (from.empty() ? "" : "cd " + from + " && ") + env + (env.empty() ? "" : " ") +
                            std::string(RD_RIDEDECK_PATH) + " --data-dir " + (dir_ / "data").string() + " " + args +
                            " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    // The output is read to its end before pclose, which closes the pipe; a program still writing
    // would otherwise be cut off. Appending by count keeps zero bytes as well.
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    // A shell ended by a signal has no exit code and is reported as -1, a value no test expects.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  // Each call overwrites the same test.rds, so a test has one script at a time. The tests look for
  // this file name in messages such as "test.rds:2:", so renaming it means changing them too.
  std::string script(const std::string& body) {
    const fs::path p = dir_ / "test.rds";
    std::ofstream(p) << body;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ProgramTest, HelpListsTheOptions) {
  Outcome r = run("--help");
  EXPECT_EQ(r.code, 0);
  for (const char* opt : {"--vehicle", "--lang", "--data-dir", "--update-server", "--headless", "--run-for",
                          "--script", "--screens"}) {
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  }
}

TEST_F(ProgramTest, BadOptionIsAUsageError) {
  Outcome r = run("--lang fr");
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("--lang"), std::string::npos) << r.out;
}

// Refused before anything runs: one line that names the option, exit code 2.
TEST_F(ProgramTest, BadUpdateServerOrDataDirectoryIsAUsageError) {
  std::ofstream(dir_ / "file") << "x";
  struct Case {
    std::string args;
    std::string mentions;
  } cases[] = {
      {"--update-server notaurl", "--update-server takes an absolute http:// or https:// address"},
      {"--update-server ftp://x", "(not 'ftp://x')"},
      {"--data-dir " + (dir_ / "file").string(), "--data-dir " + (dir_ / "file").string() + ": it is not a directory"},
      {"--data-dir " + (dir_ / "file" / "d").string(), ": can't create it: "},
      {"--data-dir /proc", "--data-dir /proc: can't write in it: "},
  };
  for (const Case& c : cases) {
    // The short run time makes a case that is wrongly accepted end by itself and fail on its exit
    // code instead of hanging.
    Outcome r = run("--headless --run-for 0.5 " + c.args);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
    // rfind with position 0 matches only at the very start, so no other output may come before the
    // program's name.
    EXPECT_EQ(r.out.rfind("ridedeck: ", 0), 0u) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << c.args << "\n" << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << r.out;
  }
  // This --data-dir follows the one run() adds and replaces it.
  Outcome fresh = run("--headless --run-for 0.1 --data-dir " + (dir_ / "new" / "data").string());
  EXPECT_EQ(fresh.code, 0) << fresh.out;
  EXPECT_TRUE(fs::is_directory(dir_ / "new" / "data")) << "a missing directory is made";
  // /proc is refused as a data directory above, so exit code 0 shows that the environment's value
  // was not used.
  Outcome env = run("--headless --run-for 0.1", "RIDEDECK_DATA_DIR=/proc");
  EXPECT_EQ(env.code, 0) << "--data-dir wins over the environment: " << env.out;
}

// A window without a display: said plainly with what to do instead, nothing runs unseen, no
// error lines of SDL's own probing.
TEST_F(ProgramTest, NoDisplayIsExitTwoWithHowToRunHeadless) {
  // SDL_VIDEODRIVER is removed as well, so that a driver chosen in the tester's own environment
  // can't change the outcome.
  Outcome r = run("--run-for 0.5 --vehicle MiniVorda-01", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("ridedeck: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--headless"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("XDG_RUNTIME_DIR"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("window 540x960"), std::string::npos) << "no window claimed: " << r.out;
  EXPECT_EQ(r.out.find("Bluetooth init success !"), std::string::npos) << "the app did not start: " << r.out;
  // A display that is named but not there: the same advice, after the app had begun. SDL has
  // been tried, and its libraries keep allocations to exit under ASan.
  Outcome gone = run("--run-for 0.5", "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4321 ASAN_OPTIONS=detect_leaks=0");
  EXPECT_EQ(gone.code, 2) << gone.out;
  EXPECT_NE(gone.out.find("ridedeck: can't open a window on the display (DISPLAY=:4321)"), std::string::npos)
      << gone.out;
  EXPECT_EQ(gone.out.find("XDG_RUNTIME_DIR"), std::string::npos) << gone.out;
}

TEST_F(ProgramTest, HeadlessRunEndsAfterItsSimulatedTimeAndWritesTheFrame) {
  Outcome r = run("--headless --run-for 1.5 --vehicle MiniVorda-01 --screens " + (dir_ / "shots").string());
  ASSERT_EQ(r.code, 0) << r.out;
  // 1.5 s at 60 frames a second is 90 frames.
  EXPECT_NE(r.out.find("ran 1.50 s of simulated time (90 frames)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bluetooth init success !"), std::string::npos) << "the log reaches standard error";
  SDL_Surface* png = IMG_Load((dir_ / "shots" / "final.png").string().c_str());
  // Has to stop the test here, because the lines below read through the pointer.
  ASSERT_NE(png, nullptr) << IMG_GetError();
  // No --size was given, so the picture has the default size of 540x960.
  EXPECT_EQ(png->w, 540);
  EXPECT_EQ(png->h, 960);
  SDL_FreeSurface(png);
}

TEST_F(ProgramTest, AWindowGivenARunTimeEndsByItself) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  // Both window renderers; the display's client libraries keep allocations to exit under ASan.
  for (const char* renderer : {"", "RIDEDECK_WINDOW_RENDERER=sdl"}) {
    // xvfb-run stands in front of the program and supplies its display; -a lets it pick a free
    // display number.
    Outcome r = run("--run-for 0.3 --vehicle MiniVorda-01",
                    std::string("ASAN_OPTIONS=detect_leaks=0 ") + renderer + " xvfb-run -a");
    EXPECT_EQ(r.code, 0) << renderer << ": " << r.out;
    EXPECT_NE(r.out.find("Bluetooth init success !"), std::string::npos) << renderer << ": " << r.out;
  }
}

TEST_F(ProgramTest, PassingScriptExitsZeroAndTakesItsScreenshot) {
  const std::string s = script(
      "wait 0.5\n"
      "expect log \"Bluetooth init success !\"\n"
      "expect visible rootPageView true\n"
      "expect page 0\n"
      "screenshot start.png\n");
  Outcome r = run("--vehicle MiniVorda-01 --screens " + (dir_ / "shots").string() + " --script " + s);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "shots" / "start.png"));
}

TEST_F(ProgramTest, FailedExpectationStopsWithItsLineAndWhatWasSeen) {
  // The failing step is the second line, hence "test.rds:2:" below. The screenshot after it is
  // there only to show that the run stopped. The message is matched up to the opening quote, so
  // the test doesn't depend on the text the label really shows.
  const std::string s = script(
      "wait 0.2\n"
      "expect text rootPageView/MainPage/Name \"nobody at all\"\n"
      "screenshot never.png\n");
  Outcome r = run("--screens " + (dir_ / "shots").string() + " --script " + s);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("test.rds:2: text of 'rootPageView/MainPage/Name' is \""), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "shots" / "never.png")) << "nothing after the failure runs";
}

TEST_F(ProgramTest, StepsThatCannotBeDoneFail) {
  // These lines are all well formed and fail only when carried out, so the exit code is 1 and not
  // 2. In the last case the wait has already started the app, which makes add-vehicle come too
  // late even without a start step.
  struct Case {
    const char* body;
    const char* mentions;
  } cases[] = {
      {"tap-node no/such/node\n", "no node 'no/such/node'"},
      {"vehicle 3 fault 12\n", "no vehicle '3'"},
      {"expect log \"never logged\" within 0.5\n", "is not in the log"},
      {"start\nwait 0.1\nstart\n", "already started"},
      {"wait 0.1\nadd-vehicle Other\n", "before start"},
  };
  for (const Case& c : cases) {
    Outcome r = run("--script " + script(c.body));
    EXPECT_EQ(r.code, 1) << c.body << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << c.body << r.out;
  }
}

TEST_F(ProgramTest, BadScriptLineIsReportedBeforeAnythingRuns) {
  // The first two lines are valid and only the third lacks its coordinates. The whole script is
  // checked before its first step, so the error comes without the wait or the screenshot having
  // run.
  Outcome r = run("--script " + script("wait 1\nscreenshot a.png\ntap here\n"));
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("test.rds:3:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("screenshot"), std::string::npos) << "no step ran";
}

TEST_F(ProgramTest, ScriptsThatCannotBeReadAreExitTwoWithTheReason) {
  const fs::path big = dir_ / "big.rds";
  {
    // The inner block closes the stream, so the whole file is written out before the program reads
    // it.
    std::ofstream out(big);
    const std::string comment(1023, '#');
    // Each line is 1023 characters and a newline, 1024 bytes; 1025 of them make 1049600 bytes,
    // 1024 over the limit of 1048576. They are only comments, so size is the one reason to refuse
    // the file.
    for (int i = 0; i < 1025; ++i) out << comment << '\n';  // just over 1 MiB of comments
  }
  const fs::path fifo = dir_ / "fifo.rds";
  // Nothing ever writes to this pipe, so an ordinary open for reading would block. The program has
  // to look at the kind of file first, or this test would hang; /dev/zero in the same way would
  // never reach its end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* mentions;
  } cases[] = {
      {dir_.string(), "is a directory"},
      {"/dev/zero", "not a regular file"},
      {fifo.string(), "not a regular file"},
      {(dir_ / "missing.rds").string(), "can't read script"},
      {big.string(), "more than the 1048576"},
  };
  for (const Case& c : cases) {
    Outcome r = run("--script " + c.path);
    EXPECT_EQ(r.code, 2) << c.path << "\n" << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << c.path << "\n" << r.out;
    EXPECT_EQ(r.out.find("PASS"), std::string::npos) << c.path;
  }
}

TEST_F(ProgramTest, AfterTheAppEndedStepsThatActOnItFail) {
  // The back key on the main page ends the app.
  for (const char* step : {"tap 320 568", "tap-node rootPageView", "press 1 1", "drag 1 1 5 5", "key 5", "tilt 1 2",
                           "screenshot late.png"}) {
    Outcome r = run("--screens " + (dir_ / "shots").string() + " --script " +
                    script(std::string("wait 0.5\nkey back\nexpect ended true within 1\n") + step + "\n"));
    EXPECT_EQ(r.code, 1) << step << "\n" << r.out;
    EXPECT_NE(r.out.find("test.rds:4: the app has ended"), std::string::npos) << step << "\n" << r.out;
  }
  // One check after the loop is enough, because the folder is kept between the runs and none of
  // them may write this file.
  EXPECT_FALSE(fs::exists(dir_ / "shots" / "late.png"));
  // A wait doesn't act on the app, so it is still allowed after the end.
  Outcome meant = run("--script " + script("wait 0.5\nkey back\nexpect ended true within 1\nwait 1\n"));
  EXPECT_EQ(meant.code, 0) << "a script that means to end the app passes\n" << meant.out;
}

TEST_F(ProgramTest, VersionComesFromTheBuild) {
  Outcome r = run("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("ridedeck ", 0), 0u) << r.out;
  // Looks only for a dot, so the test needs no change when the version number does.
  EXPECT_NE(r.out.find('.'), std::string::npos) << r.out;
}

TEST_F(ProgramTest, ResourcesAreFoundFromAnyFolder) {
  // Started in the root folder, where a lookup relative to the current folder would not find the
  // resources. The path of the program must be absolute for this to work.
  Outcome r = run("--headless --run-for 0.5", "", "/");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("desktop: resources in "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("can't find"), std::string::npos) << r.out;
}

TEST_F(ProgramTest, MissingOrUnreadableResourcesAreOneErrorAndExitTwo) {
  const fs::path empty = dir_ / "empty";
  const fs::path partial = dir_ / "partial";
  fs::create_directories(empty);
  fs::create_directories(partial);
  // This folder holds CarScene_EN.csb, the file whose absence is reported for the empty folder, so
  // the search accepts it. The run then fails later, on gameStringCN.xml, which was left out.
  for (const char* f : {"CarScene_EN.csb", "CarScene_CH_KDC.csb", "gameStringEN.xml"}) std::ofstream(partial / f) << "x";
  struct Case {
    fs::path root;
    std::string mentions;
  } cases[] = {
      {empty, "can't find the app's resources (scenes, texts, art): no CarScene_EN.csb in " + empty.string() + "/"},
      {partial, "can't read the app's resource " + (partial / "gameStringCN.xml").string()},
  };
  for (const Case& c : cases) {
    Outcome r = run("--headless --run-for 0.5", "RIDEDECK_RES=" + c.root.string());
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
    // "ran " begins the summary printed after a headless run, such as "ran 1.50 s of simulated
    // time".
    EXPECT_EQ(r.out.find("ran "), std::string::npos) << "nothing ran";
  }
}

TEST_F(ProgramTest, StderrShowsInfoByDefaultAndPerFrameLinesAtDebug) {
  // The fourth case sets both and expects the option to win over the environment. The last shows
  // that an unknown level is refused with exit code 2 even when it comes from the environment.
  struct Case {
    std::string args, env;
    bool perFrame;
    int code;
  } cases[] = {
      {"", "", false, 0},
      {"--log-level debug", "", true, 0},
      {"", "RIDEDECK_LOG=debug", true, 0},
      {"--log-level info", "RIDEDECK_LOG=debug", false, 0},
      {"", "RIDEDECK_LOG=chatty", false, 2},
  };
  for (const Case& c : cases) {
    Outcome r = run("--headless --run-for 4 --vehicle MiniVorda-01 " + c.args, c.env);
    EXPECT_EQ(r.code, c.code) << c.args << " " << c.env << "\n" << r.out;
    // Compares two truth values, so the line must be present at debug and must be absent
    // otherwise.
    EXPECT_EQ(r.out.find("ParseFrame") != std::string::npos, c.perFrame) << c.args << " " << c.env << "\n" << r.out;
    if (c.code == 0) {
      EXPECT_NE(r.out.find("Bluetooth init success !"), std::string::npos) << c.args;
    }
    if (c.perFrame) {
      // 60 frames a second of "ParseFrame": shown about once a second, each run folded into a count.
      EXPECT_NE(r.out.find("(last line repeated "), std::string::npos) << c.args << " " << c.env << "\n" << r.out;
      size_t shown = 0;
      // The newline in the search text counts only lines that end in ParseFrame. Four seconds make
      // 240 frames, so staying under 40 is possible only if repeats are folded.
      for (size_t at = r.out.find("ParseFrame\n"); at != std::string::npos; at = r.out.find("ParseFrame\n", at + 1)) ++shown;
      EXPECT_LT(shown, 40u) << "folded: far fewer lines than frames";
    }
  }
}

}  // namespace
