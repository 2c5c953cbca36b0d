// SceneNodeData reads numbers and colours with fast paths (from_chars, a hand-read "r,g,b") and
// finds attributes through a slot per known name. Each is compared here with the plain reading it
// replaces: strtof / strtol / sscanf on the whole value, and a search by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/SceneLoader.h"

using engine::Color3B;
using engine::SceneNodeData;

namespace {
// The readings before the fast paths, kept here as the reference.
bool referenceFloat(const std::string& s, float* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  float v = std::strtof(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  *out = v;
  return true;
}

int referenceInt(const std::string& s, int fallback) {
  if (s.empty()) return fallback;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0') return fallback;
  return static_cast<int>(v);
}

Color3B referenceColor(const std::string& s, const Color3B& fallback) {
  int r, g, b;
  char tail;
  if (std::sscanf(s.c_str(), "%d , %d , %d %c", &r, &g, &b, &tail) != 3) return fallback;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return fallback;
  return Color3B(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
}

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Same bits (so -0 differs from 0 and a NaN must match exactly), or both rejected.
void expectSameFloat(const std::string& s) {
  const float fallback = -12345.5f;
  float want = fallback;
  referenceFloat(s, &want);
  const float got = SceneNodeData::parseFloat(s, fallback);
  EXPECT_EQ(bitsOf(got), bitsOf(want)) << "\"" << s << "\": got " << got << ", strtof " << want;
}

void expectSameColor(const std::string& s) {
  const Color3B fallback(1, 2, 3);
  const Color3B want = referenceColor(s, fallback);
  const Color3B got = SceneNodeData::parseColor(s, fallback);
  EXPECT_TRUE(got == want) << "\"" << s << "\": got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                           << ", sscanf " << int(want.r) << "," << int(want.g) << "," << int(want.b);
}
}  // namespace

TEST(SceneNodeDataNumbers, FloatsReadAsStrtofReadsTheWholeValue) {
  const char* const cases[] = {
      "", "0", "-0", "1", "+1", " 1", "1 ", "\t2", "2\n", "1.", ".5", "-.5", "+.5", "1e3", "1E-3",
      "1e+3", "1e", "1e+", "e5", ".", "-", "+", "--1", "+-1", "1-2", "1e3e3", "1..2", "0x10",
      "0X1p3", "-0x1.8p1", "inf", "-inf", "+inf", "INF", "infinity", "nan", "-nan", "nan(123)",
      "NaN", "1e39", "-1e39", "1e-39", "1e-46", "1e-50", "3.4028235e38", "3.4028236e38",
      "3.40282357e38", "1.17549435e-38", "1.4e-45", "7e-46", "0.1000000000000000055511151231257827",
      "123456789012345678901234567890", "00001", "1,5", "1.5f", "16777217", "16777219",
      "1.00000005960464477539062500", "1.000000059604644775390625001", "0.30000001192092896",
      "220.5", "-1.3", "1136", "0.001", "758.55", "1e0000000000000000000000000001", "1e-0",
  };
  for (const char* c : cases) expectSameFloat(c);
  // Embedded zero byte: both read up to it.
  expectSameFloat(std::string("1\0abc", 5));
}

TEST(SceneNodeDataNumbers, GeneratedFloatsMatchStrtofBitForBit) {
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<uint32_t> anyBits;
  char buf[64];
  for (int i = 0; i < 20000; ++i) {
    // Every float pattern, printed the ways a scene tool might print it.
    uint32_t u = anyBits(rng);
    float f;
    std::memcpy(&f, &u, sizeof f);
    const char* const formats[] = {"%.9g", "%.17g", "%.3f", "%e", "%.0f"};
    std::snprintf(buf, sizeof buf, formats[i % 5], static_cast<double>(f));
    expectSameFloat(buf);
  }
  // Short decimals as scene files write them ("-12.5", "0.001", "758.55"), every digit count and
  // point position, with and without leading zeros.
  std::uniform_int_distribution<int> digitCount(1, 9), digit(0, 9), coin(0, 1);
  for (int i = 0; i < 50000; ++i) {
    std::string s = coin(rng) ? "-" : "";
    const int n = digitCount(rng);
    std::uniform_int_distribution<int> pointAt(-1, n);
    const int point = pointAt(rng);  // -1: no point
    for (int d = 0; d < n; ++d) {
      if (d == point) s += '.';
      s += static_cast<char>('0' + digit(rng));
    }
    if (point == n) s += '.';
    expectSameFloat(s);
  }
  // Random strings over the characters a plain decimal can hold, most of them malformed.
  const char alphabet[] = "0123456789.-+eE";
  std::uniform_int_distribution<int> len(1, 12), pick(0, sizeof alphabet - 2);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    expectSameFloat(s);
  }
}

TEST(SceneNodeDataNumbers, IntegersReadAsStrtolReadsTheWholeValue) {
  const char* const cases[] = {
      "", "0", "-0", "+7", " 7", "7 ", "007", "-12", "2147483647", "2147483648", "-2147483648",
      "-2147483649", "4294967297", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "99999999999999999999999", "0x10", "1e3",
      "1.5", "-", "+", "--1", "+-1", "1-", "12a", "\n3",
  };
  for (const char* c : cases) {
    EXPECT_EQ(SceneNodeData::parseInt(c, -777), referenceInt(c, -777)) << "\"" << c << "\"";
  }
  std::mt19937 rng(7);
  const char alphabet[] = "0123456789-+ x";
  std::uniform_int_distribution<int> len(1, 22), pick(0, sizeof alphabet - 2);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    ASSERT_EQ(SceneNodeData::parseInt(s, -777), referenceInt(s, -777)) << "\"" << s << "\"";
  }
}

