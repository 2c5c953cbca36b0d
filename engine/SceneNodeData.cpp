#include "engine/SceneLoader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/SceneLoaderParts.h"

// The attributes of one scene element: names to keys, values to numbers, colours and flags.
namespace engine {
namespace {
using sceneparts::sameShortName;
using Key = SceneNodeData::Key;

constexpr std::string_view kKeyNames[] = {
    "kind", "class", "name", "x", "y", "width", "height", "anchorX", "anchorY", "scale", "scaleX",
    "scaleY", "rotation", "opacity", "color", "visible", "z", "tag", "touchEnabled", "callbackType",
    "callbackName", "image", "text", "font", "fontSize", "hAlign", "vAlign", "placeholder",
    "maxLength", "normal", "pressed", "disabled", "title", "titleFont", "titleSize", "titleColor",
    "enabled", "bar", "progress", "ball", "percent", "maxPercent", "direction", "bgColor",
    "bgOpacity", "clip", "itemsMargin"};
static_assert(std::size(kKeyNames) == static_cast<size_t>(Key::count));

// A perfect hash of the key names (first, last and second-to-last byte; checked below), so that a
// name costs one table read and one comparison.
constexpr size_t keyHash(std::string_view n) {
  const auto c = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(n[i])); };
  const size_t last = n.size() - 1;
  return (c(0) + 23 * c(last) + 18 * c(last == 0 ? 0 : last - 1)) & 127;
}
struct KeyTable {
  uint8_t key[128] = {};
  bool perfect = true;
};
constexpr KeyTable makeKeyTable() {
  KeyTable t;
  for (std::string_view n : kKeyNames)
    if (n.empty() || n.size() > 16) t.perfect = false;  // sameShortName compares up to 16 bytes
  for (uint8_t& k : t.key) k = static_cast<uint8_t>(Key::count);
  for (size_t k = 0; k < std::size(kKeyNames); ++k) {
    uint8_t& slot = t.key[keyHash(kKeyNames[k])];
    if (slot != static_cast<uint8_t>(Key::count)) t.perfect = false;
    slot = static_cast<uint8_t>(k);
  }
  return t;
}
constexpr KeyTable kKeyTable = makeKeyTable();
static_assert(kKeyTable.perfect, "a key name is empty or too long, or two share a hash (change keyHash)");

// Only these characters can make a plain decimal number; anything else (blanks, hex, inf, nan)
// goes to strtof as it is.
bool plainDecimal(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  return true;
}

// "[-]digits[.digits]" with at most seven digits in all, the way scene files write coordinates.
// Such a value is N / 10^k with N < 2^24 and k <= 7, both exact in a float, so one float division
// gives the correctly rounded result, the same float strtof gives.
bool shortDecimal(std::string_view s, float* out) {
  constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) ++i;
  uint32_t n = 0;
  int digits = 0, fraction = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 7) return false;
      n = n * 10 + static_cast<uint32_t>(c - '0');
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const float v = static_cast<float>(n) / kPow10[fraction];
  *out = negative ? -v : v;
  return true;
}

// One to three decimal digits at *p, stopping at `end` or a non-digit; -1 when there are none or
// more than three.
int smallNumber(const char*& p, const char* end) {
  int v = 0, n = 0;
  while (p != end && *p >= '0' && *p <= '9') {
    if (++n > 3) return -1;
    v = v * 10 + (*p++ - '0');
  }
  return n == 0 ? -1 : v;
}
}  // namespace

// ---------- SceneNodeData ----------
SceneNodeData::Key SceneNodeData::keyOf(std::string_view attr) {
  if (attr.empty()) return Key::count;
  const uint8_t k = kKeyTable.key[keyHash(attr)];
  if (k == static_cast<uint8_t>(Key::count) || kKeyNames[k].size() != attr.size()) return Key::count;
  return sameShortName(kKeyNames[k].data(), attr.data(), attr.size()) ? static_cast<Key>(k) : Key::count;
}

std::string_view SceneNodeData::nameOf(Key key) { return kKeyNames[static_cast<size_t>(key)]; }

SceneNodeData::SceneNodeData(std::vector<Attribute> attributes) {
  clear();
  // Every string is in place before the first view of it: owned_ must not move afterwards.
  owned_.reserve(attributes.size() * 2);
  for (Attribute& a : attributes) {
    owned_.push_back(std::move(a.first));
    owned_.push_back(std::move(a.second));
  }
  attributes_.reserve(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) add(owned_[2 * i], owned_[2 * i + 1]);
}

SceneNodeData::SceneNodeData(const std::map<std::string, std::string>& attributes) {
  clear();
  std::vector<View> views(attributes.begin(), attributes.end());
  copyFrom(views);
}

