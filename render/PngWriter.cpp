#include "render/PngWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/Log.h"
#include "render/PngChecksum.h"
#include "render/PngDeflate.h"
#include "render/PngFilter.h"

namespace render {

namespace {

using namespace png;

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrChunk = 8 + 13 + 4;
constexpr size_t kDataStart = sizeof kSignature + kIhdrChunk + 8;  // past the IDAT's length and type
constexpr size_t kIend = 12;
constexpr uint32_t kMaxDistance = 32768;
// Every this many rows one goes into the sample that chooses the code.
constexpr int kSampleEvery = 8;

// Where a file is made: grown without clearing (every byte is written before it is read), in
// steps of 64 KiB, and kept by the thread between shots so that a ride's shots reuse one block.
struct FileBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0, size = 0;

  uint8_t* data() const { return bytes.get(); }
  // Room for `need` bytes, the first `keep` kept.
  void reserve(size_t need, size_t keep) {
    if (need <= capacity) return;
    const size_t cap = (std::max(need, capacity + capacity / 2) + 0xFFFF) & ~size_t(0xFFFF);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
    if (keep > 0) std::memcpy(grown.get(), bytes.get(), keep);
    bytes = std::move(grown);
    capacity = cap;
  }
};

FileBuffer& threadFile() {
  thread_local FileBuffer file;
  return file;
}

bool allOpaque(const PixelView& f) {
  // Two pixels a word: every alpha byte is 255 when the AND of all words has them so.
  const size_t pixelBytes = size_t(f.width) * 4;
  uint64_t all = ~uint64_t(0);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    size_t x = 0;
    for (; x + 8 <= pixelBytes; x += 8) {
      uint64_t v;
      std::memcpy(&v, p + x, 8);
      all &= v;
    }
    for (; x < pixelBytes; x += 4) {
      uint32_t v;
      std::memcpy(&v, p + x, 4);
      all &= v | uint64_t(v) << 32;
    }
  }
  uint8_t lanesOfAll[8];
  std::memcpy(lanesOfAll, &all, 8);
  return (lanesOfAll[3] & lanesOfAll[7]) == 255;
}

// The PNG file of a frame, made in `file` from offset 0 (its size set to the file's).
//
// Rows are filtered "Up" when they repeat the row above (all zeros: the filter byte, a zero and
// one run, with no scan) and "Sub" otherwise. The code is chosen from every eighth row, filtered
// and tokenised the same way, then the frame goes out in one pass: filter, Adler-32, tokens and
// bits, row by row, into a single IDAT chunk.
class Encoder {
 public:
  Encoder(const PixelView& f, FileBuffer& file) : f_(f), file_(file) {}
  bool encode();

 private:
  const uint8_t* pixels(int y) const { return f_.data + size_t(y) * f_.stride; }
  bool repeats(int y) const { return y > 0 && std::memcmp(pixels(y), pixels(y - 1), size_t(f_.width) * 4) == 0; }
  // The row's filtered bytes, its filter byte first.
  void filter(int y, uint8_t* out) const {
    out[0] = 1;
    subFilter(pixels(y), out + 1, f_.width, opaque_, f_.order == PixelOrder::Bgra);
  }
  // A repeated row: its filter byte, a zero, and a run of the rest.
  template <class Sink>
  void upRow(Sink& sink) const {
    static const uint8_t head[2] = {2, 0};
    if (rowBytes_ > 3) {
      sink.literals(head, 2);
      sink.match(rowBytes_ - 1, false);
    } else {
      static const uint8_t zeros[4] = {2, 0, 0, 0};
      sink.literals(zeros, rowBytes_ + 1);
    }
  }
  Counts sample();
  // Room for the bits of one row more, however it codes.
  void reserveRow(BitWriter& w);

  const PixelView& f_;
  FileBuffer& file_;
  bool opaque_ = false;
  size_t rowBytes_ = 0;
  bool rowMatches_ = true;
};

Counts Encoder::sample() {
  Counts counts;
  CountingSink sink(counts);
  thread_local std::vector<uint8_t> rows;
  const size_t stride = rowBytes_ + 1 + kFilterSlack;
  rows.resize(2 * stride);
  for (int y = kSampleEvery / 2 < f_.height ? kSampleEvery / 2 : 0; y < f_.height; y += kSampleEvery) {
    if (repeats(y)) {
      upRow(sink);
      continue;
    }
    uint8_t* cur = rows.data();
    uint8_t* above = nullptr;
    if (y > 0 && rowMatches_) filter(y - 1, above = rows.data() + stride);
    filter(y, cur);
    tokenizeRow(cur, above, rowBytes_ + 1, y == 0 ? 1 : 0, 0, sink);
  }
  return counts;
}

void Encoder::reserveRow(BitWriter& w) {
  // At most 15 bits a byte, and the writer's eight bytes ahead.
  const size_t at = static_cast<size_t>(w.pos() - file_.data());
  const size_t need = at + 2 * (rowBytes_ + 1) + 64 + kIend;
  if (need > file_.capacity) {
    file_.reserve(need, at + 8);
    w.moveTo(file_.data() + at);
  }
}

