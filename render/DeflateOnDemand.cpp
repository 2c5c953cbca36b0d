// libdeflate, opened on the first call (desktop builds), so that a run that reads and writes no
// image never maps it. A compressor and a decompressor are kept per thread: images are decoded
// on several threads at once (Painter.h), and neither is to be shared.
#include <dlfcn.h>

#include <mutex>

#include "engine/Log.h"
#include "render/Deflate.h"

namespace render {

namespace {

constexpr const char* kLibraryName = "libdeflate.so.0";
constexpr int kSuccess = 0;  // libdeflate_result: LIBDEFLATE_SUCCESS
// The fastest level: interface frames are mostly areas of one colour, which every level finds,
// and a screenshot is to cost about what its frame does.
constexpr int kLevel = 1;

struct DeflateApi {
  void* (*allocDecompressor)() = nullptr;
  int (*zlibDecompress)(void*, const void*, size_t, void*, size_t, size_t*) = nullptr;
  void (*freeDecompressor)(void*) = nullptr;
  void* (*allocCompressor)(int) = nullptr;
  size_t (*zlibCompress)(void*, const void*, size_t, void*, size_t) = nullptr;
  size_t (*zlibCompressBound)(void*, size_t) = nullptr;
  void (*freeCompressor)(void*) = nullptr;
  uint32_t (*crc32)(uint32_t, const void*, size_t) = nullptr;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (*out == nullptr) engine::log("render: %s lacks %s; images are read and written by libpng", kLibraryName, name);
  return *out != nullptr;
}

const DeflateApi* api() {
  static DeflateApi a;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      engine::log("render: %s could not be loaded (%s); images are read and written by libpng", kLibraryName, dlerror());
      return;
    }
    loaded = resolve(lib, "libdeflate_alloc_decompressor", &a.allocDecompressor) &&
             resolve(lib, "libdeflate_zlib_decompress", &a.zlibDecompress) &&
             resolve(lib, "libdeflate_free_decompressor", &a.freeDecompressor) &&
             resolve(lib, "libdeflate_alloc_compressor", &a.allocCompressor) &&
             resolve(lib, "libdeflate_zlib_compress", &a.zlibCompress) &&
             resolve(lib, "libdeflate_zlib_compress_bound", &a.zlibCompressBound) &&
             resolve(lib, "libdeflate_free_compressor", &a.freeCompressor) && resolve(lib, "libdeflate_crc32", &a.crc32);
  });
  return loaded ? &a : nullptr;
}

// A thread's decompressor and compressor, made on first use and freed with the thread.
struct Decompressor {
  void* d = nullptr;
  ~Decompressor() {
    if (d) api()->freeDecompressor(d);
  }
};
struct Compressor {
  void* c = nullptr;
  ~Compressor() {
    if (c) api()->freeCompressor(c);
  }
};

void* threadCompressor(const DeflateApi& a) {
  thread_local Compressor mine;
  if (!mine.c) mine.c = a.allocCompressor(kLevel);
  return mine.c;
}

}  // namespace

bool haveDeflate() { return api() != nullptr; }

bool inflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t outSize) {
  const DeflateApi* a = api();
  if (!a) return false;
  thread_local Decompressor mine;
  if (!mine.d) mine.d = a->allocDecompressor();
  if (!mine.d) return false;
  size_t produced = 0;
  return a->zlibDecompress(mine.d, in, n, out, outSize, &produced) == kSuccess && produced == outSize;
}

size_t deflateZlibBound(size_t n) {
  const DeflateApi* a = api();
  void* c = a ? threadCompressor(*a) : nullptr;
  return c ? a->zlibCompressBound(c, n) : 0;
}

size_t deflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t room) {
  const DeflateApi* a = api();
  void* c = a ? threadCompressor(*a) : nullptr;
  return c ? a->zlibCompress(c, in, n, out, room) : 0;
}

uint32_t crc32(uint32_t crc, const uint8_t* p, size_t n) {
  const DeflateApi* a = api();
  return a ? a->crc32(crc, p, n) : 0;
}

}  // namespace render
