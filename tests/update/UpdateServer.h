// A real update server for the tests: HTTP on 127.0.0.1, started inside the test, serving the
// files of a fixture folder (the server's own layout below "upload/Apps/") plus what a test puts
// in. Any path can be made to fail with an HTTP error a number of times, or to stall (answer only
// when released), and every request is counted.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace updatetest {

class UpdateServer {
 public:
  explicit UpdateServer(const std::filesystem::path& fixtureRoot) {
    if (std::filesystem::exists(fixtureRoot)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(fixtureRoot)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        files_["/" + std::filesystem::relative(e.path(), fixtureRoot).generic_string()] = body;
      }
    }
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve(req.path, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the loop running for ever.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    release();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  void put(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_);
    files_[path] = body;
  }
  void put(const std::string& path, const std::vector<uint8_t>& body) { put(path, std::string(body.begin(), body.end())); }
  void remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    files_.erase(path);
  }
  // The next `times` requests of path answer with this HTTP status.
  void failNext(const std::string& path, int times, int status = 500) {
    std::lock_guard<std::mutex> lock(m_);
    failures_[path] = {times, status};
  }
  // The next `times` requests of path hang until release() (or the client gives up).
  void stallNext(const std::string& path, int times = 1) {
    std::lock_guard<std::mutex> lock(m_);
    stalled_[path] = times;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
  }
  int totalRequests() const {
    std::lock_guard<std::mutex> lock(m_);
    int n = 0;
    for (const auto& [p, c] : counts_) n += c;
    return n;
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(m_);
    return order_;
  }

 private:
  struct Failure {
    int times = 0;
    int status = 500;
  };
  void serve(const std::string& path, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(m_);
    ++counts_[path];
    order_.push_back(path);
    if (stalled_[path] > 0) {
      --stalled_[path];
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      res.set_content("late", "text/plain");
      return;
    }
    Failure& f = failures_[path];
    if (f.times > 0) {
      --f.times;
      res.status = f.status;
      res.set_content("error", "text/plain");
      return;
    }
    auto it = files_.find(path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::map<std::string, std::string> files_;
  std::map<std::string, Failure> failures_;
  std::map<std::string, int> stalled_;
  std::map<std::string, int> counts_;
  std::vector<std::string> order_;
};

}  // namespace updatetest
