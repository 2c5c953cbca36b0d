#include "render/Image.h"

#include <png.h>

#include <filesystem>

#include "engine/Log.h"

namespace render {

bool decodePng(const std::string& path, Bitmap* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    engine::log("render: can't decode %s: %s", path.c_str(), image.message);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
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
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.w);
  image.height = static_cast<png_uint_32>(bitmap.h);
  image.format = PNG_FORMAT_RGBA;
  if (bitmap.w <= 0 || bitmap.h <= 0 || bitmap.rgba.size() < size_t(bitmap.w) * bitmap.h * 4 ||
      !png_image_write_to_file(&image, path.c_str(), 0, bitmap.rgba.data(), 0, nullptr)) {
    engine::log("render: can't write %s: %s", path.c_str(), image.message[0] ? image.message : "empty image");
    return false;
  }
  return true;
}

}  // namespace render
