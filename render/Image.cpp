/*
 * Turns PNG files into RGBA bitmaps and bitmaps back into files. Decoding first reads the whole
 * file into memory for the built-in reader; whatever that declines is opened again from its path
 * by libpng, whose failure is the one logged. Writing goes through libpng alone.
 */
#include "render/Image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <filesystem>

#include "engine/Log.h"
#include "render/PngReader.h"

namespace render {

namespace {

constexpr off_t kMaxFastFile = 64 << 20;  // art files are well under a megabyte

// Our own reader first (PngReader.h): most of libpng's time went to zlib. Anything it does not
// take goes to libpng.
bool readFast(const std::string& path, Bitmap* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = false;
  // The buffer is sized from st_size, so only regular, non-empty files up to the limit qualify.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxFastFile) {
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // read() may return less than asked or be interrupted. A file that ends early leaves got short
    // of the size, and the result is false.
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == bytes.size() && readPng(bytes.data(), bytes.size(), out);
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool decodePng(const std::string& path, Bitmap* out) {
  if (readFast(path, out)) return true;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    engine::log("render: can't decode %s: %s", path.c_str(), image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  // Decoded into a local bitmap, so a libpng failure leaves no half-filled pixels in *out.
  Bitmap b;
  b.w = static_cast<int>(image.width);
  b.h = static_cast<int>(image.height);
  b.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, b.rgba.data(), 0, nullptr)) {
    engine::log("render: can't decode %s: %s", path.c_str(), image.message);
    png_image_free(&image);
    return false;
  }
  *out = std::move(b);
  return true;
}

bool writePng(const std::string& path, const Bitmap& bitmap) {
  // An error creating the folder is not checked here; the write below then fails and is logged.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.w);
  image.height = static_cast<png_uint_32>(bitmap.h);
  image.format = PNG_FORMAT_RGBA;
  // The size checks come first because libpng reads w * h * 4 bytes from the buffer. When they
  // fail libpng has set no message, hence the substitute text.
  if (bitmap.w <= 0 || bitmap.h <= 0 || bitmap.rgba.size() < size_t(bitmap.w) * bitmap.h * 4 ||
      !png_image_write_to_file(&image, path.c_str(), 0, bitmap.rgba.data(), 0, nullptr)) {
    engine::log("render: can't write %s: %s", path.c_str(), image.message[0] ? image.message : "empty image");
    return false;
  }
  return true;
}

}  // namespace render
