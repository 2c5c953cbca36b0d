// libcrypto, loaded on the first digest instead of at program start: the SHA-256 of a firmware
// image (ImageDigest.cpp) is the only use, and OpenSSL's library is among the largest the
// dynamic loader would otherwise relocate before main() of every run.
//
// Contract: thread-safe; when the library cannot be opened (logged once) EVP_sha256() gives no
// algorithm and EVP_Digest() fails (0), so a digest is never taken as valid.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <mutex>

#include "engine/Log.h"

namespace {

constexpr const char* kLibraryName = "libcrypto.so.3";

struct CryptoApi {
  const EVP_MD* (*sha256)() = nullptr;
  int (*digest)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*) = nullptr;
};

const CryptoApi& api() {
  static CryptoApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      engine::log("link: %s could not be loaded: %s", kLibraryName, dlerror());
      return;
    }
    CryptoApi r;
    r.sha256 = reinterpret_cast<decltype(r.sha256)>(dlsym(lib, "EVP_sha256"));
    r.digest = reinterpret_cast<decltype(r.digest)>(dlsym(lib, "EVP_Digest"));
    if (r.sha256 == nullptr || r.digest == nullptr) {
      engine::log("link: %s lacks the digest calls", kLibraryName);
      return;
    }
    a = r;
  });
  return a;
}

}  // namespace

extern "C" const EVP_MD* EVP_sha256(void) { return api().sha256 ? api().sha256() : nullptr; }

extern "C" int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                          ENGINE* impl) {
  if (api().digest == nullptr || type == nullptr) return 0;
  return api().digest(data, count, md, size, type, impl);
}
