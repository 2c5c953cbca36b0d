// The log's texts: level names, the printf path's quick formatter, and records read back as text.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/LogInternal.h"

namespace engine {

// Maps level names to LogLevel and back, and turns log lines into text. The printf path formats
// straight into a caller's buffer with formatQuick, while formatRecord rebuilds a binary record's
// line by walking its site's format again and fetching each value from the slot the layout
// recorded. Both write plain integers through digitsOf; formatRecord hands flags, width, precision
// and the remaining kinds to snprintf. No lock is taken here, so a record's bytes must stay
// unchanged while it is read. A name that matches no level leaves *out untouched.
bool parseLogLevel(std::string_view name, LogLevel* out) {
  std::string lower(name);
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the
  // unsigned char step.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const struct {
    const char* name;
    LogLevel level;
  } kNames[] = {{"error", LogLevel::Error}, {"warn", LogLevel::Warn}, {"warning", LogLevel::Warn},
                {"info", LogLevel::Info},   {"debug", LogLevel::Debug}};
  for (const auto& n : kNames) {
    if (lower == n.name) {
      *out = n.level;
      return true;
    }
  }
  return false;
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "info";
}

namespace detail {

namespace {

// Digits of v, most significant first, into tmp (24 bytes); returns the count.
int digitsOf(unsigned long long v, unsigned base, bool upper, char* tmp) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // A 64-bit value has at most 20 decimal or 16 hex digits, so 24 is enough for these two bases;
  // base 2 would need 64.
  char rev[24];
  int k = 0;
  // The body runs once even for 0, which gives "0". 305 in base 10 fills rev with "503", and the
  // copy below turns it round.
  do {
    rev[k++] = digits[v % base];
    v /= base;
  } while (v != 0);
  for (int i = 0; i < k; ++i) tmp[i] = rev[k - 1 - i];
  return k;
}

}  // namespace

// The conversions that the app's lines use (%d %i %u %x %X %c %s %%, with l, ll or z), written
// without printf's machinery: a per-frame line costs a few nanoseconds. Any other conversion
// (width, precision, flags, floating point) returns -1 and the caller uses vsnprintf instead.
int formatQuick(char* out, size_t cap, const char* f, va_list ap) {
  size_t n = 0;
  // Counts every character but stores only those that leave room for the terminator, so n ends as
  // the full length, as with vsnprintf.
  auto put = [&](char c) {
    if (n + 1 < cap) out[n] = c;
    ++n;
  };
  for (; *f; ++f) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    ++f;
    int longs = 0;
    bool size = false;
    while (*f == 'l') ++longs, ++f;
    if (*f == 'z') size = true, ++f;
    const char conv = *f;
    if (conv == '%' && longs == 0 && !size) {
      put('%');
    } else if (conv == 's' && longs == 0 && !size) {
      const char* str = va_arg(ap, const char*);
      for (const char* p = str ? str : "(null)"; *p; ++p) put(*p);
    } else if (conv == 'c' && longs == 0 && !size) {
      // A char passed through varargs arrives promoted to int and must be read as one.
      put(static_cast<char>(va_arg(ap, int)));
    } else if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X') {
      const bool isSigned = conv == 'd' || conv == 'i';
      unsigned long long v;
      bool negative = false;
      if (size) {
        v = va_arg(ap, size_t);
      } else if (longs >= 2) {
        const long long x = isSigned ? va_arg(ap, long long) : static_cast<long long>(va_arg(ap, unsigned long long));
        negative = isSigned && x < 0;
        // The magnitude is taken in unsigned arithmetic, since negating the smallest long long
        // directly would overflow.
        v = negative ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
      } else if (longs == 1) {
        const long x = isSigned ? va_arg(ap, long) : static_cast<long>(va_arg(ap, unsigned long));
        negative = isSigned && x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(x)
                     : (isSigned ? static_cast<unsigned long long>(x) : static_cast<unsigned long>(x));
      } else {
        const int x = va_arg(ap, int);
        negative = isSigned && x < 0;
        // An unsigned value goes through unsigned int so that it is not sign-extended: bits
        // 0xFFFFFFFF give 4294967295 for %u, and -1 for %d.
        v = negative ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(x))
                     : (isSigned ? static_cast<unsigned long long>(x) : static_cast<unsigned int>(x));
      }
      char tmp[24];
      const int k = digitsOf(v, (conv == 'x' || conv == 'X') ? 16 : 10, conv == 'X', tmp);
      if (negative) put('-');
      for (int i = 0; i < k; ++i) put(tmp[i]);
    } else {
      // By now out may hold an unterminated part of the line and ap has moved on, so the caller
      // needs a va_list copied beforehand for its second attempt. A lone '%' at the end of the
      // format also lands here.
      return -1;
    }
  }
  // With cap 8 and a 10-character line, 7 characters stay, the terminator goes to out[7] and 10 is
  // returned.
  if (cap > 0) out[n < cap ? n : cap - 1] = '\0';
  return static_cast<int>(n);
}

