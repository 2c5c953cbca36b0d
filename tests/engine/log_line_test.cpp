// Lines kept in binary form (debugLine): the text a look-up, a sink or standard error reads is
// printf's, whatever the arguments; strings are copied when the line is logged; a full book and
// full thread buffers lose no line and keep each thread's order.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/Log.h"

namespace {

using engine::LogLevel;

// The layout a format gets at compile time.
static_assert(engine::detail::layoutOf("ParseFrame").count == 0);
static_assert(!engine::detail::layoutOf("%*d").ok, "a width from the arguments is refused");
static_assert(!engine::detail::layoutOf("%n").ok);
static_assert(!engine::detail::layoutOf("%Lf").ok, "no long double");
static_assert(engine::detail::layoutOf("%d %lld").offsets[1] == 16, "64-bit values sit on 8 bytes");
static_assert(engine::detail::layoutOf("%s").strings && engine::detail::layoutOf("%s").offsets[0] == 12);
static_assert(engine::kLineSite<LogLevel::Debug, "have receive pack=%d state=%d">.bytes == 16);

// The shipped arrangement: a book, no sink, standard error off (or to a file).
class LogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setLogToStderr(false);
    engine::setLogBook(&book_);
  }
  void TearDown() override {
    engine::setLogBook(nullptr);
    engine::setLogToStderr(true);
  }
  std::string last() {
    engine::collectLogLines();
    return book_.lastLine();
  }

  engine::LogBook book_{1 << 20};
};

// Each case is logged twice: once kept in the book (formatted when read) and once to a sink
// (formatted at once); both must read as snprintf writes it.
TEST_F(LogLineTest, EveryArgumentKindReadsAsPrintfWouldWriteIt) {
  char want[256];
  std::vector<std::string> sunk;
#define RD_CASE(F, ...)                                                              \
  do {                                                                               \
    std::snprintf(want, sizeof want, F __VA_OPT__(, ) __VA_ARGS__);                  \
    engine::debugLine<F>(__VA_ARGS__);                                               \
    EXPECT_EQ(last(), want) << "kept: " F;                                           \
    engine::setLogSink([&sunk](std::string_view l) { sunk.emplace_back(l); });       \
    engine::debugLine<F>(__VA_ARGS__);                                               \
    engine::setLogSink(nullptr);                                                     \
    ASSERT_FALSE(sunk.empty()) << F;                                                 \
    EXPECT_EQ(sunk.back(), want) << "sunk: " F;                                      \
  } while (0)
  RD_CASE("ParseFrame");
  RD_CASE("have receive pack=%d state=%d", 7, static_cast<uint8_t>(200));
  RD_CASE("---recvBuffer%d  %x", 12, static_cast<uint8_t>(0xAB));
  RD_CASE("%d %i %d", INT_MIN, -1, INT_MAX);
  RD_CASE("%u %x %X %o", 4000000000u, 0xdeadbeefu, 0xBEEFu, 8u);
  RD_CASE("%u from a negative int", -5);
  RD_CASE("%ld %lu %lld %llx %zu", -5L, 6UL, LLONG_MIN, ULLONG_MAX, size_t{42});
  RD_CASE("%c%c%c %%", 'a', 'b', 'c');
  RD_CASE("%hhd %hd %hhu", static_cast<signed char>(-56), static_cast<short>(-1000), static_cast<unsigned char>(255));
  RD_CASE("%02X %-4d| %+d %#x %5u", 5, 3, 9, 255u, 12u);
  RD_CASE("%5.2f %g %e %.0f", 2.5, 1e-7, 12345.678, 0.5);
  RD_CASE("%s and %s, %.3s|%6s|%-6s|", "text", "", "abcdef", "ab", "cd");
  RD_CASE("%p", static_cast<void*>(nullptr));
  RD_CASE("%p %d", static_cast<const void*>(&sunk), 7);  // a pointer's slot is 8 bytes on every target
  RD_CASE("%d %s %lld %c %f %u %x %s", -1, "mixed", 1LL << 40, 'z', 0.25, 3u, 4u, "end");
#undef RD_CASE
  engine::debugLine<"null: %s">(static_cast<const char*>(nullptr));
  EXPECT_EQ(last(), "null: (null)") << "as glibc writes a null string";
}

TEST_F(LogLineTest, StringsAreCopiedWhenTheLineIsLogged) {
  char name[16] = "before";
  engine::debugLine<"vehicle %s connected">(static_cast<const char*>(name));
  std::strcpy(name, "after!");
  EXPECT_EQ(last(), "vehicle before connected");
}

TEST_F(LogLineTest, TheBooksRulesHoldForKeptLines) {
  engine::LogBook small(128);
  engine::setLogBook(&small);
  const std::string longText(100, 'q');
  engine::debugLine<"%s">(longText.c_str());  // longer than half the book: its start is kept
  engine::collectLogLines();
  EXPECT_EQ(small.lastLine(), std::string(63, 'q'));
  engine::debugLine<"a%sb">("\n");  // a newline inside a line is kept as a blank
  engine::collectLogLines();
  EXPECT_EQ(small.lastLine(), "a b");
  EXPECT_TRUE(small.contains("a b"));
  engine::setLogBook(&book_);
}

