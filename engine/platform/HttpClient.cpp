#include "engine/platform/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include <curl/curl.h>

#include "engine/Log.h"
#include "engine/platform/MainQueue.h"

namespace engine {

namespace {

// Owned by a posted completion and its copies; the last one gone counts it as delivered.
struct DeliveryMark {
  explicit DeliveryMark(std::shared_ptr<std::atomic<uint64_t>> c) : counter(std::move(c)) {}
  ~DeliveryMark() { counter->fetch_add(1); }
  DeliveryMark(const DeliveryMark&) = delete;
  DeliveryMark& operator=(const DeliveryMark&) = delete;
  std::shared_ptr<std::atomic<uint64_t>> counter;
};

using RealClock = std::chrono::steady_clock;
// How often the worker looks at stalled transfers while any is running.
constexpr int kStallCheckMs = 50;
// How long libcurl's deadline waits behind the worker's (several stall checks).
constexpr long kBackstopSlackMs = 250;
// Idle wait; get() wakes the worker at once, so this only bounds a lost wake-up.
constexpr int kIdleWaitMs = 1000;
// The app talks to one update server; further requests to a host queue inside libcurl.
constexpr long kMaxConnectionsPerHost = 4;
}  // namespace

bool ChunkedDecoder::fail(const char* why) {
  state_ = State::Failed;
  failure_ = why;
  return false;
}

bool ChunkedDecoder::feed(const uint8_t* data, size_t n, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = data[i];
    switch (state_) {
      case State::Failed:
        return false;
      case State::Done:
        return true;  // what follows the end is not this body's
      case State::Size:
      case State::Extension:
        if (++lineBytes_ > kMaxLineBytes) return fail("chunked coding: size line too long");
        if (b == '\r') {
          if (digits_ == 0) return fail("chunked coding: no chunk size");
          state_ = State::SizeEnd;
        } else if (state_ == State::Extension) {
          // Ignored up to the line's end.
        } else if (std::isxdigit(b) && digits_ == lineBytes_ - 1) {
          const size_t d = std::isdigit(b) ? b - '0' : (std::tolower(b) - 'a' + 10);
          // Checked digit by digit, so the size neither overflows nor exceeds what may come.
          remaining_ = remaining_ * 16 + d;
          ++digits_;
          if (remaining_ > maxBytes_ - decoded_) return fail("body too large (chunk size)");
        } else if (digits_ > 0 && b == ';') {
          state_ = State::Extension;
        } else if (digits_ > 0 && (b == ' ' || b == '\t')) {
          // White space before an extension; a digit after it is refused above.
        } else {
          return fail("chunked coding: bad chunk size");
        }
        ++i;
        break;
      case State::SizeEnd:
        if (b != '\n') return fail("chunked coding: size line not ended by CRLF");
        ++i;
        lineBytes_ = 0;
        digits_ = 0;
        state_ = remaining_ > 0 ? State::Data : State::Trailer;
        break;
      case State::Data: {
        const size_t take = std::min(remaining_, n - i);
        out.insert(out.end(), data + i, data + i + take);
        decoded_ += take;
        remaining_ -= take;
        i += take;
        if (remaining_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        if (b != '\r') return fail("chunked coding: chunk longer than its size");
        ++i;
        state_ = State::DataLf;
        break;
      case State::DataLf:
        if (b != '\n') return fail("chunked coding: chunk not ended by CRLF");
        ++i;
        state_ = State::Size;
        break;
      case State::Trailer:
        // A trailer field line, or the empty line that ends the message.
        if (++lineBytes_ > kMaxLineBytes || ++trailerBytes_ > kMaxTrailerBytes)
          return fail("chunked coding: trailers too large");
        if (b == '\r') state_ = State::TrailerEnd;
        else if (b == '\n') return fail("chunked coding: trailer line not ended by CRLF");
        ++i;
        break;
      case State::TrailerEnd:
        if (b != '\n') return fail("chunked coding: trailer line not ended by CRLF");
        ++i;
        state_ = lineBytes_ == 1 ? State::Done : State::Trailer;
        lineBytes_ = 0;
        break;
    }
  }
  return state_ != State::Failed;
}

struct HttpClient::Transfer {
  CURL* easy = nullptr;
  Request request;
  std::vector<uint8_t> body;
  RealClock::time_point started;
  RealClock::time_point lastData;
  RealClock::time_point windowStart;  // of the current minimum-speed window
  size_t windowBytes = 0;             // header and body bytes within it
  size_t headerBytes = 0;
  bool chunked = false;               // the final response announced chunked transfer coding
  bool bodyStarted = false;           // after this, header callbacks (trailers) frame nothing
  std::unique_ptr<ChunkedDecoder> decoder;  // made at the first body byte of a chunked answer
  const char* refused = nullptr;      // a bound the callbacks enforced (body or headers too large)
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t n = size * count;
  t->lastData = RealClock::now();
  t->windowBytes += n;
  t->bodyStarted = true;
  if (t->chunked) {
    // libcurl's own decoding is off: these are the coded bytes.
    if (!t->decoder) t->decoder = std::make_unique<ChunkedDecoder>(t->request.maxBytes);
    if (!t->decoder->feed(reinterpret_cast<const uint8_t*>(data), n, t->body)) {
      t->refused = t->decoder->failure();
      return 0;
    }
    return n;
  }
  if (t->body.size() + n > t->request.maxBytes) {
    t->refused = "body too large";
    return 0;  // makes libcurl end the transfer with a write error
  }
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

bool startsWithNoCase(const char* s, size_t n, const char* prefix) {
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= n || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool containsNoCase(const char* s, size_t n, const char* word) {
  const size_t w = std::strlen(word);
  for (size_t i = 0; i + w <= n; ++i)
    if (startsWithNoCase(s + i, n - i, word)) return true;
  return false;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  t->lastData = RealClock::now();
  t->windowBytes += n;
  t->headerBytes += n;
  if (t->headerBytes > HttpClient::kMaxHeaderBytes) {
    t->refused = "headers too large";
    return 0;
  }
  if (t->bodyStarted) return n;  // trailer lines: the framing was decided by the headers
  // Each response (an interim 1xx included) starts with its status line; only the last counts.
  if (startsWithNoCase(data, n, "http/")) t->chunked = false;
  if (startsWithNoCase(data, n, "transfer-encoding:") && containsNoCase(data, n, "chunked")) t->chunked = true;
  return n;
}

// Whether a body that libcurl delivered without error is the whole body the server meant.
bool bodyIsWhole(CURL* easy, const HttpClient::Transfer& t, std::string* why) {
  // No trust in the protocol version: a plain connection whose status line merely says
  // "HTTP/2.0" is reported as HTTP/2 by libcurl, and its body still ends with the close.
  if (t.chunked) {
    if (t.decoder && t.decoder->done()) return true;
    *why = "incomplete body: chunked, ended before its last chunk";
    return false;
  }
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced < 0) {
    *why = "incomplete body: no length announced, ended by the connection closing";
    return false;
  }
  if (static_cast<uint64_t>(announced) != t.body.size()) {
    *why = "incomplete body: " + std::to_string(t.body.size()) + " of " + std::to_string(announced) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

HttpClient* HttpClient::getInstance() {
  static HttpClient instance;
  return &instance;
}

HttpClient::HttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
  worker_ = std::thread([this] { run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  if (worker_.joinable()) worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
  curl_global_cleanup();
}

void HttpClient::get(const std::string& url, Callback callback) {
  get(url, kMaxBodyBytes, [callback = std::move(callback)](Response r) {
    if (callback) callback(r.succeeded, r.status, std::move(r.body));
  });
}

void HttpClient::get(const std::string& url, size_t maxBytes, ResponseCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(Request{url, std::move(callback), maxBytes, readTimeoutMs_, connectTimeoutMs_, totalTimeoutMs_,
                               lowSpeedBytesPerSecond_, lowSpeedWindowMs_, caFile_});
    ++inFlight_;
    ++requested_;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void HttpClient::setTotalTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  totalTimeoutMs_ = std::max(1, ms);
}

int HttpClient::getTotalTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totalTimeoutMs_;
}

void HttpClient::setLowSpeedLimit(int bytesPerSecond, int windowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  lowSpeedBytesPerSecond_ = std::max(0, bytesPerSecond);
  lowSpeedWindowMs_ = std::max(1, windowMs);
}

void HttpClient::resetLimitsForTests() {
  std::lock_guard<std::mutex> lock(mutex_);
  readTimeoutMs_ = kDefaultReadTimeoutMs;
  connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  totalTimeoutMs_ = kDefaultTotalTimeoutMs;
  lowSpeedBytesPerSecond_ = kDefaultLowSpeedBytesPerSecond;
  lowSpeedWindowMs_ = kDefaultLowSpeedWindowMs;
}

void HttpClient::setReadTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  readTimeoutMs_ = std::max(1, ms);
}

int HttpClient::getReadTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readTimeoutMs_;
}

void HttpClient::setConnectTimeoutMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  connectTimeoutMs_ = std::max(1, ms);
}

int HttpClient::getConnectTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectTimeoutMs_;
}

void HttpClient::setCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  caFile_ = path;
}

