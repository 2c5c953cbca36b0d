// LogLine: lines kept in binary form until somebody reads them.
//
// A line written with logLineAt<Level, "format">(args...) (debugLine<"format">(args...) for
// debug) is a record: a pointer to its site (the format, its level and the layout of its
// arguments, all worked out at compile time) followed by the raw argument values, strings copied.
// With the book attached and no sink (as the desktop ships), a debug record is a few stores into
// the calling thread's buffer; nothing is formatted until a look-up, standard error or a sink
// needs the text, and then the text is exactly what printf would write.
//
// Index: LogLevel · LineText (the format as a template argument) · LineLayout and its compile-time
// reader · LineSite · record words · ThreadLog (one thread's buffer) · logLineAt / debugLine.
//
// Contract:
//  1. The format is checked at compile time against the argument types: conversions d i u o x X
//     (with hh, h, l, ll, z, j, t), c, s (a const char*), p, and f F e E g G a A (a double);
//     flags, width and precision as printf takes them; no '*', no %n, no long double.
//  2. Records are 8-byte aligned and never wrap. Their first word is a LineSite pointer, or a text
//     record's tag (odd).
//  3. A thread's buffer is written by that thread only, and taken by whoever holds the log's lock
//     (the writer thread, a flush, the thread itself when its buffer is full).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace engine {

