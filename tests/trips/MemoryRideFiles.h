// An in-memory file system for the ride log whose operations a test can make fail.
#pragma once

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "trips/RideFiles.h"

namespace tripstest {

// Keeps files as strings in a map keyed by full path and notes what was created, synced, closed
// and removed, so that a test can check it afterwards. A handle is an index into handles, through
// which write, sync and close find the path. Setting mkdirErr, openErr or writeErr to an errno
// value makes the matching operations fail until it is zero again. Every method holds the mutex,
// because the code under test may call from other threads.
class MemoryRideFiles final : public trips::RideFileSystem {
 public:
  bool makeDirs(const std::string& dir, int* err) override {
    std::lock_guard<std::mutex> lock(m);
    if (mkdirErr) {
      *err = mkdirErr;
      return false;
    }
    dirs.push_back(dir);
    return true;
  }
  int createNew(const std::string& path, int* err) override {
    std::lock_guard<std::mutex> lock(m);
    if (openErr) {
      *err = openErr;
      return -1;
    }
    // Creation is exclusive: a path that exists gives EEXIST and keeps its text.
    if (files.count(path)) {
      *err = EEXIST;
      return -1;
    }
    files[path];
    // Entries stay after close, so a handle is not reused and older ones keep their meaning.
    handles.push_back(path);
    return static_cast<int>(handles.size()) - 1;
  }
  bool write(int h, const char* data, size_t n, int* err) override {
    std::lock_guard<std::mutex> lock(m);
    // Counted before the error check, so failed attempts show up too.
    ++writes;
    if (writeErr) {
      *err = writeErr;
      return false;
    }
    files[handles[h]].append(data, n);
    return true;
  }
  bool sync(int h, int* err) override {
    std::lock_guard<std::mutex> lock(m);
    (void)err;
    synced.push_back(handles[h]);
    return true;
  }
  void close(int h) override {
    std::lock_guard<std::mutex> lock(m);
    closed.push_back(handles[h]);
  }
  std::vector<trips::RideFileEntry> list(const std::string& dir) override {
    std::lock_guard<std::mutex> lock(m);
    std::vector<trips::RideFileEntry> out;
    // With dir "data/rides", the path "data/rides/a.csv" is listed as "a.csv" with its length in
    // bytes.
    for (const auto& [path, body] : files)
      if (path.rfind(dir + "/", 0) == 0) out.push_back({path.substr(dir.size() + 1), body.size()});
    return out;
  }
  bool remove(const std::string& path) override {
    std::lock_guard<std::mutex> lock(m);
    // Noted even if no such file exists; only the return value tells.
    removed.push_back(path);
    return files.erase(path) == 1;
  }
  bool readAll(const std::string& path, std::string* out) override {
    std::lock_guard<std::mutex> lock(m);
    auto it = files.find(path);
    if (it == files.end()) return false;
    *out = it->second;
    return true;
  }

  bool replaceWhole(const std::string& path, const std::string& text, int* err) override {
    std::lock_guard<std::mutex> lock(m);
    // Fails through the same switch as write, and the old text then stays whole.
    if (writeErr) {
      *err = writeErr;
      return false;
    }
    files[path] = text;
    return true;
  }

  std::string body(const std::string& path) {
    std::lock_guard<std::mutex> lock(m);
    return files.count(path) ? files[path] : std::string();
  }
  bool exists(const std::string& path) {
    std::lock_guard<std::mutex> lock(m);
    return files.count(path) == 1;
  }
  void put(const std::string& path, std::string text) {
    std::lock_guard<std::mutex> lock(m);
    files[path] = std::move(text);
  }

  std::mutex m;
  std::map<std::string, std::string> files;
  std::vector<std::string> handles, dirs, synced, closed, removed;
  int writes = 0;
  int mkdirErr = 0, openErr = 0, writeErr = 0;
};

}  // namespace tripstest
