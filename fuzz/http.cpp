// Fuzz target for HTTP answers from the update server: any bytes (status line, headers, body, cut
// anywhere) are served on 127.0.0.1 to the engine's HTTP client, and what it delivers goes through
// the update client's judgement of a version file, a firmware image or the app configuration.
//
// Input: byte 0 kind (bits 0-1: 0 version file, 1 image, 2 configuration), declare the body's
// SHA-256 (bit 2), declare its size (bit 3), composed (bit 4); byte 1 the vehicle (bits 0-1 app
// type, bit 2 G5, bit 3 third generation, bits 4-7 model flags). Raw: the rest is the answer,
// sent as it is, and then the connection is closed. Composed: the rest is a recipe (Recipe
// below) of a head around a real body (a firmware image, an error page, an object store's
// error, a UTF-16 page): interim answers, a status, content and transfer codings, repeated and
// listed lengths, content types, and a cut of the body.
//
// What must hold: one completion per request; a success is a 200 answer within the kind's cap
// that announced its length or chunked coding (an answer that says neither never succeeds: its
// end cannot be told from a cut); a usable image is never markup (unless it is byte for byte the
// declared file) and matches what was declared. Composed answers are also judged by the rules
// of the strict reading, worked out here from the recipe alone: a success is exactly an answer
// they allow, and it carries exactly the body that was sent.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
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


// ---- composed answers ---------------------------------------------------------------------------

struct Choice {
  const char* text;  // a header line's value (nullptr: no such line)
};

const int kStatuses[] = {200, 200, 200, 200, 206, 204, 203, 301, 302, 304, 404, 500};
const char* const kContentCodings[] = {nullptr, "identity", "gzip", "deflate", "br", "identity, gzip", " GZIP ", ""};
// Transfer codings; "gzip|chunked" is two fields.
const char* const kTransferCodings[] = {nullptr, "chunked", "Chunked", "gzip, chunked", "chunked, chunked",
                                        "identity", "gzip|chunked", " chunked "};
enum class Length { None, Right, RightTwice, SmallerThenRight, Listed, Signed, OneMore, OneLess, Huge, Count };
const char* const kContentTypes[] = {nullptr,
                                     "application/octet-stream",
                                     "text/html; charset=utf-8",
                                     "application/xml",
                                     "application/json",
                                     "application/problem+json",
                                     "application/octet-stream, text/html",
                                     "image/svg+xml"};
enum class Body { Image, Html, NoSuchKey, Utf16Page, Count };

bool allowedCoding(const char* c) {
  if (c == nullptr) return true;
  std::string s(c);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s.empty() || s == "identity";
}
bool chunkedOnly(const char* t) {
  if (t == nullptr) return false;
  std::string s(t);
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s == "chunked";
}

std::vector<uint8_t> bodyOf(Body b, uint8_t seed, size_t n) {
  std::vector<uint8_t> out;
  auto ascii = [&](const std::string& s) { out.assign(s.begin(), s.end()); };
  switch (b) {
    case Body::Image:
      // A real image: a 4-byte check value, then bytes that look like code.
      out.resize(4 + n);
      for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
      break;
    case Body::Html:
      ascii("\r\n<!DOCTYPE html><html><body>502 Bad Gateway</body></html>");
      break;
    case Body::NoSuchKey:
      ascii("<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>");
      break;
    default: {
      const std::string page = " <html><body>gone</body></html>";
      out = {0xFF, 0xFE};
      for (char c : page) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
      }
      break;
    }
  }
  return out;
}

struct Composed {
  std::string answer;
  std::vector<uint8_t> body;  // what the server means as the file
  std::vector<uint8_t> framed;  // what the head frames as the body (one byte short for OneLess)
  bool strictOk = false;      // what the strict reading must accept, from the recipe alone
};

