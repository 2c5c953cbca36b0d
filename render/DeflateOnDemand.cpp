// libdeflate, opened on the first inflation (desktop builds). A decompressor is kept per thread:
// images are decoded on several threads at once (Painter.h), and one decompressor is not to be
// shared.
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "engine/Log.h"
#include "render/Inflate.h"

namespace render {

namespace {

constexpr const char* kLibraryName = "libdeflate.so.0";
constexpr int kSuccess = 0;  // libdeflate_result: LIBDEFLATE_SUCCESS

struct DeflateApi {
  void* (*alloc)() = nullptr;
  int (*zlibDecompress)(void*, const void*, size_t, void*, size_t, size_t*) = nullptr;
  void (*release)(void*) = nullptr;
};

// Loads once per process: concurrent first callers wait in call_once, and a failed load is not
// tried again, so later calls return null at once.
const DeflateApi* api() {
  static DeflateApi a;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      engine::log("render: %s could not be loaded (%s); images are decoded by libpng alone", kLibraryName, dlerror());
      return;
    }
    a.alloc = reinterpret_cast<void* (*)()>(dlsym(lib, "libdeflate_alloc_decompressor"));
    a.zlibDecompress = reinterpret_cast<int (*)(void*, const void*, size_t, void*, size_t, size_t*)>(
        dlsym(lib, "libdeflate_zlib_decompress"));
    a.release = reinterpret_cast<void (*)(void*)>(dlsym(lib, "libdeflate_free_decompressor"));
    // All three or none: a partly filled table is not handed out. The library handle stays open
    // because these pointers lead into it.
    loaded = a.alloc && a.zlibDecompress && a.release;
    if (!loaded) engine::log("render: %s lacks its decompressor; images are decoded by libpng alone", kLibraryName);
  });
  return loaded ? &a : nullptr;
}

// Held per thread and freed when that thread ends. A non-null d means api() has already succeeded,
// so the destructor can use its result unchecked.
struct Decompressor {
  void* d = nullptr;
  ~Decompressor() {
    if (d) api()->release(d);
  }
};

}  // namespace

bool inflateZlib(const uint8_t* in, size_t n, uint8_t* out, size_t outSize) {
  const DeflateApi* a = api();
  if (!a) return false;
  thread_local Decompressor mine;
  if (!mine.d) mine.d = a->alloc();
  if (!mine.d) return false;
  size_t produced = 0;
  // Given a size pointer, libdeflate also reports success for output shorter than the buffer, so
  // the count is compared too: 300 bytes for an outSize of 400 returns false.
  return a->zlibDecompress(mine.d, in, n, out, outSize, &produced) == kSuccess && produced == outSize;
}

}  // namespace render
