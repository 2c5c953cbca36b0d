// build/ridedeck as a user runs it: options, headless runs, scripts and their exit codes.
#include <gtest/gtest.h>

#include <SDL_image.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string out;  // standard output and standard error together
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("rd_program_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Outcome run(const std::string& args) {
    const std::string cmd = std::string(RD_RIDEDECK_PATH) + " --data-dir " + (dir_ / "data").string() + " " + args +
                            " 2>&1";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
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

TEST_F(ProgramTest, HeadlessRunEndsAfterItsSimulatedTimeAndWritesTheFrame) {
  Outcome r = run("--headless --run-for 1.5 --vehicle MiniVorda-01 --screens " + (dir_ / "shots").string());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("ran 1.50 s of simulated time (90 frames)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bluetooth init success !"), std::string::npos) << "the log reaches standard error";
  SDL_Surface* png = IMG_Load((dir_ / "shots" / "final.png").string().c_str());
  ASSERT_NE(png, nullptr) << IMG_GetError();
  EXPECT_EQ(png->w, 540);
  EXPECT_EQ(png->h, 960);
  SDL_FreeSurface(png);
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
  Outcome r = run("--script " + script("wait 1\nscreenshot a.png\ntap here\n"));
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("test.rds:3:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("screenshot"), std::string::npos) << "no step ran";
}

}  // namespace
