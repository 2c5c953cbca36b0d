#include "engine/platform/HttpClient.h"

#include <algorithm>
#include <chrono>

#include <curl/curl.h>

#include "engine/Log.h"
#include "engine/platform/MainQueue.h"

namespace engine {

namespace {
using RealClock = std::chrono::steady_clock;
// How often the worker looks at stalled transfers while any is running.
constexpr int kStallCheckMs = 50;
// Idle wait; get() wakes the worker at once, so this only bounds a lost wake-up.
constexpr int kIdleWaitMs = 1000;
// The app talks to one update server; further requests to a host queue inside libcurl.
constexpr long kMaxConnectionsPerHost = 4;
}  // namespace

struct HttpClient::Transfer {
  CURL* easy = nullptr;
  Request request;
  std::vector<uint8_t> body;
  RealClock::time_point lastData;
  bool tooLarge = false;
  char error[CURL_ERROR_SIZE] = {};
};

namespace {

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t n = size * count;
  t->lastData = RealClock::now();
  if (t->body.size() + n > HttpClient::kMaxBodyBytes) {
    t->tooLarge = true;
    return 0;  // makes libcurl end the transfer with a write error
  }
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

size_t onHeader(char*, size_t size, size_t count, void* user) {
  static_cast<HttpClient::Transfer*>(user)->lastData = RealClock::now();
  return size * count;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(Request{url, std::move(callback), readTimeoutMs_, connectTimeoutMs_, caFile_});
    ++inFlight_;
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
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

void HttpClient::startTransfer(Request request) {
  auto transfer = std::make_unique<Transfer>();
  Transfer* t = transfer.get();
  t->request = std::move(request);
  t->lastData = RealClock::now();
  t->easy = curl_easy_init();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // signals and worker threads do not mix
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->request.connectTimeoutMs));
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
void HttpClient::finishTransfer(Transfer* t, bool transferOk, const char* failure) {
  long status = 0;
  if (t->easy != nullptr) {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  bool httpOk = status >= 200 && status <= 299;
  bool succeeded = transferOk && httpOk;
  if (!succeeded) {
    if (transferOk) {
      log("HttpClient: GET %s failed: HTTP status %ld", t->request.url.c_str(), status);
    } else {
      log("HttpClient: GET %s failed: %s", t->request.url.c_str(), failure);
    }
  }
  std::vector<uint8_t> body;
  if (transferOk) body = std::move(t->body);
  MainQueue::post([callback = std::move(t->request.callback), succeeded, status, body = std::move(body)]() mutable {
    if (callback) callback(succeeded, static_cast<int>(status), std::move(body));
  });
  active_.erase(std::find_if(active_.begin(), active_.end(), [t](const auto& p) { return p.get() == t; }));
  std::lock_guard<std::mutex> lock(mutex_);
  --inFlight_;
  if (inFlight_ == 0) idleCv_.notify_all();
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
      if (t->tooLarge) {
        finishTransfer(t, false, "body too large");
      } else {
        std::string failure = t->error[0] != '\0' ? t->error : curl_easy_strerror(result);
        finishTransfer(t, result == CURLE_OK, failure.c_str());
      }
    }

    // The read time-out: no byte for readTimeoutMs.
    auto now = RealClock::now();
    std::vector<Transfer*> stalled;
    for (const auto& t : active_) {
      if (now - t->lastData >= std::chrono::milliseconds(t->request.readTimeoutMs)) stalled.push_back(t.get());
    }
    for (Transfer* t : stalled) finishTransfer(t, false, "read time-out");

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
