// What the HTTP client's test files share: how long a test waits for the worker, and a body as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace http_test {

// Bounds how long a test waits for the worker, so a fault fails the test instead of hanging it.
inline constexpr int kWorkerWaitMs = 15000;

inline std::string text(const std::vector<uint8_t>& body) { return std::string(body.begin(), body.end()); }

}  // namespace http_test
