// Fuzz target for HTTP answers from the update server: any bytes (status line, headers, body, cut
// anywhere) are served on 127.0.0.1 to the engine's HTTP client, and what it delivers goes through
// the update client's judgement of a version file, a firmware image or the app configuration.
//
// Input: byte 0 kind (bits 0-1: 0 version file, 1 image, 2 configuration), declare the body's
// SHA-256 (bit 2), declare its size (bit 3); byte 1 the vehicle (bits 0-1 app type, bit 2 G5,
// bit 3 third generation, bits 4-7 model flags); the rest is the answer, sent as it is, and then
// the connection is closed.
//
// What must hold: one completion per request; a success is a 2xx answer within the kind's cap
// that announced its length or chunked coding, or a 204 (an answer that says neither never succeeds: its
// end cannot be told from a cut); a usable image is never text and matches what was declared.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/XMLDocumentEx.h"
#include "engine/Log.h"
#include "engine/platform/HttpClient.h"
#include "engine/platform/MainQueue.h"
#include "link/ImageDigest.h"
#include "update/Downloads.h"
#include "update/VersionRules.h"

namespace {

std::mutex g_mutex;
std::string g_answer;  // what the server sends to the next connection
int g_port = 0;

// Accepts connections for the life of the process; each gets the current answer, then a close.
void serveForever(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string answer;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      answer = g_answer;
    }
    size_t off = 0;
    while (off < answer.size()) {
      const ssize_t n = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes (a close with unread input resets).
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  }
}

void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  engine::setLogToStderr(false);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 64) != 0)
    __builtin_trap();
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  g_port = ntohs(addr.sin_port);
  std::thread(serveForever, listener).detach();
  auto* http = engine::HttpClient::getInstance();
  // The server always closes: nothing waits on these, they only bound a fault.
  http->setReadTimeoutMs(2000);
  http->setTotalTimeoutMs(4000);
}

bool mentions(const std::string& s, const char* word) {
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

update::VehicleInfo vehicleOf(uint8_t b) {
  update::VehicleInfo v;
  v.appType = b & 3;
  v.g5 = (b & 4) != 0;
  v.scooterIII = (b & 8) != 0;
  v.flags.isMiniVorda = b & 16;
  v.flags.isJ4 = b & 32;
  v.flags.isKartKit = b & 64;
  v.flags.twoKeyModes = b & 128;
  v.reg = [](int r) -> unsigned { return r == 26 ? 0x8203u : static_cast<unsigned>(r); };
  v.ble = [](int r) -> unsigned { return r == 21 ? 0x10u : 0x100u; };
  return v;
}

void judgeVersionFile(const std::vector<uint8_t>& body, uint8_t vehicle) {
  XMLDocumentEx doc;
  doc.LoadBufferEx(body);
  const tinyxml2::XMLElement* root = doc.RootElement();
  const tinyxml2::XMLElement* element = root ? root->FirstChildElement() : nullptr;
  if (element == nullptr) return;
  const update::VersionDecision d = update::decideVersions(vehicleOf(vehicle), *element);
  for (const update::PartDecision* p : {&d.main, &d.module}) {
    if (!p->checked) continue;
    const update::DeclaredImage declared = update::declaredFor(*element, p->attribute);
    if (!declared.sha256.empty() && declared.sha256 != "unreadable" && declared.sha256.size() != 64) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  if (size < 2) return 0;
  const int kind = data[0] & 3;
  if (kind == 3) return 0;
  const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_answer = answer;
  }
  const size_t cap = kind == 1 ? update::kMaxImageBytes : update::kMaxXmlBytes;

  int calls = 0;
  engine::HttpClient::Response got;
  const std::string path = kind == 0 ? "/upload/Apps/G5Update/Config.xml"
                           : kind == 1 ? "/upload/Apps/G5Update/DK0a1b05.bin"
                                       : "/upload/Apps/config.xml";
  engine::HttpClient::getInstance()->get("http://127.0.0.1:" + std::to_string(g_port) + path, cap,
                                         [&](engine::HttpClient::Response r) {
                                           ++calls;
                                           got = std::move(r);
                                         });
  if (!engine::HttpClient::getInstance()->waitForIdleForTests(10000)) __builtin_trap();  // a hang
  engine::MainQueue::drain();
  if (calls != 1) __builtin_trap();
  if (got.succeeded) {
    if (got.status < 200 || got.status > 299) __builtin_trap();
    if (got.body.size() > cap) __builtin_trap();
    // 204 has no body by definition; every other success must have said where its body ends.
    const bool bodiless = got.status == 204 && got.body.empty();
    if (!bodiless && !mentions(answer, "content-length") && !mentions(answer, "chunked")) __builtin_trap();
  } else if (!got.body.empty() && got.status >= 200 && got.status <= 299) {
    __builtin_trap();  // a failed transfer hands over no bytes
  }

  switch (kind) {
    case 0:
      if (got.succeeded) judgeVersionFile(got.body, data[1]);
      break;
    case 1: {
      // The declaration is made from the body the answer carries after its head, as a server
      // would publish it; a cut or a different body must then be refused.
      update::DeclaredImage declared;
      const size_t headEnd = answer.find("\r\n\r\n");
      const std::string published = headEnd == std::string::npos ? std::string() : answer.substr(headEnd + 4);
      Sha256 publishedDigest{};
      sha256(reinterpret_cast<const uint8_t*>(published.data()), published.size(), &publishedDigest);
      if (data[0] & 4) declared.sha256 = sha256Hex(publishedDigest);
      if (data[0] & 8) declared.size = static_cast<long long>(published.size());
      Sha256 digest{};
      std::string why;
      const update::ImageVerdict v = update::judgeImage(got, declared, &digest, &why);
      if (v == update::ImageVerdict::Usable) {
        if (!got.succeeded || update::looksLikeText(got.contentType, got.body)) __builtin_trap();
        if ((data[0] & 4) && digest != publishedDigest) __builtin_trap();
        if ((data[0] & 8) && got.body.size() != published.size()) __builtin_trap();
      } else if (why.empty()) {
        __builtin_trap();  // every refusal says why
      }
      break;
    }
    default:
      if (got.succeeded) {
        XMLDocumentEx doc;
        doc.LoadBufferEx(got.body);
        const tinyxml2::XMLElement* root = doc.RootElement();
        const tinyxml2::XMLElement* element = root ? root->FirstChildElement() : nullptr;
        volatile int v = element ? element->IntAttribute("MiniVordaV", 0) : 0;
        (void)v;
      }
      break;
  }
  return 0;
}
