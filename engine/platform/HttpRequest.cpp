// The HTTP client's request set-up: one libcurl handle per request with every option the
// contract (HttpClient.h) rests on, and the callbacks that read its answer strictly.
#include <algorithm>

#include "engine/platform/HttpTransfer.h"

namespace engine {

namespace {
// How long libcurl's deadline waits behind the worker's (several stall checks).
constexpr long kBackstopSlackMs = 250;

// Ends the transfer from inside a callback (libcurl then reports a write error).
size_t refuse(HttpClient::Transfer* t, const char* why, HttpClient::Response::Fault fault) {
  t->refusedWhy = why;
  t->refused = t->refusedWhy.c_str();
  t->refusedFault = fault;
  return 0;
}
}  // namespace

size_t httpOnBody(char* data, size_t size, size_t count, void* user) {
  using Fault = HttpClient::Response::Fault;
  auto* t = static_cast<HttpClient::Transfer*>(user);
  size_t n = size * count;
  t->lastData = HttpRealClock::now();
  t->windowBytes += n;
  t->bodyStarted = true;
  if (t->framing.chunked()) {
    // libcurl's own decoding is off: these are the coded bytes.
    if (!t->decoder) t->decoder = std::make_unique<ChunkedDecoder>(t->request.maxBytes);
    if (!t->decoder->feed(reinterpret_cast<const uint8_t*>(data), n, t->body)) {
      const char* why = t->decoder->failure();
      const bool tooLarge = why != nullptr && std::string(why).find("too large") != std::string::npos;
      return refuse(t, why, tooLarge ? Fault::TooLarge : Fault::Framing);
    }
    return n;
  }
  if (t->body.size() + n > t->request.maxBytes) return refuse(t, "body too large", Fault::TooLarge);
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

size_t httpOnHeader(char* data, size_t size, size_t count, void* user) {
  using Fault = HttpClient::Response::Fault;
  auto* t = static_cast<HttpClient::Transfer*>(user);
  const size_t n = size * count;
  t->lastData = HttpRealClock::now();
  t->windowBytes += n;
  t->headerBytes += n;
  if (t->headerBytes > HttpClient::kMaxHeaderBytes) return refuse(t, "headers too large", Fault::Framing);
  if (t->bodyStarted) return n;  // trailer lines: the framing was decided by the head
  // Each answer (an interim 1xx included) starts with its status line; only the last counts.
  t->framing.headerLine(data, n);
  // Refused before a byte of the body is taken.
  if (const char* fault = t->framing.fault()) return refuse(t, fault, Fault::Framing);
  return n;
}

void HttpClient::startTransfer(Request request) {
  auto transfer = std::make_unique<Transfer>();
  Transfer* t = transfer.get();
  t->request = std::move(request);
  t->started = HttpRealClock::now();
  t->lastData = t->started;
  t->windowStart = t->started;
  t->easy = curl_easy_init();
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_URL, t->request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The stored bytes and nothing else: the request asks for no coding, and libcurl decodes none
  // (a coded answer is refused by AnswerFraming instead of being taken as the file).
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "identity");
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Chunked bodies arrive coded and ChunkedDecoder decodes them: its end is then proven here.
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // signals and worker threads do not mix
  // A name look-up still running is not waited for when the handle goes (exit, contract 5).
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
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
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, httpOnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, httpOnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t);
  active_.push_back(std::move(transfer));
  if (e == nullptr || curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK)
    finishTransfer(t, false, "can't start the transfer", Response::Fault::Transport);
}

}  // namespace engine
