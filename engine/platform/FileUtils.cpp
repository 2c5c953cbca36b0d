#include "engine/platform/FileUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Log.h"

namespace engine {
namespace {

constexpr const char* kAppFolder = "ridedeck/";

std::atomic<AtomicWriteFault> g_writeFault{AtomicWriteFault::None};

bool isAbsolute(const std::string& name) { return !name.empty() && name[0] == '/'; }

std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// isRegularFile(path); with `fd`, the file is also opened for reading in the same path walk and
// *fd holds the descriptor (-1 for a file that exists but cannot be opened, which still resolves,
// as a stat finds it). Not blocking, so that a named pipe in the way cannot hang a look-up.
bool isRegularFile(const std::string& path, int* fd) {
  if (fd == nullptr) return isRegularFile(path);
  *fd = -1;
  const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f < 0) return errno != ENOENT && errno != ENOTDIR && isRegularFile(path);
  struct stat st;
  if (::fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
    *fd = f;
    return true;
  }
  ::close(f);
  return false;
}

// mkdir -p; true when the directory exists afterwards.
bool makeDirectories(const std::string& dir) {
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes everything, retrying interrupted and partial writes.
bool writeAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (done == 0) return false;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

FileUtils* FileUtils::getInstance() {
  static FileUtils instance;
  return &instance;
}

void FileUtils::addSearchPath(const std::string& dir) {
  std::string normalized = withSlash(dir);
  for (const auto& existing : searchPaths_) {
    if (existing == normalized) return;
  }
  searchPaths_.push_back(std::move(normalized));
  purgeCachedPaths();
}

void FileUtils::setResourceRoot(const std::string& dir) {
  resourceRoot_ = withSlash(dir);
  purgeCachedPaths();
}

// "res/" and "res/x/" resolve below the resource root; other relative paths stay as given.
std::string FileUtils::baseOf(const std::string& searchPath) const {
  if (resourceRoot_.empty() || isAbsolute(searchPath)) return searchPath;
  constexpr std::string_view kRes = "res/";
  if (searchPath.compare(0, kRes.size(), kRes) != 0) return searchPath;
  return resourceRoot_ + searchPath.substr(kRes.size());
}

void FileUtils::setSearchPaths(const std::vector<std::string>& dirs) {
  searchPaths_.clear();
  purgeCachedPaths();
  for (const auto& dir : dirs) addSearchPath(dir);
}

void FileUtils::purgeCachedPaths() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  resolved_.clear();
  generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::string FileUtils::searchFor(const std::string& name, int* fd) const {
  for (const auto& dir : searchPaths_) {
    std::string candidate = baseOf(dir) + name;
    if (isRegularFile(candidate, fd)) return candidate;
  }
  return isRegularFile(name, fd) ? name : "";
}

std::string FileUtils::fullPathForFilename(const std::string& name) const {
  if (name.empty()) return "";
  if (isAbsolute(name)) return isRegularFile(name) ? name : "";
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = resolved_.find(name);
    if (it != resolved_.end()) return it->second;
  }
  std::string path = searchFor(name);
  std::lock_guard<std::mutex> lock(cacheMutex_);
  resolved_.emplace(name, path);
  return path;
}

bool FileUtils::isFileExist(const std::string& name) const { return !fullPathForFilename(name).empty(); }

int FileUtils::openFile(const std::string& name) const {
  if (name.empty()) return -1;
  int fd = -1;
  if (isAbsolute(name)) {
    isRegularFile(name, &fd);
    return fd;
  }
  {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    auto it = resolved_.find(name);
    if (it != resolved_.end()) return it->second.empty() ? -1 : ::open(it->second.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  }
  std::string path = searchFor(name, &fd);
  std::lock_guard<std::mutex> lock(cacheMutex_);
  resolved_.emplace(name, std::move(path));
  return fd;
}

namespace {
// The whole file into `out` (a byte vector or a string), sized from fstat so that a scene file of
// a few hundred KiB is read once, with no growing and no second copy. A file that changes size
// meanwhile is still read to its end. False (and `out` empty) on a read error.
template <typename Bytes>
bool readWholeFile(FILE* file, Bytes& out) {
  struct stat st;
  const size_t hint = (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
                          ? static_cast<size_t>(st.st_size)
                          : 0;
  // One byte more than expected, so that the end of the file is seen in the same read.
  out.resize(hint + 1);
  size_t size = std::fread(out.data(), 1, out.size(), file);
  while (size == out.size() && !std::ferror(file)) {
    out.resize(out.size() + 16384);
    size += std::fread(out.data() + size, 1, out.size() - size, file);
  }
  out.resize(size);
  if (std::ferror(file)) {
    out.clear();
    return false;
  }
  return true;
}

template <typename Bytes>
Bytes readFile(const FileUtils& fu, const std::string& name) {
  Bytes data;
  std::string path = fu.fullPathForFilename(name);
  if (path.empty()) return data;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return data;
  if (!readWholeFile(file, data)) log("FileUtils: read error on %s", path.c_str());
  std::fclose(file);
  return data;
}
}  // namespace

std::vector<uint8_t> FileUtils::getDataFromFile(const std::string& name) const {
  return readFile<std::vector<uint8_t>>(*this, name);
}

std::string FileUtils::getStringFromFile(const std::string& name) const { return readFile<std::string>(*this, name); }

std::string FileUtils::getWritablePath() const {
  std::lock_guard<std::mutex> lock(writableMutex_);
  std::string dir;
  if (!writablePath_.empty()) {
    dir = writablePath_;
  } else if (const char* data = nonEmptyEnv("RIDEDECK_DATA_DIR")) {
    dir = withSlash(data);
  } else if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME")) {
    dir = withSlash(xdg) + kAppFolder;
  } else if (const char* home = nonEmptyEnv("HOME")) {
    dir = withSlash(home) + ".local/share/" + kAppFolder;
  } else {
    log("FileUtils: no writable directory (HOME is not set)");
    return "";
  }
  if (dir != createdWritablePath_) {
    if (!makeDirectories(dir)) {
      log("FileUtils: can't create writable directory %s: %s", dir.c_str(), std::strerror(errno));
      return "";
    }
    createdWritablePath_ = dir;
  }
  return dir;
}

void FileUtils::setWritablePath(const std::string& dir) {
  std::lock_guard<std::mutex> lock(writableMutex_);
  writablePath_ = withSlash(dir);
}

std::string programDirectory() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return directoryOf(std::string(buf, static_cast<size_t>(n)));
}

std::string findResourceRoot(const std::string& programDir, const std::string& marker,
                             std::vector<std::string>* looked) {
  std::vector<std::string> candidates;
  if (const char* env = nonEmptyEnv("RIDEDECK_RES")) {
    candidates.push_back(withSlash(env));
  } else if (!programDir.empty()) {
    candidates.push_back(withSlash(programDir) + "share/ridedeck/");
    candidates.push_back(withSlash(programDir) + "../share/ridedeck/");
  }
  for (std::string& dir : candidates) {
    dir = withSlash(std::filesystem::path(dir).lexically_normal().string());
    if (looked) looked->push_back(dir);
    if (isRegularFile(dir + marker)) return dir;
  }
  return "";
}

void setAtomicWriteFaultForTests(AtomicWriteFault fault) { g_writeFault.store(fault); }

bool writeFileAtomically(const std::string& path, const void* data, size_t n) {
  if (path.empty() || path.back() == '/') return false;
  std::string dir = directoryOf(path);
  std::string temp = path + ".tmp.XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    log("FileUtils: can't create a temporary file for %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  AtomicWriteFault fault = g_writeFault.load();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  bool ok = true;
  if (fault == AtomicWriteFault::ShortWrite) {
    writeAll(fd, bytes, n / 2);
    ok = false;
  } else {
    ok = writeAll(fd, bytes, n);
  }
  // mkstemp makes the file private; saved files get the usual mode.
  ok = ok && ::fchmod(fd, 0644) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && fault != AtomicWriteFault::BeforeRename;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    log("FileUtils: can't write %s", path.c_str());
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself is durable only once the directory entry is on the disk.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  // A name that was found nowhere before may exist now.
  FileUtils::getInstance()->purgeCachedPaths();
  return true;
}

}  // namespace engine
