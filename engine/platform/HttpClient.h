// HttpClient: asynchronous HTTP GET over libcurl, for the update-server client.
//
// Contract:
//  1. get() returns at once; the transfer runs on the client's one worker thread, and the
//     completion is posted to MainQueue, so it runs on the frame thread at the next drain.
//     Every get() gets exactly one completion, an empty or malformed address included.
//  2. succeeded is true only when libcurl reports no error, the HTTP status is 200..299 and the
//     body is provably whole: a Content-Length was announced and equals the bytes received, or a
//     chunked body ended with its last chunk, as ChunkedDecoder saw it (libcurl's decoding is
//     off; over HTTP/2 as well: the version a server claims proves nothing). A body of unknown length that ended with the connection closing is a
//     failure ("incomplete body"): a cut connection looks exactly like it. On an HTTP error the status and the body the server sent are passed; on a
//     transport failure the status is what arrived, 0 when no response came, and the body is
//     empty. `failure` says why, in words for the log.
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
//     Only http and https are spoken, redirects are not followed, no content encoding is asked
//     for (the body is the bytes the server stored). At most four connections per host; more
//     requests wait their turn (their time-outs run from when they were made). Every request
//     has a connection of its own, never reused, so no answer can be taken for another's.
//  5. The worker is joined when the process exits; transfers still running are abandoned without
//     completion.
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

namespace engine {

// The chunked transfer coding, decoded strictly and within bounds, so that "the body ended with
// its last chunk" is something this code saw rather than an outcome libcurl is trusted with.
// Chunk sizes are hex; extensions are ignored; trailers are allowed and skipped; every line ends
// with CRLF. The decoded body may not exceed maxBytes (checked on each chunk size, before its
// data arrives); anything malformed fails for good. Bytes after the end belong to no body and
// are ignored.
class ChunkedDecoder {
 public:
  // Chunk-size and trailer lines; a server sends a few bytes.
  static constexpr size_t kMaxLineBytes = 4096;
  // The trailer section together, as for the headers.
  static constexpr size_t kMaxTrailerBytes = 64u * 1024u;

  explicit ChunkedDecoder(size_t maxBytes) : maxBytes_(maxBytes) {}
  // Appends the body bytes within `data` to `out`. False once the coding is broken or the body
  // is too large (then failure() says which).
  bool feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out);
  // The last chunk and the end of the trailers have been seen.
  bool done() const { return state_ == State::Done; }
  const char* failure() const { return failure_; }

 private:
  enum class State { Size, Extension, SizeEnd, Data, DataCr, DataLf, Trailer, TrailerEnd, Done, Failed };
  bool fail(const char* why);

  size_t maxBytes_;
  size_t decoded_ = 0;
  State state_ = State::Size;
  size_t digits_ = 0;     // of the current chunk size
  size_t remaining_ = 0;  // size being read, then data bytes still to come
  size_t lineBytes_ = 0;  // of the current size or trailer line
  size_t trailerBytes_ = 0;
  const char* failure_ = nullptr;
};

class HttpClient {
 public:
  using Callback = std::function<void(bool succeeded, int httpStatus, std::vector<uint8_t> body)>;

  // Everything known about one answer.
  struct Response {
    bool succeeded = false;
    int status = 0;            // HTTP status; 0 when no response came
    std::vector<uint8_t> body;
    std::string contentType;   // as the server sent it ("" when none)
    std::string failure;       // why it failed ("" on success)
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

  static HttpClient* getInstance();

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

  ~HttpClient();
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
  void run();
  void startTransfer(Request request);
  void finishTransfer(Transfer* transfer, bool transferOk, const std::string& failure);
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
  int readTimeoutMs_ = kDefaultReadTimeoutMs;
  int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  int totalTimeoutMs_ = kDefaultTotalTimeoutMs;
  int lowSpeedBytesPerSecond_ = kDefaultLowSpeedBytesPerSecond;
  int lowSpeedWindowMs_ = kDefaultLowSpeedWindowMs;
  std::string caFile_;
};

}  // namespace engine