// Recipe bytes: status, content coding, transfer coding, length, content type, interim answers
// (bits 0-1 how many, bit 2 with a stray length), body kind, body size (x 16), seed, cut (0: none;
// else the sent body ends after cut * size / 256 bytes).
Composed compose(const uint8_t* r, size_t n) {
  auto at = [&](size_t i) -> uint8_t { return i < n ? r[i] : 0; };
  const int status = kStatuses[at(0) % std::size(kStatuses)];
  const char* coding = kContentCodings[at(1) % std::size(kContentCodings)];
  const char* transfer = kTransferCodings[at(2) % std::size(kTransferCodings)];
  const Length length = static_cast<Length>(at(3) % static_cast<int>(Length::Count));
  const char* type = kContentTypes[at(4) % std::size(kContentTypes)];
  const int interim = at(5) & 3;
  const bool strayLength = (at(5) & 4) != 0;
  const Body kind = static_cast<Body>(at(6) % static_cast<int>(Body::Count));
  Composed c;
  c.body = bodyOf(kind, at(8), static_cast<size_t>(at(7)) * 16);
  const size_t cut = at(9) == 0 ? c.body.size() : c.body.size() * at(9) / 256;
  const std::string full(c.body.begin(), c.body.end());
  const std::string sent = full.substr(0, cut);

  std::string head;
  for (int i = 0; i < interim; ++i)
    head += std::string("HTTP/1.1 100 Continue\r\n") + (strayLength ? "Content-Length: 3\r\n" : "") + "\r\n";
  head += "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  if (type) head += std::string("Content-Type: ") + type + "\r\n";
  if (coding) head += std::string("Content-Encoding: ") + coding + "\r\n";
  const std::string size = std::to_string(full.size());
  switch (length) {
    case Length::None: break;
    case Length::Right: head += "Content-Length: " + size + "\r\n"; break;
    case Length::RightTwice: head += "Content-Length: " + size + "\r\nContent-Length: " + size + "\r\n"; break;
    case Length::SmallerThenRight: head += "Content-Length: " + std::to_string(full.size() / 2) + "\r\nContent-Length: " + size + "\r\n"; break;
    case Length::Listed: head += "Content-Length: " + std::to_string(full.size() / 2) + ", " + size + "\r\n"; break;
    case Length::Signed: head += "Content-Length: +" + size + "\r\n"; break;
    case Length::OneMore: head += "Content-Length: " + std::to_string(full.size() + 1) + "\r\n"; break;
    case Length::OneLess: head += "Content-Length: " + std::to_string(full.size() - 1) + "\r\n"; break;
    default: head += "Content-Length: 10737418240\r\n"; break;
  }
  const bool chunkedBody = transfer != nullptr && std::strstr(transfer, "hunked") != nullptr;
  if (transfer) {
    const std::string t(transfer);
    const size_t bar = t.find('|');
    if (bar == std::string::npos) head += "Transfer-Encoding: " + t + "\r\n";
    else head += "Transfer-Encoding: " + t.substr(0, bar) + "\r\nTransfer-Encoding: " + t.substr(bar + 1) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  std::string payload = sent;
  if (chunkedBody) {
    char line[32];
    payload.clear();
    for (size_t off = 0; off < sent.size(); off += 100) {
      const size_t k = std::min<size_t>(100, sent.size() - off);
      std::snprintf(line, sizeof line, "%zx\r\n", k);
      payload += line + sent.substr(off, k) + "\r\n";
    }
    if (cut == full.size()) payload += "0\r\n\r\n";
  }
  c.answer = head + payload;

  // A length one short frames a body one short: nothing in the answer can tell (the byte after it
  // belongs to no message); the declared size and digest are what catch it.
  const bool lengthOk = length == Length::None || length == Length::Right || length == Length::OneLess;
  c.framed = c.body;
  if (length == Length::OneLess && !c.framed.empty() && transfer == nullptr) c.framed.pop_back();
  const bool framedOk = transfer == nullptr ? (length == Length::Right || length == Length::OneLess)
                                           : chunkedOnly(transfer) && length == Length::None;
  const bool whole = cut == full.size() || (length == Length::OneLess && transfer == nullptr && cut + 1 >= full.size());
  c.strictOk = status == 200 && allowedCoding(coding) && lengthOk && framedOk && whole && !full.empty();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  if (size < 2) return 0;
  const int kind = data[0] & 3;
  if (kind == 3) return 0;
  const bool composed = (data[0] & 16) != 0;
  const Composed recipe = composed ? compose(data + 2, size - 2) : Composed{};
  const std::string answer = composed ? recipe.answer : std::string(reinterpret_cast<const char*>(data + 2), size - 2);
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
    if (got.status != 200) __builtin_trap();  // only the file as stored
    if (got.body.size() > cap) __builtin_trap();
    // Every success must have said where its body ends.
    if (!mentions(answer, "content-length") && !mentions(answer, "chunked")) __builtin_trap();
  } else if (!got.body.empty() && got.status == 200) {
    __builtin_trap();  // a failed transfer hands over no bytes
  }
  if (composed) {
    const bool fits = recipe.framed.size() <= cap;
    // Safety: nothing the strict rules refuse succeeds, and a success is the body sent, whole.
    if (got.succeeded && !(recipe.strictOk && fits)) __builtin_trap();
    if (got.succeeded && got.body != recipe.framed) __builtin_trap();
    // And what they allow is taken (unless a time bound ended it on a loaded machine).
    using Fault = engine::HttpClient::Response::Fault;
    if (recipe.strictOk && fits && !got.succeeded && got.fault != Fault::TimeBound) __builtin_trap();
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
      const std::string published = composed ? std::string(recipe.body.begin(), recipe.body.end())
                                    : headEnd == std::string::npos ? std::string()
                                                                   : answer.substr(headEnd + 4);
      Sha256 publishedDigest{};
      sha256(reinterpret_cast<const uint8_t*>(published.data()), published.size(), &publishedDigest);
      if (data[0] & 4) declared.sha256 = sha256Hex(publishedDigest);
      if (data[0] & 8) declared.size = static_cast<long long>(published.size());
      Sha256 digest{};
      std::string why;
      const update::ImageVerdict v = update::judgeImage(got, declared, &digest, &why);
      if (v == update::ImageVerdict::Usable) {
        // Markup only when it is byte for byte the file whose digest was declared.
        const bool declaredFile = (data[0] & 4) && digest == publishedDigest;
        if (!got.succeeded || (update::looksLikeText(got.contentType, got.body) && !declaredFile)) __builtin_trap();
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