namespace {

// One conversion with flags, width or precision (or a kind the quick path leaves alone): printf
// itself writes it, from a directive rebuilt for the stored width of the value.
void formatBySnprintf(const char* directive, size_t flagsLen, const char* length, size_t lengthLen, char conv, ArgKind kind,
                      const char* value, const char* str, uint32_t strLen, std::string& out) {
  char f[48];
  size_t k = 0;
  auto add = [&](const char* p, size_t n) {
    n = std::min(n, sizeof f - 1 - k);
    std::memcpy(f + k, p, n);
    k += n;
  };
  add(directive, flagsLen);
  // 64-bit values are passed below as long long, so the original length letters are replaced:
  // "%-8zu" becomes "%-8llu".
  if (kind == ArgKind::I64 || kind == ArgKind::U64) {
    add("ll", 2);
  } else if (kind == ArgKind::I32 || kind == ArgKind::U32) {
    add(length, lengthLen);  // hh and h narrow as printf would
  }
  f[k++] = conv;
  f[k] = '\0';
  char small[256];
  auto run = [&](char* buf, size_t cap) -> int {
    switch (kind) {
      case ArgKind::I32:
      case ArgKind::Char: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return std::snprintf(buf, cap, f, static_cast<int>(v));
      }
      case ArgKind::U32: {
        uint32_t v;
        std::memcpy(&v, value, 4);
        return std::snprintf(buf, cap, f, static_cast<unsigned>(v));
      }
      case ArgKind::I64: {
        int64_t v;
        std::memcpy(&v, value, 8);
        return std::snprintf(buf, cap, f, static_cast<long long>(v));
      }
      case ArgKind::U64: {
        uint64_t v;
        std::memcpy(&v, value, 8);
        return std::snprintf(buf, cap, f, static_cast<unsigned long long>(v));
      }
      case ArgKind::F64: {
        double v;
        std::memcpy(&v, value, 8);
        return std::snprintf(buf, cap, f, v);
      }
      case ArgKind::Ptr: {
        // An 8-byte slot whatever the pointer's size (a 32-bit phone's is 4).
        uint64_t w;
        std::memcpy(&w, value, 8);
        return std::snprintf(buf, cap, f, reinterpret_cast<const void*>(static_cast<uintptr_t>(w)));
      }
      case ArgKind::Str: {
        // A string in a record has no terminator, so it is copied to gain one before printf sees
        // it.
        const std::string s = str == nullptr ? std::string("(null)") : std::string(str, strLen);
        return std::snprintf(buf, cap, f, s.c_str());
      }
    }
    return -1;
  };
  const int n = run(small, sizeof small);
  if (n < 0) return;
  // n leaves out the terminator, so a text of exactly 256 characters does not fit and is formatted
  // again into a buffer of n + 1.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  run(big.data(), big.size());
  out.append(big.data(), static_cast<size_t>(n));
}

}  // namespace

