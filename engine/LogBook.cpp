// LogBook: a ring of chunks of records in memory allocated once. A chunk is a word holding the
// bytes of its records, then the records; a zero word where a chunk would start means the ring
// goes on at its start. Lines are formatted only by look-ups.
#include <algorithm>
#include <thread>

#include "engine/LogInternal.h"

namespace engine {

namespace {
constexpr size_t kMinBookBytes = 64;  // room for a line of half the book, its record and chunk words

uint64_t wordAt(const char* p) { return detail::recordWord(p); }
}  // namespace

LogBook::LogBook(size_t capacityBytes)
    : words_(new uint64_t[std::max(capacityBytes, kMinBookBytes) / 8]),
      cap_(std::max(capacityBytes, kMinBookBytes) / 8 * 8),
      // Dropping the oldest chunk frees an eighth of the book (a longer line is a chunk alone).
      chunkBytes_(cap_ / 8) {}

void LogBook::lock() const {
  while (busy_.test_and_set(std::memory_order_acquire)) {
    while (busy_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

void LogBook::add(std::string_view line) {
  Guard guard(*this);
  addLocked(line);
}

void LogBook::dropOldestLocked() {
  const char* base = reinterpret_cast<const char*>(words_.get());
  if (head_ == cap_) head_ = 0;
  const uint64_t w = wordAt(base + head_);
  if (w == 0) {
    used_ -= cap_ - head_;
    head_ = 0;
  } else {
    head_ += 8 + static_cast<size_t>(w);
    used_ -= 8 + static_cast<size_t>(w);
  }
  if (used_ == 0) head_ = tail_ = 0;
}

void LogBook::appendLocked(const char* p, size_t n) {
  char* base = reinterpret_cast<char*>(words_.get());
  if (used_ > 0) {
    const uint64_t have = wordAt(base + newest_);
    // The newest chunk ends where the next one would start: it grows in place.
    if (newest_ + 8 + have == tail_ && have + n <= chunkBytes_ && tail_ + n <= cap_) {
      while (used_ + n > cap_) dropOldestLocked();  // never the newest: it and n fit together
      std::memcpy(base + tail_, p, n);
      const uint64_t grown = have + n;
      std::memcpy(base + newest_, &grown, 8);
      tail_ += n;
      used_ += n;
      return;
    }
  }
  const size_t need = 8 + n;
  if (tail_ + need > cap_) {
    // Chunks never wrap: the rest of the ring is skipped.
    while (used_ > 0 && used_ + (cap_ - tail_) > cap_) dropOldestLocked();
    if (used_ > 0) {
      if (tail_ < cap_) std::memset(base + tail_, 0, 8);
      used_ += cap_ - tail_;
    }
    tail_ = 0;
  }
  while (used_ + need > cap_) dropOldestLocked();
  const uint64_t w = n;
  std::memcpy(base + tail_, &w, 8);
  std::memcpy(base + tail_ + 8, p, n);
  newest_ = tail_;
  tail_ += need;
  used_ += need;
}

void LogBook::addLocked(std::string_view line) {
  // A line longer than half the book keeps its start.
  const size_t n = std::min(line.size(), cap_ / 2 - 1);
  alignas(8) char small[detail::kLineBytes + 8];
  std::string big;
  const uint32_t size = detail::alignRecord(static_cast<uint32_t>(8 + n));
  char* rec = small;
  if (size > sizeof small) {
    big.resize(size);
    rec = big.data();
  }
  const uint64_t tag = detail::textTag(n, LogLevel::Info);
  std::memcpy(rec, &tag, 8);
  std::memcpy(rec + 8, line.data(), n);
  std::memset(rec + 8 + n, 0, size - 8 - n);
  // A newline inside a line would split it in two for look-ups; it is kept as a blank.
  std::replace(rec + 8, rec + 8 + n, '\n', ' ');
  appendLocked(rec, size);
}

void LogBook::addRecordsLocked(const char* p, size_t n) {
  while (n > 0) {
    size_t take = 0;
    if (n <= chunkBytes_ && n <= cap_ / 2) {
      take = n;
    } else {
      // Whole records up to a chunk's size (a large batch, or a small book).
      while (take < n) {
        const size_t r = detail::recordBytes(p + take);
        if (r > cap_ / 2 || (take > 0 && take + r > chunkBytes_)) break;
        take += r;
      }
      if (take == 0) {
        // One record longer than half a (small) book: kept as its shortened text.
        const uint32_t r = detail::recordBytes(p);
        std::string text;
        detail::formatRecord(p, text);
        addLocked(text);
        p += r;
        n -= r;
        continue;
      }
    }
    appendLocked(p, take);
    p += take;
    n -= take;
  }
}

template <typename F>
void LogBook::forEachLocked(F f) const {
  const char* base = reinterpret_cast<const char*>(words_.get());
  size_t at = head_;
  size_t left = used_;
  while (left > 0) {
    if (at == cap_) at = 0;
    const uint64_t w = wordAt(base + at);
    if (w == 0) {
      left -= cap_ - at;
      at = 0;
      continue;
    }
    for (size_t k = 0; k < w;) {
      const char* rec = base + at + 8 + k;
      f(rec);
      k += detail::recordBytes(rec);
    }
    at += 8 + static_cast<size_t>(w);
    left -= 8 + static_cast<size_t>(w);
  }
}

void LogBook::lineOf(const char* rec, std::string& out) const {
  out.clear();
  detail::formatRecord(rec, out);
  // The rules of a line added as text (a buffered line's record is copied as it is).
  if (out.size() > cap_ / 2 - 1) out.resize(cap_ / 2 - 1);
  std::replace(out.begin(), out.end(), '\n', ' ');
}

bool LogBook::contains(std::string_view text) const {
  Guard guard(*this);
  std::string line;
  bool found = false;
  // A line without conversions reads as its format: each such site is searched once, not once a
  // record (most of a full book is "ParseFrame").
  struct Seen {
    const LineSite* site = nullptr;
  } seen[16];
  forEachLocked([&](const char* rec) {
    if (found) return;
    const uint64_t w = detail::recordWord(rec);
    if (detail::isTextWord(w) && detail::textLength(w) <= cap_ / 2 - 1 &&
        std::memchr(rec + 8, '\n', detail::textLength(w)) == nullptr) {
      found = std::string_view(rec + 8, detail::textLength(w)).find(text) != std::string_view::npos;
      return;
    }
    if (!detail::isTextWord(w)) {
      const LineSite* site = detail::siteOf(w);
      Seen& slot = seen[(reinterpret_cast<uintptr_t>(site) >> 3) & 15];
      if (slot.site == site) return;  // searched already, and not found
      if (site->layout.count == 0 && std::strpbrk(site->format, "%\n") == nullptr &&
          std::strlen(site->format) <= cap_ / 2 - 1) {
        found = std::string_view(site->format).find(text) != std::string_view::npos;
        slot.site = site;
        return;
      }
    }
    lineOf(rec, line);
    found = std::string_view(line).find(text) != std::string_view::npos;
  });
  return found;
}

size_t LogBook::lineCount() const {
  Guard guard(*this);
  size_t n = 0;
  forEachLocked([&](const char*) { ++n; });
  return n;
}

std::string LogBook::lastLine() const {
  Guard guard(*this);
  std::string line;
  if (used_ == 0) return line;
  const char* base = reinterpret_cast<const char*>(words_.get());
  const uint64_t w = wordAt(base + newest_);
  const char* last = nullptr;
  for (size_t k = 0; k < w;) {
    last = base + newest_ + 8 + k;
    k += detail::recordBytes(last);
  }
  if (last != nullptr) lineOf(last, line);
  return line;
}

std::vector<std::string> LogBook::lines() const {
  Guard guard(*this);
  std::vector<std::string> out;
  std::string line;
  forEachLocked([&](const char* rec) {
    lineOf(rec, line);
    out.push_back(line);
  });
  return out;
}

void LogBook::clear() {
  Guard guard(*this);
  head_ = tail_ = used_ = newest_ = 0;
}

}  // namespace engine