SceneNodeData::SceneNodeData(const SceneNodeData& other) {
  clear();
  copyFrom(other.attributes_);
}

SceneNodeData& SceneNodeData::operator=(const SceneNodeData& other) {
  if (this != &other) {
    clear();
    copyFrom(other.attributes_);
  }
  return *this;
}

SceneNodeData::SceneNodeData(SceneNodeData&& other) noexcept
    : attributes_(std::move(other.attributes_)), overflow_(other.overflow_), owned_(std::move(other.owned_)) {
  std::copy(std::begin(other.slot_), std::end(other.slot_), std::begin(slot_));
  other.clear();
}

SceneNodeData& SceneNodeData::operator=(SceneNodeData&& other) noexcept {
  if (this != &other) {
    attributes_ = std::move(other.attributes_);
    owned_ = std::move(other.owned_);
    overflow_ = other.overflow_;
    std::copy(std::begin(other.slot_), std::end(other.slot_), std::begin(slot_));
    other.clear();
  }
  return *this;
}

void SceneNodeData::clear() {
  attributes_.clear();
  owned_.clear();
  std::fill(std::begin(slot_), std::end(slot_), kNone);
  overflow_ = false;
}

void SceneNodeData::add(std::string_view name, std::string_view value) {
  const size_t index = attributes_.size();
  attributes_.emplace_back(name, value);
  const Key key = keyOf(name);
  if (key == Key::count) return;
  uint16_t& slot = slot_[static_cast<size_t>(key)];
  if (slot != kNone) return;  // the first value stays
  if (index < kNone) {
    slot = static_cast<uint16_t>(index);
  } else {
    overflow_ = true;
  }
}

void SceneNodeData::copyFrom(const std::vector<View>& views) {
  // Every string is made before the first view of them: owned_ must not move afterwards.
  owned_.reserve(views.size() * 2);
  for (const View& v : views) {
    owned_.emplace_back(v.first);
    owned_.emplace_back(v.second);
  }
  attributes_.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) add(owned_[2 * i], owned_[2 * i + 1]);
}

const std::string_view* SceneNodeData::scan(std::string_view attr) const {
  for (const View& a : attributes_)
    if (a.first == attr) return &a.second;
  return nullptr;
}

const std::string_view* SceneNodeData::find(std::string_view attr) const {
  const Key key = keyOf(attr);
  return key == Key::count ? scan(attr) : findKey(key);
}

std::string_view SceneNodeData::get(std::string_view attr) const {
  const std::string_view* v = find(attr);
  return v == nullptr ? std::string_view() : *v;
}

std::string SceneNodeData::getString(std::string_view attr, const std::string& fallback) const {
  const std::string_view* v = find(attr);
  return v == nullptr ? fallback : std::string(*v);
}

float SceneNodeData::parseFloat(std::string_view s, float fallback) {
  if (s.empty()) return fallback;
  float quick;
  if (shortDecimal(s, &quick)) return quick;
  if (plainDecimal(s)) {
    float v;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc() && end == s.data() + s.size()) return v;
  }
  // What from_chars leaves (a sign '+', blanks, hex, inf and nan, out-of-range values) is for
  // strtof to decide, exactly as before.
  const std::string z(s);
  char* end = nullptr;
  const float v = std::strtof(z.c_str(), &end);
  if (end == z.c_str() || *end != '\0') return fallback;
  return v;
}

int SceneNodeData::parseInt(std::string_view s, int fallback) {
  if (s.empty()) return fallback;
  long v;
  auto [last, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec == std::errc() && last == s.data() + s.size()) return static_cast<int>(v);
  const std::string z(s);
  char* end = nullptr;
  v = std::strtol(z.c_str(), &end, 10);
  if (end == z.c_str() || *end != '\0') return fallback;
  return static_cast<int>(v);
}

bool SceneNodeData::parseBool(std::string_view s, bool fallback) {
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return fallback;
}

Color3B SceneNodeData::parseColor(std::string_view s, const Color3B& fallback) {
  if (s.empty()) return fallback;  // what sscanf makes of ""
  int c[3];
  // The form the scene files use, "r,g,b" with plain digits; any other spelling goes to sscanf.
  const char* p = s.data();
  const char* end = p + s.size();
  bool plain = true;
  for (int i = 0; i < 3 && plain; ++i) {
    c[i] = smallNumber(p, end);
    plain = c[i] >= 0 && (i == 2 ? p == end : (p != end && *p++ == ','));
  }
  if (!plain) {
    const std::string z(s);
    char tail;
    if (std::sscanf(z.c_str(), "%d , %d , %d %c", &c[0], &c[1], &c[2], &tail) != 3) return fallback;
  }
  for (int v : c)
    if (v < 0 || v > 255) return fallback;
  return Color3B(static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
}

}  // namespace engine
