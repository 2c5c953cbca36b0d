// UserDefault: the persisted key/value store (integers, booleans, strings with defaults).
//
// Contract:
//  1. One file, "UserDefault.xml", in the writable directory; read lazily on first use.
//  2. Write-through: every set that changes a value rewrites the file atomically at once, so a
//     value survives a crash right after its set. flush() rewrites it only when an earlier write
//     failed; callers still call it after their writes, as the app's code does.
//  3. Keys and values are arbitrary byte strings (blanks, quotes, '<', '&', control bytes,
//     UTF-8): they round-trip exactly.
//  4. A missing file gives the defaults silently; an unreadable, corrupt or truncated file gives
//     the defaults and one log line, and so does a file above kMaxFileBytes or one that is not a
//     regular file (neither is read). The next set replaces it.
//  5. A value stored as one kind and read as another (a string read as an integer) gives the
//     default unless its text is a valid value of that kind.
//  6. getIntegerInRange: a stored number outside the range its control allows gives the
//     default (and one log line), so no stored value can overflow a sum or index out of a table.
//
// Thread: frame thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace engine {

class UserDefault {
 public:
  // The app keeps a handful of short keys (a few hundred bytes); a file far above that is not ours.
  static constexpr size_t kMaxFileBytes = 1024u * 1024u;

  static UserDefault* getInstance();

  int getIntegerForKey(const std::string& key, int defaultValue = 0);
  // The stored integer when it lies in [min, max], else defaultValue (contract 6).
  int getIntegerInRange(const std::string& key, int min, int max, int defaultValue);
  bool getBoolForKey(const std::string& key, bool defaultValue = false);
  std::string getStringForKey(const std::string& key, const std::string& defaultValue = "");

  void setIntegerForKey(const std::string& key, int value);
  void setBoolForKey(const std::string& key, bool value);
  void setStringForKey(const std::string& key, const std::string& value);

  // Writes the file if a change is not yet on the disk. False when the write fails.
  bool flush();

  // Full path of the store's file (in the writable directory as it is now); "" without one.
  std::string filePath() const;

  // Tests: forget everything in memory; the next access reads the file again (a restart).
  void purgeForTests();
  // Tests: read the file now, dropping what is in memory.
  void reloadFromDisk();

  // The file's reader and writer on bytes in memory (the fuzz target drives the reader through
  // these). parseFile is false, leaving `values` empty, when the bytes are not a readable store.
  static bool parseFile(const uint8_t* bytes, size_t n, std::map<std::string, std::string>& values);
  static std::string formatFile(const std::map<std::string, std::string>& values);

 private:
  void ensureLoaded();
  void setValue(const std::string& key, const std::string& text);
  bool save();

  std::map<std::string, std::string> values_;
  bool loaded_ = false;
  bool dirty_ = false;
};

}  // namespace engine
