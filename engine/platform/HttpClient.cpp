// The HTTP client's public face: the one instance, get(), the settings, the test helpers and
// the stop at exit. The request set-up is HttpRequest.cpp, the worker HttpWorker.cpp, the strict
// reading of an answer's head HttpFraming.cpp and of a chunked body HttpChunked.cpp.
#include <algorithm>
#include <cstdlib>

#include "engine/platform/HttpTransfer.h"

namespace engine {

namespace {
// The app talks to one update server; further requests to a host queue inside libcurl.
constexpr long kMaxConnectionsPerHost = 4;
HttpClient* g_instance = nullptr;
}  // namespace

HttpClient* HttpClient::getInstance() {
  // Never destroyed: a worker that cannot be stopped in time is left with everything it uses.
  static HttpClient* instance = [] {
    g_instance = new HttpClient();
    std::atexit(&HttpClient::stopAtExit);
    return g_instance;
  }();
  return instance;
}

void HttpClient::paceWithNetwork(int maxMs) {
  HttpClient* c = g_instance;
  if (c == nullptr || maxMs <= 0) return;
  std::unique_lock<std::mutex> lock(c->mutex_);
  c->idleCv_.wait_for(lock, std::chrono::milliseconds(maxMs), [c] { return c->inFlight_ == 0 || c->stop_; });
}

HttpClient::HttpClient() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnectionsPerHost);
  worker_ = std::thread([this] { run(); });
}

// At exit: the worker is asked to stop and given a moment, never waited out (contract 5). One
// that left in time is joined and libcurl cleaned up; one still inside a call is left running
// until the process ends, touching nothing that exit tears down.
void HttpClient::stopAtExit() {
  HttpClient* c = g_instance;
  if (c == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(c->mutex_);
    c->stop_ = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(c->multi_));
  std::unique_lock<std::mutex> lock(c->mutex_);
  const bool left =
      c->leftCv_.wait_for(lock, std::chrono::milliseconds(kExitWaitMs), [c] { return c->workerLeft_; });
  lock.unlock();
  if (!left) {
    c->worker_.detach();
    return;
  }
  c->worker_.join();
  curl_multi_cleanup(static_cast<CURLM*>(c->multi_));
  c->multi_ = nullptr;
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

}  // namespace engine