bool HttpClient::waitForIdleForTests(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idleCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return inFlight_ == 0; });
}

bool HttpClient::answersDeliveredForTests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_->load() == requested_;
}

void HttpClient::startTransfer(Request request) {
  auto transfer = std::make_unique<Transfer>();
  Transfer* t = transfer.get();
  t->request = std::move(request);
  t->started = RealClock::now();
  t->lastData = t->started;
  t->windowStart = t->started;
  t->easy = curl_easy_init();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Chunked bodies arrive coded and ChunkedDecoder decodes them: its end is then proven here.
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // signals and worker threads do not mix
  // One connection per request, closed after it. With requests queued per host, libcurl has
  // handed a waiting request a connection whose own request was still being answered: it took
  // that answer as its own, and the other request was sent again. The app makes a handful of
  // requests, so a fresh connection each costs nothing that matters.
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->request.connectTimeoutMs));
  // A backstop a little after the worker's own check (brokenBound), which names the bound:
  // libcurl's clock is not steady_clock, and on its exact deadline it fired first and the
  // failure said only "timed out".
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->request.totalTimeoutMs) + kBackstopSlackMs);
  // An announced length above the cap fails before any of the body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->request.maxBytes));
  if (t->request.lowSpeedBytesPerSecond > 0) {
    // Whole seconds only: a backstop for the worker's own check (brokenBound).
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(t->request.lowSpeedBytesPerSecond));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((t->request.lowSpeedWindowMs + 999) / 1000));
  }
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t->request.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, t->request.caFile.c_str());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);
  if (e == nullptr || curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
    active_.push_back(std::move(transfer));
    finishTransfer(t, false, "can't start the transfer");
    return;
  }
  active_.push_back(std::move(transfer));
}

