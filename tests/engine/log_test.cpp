// The log: levels on standard error, every line to the sink, repeats folded, a fixed ring that
// drops (and says so) instead of growing, and the book of lines that `expect log` reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/Log.h"

namespace {

using engine::LogLevel;

// The clock that SetUp hands to the logger, in microseconds. Tests move it by hand, so whether two
// lines fall within one second depends on these numbers and not on how fast the machine runs.
int64_t g_nowUs = 0;
int64_t testNow() { return g_nowUs; }

// Standard error goes to a temporary file, written only at flushLog(); time is ours to move.
class LogTest : public ::testing::Test {
 protected:
  // The temporary file must exist before its descriptor goes to the logger, and a failed ASSERT
  // here stops the test before any of that happens. The sink captures this fixture, so it has to
  // be taken away again before the fixture is destroyed.
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    g_nowUs = 1000000;
    engine::setLogTimeSourceForTests(testNow);
    engine::setLogFdForTests(::fileno(file_));
    engine::setLogToStderr(true);
    engine::setStderrLogLevel(LogLevel::Info);
    engine::setLogSink([this](std::string_view line) { sunk_.emplace_back(line); });
  }
  // The order matters: pending lines are flushed while the temporary file is still the target, so
  // they can't turn up in a later test, and the file is closed only after the logger has been
  // given another descriptor.
  void TearDown() override {
    engine::setLogSink(nullptr);
    engine::flushLog();
    engine::setLogFdForTests(-1);
    engine::setLogTimeSourceForTests(nullptr);
    engine::setStderrLogLevel(LogLevel::Info);
    std::fclose(file_);
  }
  // Every line written to "standard error" so far.
  std::vector<std::string> shown() {
    engine::flushLog();
    std::vector<std::string> lines;
    std::string all;
    char buf[4096];
    ssize_t n;
    // Reading with pread at an offset kept here leaves the file's own position alone, so a test
    // can call shown() and go on logging. Each call reads from the start again.
    off_t at = 0;
    while ((n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0) all.append(buf, static_cast<size_t>(n)), at += n;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      // Only text that ends in a newline counts as a line. For "a\nb\n" the newline at 1 yields
      // "a" and moves start to 2, then the one at 3 yields "b".
      if (all[i] == '\n') lines.push_back(all.substr(start, i - start)), start = i + 1;
    }
    return lines;
  }

  FILE* file_ = nullptr;
  std::vector<std::string> sunk_;
};

