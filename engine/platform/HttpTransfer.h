// One running transfer of the HTTP client, shared by its request set-up (HttpRequest.cpp) and
// its worker (HttpWorker.cpp). Private to engine/platform.
//
// Thread: the worker only.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <curl/curl.h>

#include "engine/platform/HttpChunked.h"
#include "engine/platform/HttpClient.h"
#include "engine/platform/HttpFraming.h"

namespace engine {

using HttpRealClock = std::chrono::steady_clock;

struct HttpClient::Transfer {
  CURL* easy = nullptr;
  Request request;
  std::vector<uint8_t> body;
  HttpRealClock::time_point started;
  HttpRealClock::time_point lastData;
  HttpRealClock::time_point windowStart;  // of the current minimum-speed window
  size_t windowBytes = 0;                 // header and body bytes within it
  size_t headerBytes = 0;
  AnswerFraming framing;                  // the head of the answer, read strictly
  bool bodyStarted = false;               // after this, header callbacks (trailers) frame nothing
  std::unique_ptr<ChunkedDecoder> decoder;  // made at the first body byte of a chunked answer
  const char* refused = nullptr;          // a bound or a framing rule the callbacks enforced
  Response::Fault refusedFault = Response::Fault::None;
  std::string refusedWhy;                 // owns the words of a framing refusal
  char error[CURL_ERROR_SIZE] = {};
};

// libcurl's callbacks of a transfer (HttpRequest.cpp).
size_t httpOnBody(char* data, size_t size, size_t count, void* transfer);
size_t httpOnHeader(char* data, size_t size, size_t count, void* transfer);

}  // namespace engine
