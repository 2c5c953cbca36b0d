// The HTTP client against a real server on 127.0.0.1. Time-outs are libcurl's real network time,
// so the stall case runs with a 1 s read time-out; nothing else waits on a timer.
#include "engine/platform/HttpClient.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/platform/MainQueue.h"
#include "engine_platform/PlatformTestSupport.h"
#include "support/RawHttpServer.h"

namespace {

using engine::HttpClient;
using engine::MainQueue;
using platform_test::LogCapture;
using platform_test::TempDir;

// Bounds how long a test waits for the worker, so a fault fails the test instead of hanging it.
constexpr int kWorkerWaitMs = 15000;

struct Completion {
  int calls = 0;
  bool succeeded = false;
  int status = -1;
  std::vector<uint8_t> body;
  std::thread::id thread;
};

HttpClient::Callback recordInto(Completion& c) {
  return [&c](bool ok, int status, std::vector<uint8_t> body) {
    ++c.calls;
    c.succeeded = ok;
    c.status = status;
    c.body = std::move(body);
    c.thread = std::this_thread::get_id();
  };
}

std::string text(const std::vector<uint8_t>& body) { return std::string(body.begin(), body.end()); }

// Routes: /hello (binary body), /missing (404 with a body), /stall (answers only when released).
void addRoutes(httplib::Server& server, std::mutex& m, std::condition_variable& cv, bool& released) {
  // One request per connection: a kept-alive connection would hold stop() for the server's
  // keep-alive time.
  server.set_keep_alive_max_count(1);
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string("V\0\xFF body", 8), "application/octet-stream");
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server.Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("echo " + req.matches[1].str(), "text/plain");
  });
  server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    res.set_content("too late", "text/plain");
  });
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::clear();
    client()->setReadTimeoutMs(HttpClient::kDefaultReadTimeoutMs);
    client()->setConnectTimeoutMs(HttpClient::kDefaultConnectTimeoutMs);
    client()->setCaFile("");
    addRoutes(server_, mutex_, cv_, released_);
    // Bound and listening on return: connections wait in the backlog until the loop accepts them.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(client()->waitForIdleForTests(kWorkerWaitMs));
    MainQueue::clear();
    client()->setReadTimeoutMs(HttpClient::kDefaultReadTimeoutMs);
  }
  static HttpClient* client() { return HttpClient::getInstance(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Waits for the worker, then checks that nothing ran before the frame thread drained.
  void finish(const std::vector<Completion*>& completions) {
    ASSERT_TRUE(client()->waitForIdleForTests(kWorkerWaitMs));
    for (auto* c : completions) EXPECT_EQ(c->calls, 0) << "a completion ran outside MainQueue::drain";
    MainQueue::drain();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(HttpClientTest, SuccessDeliversBodyOnTheDrainingThread) {
  Completion c;
  client()->get(url("/hello"), recordInto(c));
  finish({&c});
  EXPECT_EQ(c.calls, 1);
  EXPECT_TRUE(c.succeeded);
  EXPECT_EQ(c.status, 200);
  EXPECT_EQ(text(c.body), std::string("V\0\xFF body", 8));
  EXPECT_EQ(c.thread, std::this_thread::get_id());
  MainQueue::drain();
  EXPECT_EQ(c.calls, 1) << "exactly one completion";
}

TEST_F(HttpClientTest, FailuresCarryTheirStatus) {
  LogCapture log;
  // A port that is bound but not listening refuses connections.
  int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(refusing, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(refusing, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string refusedUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/hello";

  struct Case {
    const char* label;
    std::string url;
    int status;
    std::string body;
  } cases[] = {
      {"404", url("/missing"), 404, "nope"},
      {"refused", refusedUrl, 0, ""},
      {"empty address", "", 0, ""},
      {"not an address", "::not a url::", 0, ""},
      {"other scheme", "file:///etc/hostname", 0, ""},
      {"https to a plain server", "https://127.0.0.1:" + std::to_string(port_) + "/hello", 0, ""},
  };
  std::vector<Completion> got(std::size(cases));
  std::vector<Completion*> all;
  for (size_t i = 0; i < std::size(cases); ++i) {
    client()->get(cases[i].url, recordInto(got[i]));
    all.push_back(&got[i]);
  }
  finish(all);
  ::close(refusing);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    EXPECT_EQ(got[i].calls, 1);
    EXPECT_FALSE(got[i].succeeded);
    EXPECT_EQ(got[i].status, cases[i].status);
    EXPECT_EQ(text(got[i].body), cases[i].body);
  }
  EXPECT_GE(log.lines().size(), std::size(cases)) << "every failure is logged";
}

TEST_F(HttpClientTest, StalledServerTimesOutWithoutHoldingUpOtherRequests) {
  LogCapture log;
  client()->setReadTimeoutMs(1000);
  std::vector<std::string> order;
  Completion stalled, quick;
  client()->get(url("/stall"), [&](bool ok, int status, std::vector<uint8_t> body) {
    order.push_back("stall");
    recordInto(stalled)(ok, status, std::move(body));
  });
  client()->get(url("/hello"), [&](bool ok, int status, std::vector<uint8_t> body) {
    order.push_back("hello");
    recordInto(quick)(ok, status, std::move(body));
  });
  finish({&stalled, &quick});
  EXPECT_EQ(order, (std::vector<std::string>{"hello", "stall"}));
  EXPECT_TRUE(quick.succeeded);
  EXPECT_EQ(stalled.calls, 1);
  EXPECT_FALSE(stalled.succeeded);
  EXPECT_EQ(stalled.status, 0);
  EXPECT_TRUE(stalled.body.empty());
  EXPECT_TRUE(log.contains("read time-out")) << "failed for another reason than the time-out";
}

TEST_F(HttpClientTest, ManyRequestsEachGetTheirOwnAnswer) {
  constexpr int kRequests = 12;
  std::vector<Completion> got(kRequests);
  std::vector<Completion*> all;
  for (int i = 0; i < kRequests; ++i) {
    client()->get(url("/echo/" + std::to_string(i)), recordInto(got[i]));
    all.push_back(&got[i]);
  }
  finish(all);
  for (int i = 0; i < kRequests; ++i) {
    EXPECT_EQ(got[i].calls, 1) << i;
    EXPECT_TRUE(got[i].succeeded) << i;
    EXPECT_EQ(text(got[i].body), "echo " + std::to_string(i));
  }
}

// In a fresh process: a transfer is stuck on a server that accepted nothing and answers nothing;
// the process must still exit at once, the worker joined. alarm() turns a hang into a failure.
void exitWithATransferInFlight() {
  ::alarm(5);
  // A read time-out far beyond the alarm: exit must not wait for the transfer to give up.
  HttpClient::getInstance()->setReadTimeoutMs(60000);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  HttpClient::getInstance()->get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/V.xml",
                                 [](bool, int, std::vector<uint8_t>) { std::_Exit(3); });
  // Readable means the client's connection is waiting in the backlog: the transfer is running.
  pollfd pending{listener, POLLIN, 0};
  if (::poll(&pending, 1, 5000) != 1) std::_Exit(2);
  std::exit(0);
}

TEST(HttpClientShutdownTest, ProcessExitsWhileATransferIsRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithATransferInFlight(), ::testing::ExitedWithCode(0), "");
}

// A self-signed certificate for the given subject-alternative names, written as PEM files.
struct TestCertificate {
  std::string certPath;
  std::string keyPath;
};

std::optional<TestCertificate> makeCertificate(const TempDir& dir, const std::string& altNames, const std::string& tag) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) return std::nullopt;
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ridedeck test"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, std::string> extensions[] = {
      {NID_subject_alt_name, altNames}, {NID_basic_constraints, "critical,CA:TRUE"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return std::nullopt;
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir / (tag + "-cert.pem"), dir / (tag + "-key.pem")};
  FILE* f = std::fopen(out.certPath.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.keyPath.c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

TEST(HttpClientTlsTest, PeersAndHostNamesAreVerified) {
  LogCapture log;
  TempDir dir;
  auto good = makeCertificate(dir, "IP:127.0.0.1", "good");
  auto wrongHost = makeCertificate(dir, "DNS:update.example.com", "wrong");
  ASSERT_TRUE(good && wrongHost);

  struct Case {
    const char* label;
    const TestCertificate* serverCert;
    std::string caFile;  // "" = the system's CA bundle
    bool succeeds;
  } cases[] = {
      {"trusted certificate for the address", &*good, good->certPath, true},
      {"self-signed, not trusted", &*good, "", false},
      {"trusted certificate for another host", &*wrongHost, wrongHost->certPath, false},
  };
  HttpClient* client = HttpClient::getInstance();
  MainQueue::clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    httplib::SSLServer server(c.serverCert->certPath.c_str(), c.serverCert->keyPath.c_str());
    ASSERT_TRUE(server.is_valid());
    server.set_keep_alive_max_count(1);
    server.Get("/V.xml", [](const httplib::Request&, httplib::Response& res) { res.set_content("<v/>", "text/xml"); });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    client->setCaFile(c.caFile);
    Completion got;
    client->get("https://127.0.0.1:" + std::to_string(port) + "/V.xml", recordInto(got));
    EXPECT_TRUE(client->waitForIdleForTests(kWorkerWaitMs));
    MainQueue::drain();
    server.stop();
    thread.join();
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.succeeded, c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(text(got.body), "<v/>");
    }
  }
  client->setCaFile("");
}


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