TEST_F(LogTest, StderrShowsItsLevelAndAboveWhileTheSinkGetsEveryLine) {
  struct Case {
    LogLevel stderrLevel;
    std::vector<std::string> shown;
  } cases[] = {
      {LogLevel::Error, {"E 1"}},
      {LogLevel::Warn, {"E 1", "W 2"}},
      {LogLevel::Info, {"E 1", "W 2", "I 3"}},
      {LogLevel::Debug, {"E 1", "W 2", "I 3", "D 4"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::ftruncate(::fileno(file_), 0), 0);
    // Cutting the file to nothing does not move its position. Without the seek the next write
    // would land at the old end and leave zero bytes in front of it.
    ASSERT_EQ(::lseek(::fileno(file_), 0, SEEK_SET), 0);
    sunk_.clear();
    g_nowUs += 2000000;  // so that no line folds into the same line of the case before
    engine::setStderrLogLevel(c.stderrLevel);
    engine::logError("E %d", 1);
    engine::logWarn("W %d", 2);
    engine::log("I %d", 3);
    engine::logDebug("D %d", 4);
    EXPECT_EQ(shown(), c.shown) << engine::logLevelName(c.stderrLevel);
    EXPECT_EQ(sunk_, (std::vector<std::string>{"E 1", "W 2", "I 3", "D 4"})) << engine::logLevelName(c.stderrLevel);
  }
}

TEST_F(LogTest, NobodyListeningMeansNoLineIsFormattedForTheLevel) {
  engine::setLogSink(nullptr);
  engine::setStderrLogLevel(LogLevel::Info);
  EXPECT_TRUE(engine::logWanted(LogLevel::Info));
  EXPECT_FALSE(engine::logWanted(LogLevel::Debug)) << "per-frame lines cost one load when only stderr listens";
  // A sink that throws its lines away still counts as a listener: what matters is that one is set,
  // not what it does.
  engine::setLogSink([](std::string_view) {});
  EXPECT_TRUE(engine::logWanted(LogLevel::Debug)) << "a sink takes every level";
  engine::setLogSink(nullptr);
  engine::setLogToStderr(false);
  EXPECT_FALSE(engine::logListening());
  // TearDown does not touch this switch, so the test puts it back itself.
  engine::setLogToStderr(true);
}

TEST_F(LogTest, RepeatsWithinASecondAreFoldedIntoACount) {
  // The calls come at 0, 0.1, 0.2, 0.3 and 0.4 s. The first is shown and the other four are only
  // counted; the count comes out when a different line ends the run. The sink gets 5 + 1 lines.
  for (int i = 0; i < 5; ++i) {
    engine::log("sim host: not connected, %d bytes dropped", 9);
    g_nowUs += 100000;  // every 0.1 s
  }
  engine::log("link restored");
  EXPECT_EQ(shown(), (std::vector<std::string>{"sim host: not connected, 9 bytes dropped",
                                               "(last line repeated 4 more times)", "link restored"}));
  EXPECT_EQ(sunk_.size(), 6u) << "the sink sees every repeat";
}

TEST_F(LogTest, ARunLongerThanASecondShowsTheLineOncePerSecondWithItsCount) {
  // The calls run from 0.0 to 2.4 s. Calls 0, 10 and 20 are shown, with 9 repeats after each of
  // the first two and 4 after the last. No other line follows that last run, so its count appears
  // only because shown() flushes.
  for (int i = 0; i < 25; ++i) {
    engine::log("ParseFrame");
    g_nowUs += 100000;
  }
  // Shown at 0 s, 1 s and 2 s; each shown line closes the run before it.
  EXPECT_EQ(shown(), (std::vector<std::string>{"ParseFrame", "(last line repeated 9 more times)", "ParseFrame",
                                               "(last line repeated 9 more times)", "ParseFrame",
                                               "(last line repeated 4 more times)"}));
}

TEST_F(LogTest, OnlyTheSameTextFolds) {
  // The clock stands still here, so text alone decides. The second "a" is shown again because "b"
  // came between, and "ab" is shown although it begins like the line before it.
  engine::log("a");
  engine::log("b");
  engine::log("a");
  engine::log("a");
  engine::log("ab");
  EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b", "a", "(last line repeated 1 more time)", "ab"}));
}

TEST_F(LogTest, AFullRingDropsLinesForStderrAndSaysHowMany) {
  // No writer runs in this test until flushLog(): 64 KiB of ring hold about 1300 of these lines.
  const int kLines = 3000;
  // The number makes every line different. Equal lines would fold into one line and a count, and
  // the ring would never fill.
  for (int i = 0; i < kLines; ++i) engine::log("line %04d of a flood that stderr cannot take as fast %s", i, "....");
  engine::log("after the flood");
  // This flush empties the ring, so "and later" is sure of a place and must come last. "after the
  // flood" may itself be dropped, which is why no check looks for it on standard error.
  engine::flushLog();
  engine::log("and later");
  const std::vector<std::string> lines = shown();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("line 0000", 0), 0u) << "older lines stay, newer ones are dropped";
  EXPECT_LT(lines.size(), static_cast<size_t>(kLines));
  bool noted = false;
  for (const std::string& l : lines) noted = noted || l.find("lines for standard error were dropped") != std::string::npos;
  EXPECT_TRUE(noted);
  EXPECT_EQ(lines.back(), "and later");
  EXPECT_EQ(sunk_.size(), static_cast<size_t>(kLines + 2)) << "the sink lost nothing";
}

TEST_F(LogTest, LongLinesArriveWhole) {
  const std::string big(3000, 'x');
  // The "!" comes after the 3000 characters, so a line cut anywhere would lose it.
  engine::log("%s!", big.c_str());
  ASSERT_EQ(sunk_.size(), 1u);
  EXPECT_EQ(sunk_[0], big + "!");
  EXPECT_EQ(shown(), std::vector<std::string>{big + "!"});
}

