// FileUtils: search paths for content ("res"), the writable directory, whole-file reads.
//
// Contract:
//  1. Relative names are resolved against the search paths in order, then as given.
//  2. The writable directory ends with '/'; it is a setting (setWritablePath, or the environment
//     variable RIDEDECK_DATA_DIR); by default a per-user data folder ($XDG_DATA_HOME/ridedeck or
//     ~/.local/share/ridedeck), created on first use.
//  3. Reads never throw: a missing file gives an empty result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class FileUtils {
 public:
  static FileUtils* getInstance();

  void addSearchPath(const std::string& dir);
  void setSearchPaths(const std::vector<std::string>& dirs);
  const std::vector<std::string>& getSearchPaths() const { return searchPaths_; }

  // Full path of an existing file, or "" when it is found nowhere.
  std::string fullPathForFilename(const std::string& name) const;
  bool isFileExist(const std::string& name) const;
  std::vector<uint8_t> getDataFromFile(const std::string& name) const;
  std::string getStringFromFile(const std::string& name) const;

  std::string getWritablePath() const;
  void setWritablePath(const std::string& dir);

 private:
  std::vector<std::string> searchPaths_;
  std::string writablePath_;
};

}  // namespace engine