// Worker thread. Posts the completion and forgets the transfer.
void HttpClient::finishTransfer(Transfer* t, bool transferOk, const std::string& failure) {
  Response r;
  std::string why = failure;
  long status = 0;
  if (t->easy != nullptr) {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    const char* type = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) r.contentType = type;
    const bool httpOk = status >= 200 && status <= 299;
    if (transferOk && httpOk && !bodyIsWhole(t->easy, *t, &why)) transferOk = false;
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  const bool httpOk = status >= 200 && status <= 299;
  r.status = static_cast<int>(status);
  r.succeeded = transferOk && httpOk;
  if (!r.succeeded) {
    if (transferOk) why = "HTTP status " + std::to_string(status);
    r.failure = why;
    log("HttpClient: GET %s failed: %s", t->request.url.c_str(), why.c_str());
  }
  if (transferOk) r.body = std::move(t->body);
  // Counted as delivered when the task is gone, after its callback ran (and asked again, if it
  // did) or when the queue was cleared. The task holds the only reference: one kept here would
  // count it only when this thread gets to run again.
  MainQueue::post([callback = std::move(t->request.callback), r = std::move(r),
                   delivered = std::make_shared<DeliveryMark>(delivered_)]() mutable {
    if (callback) callback(std::move(r));
  });
  active_.erase(std::find_if(active_.begin(), active_.end(), [t](const auto& p) { return p.get() == t; }));
  std::lock_guard<std::mutex> lock(mutex_);
  --inFlight_;
  if (inFlight_ == 0) idleCv_.notify_all();
}

const char* HttpClient::brokenBound(const Transfer& t, RealClock::time_point now) {
  using std::chrono::milliseconds;
  if (now - t.lastData >= milliseconds(t.request.readTimeoutMs)) return "read time-out";
  if (now - t.started >= milliseconds(t.request.totalTimeoutMs)) return "total deadline passed";
  return nullptr;
}

void HttpClient::run() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  for (;;) {
    std::deque<Request> fresh;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) break;
      fresh.swap(pending_);
    }
    for (auto& request : fresh) startTransfer(std::move(request));

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode result = msg->data.result;
      if (t == nullptr) continue;
      if (t->refused != nullptr) {
        finishTransfer(t, false, t->refused);
      } else if (result == CURLE_FILESIZE_EXCEEDED) {
        finishTransfer(t, false, "body too large (announced)");
      } else if (result == CURLE_OPERATION_TIMEDOUT && brokenBound(*t, RealClock::now()) != nullptr) {
        // libcurl's timer and the worker's raced; say which bound it was.
        finishTransfer(t, false, std::string(brokenBound(*t, RealClock::now())) + " (" + t->error + ")");
      } else {
        std::string failure = t->error[0] != '\0' ? t->error : curl_easy_strerror(result);
        finishTransfer(t, result == CURLE_OK, failure);
      }
    }

    // The bounds that libcurl does not keep to the millisecond.
    auto now = RealClock::now();
    std::vector<std::pair<Transfer*, const char*>> broken;
    for (const auto& t : active_) {
      const char* why = brokenBound(*t, now);
      const Request& q = t->request;
      if (why == nullptr && q.lowSpeedBytesPerSecond > 0 &&
          now - t->windowStart >= std::chrono::milliseconds(q.lowSpeedWindowMs)) {
        const double need = static_cast<double>(q.lowSpeedBytesPerSecond) * q.lowSpeedWindowMs / 1000.0;
        if (static_cast<double>(t->windowBytes) < need) {
          why = "slower than the minimum speed";
        } else {
          t->windowStart = now;
          t->windowBytes = 0;
        }
      }
      if (why != nullptr) broken.emplace_back(t.get(), why);
    }
    for (auto [t, why] : broken) finishTransfer(t, false, why);

    int waitMs = active_.empty() ? kIdleWaitMs : kStallCheckMs;
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  // Exit: abandon what is still running; nobody is left to take a completion.
  for (const auto& t : active_) {
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
  }
  active_.clear();
}

}  // namespace engine
