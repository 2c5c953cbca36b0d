// RideFiles: the file operations of the ride log, behind an interface so that a test can make
// any of them fail (a full disk, a folder that cannot be made) without a real device.
//
// Contract:
//  1. Every operation returns false (or -1) on failure and leaves errno's value in *err.
//  2. Handles are small integers owned by the caller until close().
//  3. Any thread; one instance may be used by the writer and the frame thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace trips {

struct RideFileEntry {
  std::string name;  // file name, no folder
  uint64_t bytes = 0;
};

class RideFileSystem {
 public:
  virtual ~RideFileSystem() = default;
  // Makes the folder and its parents; true when it exists afterwards.
  virtual bool makeDirs(const std::string& dir, int* err) = 0;
  // Creates a new file for writing; never opens one that exists (fails with EEXIST), so a ride
  // can never be written onto another. -1 on failure.
  virtual int createNew(const std::string& path, int* err) = 0;
  virtual bool write(int handle, const char* data, size_t n, int* err) = 0;
  // Makes the written bytes durable (fsync).
  virtual bool sync(int handle, int* err) = 0;
  virtual void close(int handle) = 0;
  // Regular files of a folder; empty when it cannot be read.
  virtual std::vector<RideFileEntry> list(const std::string& dir) = 0;
  virtual bool remove(const std::string& path) = 0;
  virtual bool readAll(const std::string& path, std::string* out) = 0;
  // Hands the file's bytes over in pieces of a bounded size (memory independent of the file).
  virtual bool readChunks(const std::string& path, const std::function<void(std::string_view)>& piece) {
    std::string all;
    if (!readAll(path, &all)) return false;
    piece(all);
    return true;
  }
  // Replaces a whole small file at once: a reader sees the old text or the new, never a mix
  // (written beside it, synced, renamed over it).
  virtual bool replaceWhole(const std::string& path, const std::string& text, int* err) = 0;
};

// The real file system (POSIX calls).
RideFileSystem& posixRideFiles();

}  // namespace trips
