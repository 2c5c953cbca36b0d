// The HTTP client's worker thread: drives libcurl's multi handle, keeps the bounds libcurl does
// not keep to the millisecond, judges each finished answer and posts its completion.
#include <algorithm>
#include <cstring>

#include "engine/Log.h"
#include "engine/platform/HttpTransfer.h"
#include "engine/platform/MainQueue.h"

namespace engine {

namespace {

using Fault = HttpClient::Response::Fault;

// Owned by a posted completion and its copies; the last one gone counts it as delivered.
struct DeliveryMark {
  explicit DeliveryMark(std::shared_ptr<std::atomic<uint64_t>> c) : counter(std::move(c)) {}
  ~DeliveryMark() { counter->fetch_add(1); }
  DeliveryMark(const DeliveryMark&) = delete;
  DeliveryMark& operator=(const DeliveryMark&) = delete;
  std::shared_ptr<std::atomic<uint64_t>> counter;
};

// How often the worker looks at stalled transfers while any is running.
constexpr int kStallCheckMs = 50;
// Idle wait; get() wakes the worker at once, so this only bounds a lost wake-up.
constexpr int kIdleWaitMs = 1000;

// Whether a body that libcurl delivered without error is the whole body the server meant.
bool bodyIsWhole(const HttpClient::Transfer& t, std::string* why) {
  // No trust in the protocol version: a plain connection whose status line merely says
  // "HTTP/2.0" is reported as HTTP/2 by libcurl, and its body still ends with the close.
  if (t.framing.chunked()) {
    if (t.decoder && t.decoder->done()) return true;
    *why = "incomplete body: chunked, ended before its last chunk";
    return false;
  }
  const long long announced = t.framing.contentLength();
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

// Worker thread. Posts the completion and forgets the transfer.
void HttpClient::finishTransfer(Transfer* t, bool transferOk, const std::string& failure, Response::Fault fault) {
  Response r;
  std::string why = failure;
  long status = 0;
  if (t->easy != nullptr) {
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // Only exactly 200 is the file as stored (contract 2).
    if (transferOk && status == 200 && !bodyIsWhole(*t, &why)) {
      transferOk = false;
      fault = Fault::Incomplete;
    }
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), t->easy);
    curl_easy_cleanup(t->easy);
    t->easy = nullptr;
  }
  r.contentType = t->framing.contentType();
  r.status = static_cast<int>(status);
  r.succeeded = transferOk && status == 200;
  if (!r.succeeded) {
    if (transferOk) {
      why = "HTTP status " + std::to_string(status);
      fault = Fault::Status;
    }
    r.failure = why;
    r.fault = fault == Fault::None ? Fault::Transport : fault;
  }
  if (transferOk) r.body = std::move(t->body);
  const std::string url = t->request.url;
  ResponseCallback callback = std::move(t->request.callback);
  active_.erase(std::find_if(active_.begin(), active_.end(), [t](const auto& p) { return p.get() == t; }));
  std::lock_guard<std::mutex> lock(mutex_);
  // After the stop nothing is posted or logged: the process is ending (contract 5), and what
  // the queue and the log use may be gone.
  if (stop_) return;
  if (!r.succeeded) log("HttpClient: GET %s failed: %s", url.c_str(), r.failure.c_str());
  // Counted as delivered when the task is gone, after its callback ran (and asked again, if it
  // did) or when the queue was cleared. The task holds the only reference: one kept here would
  // count it only when this thread gets to run again.
  MainQueue::post([callback = std::move(callback), r = std::move(r),
                   delivered = std::make_shared<DeliveryMark>(delivered_)]() mutable {
    if (callback) callback(std::move(r));
  });
  --inFlight_;
  if (inFlight_ == 0) idleCv_.notify_all();
}

const char* HttpClient::brokenBound(const Transfer& t, HttpRealClock::time_point now) {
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
        finishTransfer(t, false, t->refused, t->refusedFault);
      } else if (result == CURLE_FILESIZE_EXCEEDED) {
        finishTransfer(t, false, "body too large (announced)", Fault::TooLarge);
      } else if (result == CURLE_OPERATION_TIMEDOUT && brokenBound(*t, HttpRealClock::now()) != nullptr) {
        // libcurl's timer and the worker's raced; say which bound it was.
        finishTransfer(t, false, std::string(brokenBound(*t, HttpRealClock::now())) + " (" + t->error + ")",
                       Fault::TimeBound);
      } else {
        std::string failure = t->error[0] != '\0' ? t->error : curl_easy_strerror(result);
        const Fault fault = result == CURLE_OPERATION_TIMEDOUT ? Fault::TimeBound : Fault::Transport;
        finishTransfer(t, result == CURLE_OK, failure, result == CURLE_OK ? Fault::None : fault);
      }
    }

    // The bounds that libcurl does not keep to the millisecond.
    auto now = HttpRealClock::now();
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
    for (auto [t, why] : broken) finishTransfer(t, false, why, Fault::TimeBound);

    int waitMs = active_.empty() ? kIdleWaitMs : kStallCheckMs;
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  // Exit: abandon what is still running; nobody is left to take a completion. Each handle says
  // "quick exit", so none waits for a name look-up; should one wait all the same, the process
  // does not wait for this thread (stopAtExit).
  for (const auto& t : active_) {
    curl_multi_remove_handle(multi, t->easy);
    curl_easy_cleanup(t->easy);
  }
  active_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  workerLeft_ = true;
  leftCv_.notify_all();
}

}  // namespace engine
