// How strictly the HTTP client reads an answer: the chunked coding it decodes itself, and a server
// that misbehaves on purpose (framing that leaves doubt, sizes past the cap, answers too slow or
// endless).
#include "engine/platform/HttpClient.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "engine/platform/MainQueue.h"
#include "engine_platform/HttpTestSupport.h"
#include "engine_platform/PlatformTestSupport.h"
#include "support/RawHttpServer.h"

namespace {

using engine::HttpClient;
using engine::MainQueue;
using http_test::kWorkerWaitMs;
using http_test::text;
using platform_test::LogCapture;

// ---- the chunked coding, decoded by the client itself -----------------------------------------

struct Decoded {
  bool ok;  // no feed refused the bytes
  bool done;
  std::string body;
  std::string failure;
};

// Feeds `coded` in pieces of `piece` bytes (0: all at once).
Decoded decodeChunked(const std::string& coded, size_t maxBytes, size_t piece = 0) {
  engine::ChunkedDecoder d(maxBytes);
  std::vector<uint8_t> out;
  bool ok = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(coded.data());
  const size_t step = piece == 0 ? std::max<size_t>(coded.size(), 1) : piece;
  for (size_t off = 0; off < coded.size() && ok; off += step) ok = d.feed(bytes + off, std::min(step, coded.size() - off), out);
  return {ok, d.done(), std::string(out.begin(), out.end()), d.failure() ? d.failure() : ""};
}

TEST(ChunkedDecoderTest, OnlyAWellFormedCodingEndedByItsLastChunkIsDone) {
  struct Case {
    const char* label;
    std::string coded;
    size_t maxBytes;
    bool ok;
    bool done;
    std::string body;     // when ok
    const char* failure;  // part of the reason, when not ok
  } cases[] = {
      {"two chunks and the last", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", 64, true, true, "abc0123456789", ""},
      {"upper and lower hex, leading zeros", "00a\r\n0123456789\r\n0B\r\nabcdefghijk\r\n000\r\n\r\n", 64, true, true,
       "0123456789abcdefghijk", ""},
      {"extensions are ignored", "3;name=\"v;1\"\r\nabc\r\n3 ; x\r\ndef\r\n0;last\r\n\r\n", 64, true, true, "abcdef", ""},
      {"trailers are skipped", "3\r\nabc\r\n0\r\nDigest: x\r\nX-Other: y\r\n\r\n", 64, true, true, "abc", ""},
      {"bytes after the end are no one's", "3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", 64, true, true, "abc", ""},
      {"an empty body", "0\r\n\r\n", 64, true, true, "", ""},
      {"exactly the cap", "4\r\nabcd\r\n0\r\n\r\n", 4, true, true, "abcd", ""},
      {"no last chunk", "3\r\nabc\r\n", 64, true, false, "abc", ""},
      {"the last chunk without the empty line", "3\r\nabc\r\n0\r\n", 64, true, false, "abc", ""},
      {"a chunk size above the cap", "5\r\nabcde\r\n0\r\n\r\n", 4, false, false, "", "too large"},
      {"chunks together above the cap", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 4, false, false, "", "too large"},
      {"a size that would overflow", "ffffffffffffffffffff\r\n", 1 << 20, false, false, "", "too large"},
      {"not hex", "zz\r\nabc\r\n", 64, false, false, "", "bad chunk size"},
      {"a sign", "-3\r\nabc\r\n", 64, false, false, "", "bad chunk size"},
      {"a digit after white space", "1 2\r\nab\r\n", 64, false, false, "", "bad chunk size"},
      {"no size", "\r\nabc\r\n", 64, false, false, "", "no chunk size"},
      {"a bare line feed", "3\nabc\r\n0\r\n\r\n", 64, false, false, "", "bad chunk size"},
      {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", 64, false, false, "", "longer than its size"},
      {"data not followed by CRLF", "3\r\nabc\rx", 64, false, false, "", "CRLF"},
      {"an endless size line", std::string("1;") + std::string(5000, 'x'), 64, false, false, "", "too long"},
      {"endless trailers", "0\r\n" + std::string(70000, 'x'), 64, false, false, "", "trailers too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // All at once and a byte at a time: where the pieces fall changes nothing.
    for (size_t piece : {size_t{0}, size_t{1}}) {
      const Decoded d = decodeChunked(c.coded, c.maxBytes, piece);
      EXPECT_EQ(d.ok, c.ok) << d.failure;
      EXPECT_EQ(d.done, c.done);
      if (c.ok) {
        EXPECT_EQ(d.body, c.body);
      } else {
        EXPECT_NE(d.failure.find(c.failure), std::string::npos) << d.failure;
      }
    }
  }
}

TEST(ChunkedDecoderTest, ACodingCutAtAnyByteIsNotDone) {
  const std::string coded = "5;x=1\r\nhello\r\n1\r\n \r\n6\r\nworld!\r\n0\r\nT: v\r\n\r\n";
  for (size_t cut = 0; cut < coded.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    const Decoded d = decodeChunked(coded.substr(0, cut), 64);
    EXPECT_TRUE(d.ok) << d.failure;
    EXPECT_FALSE(d.done);
    EXPECT_EQ(d.body, std::string("hello world!").substr(0, d.body.size())) << "only bytes of the body, in order";
  }
  const Decoded whole = decodeChunked(coded, 64);
  EXPECT_TRUE(whole.done);
  EXPECT_EQ(whole.body, "hello world!");
}

// ---- a server that misbehaves on purpose ----------------------------------------------------
// Time-outs here are libcurl's real network time: where a case is about a time bound, the bounds
// are set to fractions of a second so nothing waits out the production values.

namespace bounds {

using rawhttp::RawHttpServer;

HttpClient::ResponseCallback recordResponse(HttpClient::Response& into, int& calls) {
  return [&into, &calls](HttpClient::Response r) {
    ++calls;
    into = std::move(r);
  };
}

class HttpClientBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::clear();
    HttpClient::getInstance()->resetLimitsForTests();
  }
  void TearDown() override {
    EXPECT_TRUE(HttpClient::getInstance()->waitForIdleForTests(kWorkerWaitMs));
    MainQueue::clear();
    HttpClient::getInstance()->resetLimitsForTests();
  }
  static HttpClient* client() { return HttpClient::getInstance(); }
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + 1);
  return s;
}

struct BoundsCase {
  const char* path;
  rawhttp::Behaviour behaviour;
  size_t maxBytes;
  bool succeeds;
  const char* failure;  // part of the reason, for the failures
};

// Asks for every case at once, then checks each answer against its case. Each path must have
// been asked for exactly once: an answer taken over from another request's connection shows as
// one path asked twice and another never.
void expectAnswers(RawHttpServer& server, const std::vector<BoundsCase>& cases, const std::string& body) {
  std::vector<HttpClient::Response> got(cases.size());
  std::vector<int> calls(cases.size(), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    server.on(cases[i].path, cases[i].behaviour);
    HttpClient::getInstance()->get(server.url(cases[i].path), cases[i].maxBytes, recordResponse(got[i], calls[i]));
  }
  ASSERT_TRUE(HttpClient::getInstance()->waitForIdleForTests(kWorkerWaitMs)) << "a bound did not end its transfer";
  MainQueue::drain();
  for (size_t i = 0; i < cases.size(); ++i) {
    const BoundsCase& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(server.requests(c.path), 1) << "asked for once, on a connection of its own";
    EXPECT_EQ(got[i].succeeded, c.succeeds) << got[i].failure;
    if (c.succeeds) {
      EXPECT_EQ(text(got[i].body), body);
      EXPECT_TRUE(got[i].failure.empty());
    } else {
      EXPECT_TRUE(got[i].body.empty()) << "a failed transfer hands over no bytes";
      EXPECT_FALSE(got[i].failure.empty());
      EXPECT_NE(got[i].failure.find(c.failure), std::string::npos) << got[i].failure;
    }
  }
}

TEST_F(HttpClientBoundsTest, OnlyAProvablyWholeBodyWithinEveryBoundSucceeds) {
  LogCapture log;
  RawHttpServer server;
  const std::string body = pattern(3000);
  // Framing and size: decided by the bytes alone, so these run under the default time bounds,
  // which no load on the machine comes near. More than the per-host connections at once, so
  // some wait for a connection.
  expectAnswers(server,
                {
                    {"/whole", rawhttp::whole(body), 4096, true, ""},
                    {"/chunked", rawhttp::chunked(body, 700, true), 4096, true, ""},
                    {"/no-length-then-close", rawhttp::closeDelimited(body), 4096, false, "no length announced"},
                    // Found by fuzz_http: the version a status line claims does not frame the body.
                    {"/claims-http2", rawhttp::rawAnswer("HTTP/2.0 200 OK\r\nConnection: close\r\n\r\n" + body),
                     4096, false, "no length announced"},
                    {"/chunked-cut", rawhttp::chunked(body, 700, false), 4096, false, ""},
                    {"/length-lies", rawhttp::announcing("3000", body.substr(0, 1500)), 4096, false, ""},
                    {"/ten-gigabytes", rawhttp::announcing("10737418240", body), 1 << 20, false, "too large"},
                    {"/larger-than-the-cap", rawhttp::whole(body), 2048, false, "too large"},
                    {"/grows-past-the-cap", rawhttp::closeDelimited(body), 2048, false, "too large"},
                    {"/endless-headers", rawhttp::endlessHeaders(200, 0), 4096, false, "headers too large"},
                },
                body);
  EXPECT_TRUE(log.contains("incomplete body"));

  // Time: real network time, in fractions of a second. The slow answers send a fifth of the
  // minimum speed or less and the fast endless one forty times it, so a loaded machine (or a
  // sanitizer) that delays a thread by a few hundred milliseconds cannot swap the reasons. No
  // more of them than the per-host connections, so none waits for a connection while its
  // clock runs.
  client()->setLowSpeedLimit(1000, 500);
  client()->setTotalTimeoutMs(2000);
  expectAnswers(server,
                {
                    {"/dripped-headers", rawhttp::endlessHeaders(1, 100), 4096, false, "minimum speed"},
                    {"/dripped-body", rawhttp::dripped(body, 100), 4096, false, "minimum speed"},
                    {"/fast-but-endless", rawhttp::endlessBody(4096, 20), 1 << 30, false, "deadline"},
                },
                body);
}

// One strict reading of every answer: a body counts only when its framing leaves no doubt
// about where it ends and what its bytes are. Each case would have handed over bytes that are
// not the stored file (a coded body, half a body, part of a file).
TEST_F(HttpClientBoundsTest, AnAnswerWhoseFramingLeavesDoubtFails) {
  LogCapture log;
  RawHttpServer server;
  const std::string body = pattern(1004);
  const std::string half = body.substr(0, 502);
  auto head = [](const std::string& status, const std::string& fields) {
    return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n";
  };
  auto chunks = [&](const std::string& b) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", b.size());
    return std::string(size) + "\r\n" + b + "\r\n0\r\n\r\n";
  };
  const std::string len = "Content-Length: 1004\r\n";
  using Fault = HttpClient::Response::Fault;
  struct Case {
    const char* path;
    std::string answer;
    bool succeeds;
    const char* failure;
    Fault fault;
  };
  const Case cases[] = {
      {"/plain", head("200 OK", len) + body, true, "", Fault::None},
      {"/identity", head("200 OK", len + "Content-Encoding: identity\r\n") + body, true, "", Fault::None},
      {"/chunked-any-case", head("200 OK", "Transfer-Encoding: Chunked\r\n") + chunks(body), true, "", Fault::None},
      {"/after-100-continue", "HTTP/1.1 100 Continue\r\nContent-Length: 7\r\n\r\n" + head("200 OK", len) + body,
       true, "", Fault::None},
      {"/gzip", head("200 OK", len + "Content-Encoding: gzip\r\n") + body, false, "content coding", Fault::Framing},
      {"/deflate", head("200 OK", len + "Content-Encoding: deflate\r\n") + body, false, "content coding",
       Fault::Framing},
      {"/identity-then-gzip", head("200 OK", len + "Content-Encoding: identity, gzip\r\n") + body, false,
       "content coding", Fault::Framing},
      {"/gzip-chunked", head("200 OK", "Transfer-Encoding: gzip, chunked\r\n") + chunks(body), false,
       "transfer coding", Fault::Framing},
      {"/two-transfer-fields", head("200 OK", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n") +
                                   chunks(body),
       false, "transfer coding", Fault::Framing},
      {"/transfer-identity", head("200 OK", "Transfer-Encoding: identity\r\n") + body, false, "transfer coding",
       Fault::Framing},
      {"/two-lengths", head("200 OK", "Content-Length: 502\r\nContent-Length: 1004\r\n") + body, false,
       "more than one Content-Length", Fault::Framing},
      {"/same-length-twice", head("200 OK", len + len) + body, false, "more than one Content-Length", Fault::Framing},
      {"/listed-lengths", head("200 OK", "Content-Length: 502, 1004\r\n") + body, false, "not one number",
       Fault::Framing},
      {"/signed-length", head("200 OK", "Content-Length: +1004\r\n") + body, false, "not one number",
       Fault::Framing},
      {"/length-and-chunked", head("200 OK", len + "Transfer-Encoding: chunked\r\n") + chunks(body), false,
       "both a Content-Length and a Transfer-Encoding", Fault::Framing},
      {"/partial", head("206 Partial Content", "Content-Length: 502\r\nContent-Range: bytes 0-501/1004\r\n") + half,
       false, "HTTP status 206", Fault::Status},
      {"/no-content", head("204 No Content", "") , false, "HTTP status 204", Fault::Status},
      {"/non-authoritative", head("203 Non-Authoritative Information", len) + body, false, "HTTP status 203",
       Fault::Status},
      {"/moved", head("301 Moved Permanently", "Location: /plain\r\nContent-Length: 0\r\n"), false,
       "HTTP status 301", Fault::Status},
      {"/interim-only-length", "HTTP/1.1 100 Continue\r\nContent-Length: 1004\r\n\r\n" + head("200 OK", "") + body,
       false, "no length announced", Fault::Incomplete},
  };
  std::vector<HttpClient::Response> got(std::size(cases));
  std::vector<int> calls(std::size(cases), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    server.on(cases[i].path, rawhttp::rawAnswer(cases[i].answer));
    client()->get(server.url(cases[i].path), 1 << 20, recordResponse(got[i], calls[i]));
  }
  ASSERT_TRUE(client()->waitForIdleForTests(kWorkerWaitMs));
  MainQueue::drain();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(got[i].succeeded, c.succeeds) << got[i].failure;
    EXPECT_EQ(got[i].fault, c.fault) << got[i].failure;
    if (c.succeeds) {
      EXPECT_EQ(text(got[i].body), body);
    } else {
      EXPECT_NE(got[i].failure.find(c.failure), std::string::npos) << got[i].failure;
      if (c.fault == Fault::Framing) {
        EXPECT_TRUE(got[i].body.empty()) << "refused before the body is taken";
      }
    }
    // The request asked for the stored bytes only.
    EXPECT_NE(server.lastHead(c.path).find("Accept-Encoding: identity\r\n"), std::string::npos)
        << server.lastHead(c.path);
  }
}

TEST_F(HttpClientBoundsTest, TheContentTypeIsHandedOver) {
  RawHttpServer server;
  server.on("/page", rawhttp::whole("<html></html>", "text/html; charset=utf-8"));
  HttpClient::Response got;
  int calls = 0;
  client()->get(server.url("/page"), 1024, recordResponse(got, calls));
  ASSERT_TRUE(client()->waitForIdleForTests(kWorkerWaitMs));
  MainQueue::drain();
  ASSERT_EQ(calls, 1);
  EXPECT_TRUE(got.succeeded);
  EXPECT_EQ(got.contentType, "text/html; charset=utf-8");
}

}  // namespace bounds

}  // namespace
