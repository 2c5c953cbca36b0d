/*
 * Checks which addresses openURL accepts and how it hands them to the opener program. The fixture
 * installs a hook that records the argument list and returns a chosen result, so two tests start
 * no process; the third removes the hook to start a real program. Hook and opener name outlive a
 * single test, so TearDown resets both.
 */
#include "engine/platform/System.h"

#include <gtest/gtest.h>

#include "engine_platform/PlatformTestSupport.h"

namespace {

using platform_test::LogCapture;

class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::setOpenURLHookForTests([this](const std::vector<std::string>& argv) {
      calls_.push_back(argv);
      return hookResult_;
    });
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to go before the fixture is destroyed.
    engine::setOpenURLHookForTests(nullptr);
    engine::setURLOpener("xdg-open");
  }

  std::vector<std::vector<std::string>> calls_;
  bool hookResult_ = true;
};

TEST_F(OpenURLTest, PassesTheAddressAsOneArgumentUntouched) {
  // Shell metacharacters, quotes, an upper-case scheme and raw UTF-8 bytes must all arrive byte
  // for byte in one argument.
  const std::string urls[] = {
      "https://apps.example.com/app/id123",
      "http://example.com/a?b=1&c=$(touch${IFS}x);`id`|cat>'q'\"#frag",
      "HTTPS://EXAMPLE.COM/%20path",
      "https://\xE5\xBA\x94\xE7\x94\xA8.example/\xE8\xBD\xA6",
  };
  for (const auto& url : urls) {
    calls_.clear();
    EXPECT_TRUE(engine::openURL(url)) << url;
    ASSERT_EQ(calls_.size(), 1u) << url;
    EXPECT_EQ(calls_[0], (std::vector<std::string>{"xdg-open", url}));
  }
  hookResult_ = false;
  EXPECT_FALSE(engine::openURL(urls[0])) << "a start that fails is reported";
}

TEST_F(OpenURLTest, RefusesAddressesThatAreNotPlainHttp) {
  LogCapture log;
  // The explicit length 21 keeps the NUL after the 20 visible characters; without it the string
  // would end there and be a valid address.
  const std::string refused[] = {
      "",
      "ftp://example.com/file",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "--help",
      "http://",
      "https:/example.com",
      "https://example.com/a b",
      "https://example.com/\nsecond",
      std::string("https://example.com/\0x", 21),
      " https://example.com",
  };
  for (const auto& url : refused) EXPECT_FALSE(engine::openURL(url)) << url;
  // Refusal comes before the opener is reached, so the hook saw nothing.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(log.lines().size(), std::size(refused)) << "each refusal is logged";
}

TEST_F(OpenURLTest, StartsTheOpenerProgramOrReportsThatItCannot) {
  LogCapture log;
  engine::setOpenURLHookForTests(nullptr);
  // "true" stands in for the browser opener: a real start without a browser.
  engine::setURLOpener("true");
  EXPECT_TRUE(engine::openURL("https://example.com/"));
  engine::setURLOpener("ridedeck-no-such-opener");
  EXPECT_FALSE(engine::openURL("https://example.com/"));
  EXPECT_TRUE(log.contains("ridedeck-no-such-opener"));
}

}  // namespace
