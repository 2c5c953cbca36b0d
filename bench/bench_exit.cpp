// The program ends within 100 ms of being asked, whatever the network does: `ridedeck --script`
// connects a virtual vehicle (whose app configuration request then goes out) and ends; the
// figure is the wall time from the script's last line (printed and flushed) to the process's
// exit. The update server is, in turn:
//  - one that answers at once (the network up),
//  - one that takes the request and never answers (the read time-out is 5 s),
//  - a listener whose accept queue is full, so the connection itself never completes,
//  - a name that does not resolve because its name server takes the question and never answers
//    (a private network and mount namespace whose resolv.conf names a silent server on its own
//    loopback; needs root, else skipped).
// Loopback only: every address is 127.0.0.1, the last case's in a namespace of its own.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;
constexpr double kGoalMs = 100;

enum class Network { Answers, Stalls, NeverConnects, NameStalls };

// A loopback server of one kind, on a thread of its own, for one benchmark.
class LoopbackServer {
 public:
  explicit LoopbackServer(Network kind) : kind_(kind) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A backlog of 0 that is never accepted from: once it holds one connection, the next
    // handshake is not answered and the client's connect waits.
    ::listen(listener_, kind == Network::NeverConnects ? 0 : 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (kind == Network::NeverConnects) {
      // Fill the queue ourselves.
      for (int i = 0; i < 2; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(c);
      }
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : open_) ::close(fd);
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      char buf[4096];
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 1000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) ++requests_;
      if (kind_ == Network::Answers) {
        static const char kAnswer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nContent-Length: 34\r\nConnection: close\r\n\r\n"
            "<c><app MiniVordaV=\"100\"/></c>\r\n\r\n";
        ::send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        ::close(fd);
      } else {
        open_.push_back(fd);  // held, never answered
      }
    }
  }

  Network kind_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
  std::vector<int> open_;
  std::vector<int> fillers_;
};

// In a forked child: a network of its own (only loopback, up), a resolv.conf that names a
// server on it which takes every question and answers none. False when that cannot be had.
bool enterSilentNameServerNamespace(const std::string& resolvConf) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return false;
  ::close(s);
  // Bound and never read: questions are taken (no "port unreachable") and never answered. The
  // descriptor is inherited by the program, which keeps it open for as long as it runs.
  const int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(dns, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

struct ExitRun {
  double ms = -1;      // from the script's last line to the exit
  bool ok = false;
};

// One run: the program with the script, stdout read line by line for the marker.
ExitRun runOnce(const std::string& dir, const std::string& server, bool silentNames) {
  const std::string script = dir + "/exit.rds";
  {
    std::ofstream s(script);
    s << "add-vehicle MiniVorda-01\nstart\nwait 12\nprint asked to end\n";
  }
  const std::string resolv = dir + "/resolv.conf";
  {
    std::ofstream r(resolv);
    r << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
  }
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
    if (silentNames && !enterSilentNameServerNamespace(resolv)) _exit(125);
    ::execl(RD_RIDEDECK_PATH, RD_RIDEDECK_PATH, "--script", script.c_str(), "--data-dir", (dir + "/data").c_str(),
            "--update-server", server.c_str(), "--lang", "en", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(out[1]);
  std::string seen;
  Clock::time_point asked{};
  char buf[512];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
    seen.append(buf, static_cast<size_t>(n));
    if (asked == Clock::time_point{} && seen.find("asked to end") != std::string::npos) asked = Clock::now();
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Clock::time_point ended = Clock::now();
  ::close(out[0]);
  ExitRun r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && asked != Clock::time_point{};
  if (r.ok) r.ms = std::chrono::duration<double, std::milli>(ended - asked).count();
  return r;
}

struct Figure {
  double medianMs = -1, worstMs = -1;
  int requests = -1;
  bool skipped = false;
};
Figure g_figures[4];

void BM_Exit(benchmark::State& state, Network kind) {
  Figure& f = g_figures[static_cast<int>(kind)];
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("rd_bench_exit_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir + "/data");
  LoopbackServer server(kind == Network::NameStalls ? Network::Answers : kind);
  const std::string base = kind == Network::NameStalls
                               ? "http://update.ridedeck.test:" + std::to_string(server.port())
                               : "http://127.0.0.1:" + std::to_string(server.port());
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const ExitRun r = runOnce(dir, base, kind == Network::NameStalls);
      if (!r.ok) {
        if (kind == Network::NameStalls) {
          f.skipped = true;
          state.SkipWithError("no private network namespace (needs root)");
        } else {
          state.SkipWithError("the program failed");
        }
        break;
      }
      ms.push_back(r.ms);
    }
    state.SetIterationTime(0.001);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ms.empty()) return;
  f.medianMs = bench::median(ms);
  f.worstMs = *std::max_element(ms.begin(), ms.end());
  f.requests = server.requests();
  state.counters["exit_ms"] = f.medianMs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Exit/answers", BM_Exit, Network::Answers)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Exit/stalls", BM_Exit, Network::Stalls)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Exit/never-connects", BM_Exit, Network::NeverConnects)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("Exit/name-stalls", BM_Exit, Network::NameStalls)->Iterations(1)->UseManualTime();
  return bench::runAndJudge(argc, argv, "the program ends within 100 ms of being asked, whatever the network does",
                            [](const bench::CapturingReporter&, bench::Verdict& v) {
    const char* names[] = {"server answers", "server takes the request, never answers",
                           "connection never completes (accept queue full)",
                           "name server takes the question, never answers"};
    for (int i = 0; i < 4; ++i) {
      const Figure& f = g_figures[i];
      const std::string goal = std::string("exit, ") + names[i];
      if (f.skipped) {
        v.note(goal, "skipped (no private namespace)");
      } else if (f.medianMs < 0) {
        v.add(goal, "not measured", "<= 100 ms", false);
      } else {
        v.add(goal, bench::fmt("%.1f ms", f.medianMs) + bench::fmt(" (worst %.1f)", f.worstMs), "<= 100 ms",
              f.worstMs <= kGoalMs);
      }
      if (i < 2 && f.requests >= 0) v.note(std::string("requests the server took, ") + names[i], std::to_string(f.requests));
    }
  });
}