enum class LogLevel : int { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// A format given as a template argument, so that its layout is known where the line is written.
template <size_t N>
struct LineText {
  char text[N];
  constexpr LineText(const char (&s)[N]) {  // NOLINT: implicit on purpose, from a literal
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

enum class ArgKind : uint8_t { I32, U32, I64, U64, F64, Ptr, Char, Str };

inline constexpr int kMaxLineArgs = 8;

// Where each argument sits in a record. Offsets count from the record's start.
struct LineLayout {
  bool ok = true;
  int count = 0;
  bool strings = false;        // a record with strings stores its size at offset 8
  uint16_t fixedBytes = 8;     // site word, size word and argument slots
  ArgKind kinds[kMaxLineArgs]{};
  uint16_t offsets[kMaxLineArgs]{};
};

namespace detail {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a format's conversions the way printf does.
constexpr LineLayout layoutOf(const char* f) {
  LineLayout l;
  ArgKind kinds[kMaxLineArgs]{};
  int n = 0;
  for (size_t i = 0; f[i] != '\0'; ++i) {
    if (f[i] != '%') continue;
    ++i;
    if (f[i] == '%') continue;
    while (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0') ++i;
    if (f[i] == '*') return LineLayout{false};
    while (isDigit(f[i])) ++i;
    if (f[i] == '.') {
      ++i;
      if (f[i] == '*') return LineLayout{false};
      while (isDigit(f[i])) ++i;
    }
    int wide = 0;  // 0: int, 1: 64-bit, -1: shorter than int, 2: l (for floats)
    if (f[i] == 'h') {
      wide = -1, ++i;
      if (f[i] == 'h') ++i;
    } else if (f[i] == 'l') {
      wide = 2, ++i;
      if (f[i] == 'l') wide = 1, ++i;
    } else if (f[i] == 'z' || f[i] == 'j' || f[i] == 't') {
      wide = 1, ++i;
    }
    const char c = f[i];
    ArgKind k;
    if (c == 'd' || c == 'i') {
      k = wide >= 1 ? ArgKind::I64 : ArgKind::I32;
    } else if (c == 'u' || c == 'o' || c == 'x' || c == 'X') {
      k = wide >= 1 ? ArgKind::U64 : ArgKind::U32;
    } else if (c == 'c' && wide == 0) {
      k = ArgKind::Char;
    } else if (c == 's' && wide == 0) {
      k = ArgKind::Str;
    } else if (c == 'p' && wide == 0) {
      k = ArgKind::Ptr;
    } else if ((c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' || c == 'A') &&
               (wide == 0 || wide == 2)) {
      k = ArgKind::F64;
    } else {
      return LineLayout{false};
    }
    if (n == kMaxLineArgs) return LineLayout{false};
    kinds[n++] = k;
    if (f[i] == '\0') break;
  }
  l.count = n;
  for (int a = 0; a < n; ++a) l.strings = l.strings || kinds[a] == ArgKind::Str;
  uint32_t at = l.strings ? 12 : 8;
  for (int a = 0; a < n; ++a) {
    const uint32_t size = (kinds[a] == ArgKind::I64 || kinds[a] == ArgKind::U64 || kinds[a] == ArgKind::F64 ||
                           kinds[a] == ArgKind::Ptr)
                              ? 8
                              : 4;
    at = (at + size - 1) / size * size;
    l.kinds[a] = kinds[a];
    l.offsets[a] = static_cast<uint16_t>(at);
    at += size;
  }
  l.fixedBytes = static_cast<uint16_t>(at);
  return l;
}

template <typename T>
constexpr bool fitsKind(ArgKind k) {
  using U = std::remove_cvref_t<T>;
  switch (k) {
    case ArgKind::I32:
    case ArgKind::U32:
    case ArgKind::Char: return std::is_integral_v<U> && sizeof(U) <= 4;
    case ArgKind::I64:
    case ArgKind::U64: return std::is_integral_v<U> && sizeof(U) == 8;
    case ArgKind::F64: return std::is_same_v<U, double> || std::is_same_v<U, float>;
    case ArgKind::Ptr: return std::is_pointer_v<U> || std::is_null_pointer_v<U>;
    case ArgKind::Str: return std::is_same_v<U, const char*> || std::is_same_v<U, char*>;
  }
  return false;
}

template <typename... A, size_t... I>
constexpr bool argsFit(const LineLayout& l, std::index_sequence<I...>) {
  return (fitsKind<A>(l.kinds[I]) && ...);
}

constexpr uint32_t alignRecord(uint32_t n) { return (n + 7u) & ~7u; }

}  // namespace detail

// What a record points to: one per distinct line, made at compile time.
struct alignas(8) LineSite {
  const char* format;
  uint32_t bytes;  // the record's size, or 0 when strings make it vary (then stored in the record)
  LogLevel level;
  LineLayout layout;
};

template <LogLevel L, LineText F>
inline constexpr LineSite kLineSite{F.text,
                                    detail::layoutOf(F.text).strings ? 0u : detail::alignRecord(detail::layoutOf(F.text).fixedBytes),
                                    L, detail::layoutOf(F.text)};

namespace detail {

// Text records (lines formatted by the printf path): a tag word, then the text.
constexpr uint64_t textTag(size_t n, LogLevel level) {
  return (static_cast<uint64_t>(n) << 3) | (static_cast<uint64_t>(level) << 1) | 1u;
}

inline constexpr uint32_t kThreadLogBytes = 256 * 1024;  // one thread's buffered lines
inline constexpr uint32_t kThreadLogHalf = kThreadLogBytes / 2;
inline constexpr uint32_t kMaxBufferedRecord = 1024;  // larger lines go the locked way

// One thread's records on their way to the book (and standard error), without a lock. Head and
// tail are running byte counts on cache lines of their own.
struct ThreadLog {
  alignas(64) std::atomic<uint64_t> tail{0};  // written by the owning thread
  uint64_t fastEnd = 0;                       // owning thread: past this, take the slow path
  // Owning thread: where the records before the last end of the buffer stop (the bytes from
  // here to that end are skipped). Set before the tail that crosses it is published.
  std::atomic<uint64_t> wrapAt{0};
  alignas(64) std::atomic<uint64_t> head{0};  // written by the taker, under the log's lock
  alignas(64) char bytes[kThreadLogBytes];
};

// The calling thread's buffer, or nullptr before its first buffered line.
extern __thread ThreadLog* t_threadLog;

// The most detailed level anybody takes (-1: nobody); kBufferedDebug: every level, and debug
// records go to the thread's buffer (the book attached, no sink).
inline constexpr int kBufferedDebug = 4;
extern std::atomic<int> g_logWanted;

// Where a record goes when the quick test fails: wraps, wakes the writer, hands a full buffer over.
struct Reservation {
  char* at;
  uint64_t end;  // the tail to publish once the record is written
  int wake;      // bits for wakeLogWriter() after publishing, or 0
};
Reservation reserveSlow(ThreadLog* t, uint32_t n);
void wakeLogWriter(int wake);
// A record built elsewhere (the unbuffered path): formatted and delivered, or buffered.
void emitRecord(const char* record, uint32_t n);

// The writer has read the bytes ahead since the buffer last came round, so writing them needs
// them back from its cache: asked for early, that costs the logging thread no wait.
inline constexpr uint32_t kPrefetchAhead = 4096;
inline void prefetchForWrite(const char* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  __builtin_prefetch(p, 1, 3);
#endif
}

// The quick test: room before the half mark or the end, and a buffer the writer has not emptied
// (after emptying it, the writer sleeps until told). nullptr: take reserveSlow().
inline char* reserveQuick(ThreadLog* t, uint32_t n, uint64_t* end) {
  const uint64_t tail = t->tail.load(std::memory_order_relaxed);
  const uint64_t head = t->head.load(std::memory_order_acquire);
  const uint32_t at = static_cast<uint32_t>(tail) & (kThreadLogBytes - 1);
  if (tail != head && tail + n <= t->fastEnd && at + n < kThreadLogBytes) [[likely]] {
    *end = tail + n;
    prefetchForWrite(t->bytes + ((at + kPrefetchAhead) & (kThreadLogBytes - 1)));
    return t->bytes + at;
  }
  return nullptr;
}

template <typename T>
inline uint32_t strBytes(ArgKind k, const T& v) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, const char*> || std::is_same_v<std::remove_cvref_t<T>, char*>) {
    if (k == ArgKind::Str && v != nullptr) return static_cast<uint32_t>(std::strlen(v));
  }
  return 0;
}

// The value as a `To`, stored at p in its own bytes.
template <typename To, typename T>
inline void putAs(char* p, const T& v) {
  const To x = static_cast<To>(v);
  std::memcpy(p, &x, sizeof x);
}

template <ArgKind K, typename T>
inline void putArg(char* rec, uint32_t at, uint32_t* strAt, const T& v) {
  if constexpr (K == ArgKind::I32 || K == ArgKind::Char) {
    putAs<int32_t>(rec + at, v);
  } else if constexpr (K == ArgKind::U32) {
    putAs<uint32_t>(rec + at, v);
  } else if constexpr (K == ArgKind::I64) {
    putAs<int64_t>(rec + at, v);
  } else if constexpr (K == ArgKind::U64) {
    putAs<uint64_t>(rec + at, v);
  } else if constexpr (K == ArgKind::F64) {
    putAs<double>(rec + at, v);
  } else if constexpr (K == ArgKind::Ptr) {
    // Its slot is 8 bytes on every target, 32-bit phones too.
    putAs<uint64_t>(rec + at, reinterpret_cast<uintptr_t>(static_cast<const void*>(v)));
  } else {
    // A string: its length here (UINT32_MAX for a null pointer), its bytes after the slots.
    const uint32_t n = v == nullptr ? UINT32_MAX : static_cast<uint32_t>(std::strlen(v));
    std::memcpy(rec + at, &n, 4);
    if (v != nullptr) {
      std::memcpy(rec + *strAt, v, n);
      *strAt += n;
    }
  }
}

template <const LineSite& S, typename... A, size_t... I>
inline void putRecord(char* rec, uint32_t size, std::index_sequence<I...>, const A&... a) {
  putAs<uint64_t>(rec, reinterpret_cast<uintptr_t>(&S));  // read back by detail::siteOf
  if constexpr (S.layout.strings) std::memcpy(rec + 8, &size, 4);
  uint32_t strAt = S.layout.fixedBytes;
  (putArg<S.layout.kinds[I]>(rec, S.layout.offsets[I], &strAt, a), ...);
  (void)size;
  (void)strAt;
}

template <const LineSite& S, typename... A>
[[gnu::noinline]] void bufferRecordSlow(ThreadLog* t, uint32_t size, const A&... a) {
  const Reservation r = reserveSlow(t, size);
  putRecord<S>(r.at, size, std::index_sequence_for<A...>{}, a...);
  t->tail.store(r.end, std::memory_order_release);
  if (r.wake != 0) wakeLogWriter(r.wake);
}

template <const LineSite& S, typename... A>
[[gnu::noinline]] void logRecordSlow(uint32_t size, const A&... a) {
  alignas(8) char small[kMaxBufferedRecord];
  if (size <= sizeof small) {
    putRecord<S>(small, size, std::index_sequence_for<A...>{}, a...);
    emitRecord(small, size);
    return;
  }
  // Over-long strings: the rare line that may allocate.
  char* big = static_cast<char*>(::operator new(size, std::align_val_t{8}));
  putRecord<S>(big, size, std::index_sequence_for<A...>{}, a...);
  emitRecord(big, size);
  ::operator delete(big, std::align_val_t{8});
}

}  // namespace detail

// One line of this level in binary form (see the contract above).
// Arguments are taken by value, so that a literal passed for %s is its pointer.
template <LogLevel L, LineText F, typename... A>
inline void logLineAt(A... args) {
  constexpr const LineSite& site = kLineSite<L, F>;
  static_assert(site.layout.ok, "the line takes d i u o x X c s p and floating conversions, no '*' or %n");
  static_assert(site.layout.count == sizeof...(A), "the line's conversions and its arguments differ in number");
  static_assert(detail::argsFit<A...>(site.layout, std::index_sequence_for<A...>{}),
                "an argument does not fit its conversion (%d: an int or smaller, %ld: 64 bits, %s: a const char*)");
  const int wanted = detail::g_logWanted.load(std::memory_order_relaxed);
  if (static_cast<int>(L) > wanted) return;
  uint32_t size = site.layout.fixedBytes;
  if constexpr (site.layout.strings) {
    uint32_t i = 0;
    ((size += detail::strBytes(site.layout.kinds[i++], args)), ...);
  }
  size = detail::alignRecord(size);
  if constexpr (L == LogLevel::Debug) {
    detail::ThreadLog* t = detail::t_threadLog;
    if (wanted == detail::kBufferedDebug && t != nullptr && size <= detail::kMaxBufferedRecord) [[likely]] {
      uint64_t end;
      if (char* p = detail::reserveQuick(t, size, &end)) [[likely]] {
        detail::putRecord<site>(p, size, std::index_sequence_for<A...>{}, args...);
        t->tail.store(end, std::memory_order_release);
      } else {
        detail::bufferRecordSlow<site>(t, size, args...);
      }
      return;
    }
  }
  detail::logRecordSlow<site>(size, args...);
}

// A per-frame or per-byte line: debug, in binary form.
template <LineText F, typename... A>
inline void debugLine(A... args) {
  logLineAt<LogLevel::Debug, F>(args...);
}

}  // namespace engine
