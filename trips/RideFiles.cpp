/*
 * Carries out the ride log's file operations with POSIX calls and std::filesystem. A ride's file
 * goes through createNew(), write(), sync() and close() on one descriptor, while replaceWhole()
 * uses write() and sync() itself on a temporary file. The object holds no state, so one shared
 * instance serves its callers.
 */
#include "trips/RideFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace trips {
namespace {

class PosixRideFiles final : public RideFileSystem {
 public:
  bool makeDirs(const std::string& dir, int* err) override {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Success means the folder is there afterwards, whatever ec says; a folder that already
    // existed counts.
    if (std::filesystem::is_directory(dir)) return true;
    *err = ec ? ec.value() : ENOTDIR;
    return false;
  }
  int createNew(const std::string& path, int* err) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) *err = errno;
    return fd;
  }
  bool write(int handle, const char* data, size_t n, int* err) override {
    while (n > 0) {
      // The kernel may take fewer bytes than asked, so the loop moves on by w: of 100 bytes with
      // 60 taken, the next call gets the other 40.
      const ssize_t w = ::write(handle, data, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        *err = errno;
        return false;
      }
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  bool sync(int handle, int* err) override {
    if (::fsync(handle) == 0) return true;
    *err = errno;
    return false;
  }
  void close(int handle) override { ::close(handle); }
  std::vector<RideFileEntry> list(const std::string& dir) override {
    std::vector<RideFileEntry> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      std::error_code ec2;
      if (!e.is_regular_file(ec2)) continue;
      out.push_back({e.path().filename().string(), static_cast<uint64_t>(e.file_size(ec2))});
    }
    return out;
  }
  bool remove(const std::string& path) override {
    std::error_code ec;
    return std::filesystem::remove(path, ec);
  }
  bool readAll(const std::string& path, std::string* out) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
  }
  bool readChunks(const std::string& path, const std::function<void(std::string_view)>& piece) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[64 * 1024];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      // The view points into buf, which the next read overwrites, so the callee must copy what it
      // keeps. Pieces handed over before a read error are not taken back, even though the result
      // is then false.
      piece(std::string_view(buf, static_cast<size_t>(n)));
    }
    ::close(fd);
    return ok;
  }
  bool replaceWhole(const std::string& path, const std::string& text, int* err) override {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      *err = errno;
      return false;
    }
    // Synced before the rename; otherwise a power cut could leave the final name on a file whose
    // bytes never reached the disk.
    const bool ok = write(fd, text.data(), text.size(), err) && sync(fd, err);
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (ok) *err = errno;
    ::unlink(tmp.c_str());
    return false;
  }
};

}  // namespace

RideFileSystem& posixRideFiles() {
  static PosixRideFiles files;
  return files;
}

}  // namespace trips
