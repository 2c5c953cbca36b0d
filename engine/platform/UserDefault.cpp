/*
 * Keeps settings as text in a map and mirrors them to an XML file in the writable directory. The
 * public getters and setters load the file on first use through ensureLoaded; typed getters parse
 * the text at each call. A setter that changes something rewrites the whole file. If that write
 * fails, the map keeps the new value and dirty_ stays set, so the next set or flush tries again.
 */
#include "engine/platform/UserDefault.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include <tinyxml2.h>

#include "engine/Log.h"
#include "engine/platform/FileUtils.h"

namespace engine {
namespace {

constexpr const char* kFileName = "UserDefault.xml";
constexpr const char* kRootName = "userDefault";
constexpr const char* kEntryName = "entry";

// Length of a well-formed UTF-8 sequence starting at s[i] (no overlongs, no surrogates, at most
// U+10FFFF), or 0.
size_t utf8SequenceLength(const std::string& s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  size_t len;
  // These limits apply to the second byte only. After E0 a byte below A0 would be overlong, after
  // ED one above 9F a surrogate; F0 and F4 are narrowed likewise.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as broken; this check must precede the
  // reads below.
  if (i + len > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return len;
}

// XML cannot carry control bytes or broken UTF-8, and parsers fold line ends in attributes, so
// those bytes (and '%' itself) are written as %XX; tinyxml2 escapes the XML specials.
std::string encode(const std::string& raw) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) {
      size_t len = utf8SequenceLength(raw, i);
      if (len > 0) {
        out.append(raw, i, len);
        i += len;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7F && c != '%') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Escapes one byte and moves on by one, so what follows a broken byte is judged afresh. "50%"
    // plus a newline becomes "50%25%0A", and a zero byte becomes "%00" instead of ending the
    // attribute early.
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    ++i;
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses encode. On a '%' without two hex digits it returns false, and out then holds only the
// part decoded so far.
bool decode(const char* text, std::string& out) {
  out.clear();
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    int hi = hexValue(p[1]);
    // The second digit is read only if the first was valid; otherwise a text ending in '%' would
    // be read past its closing zero.
    int lo = hi < 0 ? -1 : hexValue(p[2]);
    if (lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    p += 2;
  }
  return true;
}

// The whole text must be a number: "7x" and "" fail, while strtol lets "+7" and leading blanks
// pass. Where long is wider than int, the INT limits catch what errno does not. On failure value
// is left untouched.
bool parseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size() || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

enum class BoundedRead { Ok, TooLarge, Failed };

// At most `cap` bytes of a regular file; the size is looked at before anything is read, and the
// read itself stops one byte past the cap, so a file that grows meanwhile cannot exhaust memory.
BoundedRead readBounded(const std::string& path, size_t cap, std::vector<uint8_t>& out) {
  out.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return BoundedRead::Failed;
  if (static_cast<uint64_t>(st.st_size) > cap) return BoundedRead::TooLarge;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return BoundedRead::Failed;
  // The spare byte reveals growth: a file of exactly cap bytes that grew after the stat fills cap
  // + 1 and is reported as TooLarge.
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  while (got < out.size()) {
    const size_t n = std::fread(out.data() + got, 1, out.size() - got, f);
    if (n == 0) break;
    got += n;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return BoundedRead::Failed;
  if (got > cap) return BoundedRead::TooLarge;
  out.resize(got);
  return BoundedRead::Ok;
}

}  // namespace

UserDefault* UserDefault::getInstance() {
  static UserDefault instance;
  return &instance;
}

std::string UserDefault::filePath() const {
  std::string dir = FileUtils::getInstance()->getWritablePath();
  // Without a writable directory there is no file: never fall back to the working directory.
  return dir.empty() ? "" : dir + kFileName;
}

void UserDefault::ensureLoaded() {
  if (loaded_) return;
  // Set before reading, so a missing or bad file is tried and logged once, not at every access.
  loaded_ = true;
  dirty_ = false;
  values_.clear();
  std::string path = filePath();
  if (path.empty()) return;
  struct stat st {};
  // Only a missing file is silent; other stat errors go on to readBounded, whose failure is
  // logged.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;  // first run: the defaults, silently
  std::vector<uint8_t> bytes;
  switch (readBounded(path, kMaxFileBytes, bytes)) {
    case BoundedRead::Ok:
      break;
    case BoundedRead::TooLarge:
      log("UserDefault: %s is larger than %zu bytes, using defaults", path.c_str(), kMaxFileBytes);
      return;
    case BoundedRead::Failed:
      log("UserDefault: %s can't be read, using defaults", path.c_str());
      return;
  }
  std::map<std::string, std::string> parsed;
  if (!parseFile(bytes.data(), bytes.size(), parsed)) {
    log("UserDefault: %s is unreadable, using defaults", path.c_str());
    return;
  }
  values_ = std::move(parsed);
}

// All or nothing: one entry with a missing attribute or a broken escape rejects the file and
// leaves values empty. A root without entries is valid, and of duplicate keys the last wins.
bool UserDefault::parseFile(const uint8_t* bytes, size_t n, std::map<std::string, std::string>& values) {
  values.clear();
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLElement* root = nullptr;
  if (n > 0 && doc.Parse(reinterpret_cast<const char*>(bytes), n) == tinyxml2::XML_SUCCESS) {
    root = doc.FirstChildElement(kRootName);
  }
  std::map<std::string, std::string> parsed;
  bool good = root != nullptr;
  for (const tinyxml2::XMLElement* e = good ? root->FirstChildElement(kEntryName) : nullptr; e != nullptr && good;
       e = e->NextSiblingElement(kEntryName)) {
    const char* key = e->Attribute("key");
    const char* value = e->Attribute("value");
    std::string k, v;
    good = key != nullptr && value != nullptr && decode(key, k) && decode(value, v);
    if (good) parsed[k] = v;
  }
  if (!good) return false;
  values = std::move(parsed);
  return true;
}

// The map is walked in key order, so equal settings give the same text.
std::string UserDefault::formatFile(const std::map<std::string, std::string>& values) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  tinyxml2::XMLElement* root = doc.NewElement(kRootName);
  doc.InsertEndChild(root);
  for (const auto& [key, value] : values) {
    tinyxml2::XMLElement* e = doc.NewElement(kEntryName);
    e->SetAttribute("key", encode(key).c_str());
    e->SetAttribute("value", encode(value).c_str());
    root->InsertEndChild(e);
  }
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  // CStrSize counts the closing zero byte.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize()) - 1);
}

bool UserDefault::save() {
  const std::string text = formatFile(values_);
  std::string path = filePath();
  // Having no writable directory counts as a failed write, so the change stays pending.
  dirty_ = path.empty() || !writeFileAtomically(path, text.data(), text.size());
  return !dirty_;
}

void UserDefault::setValue(const std::string& key, const std::string& text) {
  ensureLoaded();
  auto it = values_.find(key);
  // An unchanged value costs no write, unless an earlier write is still pending; then setting it
  // again retries.
  if (it != values_.end() && it->second == text && !dirty_) return;
  values_[key] = text;
  save();
}

int UserDefault::getIntegerForKey(const std::string& key, int defaultValue) {
  ensureLoaded();
  auto it = values_.find(key);
  int value;
  // value has no initial content; it is read only after parseInt has filled it. Text that is no
  // int gives the default without a log line.
  return (it != values_.end() && parseInt(it->second, value)) ? value : defaultValue;
}

// An absent key gives the default silently, while a stored value that is no number or out of range
// is logged. defaultValue itself is not checked against the range.
int UserDefault::getIntegerInRange(const std::string& key, int min, int max, int defaultValue) {
  ensureLoaded();
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  int value;
  if (parseInt(it->second, value) && value >= min && value <= max) return value;
  log("UserDefault: stored %s is not a number in %d..%d; %d is used", key.c_str(), min, max, defaultValue);
  return defaultValue;
}

// Only the exact words setBoolForKey writes are accepted; "1" or "TRUE" gives the default.
bool UserDefault::getBoolForKey(const std::string& key, bool defaultValue) {
  ensureLoaded();
  auto it = values_.find(key);
  if (it == values_.end()) return defaultValue;
  if (it->second == "true") return true;
  if (it->second == "false") return false;
  return defaultValue;
}

std::string UserDefault::getStringForKey(const std::string& key, const std::string& defaultValue) {
  ensureLoaded();
  auto it = values_.find(key);
  return it != values_.end() ? it->second : defaultValue;
}

void UserDefault::setIntegerForKey(const std::string& key, int value) { setValue(key, std::to_string(value)); }

void UserDefault::setBoolForKey(const std::string& key, bool value) { setValue(key, value ? "true" : "false"); }

void UserDefault::setStringForKey(const std::string& key, const std::string& value) { setValue(key, value); }

// Returns true without touching the disk when nothing is pending; otherwise the result is that of
// the new write.
bool UserDefault::flush() {
  ensureLoaded();
  return dirty_ ? save() : true;
}

// Forgets the memory only, including a change not yet written; the file stays and is read at the
// next access.
void UserDefault::purgeForTests() {
  values_.clear();
  loaded_ = false;
  dirty_ = false;
}

void UserDefault::reloadFromDisk() {
  purgeForTests();
  ensureLoaded();
}

}  // namespace engine
