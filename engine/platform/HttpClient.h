// HttpClient: asynchronous HTTP GET over libcurl, for the update-server client.
//
// Contract:
//  1. get() returns at once; the transfer runs on the client's one worker thread, and the
//     completion is posted to MainQueue, so it runs on the frame thread at the next drain.
//     Every get() gets exactly one completion, an empty or malformed address included.
//  2. succeeded is true when the transfer completed and the HTTP status is 200..299. On an HTTP
//     error the status and the body the server sent are passed; on a transport failure (refused,
//     time-out, TLS, too large) the status is what arrived, 0 when no response came, and the
//     body is empty.
//  3. Read time-out (default 5 s): the transfer fails when no byte of the response arrives for
//     that long, from the start of the request on. Measured by the worker in real network time
//     (not the engine clock, which may be simulated). Connect time-out: CURLOPT_CONNECTTIMEOUT_MS,
//     default 5 s. There is no limit on the total time of a transfer that keeps moving.
//  4. TLS peers and host names are always verified; setCaFile replaces the system's CA bundle.
//     Only http and https are spoken, redirects are not followed, bodies above kMaxBodyBytes fail.
//     At most four connections per host; more requests wait their turn (their read time-out
//     runs from when they were made).
//  5. The worker is joined when the process exits; transfers still running are abandoned without
//     completion.
//
// Thread: get() and the setters on the frame thread; settings apply to requests made after them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

class HttpClient {
 public:
  using Callback = std::function<void(bool succeeded, int httpStatus, std::vector<uint8_t> body)>;

  static constexpr int kDefaultReadTimeoutMs = 5000;
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  // Firmware images are tens of kilobytes; anything near this size is not ours.
  static constexpr size_t kMaxBodyBytes = 64u * 1024u * 1024u;

  static HttpClient* getInstance();

  void get(const std::string& url, Callback callback);

  void setReadTimeoutMs(int ms);
  int getReadTimeoutMs() const;
  void setConnectTimeoutMs(int ms);
  int getConnectTimeoutMs() const;
  // PEM file of the CA certificates to trust instead of the system's; "" restores the system's.
  void setCaFile(const std::string& path);

  // Tests: blocks (real time, at most timeoutMs) until every request made so far has posted its
  // completion. True when that happened.
  bool waitForIdleForTests(int timeoutMs);

  ~HttpClient();
  // One running transfer; defined with the worker (public only for libcurl's callbacks).
  struct Transfer;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  struct Request {
    std::string url;
    Callback callback;
    int readTimeoutMs;
    int connectTimeoutMs;
    std::string caFile;
  };

  HttpClient();
  void run();
  void startTransfer(Request request);
  void finishTransfer(Transfer* transfer, bool transferOk, const char* failure);

  void* multi_ = nullptr;  // CURLM*, used by the worker (and curl_multi_wakeup from any thread)
  std::thread worker_;
  std::vector<std::unique_ptr<Transfer>> active_;  // worker only

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable idleCv_;
  std::deque<Request> pending_;
  size_t inFlight_ = 0;                             // requests whose completion is not yet posted
  bool stop_ = false;
  int readTimeoutMs_ = kDefaultReadTimeoutMs;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  std::string caFile_;
};

}  // namespace engine
