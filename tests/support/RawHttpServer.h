// RawHttpServer: a small HTTP server on 127.0.0.1 that answers with whatever bytes a test gives,
// the way a broken or hostile server would: no length and then a close, a body fed a byte at a
// time, headers that never end, an announced length that lies or is absurd, a chunked body cut
// short. A well-behaved library server cannot be made to do these.
//
// Each path has a behaviour: a function that gets the connection and writes to it; the
// connection is closed when it returns. Behaviours must end soon after stopping() turns true
// (the helpers below do). Requests of paths without a behaviour get a plain 404.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rawhttp {

class Connection {
 public:
  Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  // False once the peer has gone or the server stops.
  bool write(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      if (stop_) return false;
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Real time: the misbehaviour under test is a server that is slow on the wire. False when the
  // server stops or the peer hung up meanwhile.
  bool pause(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (stop_) return false;
      pollfd p{fd_, POLLRDHUP, 0};
      if (::poll(&p, 1, 5) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    return !stop_;
  }
  bool stopping() const { return stop_; }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
};

using Behaviour = std::function<void(Connection&)>;

inline std::string statusLine(int status = 200) { return "HTTP/1.1 " + std::to_string(status) + " X\r\n"; }

// A normal answer with its length.
inline Behaviour whole(const std::string& body, const std::string& type = "application/octet-stream") {
  return [=](Connection& c) {
    c.write(statusLine() + "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
  };
}
// No length: the body ends when the connection closes (after `sent` of its bytes).
inline Behaviour closeDelimited(const std::string& body) {
  return [=](Connection& c) { c.write(statusLine() + "Connection: close\r\n\r\n" + body); };
}
// Exactly these bytes, then the close.
inline Behaviour rawAnswer(const std::string& bytes) {
  return [=](Connection& c) { c.write(bytes); };
}
// Announces `announced` bytes, sends `body` and closes (a length that lies, or an absurd one).
inline Behaviour announcing(const std::string& announced, const std::string& body) {
  return [=](Connection& c) {
    c.write(statusLine() + "Content-Length: " + announced + "\r\nConnection: close\r\n\r\n" + body);
  };
}
// Chunked, in chunks of `chunk` bytes; without the last chunk when `finish` is false.
inline Behaviour chunked(const std::string& body, size_t chunk, bool finish) {
  return [=](Connection& c) {
    std::string out = statusLine() + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size[32];
    for (size_t off = 0; off < body.size(); off += chunk) {
      const size_t n = std::min(chunk, body.size() - off);
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      out += size + body.substr(off, n) + "\r\n";
    }
    if (finish) out += "0\r\n\r\n";
    c.write(out);
  };
}
// Headers, then the body one byte every intervalMs (with its true length).
inline Behaviour dripped(const std::string& body, int intervalMs) {
  return [=](Connection& c) {
    if (!c.write(statusLine() + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return;
    for (char b : body)
      if (!c.pause(intervalMs) || !c.write(std::string(1, b))) return;
  };
}
// A status line and then header lines for ever: `perBurst` lines every intervalMs.
inline Behaviour endlessHeaders(int perBurst, int intervalMs) {
  return [=](Connection& c) {
    if (!c.write(statusLine())) return;
    for (int i = 0;; ++i) {
      std::string burst;
      for (int k = 0; k < perBurst; ++k) burst += "X-Filler-" + std::to_string(i) + "-" + std::to_string(k) + ": x\r\n";
      if (!c.write(burst)) return;
      if (intervalMs > 0 && !c.pause(intervalMs)) return;
    }
  };
}
// A true but endless body: `burst` bytes every intervalMs under a huge announced length.
inline Behaviour endlessBody(size_t burst, int intervalMs) {
  return [=](Connection& c) {
    if (!c.write(statusLine() + "Content-Length: 900000000\r\n\r\n")) return;
    const std::string bytes(burst, 'b');
    while (c.write(bytes) && c.pause(intervalMs)) {
    }
  };
}

class RawHttpServer {
 public:
  RawHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 16) == 0) {
      socklen_t len = sizeof addr;
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
      port_ = ntohs(addr.sin_port);
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~RawHttpServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_);
      workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listener_);
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }
  void on(const std::string& path, Behaviour b) {
    std::lock_guard<std::mutex> lock(m_);
    routes_[path] = std::move(b);
  }
  int requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  // The head of the last request of a path ("" when none came).
  std::string lastHead(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = heads_.find(path);
    return it == heads_.end() ? "" : it->second;
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(m_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // Reads the request head (bounded), runs the path's behaviour, closes.
  void serve(int fd) {
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    const size_t sp = head.find(' ');
    if (sp != std::string::npos) path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    Behaviour b;
    {
      std::lock_guard<std::mutex> lock(m_);
      ++counts_[path];
      heads_[path] = head;
      auto it = routes_.find(path);
      if (it != routes_.end()) b = it->second;
    }
    Connection c(fd, stop_);
    if (b) {
      b(c);
    } else {
      c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex m_;
  std::vector<std::thread> workers_;
  std::map<std::string, Behaviour> routes_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::string> heads_;
};

}  // namespace rawhttp
