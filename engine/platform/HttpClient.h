// HttpClient: asynchronous HTTP GET over libcurl, for the update-server client.
//
// Contract:
//  1. get() returns at once; the transfer runs on the client's one worker thread, and the
//     completion is posted to MainQueue, so it runs on the frame thread at the next drain.
//     Every get() gets exactly one completion, an empty or malformed address included.
//  2. succeeded is true only when libcurl reports no error, the HTTP status is exactly 200 (a
//     206 is part of a file, a 204 or 203 not the file as stored, a 3xx is not followed) and the
//     answer's framing is beyond doubt (AnswerFraming, engine/platform/HttpFraming.h: no content
//     coding, no transfer coding but exactly chunked, one Content-Length that is one number,
//     never both), and the body is provably whole: the announced Content-Length equals the bytes
//     received, or a chunked body ended with its last chunk, as ChunkedDecoder saw it
//     (libcurl's decoding is off; over HTTP/2 as well: the version a server claims proves
//     nothing). A body of unknown length that ended with the connection closing is a failure
//     ("incomplete body"): a cut connection looks exactly like it. On an HTTP error the status
//     and the body the server sent are passed; on a transport or framing failure the status is
//     what arrived, 0 when no response came, and the body is empty. `failure` says why, in words
//     for the log, and `fault` says which kind of why, for the rider's message.
//  3. Bounds, every one a failure when broken:
//     - read time-out (default 5 s): no byte of the response (headers or body) for that long;
//     - total deadline (default 60 s): the whole request, from when it was made;
//     - minimum speed (default 256 bytes/s): fewer bytes than that rate over a window (default
//       5 s), so a server that drips a byte now and then cannot hold a request until the deadline;
//     - size: the body above the request's maxBytes (an announced Content-Length above it fails
//       before the body is read; a body growing past it fails while it arrives), the headers
//       above kMaxHeaderBytes.
//     The read time-out, the deadline and the speed window are measured by the worker in real
//     network time (the engine clock may be simulated) and are settings, so tests can make them
//     a fraction of a second instead of waiting them out. libcurl's own low-speed limit takes
//     whole seconds; it is set as a backstop rounded up, the worker's check is the precise one.
//     Connect time-out: CURLOPT_CONNECTTIMEOUT_MS, default 5 s.
//  4. TLS peers and host names are always verified; setCaFile replaces the system's CA bundle.
//     Only http and https are spoken, redirects are not followed, every request says
//     "Accept-Encoding: identity" (the body is the bytes the server stored). At most four
//     connections per host; more requests wait their turn (their time-outs run from when they
//     were made). Every request has a connection of its own, never reused, so no answer can be
//     taken for another's.
//  5. The client lives until the process ends. At exit the worker is told to stop and is given
//     kExitWaitMs to leave; it is never waited out: a worker held inside libcurl (a name look-up
//     that does not return) is abandoned with everything it uses, and the process ends anyway.
//     Transfers still running are abandoned without completion; nothing is posted or logged
//     after the stop.
//
// Thread: get() and the setters on the frame thread; settings apply to requests made after them.
#pragma once

#include <atomic>
#include <chrono>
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

#include "engine/platform/HttpChunked.h"

namespace engine {

class HttpClient {
 public:
  using Callback = std::function<void(bool succeeded, int httpStatus, std::vector<uint8_t> body)>;

  // Everything known about one answer.
  struct Response {
    bool succeeded = false;
    int status = 0;            // HTTP status; 0 when no response came
    std::vector<uint8_t> body;
    std::string contentType;   // as the server sent it, every value joined by ", " ("" when none)
    std::string failure;       // why it failed ("" on success)
    // Which kind of failure, for the words a rider sees.
    enum class Fault { None, Transport, Status, Framing, TooLarge, Incomplete, TimeBound };
    Fault fault = Fault::None;
  };
  using ResponseCallback = std::function<void(Response)>;