void formatRecord(const char* rec, std::string& out) {
  // The low bit tells the two record kinds apart: LineSite is 8-byte aligned, so its address is
  // even, while a text tag is odd. A 5-character info line has the tag 5<<3 | 2<<1 | 1 = 45, and
  // 45>>3 gives the 5 back.
  const uint64_t w = recordWord(rec);
  if (isTextWord(w)) {
    out.append(rec + 8, textLength(w));
    return;
  }
  const LineSite& site = *siteOf(w);
  const LineLayout& l = site.layout;
  // String bytes follow the fixed slots in argument order, and strAt is the cursor over them. For
  // "%d %s" with "abc" the slots sit at 12 and 16 and the characters start at 20.
  uint32_t strAt = l.fixedBytes;
  int arg = 0;
  const char* f = site.format;
  while (*f != '\0') {
    if (*f != '%') {
      const char* p = std::strchr(f, '%');
      const size_t k = p != nullptr ? static_cast<size_t>(p - f) : std::strlen(f);
      out.append(f, k);
      f += k;
      continue;
    }
    const char* directive = f++;
    if (*f == '%') {
      out += '%';
      ++f;
      continue;
    }
    while (*f == '-' || *f == '+' || *f == ' ' || *f == '#' || *f == '0') ++f;
    while (*f >= '0' && *f <= '9') ++f;
    if (*f == '.') {
      ++f;
      while (*f >= '0' && *f <= '9') ++f;
    }
    const size_t flagsLen = static_cast<size_t>(f - directive);
    const char* length = f;
    while (*f == 'h' || *f == 'l' || *f == 'z' || *f == 'j' || *f == 't') ++f;
    const size_t lengthLen = static_cast<size_t>(f - length);
    const char conv = *f;
    // A format that ends inside a directive stays on its terminator, so the loop stops there.
    if (conv != '\0') ++f;
    if (arg >= l.count) break;  // cannot happen for a checked site
    const ArgKind kind = l.kinds[arg];
    const char* value = rec + l.offsets[arg];
    ++arg;
    const char* str = nullptr;
    uint32_t strLen = 0;
    if (kind == ArgKind::Str) {
      // The slot holds the length, with UINT32_MAX for a null pointer, which keeps null distinct
      // from an empty string. strAt must advance for each string however it is printed, or later
      // strings would be read from the wrong place.
      std::memcpy(&strLen, value, 4);
      if (strLen != UINT32_MAX) {
        str = rec + strAt;
        strAt += strLen;
      } else {
        strLen = 0;
      }
    }
    // flagsLen includes the '%', so 1 means no flags, width or precision. The h lengths are
    // excluded because they narrow: %hhd of 300 prints 44.
    const bool plain = flagsLen == 1 && (lengthLen == 0 || *length != 'h');
    if (plain && (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X')) {
      unsigned long long v = 0;
      bool negative = false;
      // The stored kind decides how many bytes to read and whether they are signed; the length
      // letters are no longer needed.
      if (kind == ArgKind::I32) {
        int32_t x;
        std::memcpy(&x, value, 4);
        negative = x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(x)) : static_cast<unsigned long long>(x);
      } else if (kind == ArgKind::U32) {
        uint32_t x;
        std::memcpy(&x, value, 4);
        v = x;
      } else if (kind == ArgKind::I64) {
        int64_t x;
        std::memcpy(&x, value, 8);
        negative = x < 0;
        v = negative ? 0ULL - static_cast<unsigned long long>(x) : static_cast<unsigned long long>(x);
      } else {
        uint64_t x;
        std::memcpy(&x, value, 8);
        v = x;
      }
      char tmp[24];
      const int k = digitsOf(v, (conv == 'x' || conv == 'X') ? 16 : 10, conv == 'X', tmp);
      if (negative) out += '-';
      out.append(tmp, static_cast<size_t>(k));
    } else if (plain && lengthLen == 0 && conv == 'c') {
      int32_t x;
      std::memcpy(&x, value, 4);
      out += static_cast<char>(x);
    } else if (plain && lengthLen == 0 && conv == 's') {
      if (str == nullptr) {
        out += "(null)";
      } else {
        out.append(str, strLen);
      }
    } else {
      formatBySnprintf(directive, flagsLen, length, lengthLen, conv, kind, value, str, strLen, out);
    }
  }
}

}  // namespace detail
}  // namespace engine
