// libpng, opened on the first call instead of at program start (desktop builds; the phone links
// it).
//
// Images are decoded only when a frame is drawn (their sizes come from their headers, read
// without libpng), yet linking libpng maps it and libz before main() of every run, headless
// ones that draw nothing too. The simplified-API calls the image code makes are therefore
// defined here; the first call opens the library and resolves them all.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened or lacks an entry point (logged once), every call fails the way
//     libpng reports failure: 0, with the image marked as failed and its message saying why.
//  3. A process that has loaded the library already gets that copy: dlopen returns it.
#include <dlfcn.h>
#include <png.h>

#include <cstdio>
#include <mutex>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libpng16.so.16";

struct PngApi {
  bool loaded = false;
  int (*beginReadFromFile)(png_imagep, const char*) = nullptr;
  int (*finishRead)(png_imagep, png_const_colorp, void*, png_int_32, void*) = nullptr;
  void (*imageFree)(png_imagep) = nullptr;
  int (*writeToFile)(png_imagep, const char*, int, const void*, png_int_32, const void*) = nullptr;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (*out == nullptr) engine::logWarn("render: %s lacks %s; images are not drawn", kLibraryName, name);
  return *out != nullptr;
}

const PngApi& api() {
  static PngApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      engine::logWarn("render: libpng could not be loaded (%s); images are not drawn", dlerror());
      return;
    }
    PngApi r;
    r.loaded = resolve(lib, "png_image_begin_read_from_file", &r.beginReadFromFile) &&
               resolve(lib, "png_image_finish_read", &r.finishRead) && resolve(lib, "png_image_free", &r.imageFree) &&
               resolve(lib, "png_image_write_to_file", &r.writeToFile);
    if (r.loaded) a = r;  // else the library stays open: nothing is called through it
  });
  return a;
}

int notLoaded(png_imagep image) {
  if (image) {
    image->warning_or_error = PNG_IMAGE_ERROR;
    std::snprintf(image->message, sizeof image->message, "%s", "libpng could not be loaded");
  }
  return 0;
}

}  // namespace

extern "C" {

int png_image_begin_read_from_file(png_imagep image, const char* path) {
  return api().loaded ? api().beginReadFromFile(image, path) : notLoaded(image);
}

int png_image_finish_read(png_imagep image, png_const_colorp background, void* buffer, png_int_32 stride,
                          void* colormap) {
  return api().loaded ? api().finishRead(image, background, buffer, stride, colormap) : notLoaded(image);
}

void png_image_free(png_imagep image) {
  if (api().loaded) api().imageFree(image);
}

int png_image_write_to_file(png_imagep image, const char* path, int convert8, const void* buffer, png_int_32 stride,
                            const void* colormap) {
  return api().loaded ? api().writeToFile(image, path, convert8, buffer, stride, colormap) : notLoaded(image);
}

}  // extern "C"
