// The HTTP client's requests and answers against a real server on 127.0.0.1, plain and over TLS.
// Time-outs are libcurl's real network time, so the stall case runs with a 1 s read time-out;
// nothing else waits on a timer.
#include "engine/platform/HttpClient.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <thread>

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/platform/MainQueue.h"
#include "engine_platform/HttpTestSupport.h"
#include "engine_platform/PlatformTestSupport.h"

namespace {

using engine::HttpClient;
using engine::MainQueue;
using http_test::kWorkerWaitMs;
using http_test::text;
using platform_test::LogCapture;
using platform_test::TempDir;

// What a request's callback delivered. The status starts at -1 because 0 is a real result, given
// when no HTTP answer came, and `calls` is a count so that a second completion shows.
struct Completion {
  int calls = 0;
  bool succeeded = false;
  int status = -1;
  std::vector<uint8_t> body;
  std::thread::id thread;
};

// The callback keeps a reference to `c`, so `c` must stay in place until the queue has been
// drained or cleared.
HttpClient::Callback recordInto(Completion& c) {
  return [&c](bool ok, int status, std::vector<uint8_t> body) {
    ++c.calls;
    c.succeeded = ok;
    c.status = status;
    c.body = std::move(body);
    c.thread = std::this_thread::get_id();
  };
}

// Routes: /hello (binary body), /missing (404 with a body), /stall (answers only when released).
void addRoutes(httplib::Server& server, std::mutex& m, std::condition_variable& cv, bool& released) {
  // One request per connection: a kept-alive connection would hold stop() for the server's
  // keep-alive time.
  server.set_keep_alive_max_count(1);
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    // The length is given because the zero byte would otherwise end the string: V, the zero, 0xFF,
    // the space and "body" make 8. The space also ends the hex escape, which would otherwise take
    // in the b.
    res.set_content(std::string("V\0\xFF body", 8), "application/octet-stream");
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  server.Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("echo " + req.matches[1].str(), "text/plain");
  });
  // Captures the fixture's mutex, condition and flag by reference, so they must outlive the server
  // thread.
  server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m);
    // The 20 s limit lets the handler end even if nobody releases it. It is longer than the 1 s
    // read time-out of the stall test, so there the client gives up first.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    res.set_content("too late", "text/plain");
  });
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client and the queue are shared by the tests. A completion left from an earlier one
    // would write to a record that no longer exists, so it is dropped and not run.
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
      // Set under the mutex, so that a handler between checking the flag and going to sleep cannot
      // miss the notification.
      released_ = true;
    }
    cv_.notify_all();
    // Comes after the release: a handler still waiting in /stall would keep the server thread, and
    // so the join, waiting for up to 20 s.
    server_.stop();
    // Not joinable when SetUp stopped at the port check, before the thread was started.
    if (thread_.joinable()) thread_.join();
    EXPECT_TRUE(client()->waitForIdleForTests(kWorkerWaitMs));
    // Only after the worker is idle, or it could still post a completion behind the clear.
    MainQueue::clear();
    // The client outlives the fixture, so the stall test's 1 s must not carry over to later tests.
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
  // The test thread is the one that drained, so the callback must have run here and not on the
  // worker.
  EXPECT_EQ(c.thread, std::this_thread::get_id());
  MainQueue::drain();
  EXPECT_EQ(c.calls, 1) << "exactly one completion";
}

TEST_F(HttpClientTest, FailuresCarryTheirStatus) {
  LogCapture log;
  // A port that is bound but not listening refuses connections.
  int refusing = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 from the zeroed address asks the system for a free port; getsockname then tells which
  // one it chose.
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
  // Sized once and never grown: the callbacks and `all` hold the addresses of its elements.
  std::vector<Completion> got(std::size(cases));
  std::vector<Completion*> all;
  for (size_t i = 0; i < std::size(cases); ++i) {
    client()->get(cases[i].url, recordInto(got[i]));
    all.push_back(&got[i]);
  }
  // The refusing socket stays open until the requests are done, so nobody else can take its port
  // and answer.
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
  // Filled by the callbacks, which run on this thread during the drain, so it needs no lock.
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
  // /stall was asked for first but completes last, which shows that a waiting request does not
  // block the next one.
  EXPECT_EQ(order, (std::vector<std::string>{"hello", "stall"}));
  EXPECT_TRUE(quick.succeeded);
  EXPECT_EQ(stalled.calls, 1);
  EXPECT_FALSE(stalled.succeeded);
  EXPECT_EQ(stalled.status, 0);
  EXPECT_TRUE(stalled.body.empty());
  // Status 0 is also what a refused connection gives, so the log line is what identifies the
  // time-out.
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
    // Each answer carries the number from its own path: request 7 must receive "echo 7", so
    // swapped answers would show.
    EXPECT_EQ(text(got[i].body), "echo " + std::to_string(i));
  }
}

// A self-signed certificate for the given subject-alternative names, written as PEM files.
struct TestCertificate {
  std::string certPath;
  std::string keyPath;
};

// Returns nothing when the key, the certificate or an extension cannot be created, for example
// when `altNames` does not parse. `tag` keeps the files of several certificates apart in one
// directory.
std::optional<TestCertificate> makeCertificate(const TempDir& dir, const std::string& altNames, const std::string& tag) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) return std::nullopt;
  // The field counts from zero, so 2 means X.509 version 3, the version that has extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so a small clock step during the test does not
  // matter.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ridedeck test"), -1,
                             -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  // CA:TRUE marks the certificate as an authority, so the same file can also be given to the
  // client as its CA file.
  const std::pair<int, std::string> extensions[] = {
      {NID_subject_alt_name, altNames}, {NID_basic_constraints, "critical,CA:TRUE"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return std::nullopt;
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
  }
  // Signed last, because the signature covers the fields and extensions set above.
  X509_sign(cert, key, EVP_sha256());
  TestCertificate out{dir / (tag + "-cert.pem"), dir / (tag + "-key.pem")};
  FILE* f = std::fopen(out.certPath.c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen(out.keyPath.c_str(), "w");
  // No cipher is given, so the key is written unencrypted and the server can load it without a
  // passphrase.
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
  // Must come before the table, which dereferences both.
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
    // Not an assertion: leaving the test here would destroy a thread that has not been joined,
    // which ends the whole program.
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
  // The client outlives this test, while the certificate files go away with `dir`.
  client->setCaFile("");
}

}  // namespace