// Lines are formatted by a quick path for the common conversions and by vsnprintf for the rest:
// either way the text is printf's.
TEST_F(LogTest, LinesReadAsPrintfWouldWriteThem) {
  char want[256];
  // A failed ASSERT in a lambda leaves only the lambda, so the cases after it still run. The check
  // looks at the newest line in the sink, so it has to follow its own log call directly.
  auto check = [&](const char* label) {
    ASSERT_FALSE(sunk_.empty()) << label;
    EXPECT_EQ(sunk_.back(), want) << label;
  };
// The arguments are expanded twice, once for snprintf and once for the logger, so they must have
// no side effects. Their source text serves as the label of a failure.
#define RD_CASE(...)                                 \
  std::snprintf(want, sizeof want, __VA_ARGS__);     \
  engine::logDebug(__VA_ARGS__);                     \
  check(#__VA_ARGS__)
  RD_CASE("ParseFrame");
  RD_CASE("have receive pack=%d state=%d", 7, -3);
  RD_CASE("---recvBuffer%d  %x", 12, 0xAB);
  // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
  // The next case does the same for long long.
  RD_CASE("%X %u %i %c %s %%", 0xBEEFu, 4000000000u, -2147483647 - 1, 'q', "text");
  RD_CASE("%ld %lu %lld %llx %zu", -5L, 6UL, -9223372036854775807LL - 1, 0xFFFFFFFFFFFFFFFFULL, size_t{42});
  RD_CASE("%02X %-4d| %5.2f %p", 5, 3, 2.5, static_cast<void*>(nullptr));
#undef RD_CASE
}

TEST_F(LogTest, SinksTakingStringsStillWork) {
  std::vector<std::string> got;
  // A string_view does not turn into a std::string by itself, so this only compiles if setLogSink
  // accepts such a callable as well.
  engine::setLogSink([&got](const std::string& line) { got.push_back(line); });
  engine::log("Bluetooth init success !");
  EXPECT_EQ(got, std::vector<std::string>{"Bluetooth init success !"});
}

// As shipped: a book attached and no sink. Debug lines go through per-thread buffers; the book
// still gets every line, each thread's in its order, once the buffers are collected.
TEST(LogBookAttached, GetsEveryLineOfEveryThreadInItsOrder) {
  // The book has to be large enough for all 10003 lines, since dropping old ones would spoil the
  // count and the order checks below.
  engine::LogBook book(1 << 20);
  engine::setLogToStderr(false);
  engine::setLogBook(&book);
  constexpr int kLines = 5000;  // more than a thread's buffer holds: it hands over when full
  auto work = [](int id) {
    for (int i = 0; i < kLines; ++i) engine::logDebug("thread %d line %d", id, i);
    engine::log("thread %d done", id);  // an info line after its debug lines
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  engine::logDebug("main thread line");
  // Collected only after both joins, when no thread can add lines any more, and before the book is
  // detached, so that the lines still in buffers reach it.
  engine::collectLogLines();
  engine::setLogBook(nullptr);
  engine::setLogToStderr(true);
  const std::vector<std::string> lines = book.lines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(2 * (kLines + 1) + 1));
  // Indexed by thread id, so slot 0 stays unused. next[id] is the line number expected next: a
  // lost, doubled or swapped line makes the comparison fail.
  int next[3] = {0, 0, 0};
  bool done[3] = {false, false, false};
  for (const std::string& l : lines) {
    int id = 0, n = 0;
    // For "thread 1 done" this reads the id but stops at the word "line" and returns 1, so the
    // second pattern gets its turn. The main thread's line matches neither.
    if (std::sscanf(l.c_str(), "thread %d line %d", &id, &n) == 2) {
      ASSERT_TRUE(id == 1 || id == 2) << l;
      EXPECT_FALSE(done[id]) << "a debug line came after its thread's last line: " << l;
      EXPECT_EQ(n, next[id]) << l;
      next[id] = n + 1;
    } else if (std::sscanf(l.c_str(), "thread %d done", &id) == 1) {
      done[id] = true;
    }
  }
  EXPECT_EQ(next[1], kLines);
  EXPECT_EQ(next[2], kLines);
  EXPECT_TRUE(done[1] && done[2]);
  EXPECT_EQ(lines.back(), "main thread line");
}

TEST(LogLevelNames, ParseTheFourLevelsInAnyCase) {
  // The level is compared only for names that parse; in the other rows it is just a filler.
  struct Case {
    const char* name;
    bool ok;
    LogLevel level;
  } cases[] = {
      {"error", true, LogLevel::Error}, {"WARN", true, LogLevel::Warn},   {"warning", true, LogLevel::Warn},
      {"Info", true, LogLevel::Info},   {"debug", true, LogLevel::Debug}, {"verbose", false, LogLevel::Info},
      {"", false, LogLevel::Info},      {"info ", false, LogLevel::Info},
  };
  for (const Case& c : cases) {
    LogLevel level = LogLevel::Info;
    EXPECT_EQ(engine::parseLogLevel(c.name, &level), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.name;
    }
  }
}

TEST(LogBookTest, KeepsTheNewestLinesInItsBytes) {
  engine::LogBook book(100);
  book.add("first line");
  book.add("second");
  EXPECT_TRUE(book.contains("first"));
  EXPECT_EQ(book.lineCount(), 2u);
  EXPECT_EQ(book.lastLine(), "second");
  // The fillers come to 10 * 8 + 10 * 9 = 170 characters, more than the 100 bytes of the book, so
  // the two lines added before them can't survive.
  for (int i = 0; i < 20; ++i) book.add("filler " + std::to_string(i));
  EXPECT_FALSE(book.contains("first line")) << "the oldest lines went";
  EXPECT_TRUE(book.contains("filler 19"));
  EXPECT_EQ(book.lastLine(), "filler 19");
  const std::vector<std::string> lines = book.lines();
  EXPECT_EQ(lines.size(), book.lineCount());
  EXPECT_EQ(lines.back(), "filler 19");
}

TEST(LogBookTest, ALineLongerThanHalfTheBookKeepsItsStart) {
  engine::LogBook book(64);
  // The line has 44 characters and half the book is 32 bytes. The first 31 must remain and the end
  // must be gone; the exact place of the cut is left open.
  book.add(std::string(40, 'a') + "tail");
  EXPECT_EQ(book.lineCount(), 1u);
  EXPECT_TRUE(book.contains(std::string(31, 'a')));
  EXPECT_FALSE(book.contains("tail"));
  book.add("next");
  EXPECT_EQ(book.lastLine(), "next");
}

}  // namespace