bool Encoder::encode() {
  const int w = f_.width, h = f_.height;
  // Opaque frames go out as RGB: a quarter fewer bytes to filter and code.
  opaque_ = f_.opaque || allOpaque(f_);
  rowBytes_ = size_t(w) * (opaque_ ? 3 : 4);
  if ((rowBytes_ + 1) * size_t(h) > (size_t(1) << 30)) return false;  // its one chunk must stay below 2 GiB
  const uint32_t rowDistance = static_cast<uint32_t>(rowBytes_ + 1);
  rowMatches_ = rowDistance <= kMaxDistance;  // further back than deflate can reach

  // An interface frame's file is under an eighth of its bytes: one block from the start.
  file_.reserve(std::max<size_t>((rowBytes_ + 1) * size_t(h) / 8, kDataStart + 4096), 0);
  uint8_t* o = file_.data();
  std::memcpy(o, kSignature, 8);
  put32(o + 8, 13);
  std::memcpy(o + 12, "IHDR", 4);
  put32(o + 16, static_cast<uint32_t>(w));
  put32(o + 20, static_cast<uint32_t>(h));
  o[24] = 8;                   // bits per channel
  o[25] = opaque_ ? 2 : 6;     // RGB or RGBA
  o[26] = o[27] = o[28] = 0;   // deflate, the one filter method, no interlace
  put32(o + 29, crc32(0, o + 12, 17));
  std::memcpy(o + 37, "IDAT", 4);
  o[kDataStart] = 0x78, o[kDataStart + 1] = 0x01;  // deflate, 32 KiB window, no dictionary

  BitWriter bits(o + kDataStart + 2);
  DeflateCode code;
  code.begin(sample(), rowMatches_ ? rowDistance : 1, bits);
  EmittingSink sink(code, bits);
  Adler adler;

  // Two filtered rows: this one, and the one above it for matches; each with room for the
  // filter's last store.
  thread_local std::vector<uint8_t> rows;
  const size_t stride = rowBytes_ + 1 + kFilterSlack;
  rows.resize(2 * stride);
  uint8_t* cur = rows.data();
  uint8_t* above = nullptr;
  uint8_t last = 0;  // the last byte of the rows so far
  for (int y = 0; y < h; ++y) {
    reserveRow(bits);
    if (repeats(y)) {
      // Every byte is its own difference from the row above: zero.
      const uint8_t head = 2;
      adler.add(&head, 1);
      adler.zeros(rowBytes_);
      upRow(sink);
      cur[0] = 2;
      std::memset(cur + 1, 0, rowBytes_);
      last = 0;
    } else {
      filter(y, cur);
      adler.add(cur, rowBytes_ + 1);
      if (y == 0) sink.literals(cur, 1);  // the stream's first byte has nothing before it
      tokenizeRow(cur, rowMatches_ ? above : nullptr, rowBytes_ + 1, y == 0 ? 1 : 0, last, sink);
      last = cur[rowBytes_];
    }
    above = cur;
    cur = cur == rows.data() ? rows.data() + stride : rows.data();
  }
  const DeflateCode::Word eob = code.endOfBlock();
  bits.put(eob.bits, eob.n);
  uint8_t* end = bits.finish();
  o = file_.data();  // the buffer may have grown
  put32(end, adler.value());
  end += 4;
  const size_t dataBytes = static_cast<size_t>(end - (o + kDataStart));
  put32(o + kDataStart - 8, static_cast<uint32_t>(dataBytes));
  put32(end, crc32(0, o + kDataStart - 4, dataBytes + 4));
  end += 4;
  static const uint8_t kIendChunk[kIend] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::memcpy(end, kIendChunk, kIend);
  end += kIend;
  file_.size = static_cast<size_t>(end - o);
  return true;
}

bool validFrame(const PixelView& f) { return f.data != nullptr && f.width > 0 && f.height > 0; }

}  // namespace

bool encodePng(const PixelView& frame, std::vector<uint8_t>& out) {
  out.clear();
  if (!validFrame(frame)) return false;
  FileBuffer& file = threadFile();
  if (!Encoder(frame, file).encode()) return false;
  out.assign(file.data(), file.data() + file.size);
  return true;
}

bool writePngFile(const std::string& path, const PixelView& frame) {
  if (!validFrame(frame)) {
    engine::log("render: can't write %s: empty frame", path.c_str());
    return false;
  }
  // The folder is made once: a run writes all its shots into one.
  thread_local std::string madeFolder;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty() && parent != madeFolder) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    madeFolder = parent;
  }
  // The file is made whole in memory and written in one call: each system call on a file costs
  // about as much as coding a tenth of a frame here. The buffer stays for the next shot unless a
  // frame of noise made it large.
  FileBuffer& file = threadFile();
  const bool encoded = Encoder(frame, file).encode();
  auto openFile = [&] { return encoded ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1; };
  int fd = openFile();
  if (fd < 0 && encoded && errno == ENOENT && !parent.empty()) {
    // The folder went since the last shot: make it again.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    fd = openFile();
  }
  bool written = fd >= 0;
  for (size_t done = 0; written && done < file.size;) {
    const ssize_t n = ::write(fd, file.data() + done, file.size - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (file.capacity > (1u << 20)) file = FileBuffer();
  if (!written || !closed) {
    engine::log("render: can't write %s: %s", path.c_str(), encoded ? std::strerror(errno) : "too large to encode");
    if (fd >= 0) ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace render
