#include "render/PngWriter.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/Log.h"
#include "render/Deflate.h"

namespace render {

namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kIhdrChunk = 8 + 13 + 4;
constexpr size_t kDataStart = sizeof kSignature + kIhdrChunk + 8;  // past the IDAT's length and type
constexpr uint8_t kIendChunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr uint8_t kFilterNone = 0;
// Its one IDAT chunk must stay below 2 GiB.
constexpr size_t kMaxRowsBytes = size_t(1) << 30;

// A buffer grown without clearing (every byte is written before it is read) and kept by the
// thread between shots, so that a run's shots reuse the same pages.
struct Buffer {
  std::unique_ptr<uint8_t[]> bytes;
  size_t capacity = 0;

  uint8_t* reserve(size_t need) {
    if (need > capacity) {
      bytes.reset(new uint8_t[need]);
      capacity = need;
    }
    return bytes.get();
  }
};

struct ThreadBuffers {
  Buffer rows, file;
  size_t fileSize = 0;
};

ThreadBuffers& threadBuffers() {
  thread_local ThreadBuffers buffers;
  return buffers;
}

bool allOpaque(const PixelView& f) {
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    for (int x = 0; x < f.width; ++x)
      if (p[4 * x + 3] != 255) return false;
  }
  return true;
}

// The frame's rows as the PNG stream holds them: each its filter byte ("None") first, then its
// pixels as R, G, B(, A). No filter: on interface frames libdeflate finds the runs and the rows
// repeated above in the pixels themselves, faster and smaller than in filtered rows (which turn
// flat areas into long runs of zeros, the slowest input of its fastest level).
void packRows(const PixelView& f, size_t channels, uint8_t* out) {
  const size_t rowBytes = size_t(f.width) * channels;
  // Where red and blue lie in the frame's pixels.
  const size_t r = f.order == PixelOrder::Bgra ? 2 : 0, b = 2 - r;
  for (int y = 0; y < f.height; ++y, out += rowBytes + 1) {
    const uint8_t* p = f.data + size_t(y) * f.stride;
    out[0] = kFilterNone;
    uint8_t* o = out + 1;
    if (channels == 4 && r == 0) {
      std::memcpy(o, p, rowBytes);
      continue;
    }
    for (int x = 0; x < f.width; ++x, p += 4, o += channels) {
      o[0] = p[r], o[1] = p[1], o[2] = p[b];
      if (channels == 4) o[3] = p[3];
    }
  }
}

// The PNG file of a frame in `buffers.file` (its size in buffers.fileSize). False when it is too
// large or there is no compressor.
bool encode(const PixelView& f, ThreadBuffers& buffers) {
  if (!haveDeflate()) return false;
  // Opaque frames go out as RGB: a quarter fewer bytes to compress.
  const bool opaque = f.opaque || allOpaque(f);
  const size_t channels = opaque ? 3 : 4;
  const size_t rowsBytes = (size_t(f.width) * channels + 1) * size_t(f.height);
  if (rowsBytes > kMaxRowsBytes) return false;
  uint8_t* rows = buffers.rows.reserve(rowsBytes);
  packRows(f, channels, rows);

  const size_t bound = deflateZlibBound(rowsBytes);
  uint8_t* o = buffers.file.reserve(kDataStart + bound + 4 + sizeof kIendChunk);
  std::memcpy(o, kSignature, 8);
  put32(o + 8, 13);
  std::memcpy(o + 12, "IHDR", 4);
  put32(o + 16, static_cast<uint32_t>(f.width));
  put32(o + 20, static_cast<uint32_t>(f.height));
  o[24] = 8;                  // bits per channel
  o[25] = opaque ? 2 : 6;     // RGB or RGBA
  o[26] = o[27] = o[28] = 0;  // deflate, the one filter method, no interlace
  put32(o + 29, crc32(0, o + 12, 17));
  std::memcpy(o + 37, "IDAT", 4);
  const size_t dataBytes = deflateZlib(rows, rowsBytes, o + kDataStart, bound);
  if (dataBytes == 0) return false;
  put32(o + kDataStart - 8, static_cast<uint32_t>(dataBytes));
  uint8_t* end = o + kDataStart + dataBytes;
  put32(end, crc32(0, o + kDataStart - 4, dataBytes + 4));
  end += 4;
  std::memcpy(end, kIendChunk, sizeof kIendChunk);
  end += sizeof kIendChunk;
  buffers.fileSize = static_cast<size_t>(end - o);
  return true;
}

bool validFrame(const PixelView& f) { return f.data != nullptr && f.width > 0 && f.height > 0; }

// Without libdeflate: libpng writes the frame as it lies in memory (RGBA, or BGRA).
bool writeWithLibpng(const std::string& path, const PixelView& f) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(f.width);
  image.height = static_cast<png_uint_32>(f.height);
  image.format = f.order == PixelOrder::Bgra ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, f.data, static_cast<png_int_32>(f.stride), nullptr)) {
    engine::log("render: can't write %s: %s", path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

bool encodePng(const PixelView& frame, std::vector<uint8_t>& out) {
  out.clear();
  if (!validFrame(frame)) return false;
  ThreadBuffers& buffers = threadBuffers();
  if (!encode(frame, buffers)) return false;
  out.assign(buffers.file.bytes.get(), buffers.file.bytes.get() + buffers.fileSize);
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
  if (!haveDeflate()) return writeWithLibpng(path, frame);
  // The file is made whole in memory and written in one call.
  ThreadBuffers& buffers = threadBuffers();
  const bool encoded = encode(frame, buffers);
  auto openFile = [&] { return encoded ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666) : -1; };
  int fd = openFile();
  if (fd < 0 && encoded && errno == ENOENT && !parent.empty()) {
    // The folder went since the last shot: make it again.
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    fd = openFile();
  }
  bool written = fd >= 0;
  const uint8_t* bytes = buffers.file.bytes.get();
  for (size_t done = 0; written && done < buffers.fileSize;) {
    const ssize_t n = ::write(fd, bytes + done, buffers.fileSize - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  const bool closed = fd >= 0 && ::close(fd) == 0;
  if (!written || !closed) {
    engine::log("render: can't write %s: %s", path.c_str(), encoded ? std::strerror(errno) : "too large to encode");
    if (fd >= 0) ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace render