  static constexpr int kDefaultReadTimeoutMs = 5000;
  static constexpr int kDefaultConnectTimeoutMs = 5000;
  static constexpr int kDefaultTotalTimeoutMs = 60000;
  static constexpr int kDefaultLowSpeedBytesPerSecond = 256;
  static constexpr int kDefaultLowSpeedWindowMs = 5000;
  // The default body cap of get(url, callback); callers that know what they fetch pass their own.
  static constexpr size_t kMaxBodyBytes = 64u * 1024u * 1024u;
  // A response's headers together; the update server sends a few hundred bytes.
  static constexpr size_t kMaxHeaderBytes = 64u * 1024u;
  // How long the process's exit gives the worker to leave (contract 5).
  static constexpr int kExitWaitMs = 30;

  static HttpClient* getInstance();
  // For a run in simulated time (the desktop's headless driver): waits, in real time and at most
  // maxMs, until no request is in flight. Without a client (nothing was ever asked), returns at
  // once and makes none. So a frame with an answer on its way lasts at least as long in real
  // time as it stands for, and simulated time cannot run past the network.
  static void paceWithNetwork(int maxMs);

  void get(const std::string& url, Callback callback);
  // The same with a body cap of its own and the whole answer.
  void get(const std::string& url, size_t maxBytes, ResponseCallback callback);

  void setReadTimeoutMs(int ms);
  int getReadTimeoutMs() const;
  void setConnectTimeoutMs(int ms);
  int getConnectTimeoutMs() const;
  void setTotalTimeoutMs(int ms);
  int getTotalTimeoutMs() const;
  // At least bytesPerSecond on average over every windowMs; bytesPerSecond 0 turns it off.
  void setLowSpeedLimit(int bytesPerSecond, int windowMs);
  // Back to every default above (tests).
  void resetLimitsForTests();
  // PEM file of the CA certificates to trust instead of the system's; "" restores the system's.
  void setCaFile(const std::string& path);

  // Tests: blocks (real time, at most timeoutMs) until every request made so far has posted its
  // completion. True when that happened.
  bool waitForIdleForTests(int timeoutMs);
  // Tests, frame thread: true when every request made so far has had its completion run (or
  // dropped with MainQueue::clear()). Idle alone misses an answer posted but not yet drained,
  // after which the caller may ask again.
  bool answersDeliveredForTests() const;

  // One running transfer; defined with the worker (public only for libcurl's callbacks).
  struct Transfer;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  struct Request {
    std::string url;
    ResponseCallback callback;
    size_t maxBytes;
    int readTimeoutMs;
    int connectTimeoutMs;
    int totalTimeoutMs;
    int lowSpeedBytesPerSecond;
    int lowSpeedWindowMs;
    std::string caFile;
  };

  HttpClient();
  ~HttpClient() = delete;  // lives until the process ends (contract 5)
  static void stopAtExit();
  void run();
  void startTransfer(Request request);
  void finishTransfer(Transfer* transfer, bool transferOk, const std::string& failure, Response::Fault fault);
  // The first bound a running transfer has broken at `now`, or nullptr.
  static const char* brokenBound(const Transfer& t, std::chrono::steady_clock::time_point now);

  void* multi_ = nullptr;  // CURLM*, used by the worker (and curl_multi_wakeup from any thread)
  std::thread worker_;
  std::vector<std::unique_ptr<Transfer>> active_;  // worker only

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable idleCv_;
  std::deque<Request> pending_;
  size_t inFlight_ = 0;                             // requests whose completion is not yet posted
  uint64_t requested_ = 0;                          // every get() so far
  // Completions run or dropped; shared with the queued tasks, which may outlive the client.
  std::shared_ptr<std::atomic<uint64_t>> delivered_ = std::make_shared<std::atomic<uint64_t>>(0);
  bool stop_ = false;
  bool workerLeft_ = false;                        // the worker has returned (exit)
  std::condition_variable leftCv_;
  int readTimeoutMs_ = kDefaultReadTimeoutMs;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  int totalTimeoutMs_ = kDefaultTotalTimeoutMs;
  int lowSpeedBytesPerSecond_ = kDefaultLowSpeedBytesPerSecond;
  int lowSpeedWindowMs_ = kDefaultLowSpeedWindowMs;
  std::string caFile_;
};

}  // namespace engine
