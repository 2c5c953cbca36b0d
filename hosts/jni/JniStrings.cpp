/*
 * Converts text between standard UTF-8 and UTF-16 one code point at a time, with no state kept
 * between calls. Both directions put U+FFFD in place of input that is not valid, so a conversion
 * never fails. Towards UTF-8 the result is also limited in bytes and ends on a whole character.
 */
#include "hosts/jni/JniStrings.h"

#include <algorithm>

namespace jniutil {

std::vector<jchar> utf8ToUtf16(const std::string& s) {
  // Smallest code point allowed for each sequence length; it rejects overlong forms. C0 80 decodes
  // to 0, below 0x80, so both bytes end up as U+FFFD.
  static constexpr char32_t kMinForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
  std::vector<jchar> out;
  // No byte yields more than one unit (four bytes give two at most), so this never has to grow.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    size_t len = 0;
    if (lead < 0x80) {
      cp = lead;
      len = 1;
    } else if ((lead & 0xE0) == 0xC0) {
      cp = lead & 0x1F;
      len = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      cp = lead & 0x0F;
      len = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      cp = lead & 0x07;
      len = 4;
    }
    // len is still 0 for a stray continuation byte or a lead of F8 and above. The bound check must
    // come before the loop reads s[i + k].
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + k]);
      ok = (cont & 0xC0) == 0x80;
      cp = (cp << 6) | (cont & 0x3F);
    }
    ok = ok && cp >= kMinForLength[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      out.push_back(0xFFFD);
      // Skip one byte only, so a valid character right after the bad lead survives: E2 41 gives
      // U+FFFD, then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<jchar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<jchar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<jchar>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf8Prefix(JNIEnv* env, jstring s, size_t maxBytes) {
  if (!s) return {};
  const jsize length = env->GetStringLength(s);
  // Every unit gives at least one byte, so more units than bytes are never needed; one extra
  // keeps a surrogate pair at the limit whole.
  const jsize take = std::min<jsize>(length, static_cast<jsize>(maxBytes) + 1);
  std::vector<jchar> units(static_cast<size_t>(take));
  if (take > 0) env->GetStringRegion(s, 0, take, units.data());
  std::string out;
  // Three bytes per unit is the most needed, since a pair takes four bytes for two units.
  out.reserve(std::min(maxBytes, static_cast<size_t>(take) * 3));
  for (jsize i = 0; i < take; ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < take && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    char bytes[4];
    size_t n = 0;
    if (cp < 0x80) {
      bytes[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Stop rather than skip, so the result stays a true prefix: two 3-byte characters with
    // maxBytes 4 give 3 bytes. A pair halved by the take limit adds no U+FFFD, because the units
    // before it already fill the output.
    if (out.size() + n > maxBytes) break;
    out.append(bytes, n);
  }
  return out;
}

}  // namespace jniutil
