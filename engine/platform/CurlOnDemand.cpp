// libcurl, loaded on the first call instead of at program start.
//
// libcurl brings about thirty libraries (TLS, Kerberos, LDAP, SSH, ...) that the dynamic loader
// maps and relocates before main() of every run, although most runs never make a request. The
// program therefore does not link libcurl: the few entry points the HTTP client uses are defined
// here, and the first call of any of them opens the library and resolves them all.
//
// Contract:
//  1. Thread-safe: the library is opened once, whichever thread calls first.
//  2. When it cannot be opened (logged once), every call fails the way libcurl fails: no handle,
//     CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR.
//  3. Options are forwarded with the type libcurl reads for them (long, pointer, function
//     pointer, curl_off_t), by the option's number range as libcurl defines it.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include "engine/Log.h"

namespace {

// The sonames a Debian system ships libcurl under (OpenSSL build first).
constexpr const char* kLibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

struct CurlApi {
  bool loaded = false;
  CURLcode (*global_init)(long) = nullptr;
  void (*global_cleanup)() = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multi_wakeup)(CURLM*) = nullptr;
};

template <typename Fn>
bool resolve(void* lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(dlsym(lib, name));
  return *out != nullptr;
}

const CurlApi& api() {
  static CurlApi a;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = nullptr;
    for (const char* name : kLibraryNames)
      if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (lib == nullptr) {
      engine::log("http: libcurl could not be loaded: %s", dlerror());
      return;
    }
    CurlApi r;
    const bool all = resolve(lib, "curl_global_init", &r.global_init) && resolve(lib, "curl_global_cleanup", &r.global_cleanup) &&
                     resolve(lib, "curl_easy_init", &r.easy_init) && resolve(lib, "curl_easy_cleanup", &r.easy_cleanup) &&
                     resolve(lib, "curl_easy_setopt", &r.easy_setopt) && resolve(lib, "curl_easy_getinfo", &r.easy_getinfo) &&
                     resolve(lib, "curl_easy_strerror", &r.easy_strerror) && resolve(lib, "curl_multi_init", &r.multi_init) &&
                     resolve(lib, "curl_multi_cleanup", &r.multi_cleanup) &&
                     resolve(lib, "curl_multi_add_handle", &r.multi_add_handle) &&
                     resolve(lib, "curl_multi_remove_handle", &r.multi_remove_handle) &&
                     resolve(lib, "curl_multi_perform", &r.multi_perform) && resolve(lib, "curl_multi_poll", &r.multi_poll) &&
                     resolve(lib, "curl_multi_info_read", &r.multi_info_read) &&
                     resolve(lib, "curl_multi_setopt", &r.multi_setopt) && resolve(lib, "curl_multi_wakeup", &r.multi_wakeup);
    if (!all) {
      engine::log("http: the loaded libcurl lacks an entry point: %s", dlerror());
      return;  // the library stays open: unloading what may have started threads is not safe
    }
    r.loaded = true;
    a = r;
  });
  return a;
}

// One option's value, read with the type libcurl reads for the option's number range.
template <typename Handle, typename Option, typename Result, typename Setter>
Result forwardOption(Setter set, Handle* h, Option option, va_list ap) {
  const long n = static_cast<long>(option);
  if (n < CURLOPTTYPE_OBJECTPOINT) return set(h, option, va_arg(ap, long));
  if (n < CURLOPTTYPE_FUNCTIONPOINT) return set(h, option, va_arg(ap, void*));
  if (n < CURLOPTTYPE_OFF_T) return set(h, option, va_arg(ap, void (*)()));
  if (n < CURLOPTTYPE_BLOB) return set(h, option, va_arg(ap, curl_off_t));
  return set(h, option, va_arg(ap, void*));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return api().loaded ? api().global_init(flags) : CURLE_FAILED_INIT; }

void curl_global_cleanup() {
  if (api().loaded) api().global_cleanup();
}

CURL* curl_easy_init() { return api().loaded ? api().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* h) {
  if (api().loaded) api().easy_cleanup(h);
}

// libcurl's own prototypes put the variable arguments after an enum, which clang flags: the enums
// are int-sized, so va_start finds the arguments where the caller put them.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  if (!api().loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  const CURLcode rc = forwardOption<CURL, CURLoption, CURLcode>(api().easy_setopt, h, option, ap);
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  if (!api().loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every piece of information is written through one pointer
  va_end(ap);
  return api().easy_getinfo(h, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return api().loaded ? api().easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() { return api().loaded ? api().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* m) { return api().loaded ? api().multi_cleanup(m) : CURLM_INTERNAL_ERROR; }

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  return api().loaded ? api().multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return api().loaded ? api().multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return api().loaded ? api().multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd* extra, unsigned int n, int timeoutMs, int* numfds) {
  return api().loaded ? api().multi_poll(m, extra, n, timeoutMs, numfds) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) { return api().loaded ? api().multi_info_read(m, left) : nullptr; }

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  if (!api().loaded) return CURLM_INTERNAL_ERROR;
  va_list ap;
  va_start(ap, option);
  const CURLMcode rc = forwardOption<CURLM, CURLMoption, CURLMcode>(api().multi_setopt, m, option, ap);
  va_end(ap);
  return rc;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLMcode curl_multi_wakeup(CURLM* m) { return api().loaded ? api().multi_wakeup(m) : CURLM_INTERNAL_ERROR; }

}  // extern "C"
