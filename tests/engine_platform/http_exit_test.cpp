// The HTTP client's worker at the process's exit: a transfer still running must not hold it up.
#include "engine/platform/HttpClient.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using engine::HttpClient;

// In a fresh process: a transfer is stuck on a server that accepted nothing and answers nothing;
// the process must still exit at once, the worker joined. alarm() turns a hang into a failure.
void exitWithATransferInFlight() {
  ::alarm(5);
  // A read time-out far beyond the alarm: exit must not wait for the transfer to give up.
  HttpClient::getInstance()->setReadTimeoutMs(60000);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  HttpClient::getInstance()->get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/V.xml",
                                 [](bool, int, std::vector<uint8_t>) { std::_Exit(3); });
  // Readable means the client's connection is waiting in the backlog: the transfer is running.
  pollfd pending{listener, POLLIN, 0};
  if (::poll(&pending, 1, 5000) != 1) std::_Exit(2);
  std::exit(0);
}

TEST(HttpClientShutdownTest, ProcessExitsWhileATransferIsRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithATransferInFlight(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