// Look-ups read every kind of kept line, whichever comes first, however often it repeats.
TEST_F(LogLineTest, LookUpsFindKeptLinesByAnyPartOfThem) {
  for (int i = 0; i < 50; ++i) engine::debugLine<"ParseFrame">();
  engine::debugLine<"have receive pack=%d state=%d">(7, 0);
  engine::debugLine<"100%% done">();
  engine::log("Bluetooth init success !");
  for (int i = 0; i < 50; ++i) engine::debugLine<"ParseFrame">();
  engine::collectLogLines();
  struct Case {
    const char* text;
    bool found;
  } cases[] = {{"ParseFrame", true}, {"Frame", true},       {"ParseFrame!", false}, {"pack=7 state=0", true},
               {"pack=7 state=1", false}, {"100% done", true}, {"%%", false},        {"init success", true}};
  for (const Case& c : cases) EXPECT_EQ(book_.contains(c.text), c.found) << c.text;
  EXPECT_EQ(book_.lineCount(), 103u);
}

// Far more lines than the book holds, binary and text mixed: the newest survive, whole and in
// order, and the look-ups agree with each other.
TEST_F(LogLineTest, AFullBookKeepsTheNewestLinesInOrder) {
  engine::LogBook small(4096);
  engine::setLogBook(&small);
  constexpr int kLines = 20001;
  for (int i = 0; i < kLines; ++i) {
    if (i % 7 == 0) {
      engine::logDebug("text %d", i);  // the printf path, buffered as text
    } else {
      engine::debugLine<"frame %d">(i);
    }
  }
  engine::collectLogLines();
  const std::vector<std::string> lines = small.lines();
  ASSERT_GT(lines.size(), 100u);
  EXPECT_LT(lines.size(), static_cast<size_t>(kLines));
  EXPECT_EQ(lines.size(), small.lineCount());
  EXPECT_EQ(lines.back(), "frame 20000");
  EXPECT_EQ(small.lastLine(), "frame 20000");
  int expected = kLines - static_cast<int>(lines.size());
  for (const std::string& l : lines) {
    char want[32];
    std::snprintf(want, sizeof want, expected % 7 == 0 ? "text %d" : "frame %d", expected);
    ASSERT_EQ(l, want) << "lines are the newest, without a gap";
    ++expected;
  }
  EXPECT_FALSE(small.contains("frame 1 ")) << "the oldest went";
  EXPECT_TRUE(small.contains("text 19999"));
  small.clear();
  EXPECT_EQ(small.lineCount(), 0u);
  EXPECT_EQ(small.lastLine(), "");
  engine::setLogBook(&book_);
}

// Threads writing more than their buffers hold: even ones in lines of one size that divides the
// buffer (a record ends exactly at its end), odd ones in lines of varying size (records meet the
// end at every offset). Each thread's lines arrive complete and in order.
TEST_F(LogLineTest, ManyThreadsLoseNoLineAndKeepTheirOrder) {
  engine::LogBook big(16 << 20);
  engine::setLogBook(&big);
  constexpr int kThreads = 4;
  constexpr int kLines = 40000;
  const std::string pad(13, 'x');
  auto work = [&pad](int id) {
    for (int i = 0; i < kLines; ++i) {
      if (id % 2 == 0) {
        engine::debugLine<"thread %d line %d">(id, i);
      } else {
        engine::debugLine<"thread %d line %d %s">(id, i, pad.c_str() + i % 13);
      }
    }
    engine::log("thread %d done", id);
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(work, id);
  for (std::thread& t : threads) t.join();
  engine::collectLogLines();
  const std::vector<std::string> lines = big.lines();
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * (kLines + 1)));
  int next[kThreads] = {};
  bool done[kThreads] = {};
  for (const std::string& l : lines) {
    int id = -1, n = -1;
    char tail[32] = "";
    if (std::sscanf(l.c_str(), "thread %d line %d %31s", &id, &n, tail) >= 2) {
      ASSERT_TRUE(id >= 0 && id < kThreads) << l;
      ASSERT_FALSE(done[id]) << "a line after its thread's last: " << l;
      ASSERT_EQ(n, next[id]) << l;
      ASSERT_EQ(std::strlen(tail), id % 2 == 0 ? 0u : static_cast<size_t>(13 - n % 13)) << l;
      next[id] = n + 1;
    } else if (std::sscanf(l.c_str(), "thread %d done", &id) == 1) {
      ASSERT_TRUE(id >= 0 && id < kThreads) << l;
      done[id] = true;
    } else {
      ADD_FAILURE() << "not a line of this test: " << l;
    }
  }
  for (int id = 0; id < kThreads; ++id) {
    EXPECT_EQ(next[id], kLines) << id;
    EXPECT_TRUE(done[id]) << id;
  }
  engine::setLogBook(&book_);
}

// With standard error at debug, kept lines are written there too, in the order they were logged
// beside lines of the printf path.
TEST_F(LogLineTest, StandardErrorAtDebugShowsKeptLinesInOrder) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  engine::setLogFdForTests(::fileno(file));
  engine::setStderrLogLevel(LogLevel::Debug);
  engine::setLogToStderr(true);
  engine::debugLine<"frame %d">(1);
  engine::debugLine<"state=%d, addr=%d">(0, 2);
  engine::log("info between");
  engine::debugLine<"frame %d">(3);
  engine::flushLog();
  engine::setLogToStderr(false);
  engine::setStderrLogLevel(LogLevel::Info);
  engine::setLogFdForTests(-1);
  std::string all;
  char buf[512];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(::fileno(file), buf, sizeof buf, at)) > 0) all.append(buf, static_cast<size_t>(n)), at += n;
  std::fclose(file);
  EXPECT_EQ(all, "frame 1\nstate=0, addr=2\ninfo between\nframe 3\n");
  EXPECT_EQ(last(), "frame 3");
}

}  // namespace
