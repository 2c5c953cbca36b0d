#include "engine/ImageSize.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/platform/FileUtils.h"

namespace engine {
namespace {
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature (8), chunk length (4), "IHDR" (4), width (4), height (4).
constexpr size_t kIhdrEnd = 24;
// PNG caps dimensions at 2^31 - 1; anything bigger is a corrupt header.
constexpr uint32_t kMaxDimension = 0x7FFFFFFFu;

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

bool parsePngSize(const std::vector<uint8_t>& bytes, Size* out) {
  if (bytes.size() < kIhdrEnd) return false;
  if (std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) return false;
  if (std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return false;
  uint32_t w = be32(bytes.data() + 16), h = be32(bytes.data() + 20);
  if (w == 0 || h == 0 || w > kMaxDimension || h > kMaxDimension) return false;
  if (out) *out = Size(static_cast<float>(w), static_cast<float>(h));
  return true;
}

namespace {
// The signature and the IHDR chunk are all a size needs: a scene names dozens of images, and
// reading each whole file cost start-up a read of every image.
std::vector<uint8_t> readHeader(int fd) {
  std::vector<uint8_t> head;
  if (fd < 0) return head;
  head.resize(kIhdrEnd);
  size_t got = 0;
  while (got < kIhdrEnd) {
    const ssize_t n = ::read(fd, head.data() + got, kIhdrEnd - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return head;
}

struct SizeMemo {
  std::mutex mutex;
  unsigned generation = 0;
  std::unordered_map<std::string, std::pair<bool, Size>> answers;
};
SizeMemo& sizeMemo() {
  static SizeMemo* memo = new SizeMemo;  // never destroyed: images may be asked about at exit
  return *memo;
}
}  // namespace

bool readPngSize(const std::string& imageName, Size* out) {
  if (imageName.empty()) return false;
  FileUtils* files = FileUtils::getInstance();
  SizeMemo& memo = sizeMemo();
  {
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.generation != files->cacheGeneration()) {
      memo.answers.clear();
      memo.generation = files->cacheGeneration();
    }
    auto it = memo.answers.find(imageName);
    if (it != memo.answers.end()) {
      if (it->second.first && out) *out = it->second.second;
      return it->second.first;
    }
  }
  const unsigned generation = files->cacheGeneration();
  Size size;
  const bool ok = parsePngSize(readHeader(files->openFile(imageName)), &size);
  std::lock_guard<std::mutex> lock(memo.mutex);
  if (generation == memo.generation) memo.answers[imageName] = {ok, size};
  if (ok && out) *out = size;
  return ok;
}

}  // namespace engine