TEST(SceneNodeDataNumbers, ColoursReadAsSscanfReadsThem) {
  const char* const cases[] = {
      "", "1,2,3", "0,0,0", "255,255,255", "256,0,0", "0,0,-1", "-0,0,0", " 1,2,3", "1 , 2 , 3",
      "1,2,3 ", "1,2,3x", "1,2,3,4", "1,2", "1,2,", "+1,2,3", "001,002,003", "0001,2,3", "1,,2,3",
      ",1,2,3", "1;2;3", "99999999999,1,1", "1,2,3\n", "1,2, 3", "1 ,2,3", "a,b,c", "16,22,36",
  };
  for (const char* c : cases) expectSameColor(c);
  std::mt19937 rng(99);
  const char alphabet[] = "0123456789, -+";
  std::uniform_int_distribution<int> len(1, 14), pick(0, sizeof alphabet - 2);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
    expectSameColor(s);
  }
}

TEST(SceneNodeDataLookUp, EveryNameIsFoundWithOrWithoutASlot) {
  // The format's names (which have slots), near misses that share a slot's hash or its length,
  // and names of no slot at all: each must give its own value, and the absent ones nothing.
  const std::vector<std::string> names = {
      "kind", "class", "name", "x", "y", "width", "height", "anchorX", "anchorY", "scale", "scaleX",
      "scaleY", "rotation", "opacity", "color", "visible", "z", "tag", "touchEnabled",
      "callbackType", "callbackName", "image", "text", "font", "fontSize", "hAlign", "vAlign",
      "placeholder", "maxLength", "normal", "pressed", "disabled", "title", "titleFont",
      "titleSize", "titleColor", "enabled", "bar", "progress", "ball", "percent", "maxPercent",
      "direction", "bgColor", "bgOpacity", "clip", "itemsMargin",
      "kXnd", "Kind", "kinds", "X", "callbackTyp", "callbackTypf", "scaleZ", "custom", "data-id",
      "a_very_long_attribute_name",
  };
  std::vector<SceneNodeData::Attribute> attrs;
  for (const std::string& n : names) attrs.emplace_back(n, "v:" + n);
  const SceneNodeData d(attrs);
  for (const std::string& n : names) {
    EXPECT_TRUE(d.has(n)) << n;
    EXPECT_EQ(d.get(n), "v:" + n) << n;
  }
  EXPECT_EQ(d.get(SceneNodeData::Key::callbackType), "v:callbackType");
  EXPECT_EQ(d.get(SceneNodeData::Key::className), "v:class");
  EXPECT_EQ(d.getString("custom", "none"), "v:custom");

  // Each name alone: only its own slot (or none) is filled.
  for (const std::string& n : names) {
    const SceneNodeData one(std::vector<SceneNodeData::Attribute>{{n, "1"}});
    for (const std::string& other : names) EXPECT_EQ(one.has(other), other == n) << n << " / " << other;
    EXPECT_EQ(one.getString("absent", "none"), "none");
  }
}

TEST(SceneNodeDataLookUp, ARepeatedNameKeepsItsFirstValueEvenPastTheSlots) {
  const SceneNodeData repeated(std::vector<SceneNodeData::Attribute>{
      {"x", "1"}, {"custom", "a"}, {"x", "2"}, {"custom", "b"}});
  EXPECT_EQ(repeated.getFloat("x", 0), 1);
  EXPECT_EQ(repeated.get("custom"), "a");
  ASSERT_EQ(repeated.attributes().size(), 4u) << "every attribute stays listed, in order";
  EXPECT_EQ(repeated.attributes()[2].second, "2");

  // More attributes than a slot can index: a known name that first appears past that point is
  // still found, and a later repeat of it does not replace it.
  std::vector<SceneNodeData::Attribute> many;
  for (int i = 0; i < 70000; ++i) many.emplace_back("a" + std::to_string(i), std::to_string(i));
  many.emplace_back("width", "42");
  many.emplace_back("width", "43");
  const SceneNodeData big(std::move(many));
  EXPECT_EQ(big.getFloat(SceneNodeData::Key::width, 0), 42);
  EXPECT_EQ(big.get("width"), "42");
  EXPECT_FALSE(big.has(SceneNodeData::Key::height));
  EXPECT_EQ(big.get("a69999"), "69999");
}

TEST(SceneNodeDataLookUp, CopiesAndMovesKeepTheirOwnValues) {
  auto make = [] {
    return SceneNodeData(std::map<std::string, std::string>{
        {"kind", "Text"}, {"text", "a text longer than any short-string buffer"}, {"x", "7"}});
  };
  SceneNodeData copy;
  {
    SceneNodeData original = make();
    copy = original;
    SceneNodeData copied(original);
    original = make();  // the old strings are gone
    EXPECT_EQ(copied.get("text"), "a text longer than any short-string buffer");
  }
  EXPECT_EQ(copy.kind(), "Text");
  EXPECT_EQ(copy.get("text"), "a text longer than any short-string buffer");
  EXPECT_EQ(copy.getInt("x", 0), 7);

  SceneNodeData moved(std::move(copy));
  EXPECT_EQ(moved.get(SceneNodeData::Key::text), "a text longer than any short-string buffer");
  EXPECT_FALSE(copy.has("kind")) << "a moved-from data is empty";  // NOLINT(bugprone-use-after-move)
  SceneNodeData target = make();
  target = std::move(moved);
  EXPECT_EQ(target.getInt(SceneNodeData::Key::x, 0), 7);
}
