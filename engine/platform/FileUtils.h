// FileUtils: search paths for content ("res"), the writable directory, whole-file reads, and the
// atomic file write that every saved file goes through.
//
// Contract:
//  1. Relative names are resolved against the search paths in order, then as given. Absolute
//     names are used as they are. The search path "res" (and "res/..." below it) names the
//     resource root when one is set: the folder that holds the app's content (the source tree's
//     res/, an installed share/ridedeck/, the phone's unpacked assets). Without a root, and for
//     every other relative search path, the current working directory is the base.
//  2. The writable directory ends with '/'; it is a setting (setWritablePath, or the environment
//     variable RIDEDECK_DATA_DIR); by default a per-user data folder ($XDG_DATA_HOME/ridedeck or
//     ~/.local/share/ridedeck), created on first use.
//  3. Reads never throw: a missing file gives an empty result.
//  4. writeFileAtomically leaves either the old content or the new one at the path, never a mix:
//     it returns false on any error and the old file is then untouched.
//
//  5. The result of resolving a relative name (found or not) is remembered until the search paths
//     change, a file is written through writeFileAtomically, or purgeCachedPaths() is called:
//     content that appears behind FileUtils' back is found after one of these.
//
// Thread: search paths are frame-thread state; look-ups, the writable path and the atomic write
// may be used from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class FileUtils {
 public:
  static FileUtils* getInstance();

  // Appends a directory (a trailing '/' is optional); a directory already listed is not added twice.
  void addSearchPath(const std::string& dir);
  void setSearchPaths(const std::vector<std::string>& dirs);
  const std::vector<std::string>& getSearchPaths() const { return searchPaths_; }

  // The folder that the search path "res" stands for ("" = relative to the working directory).
  void setResourceRoot(const std::string& dir);
  const std::string& getResourceRoot() const { return resourceRoot_; }

  // Full path of an existing file, or "" when it is found nowhere.
  std::string fullPathForFilename(const std::string& name) const;
  bool isFileExist(const std::string& name) const;
  // The file fullPathForFilename(name) gives, opened for reading (close-on-exec, non-blocking),
  // resolved and remembered the same way in one path walk instead of a look-up and then an open.
  // -1 when it resolves to nothing or cannot be opened; the caller closes the descriptor.
  int openFile(const std::string& name) const;
  // Forgets every remembered look-up.
  void purgeCachedPaths();
  // Grows with every purge: lets memos of file contents (image sizes) follow the same rule.
  unsigned cacheGeneration() const { return generation_.load(std::memory_order_acquire); }
  std::vector<uint8_t> getDataFromFile(const std::string& name) const;
  std::string getStringFromFile(const std::string& name) const;

  // The directory for saved files, with a trailing '/', created (with its parents) when first
  // asked for. "" when no directory can be determined or created (logged).
  std::string getWritablePath() const;
  // "" returns to the environment and the per-user default.
  void setWritablePath(const std::string& dir);

 private:
  // The first candidate that is a regular file ("" for none); with `fd`, opened on the way (see
  // openFile).
  std::string searchFor(const std::string& name, int* fd = nullptr) const;

  std::string baseOf(const std::string& searchPath) const;

  std::vector<std::string> searchPaths_;
  std::string resourceRoot_;  // with a trailing '/', or ""
  // Relative name -> full path ("" when found nowhere). A scene names hundreds of images that are
  // not shipped, and each miss costs a failed stat per search path.
  mutable std::mutex cacheMutex_;
  mutable std::unordered_map<std::string, std::string> resolved_;
  std::atomic<unsigned> generation_{0};
  std::string writablePath_;
  mutable std::mutex writableMutex_;
  mutable std::string createdWritablePath_;  // the last directory made sure to exist
};

// Where a program finds its resource root, in this order: the directory the environment variable
// RIDEDECK_RES names (then nothing else); <dir of the program>/share/ridedeck (a build tree links it
// to the source tree's res/); <dir of the program>/../share/ridedeck (an installed tree). A
// candidate counts only when it holds `marker` (a file every run reads). `looked` receives every
// place tried, for an error message that names them. "" when none holds it.
std::string findResourceRoot(const std::string& programDir, const std::string& marker,
                             std::vector<std::string>* looked);
// The directory of the running program (from /proc/self/exe), without a trailing '/'; "" when
// unknown.
std::string programDirectory();

// Writes n bytes to path through a temporary file in the same directory, flushed to the disk
// (fsync) and renamed over the target. False on any error or short write; the old file stays.
bool writeFileAtomically(const std::string& path, const void* data, size_t n);

// Tests: makes the next atomic writes fail at a chosen point, as a full disk or a crash would.
enum class AtomicWriteFault {
  None,
  ShortWrite,    // the data write stops half-way
  BeforeRename,  // everything is written and synced, then the step before the rename fails
};
void setAtomicWriteFaultForTests(AtomicWriteFault fault);

}  // namespace engine
