// Whether a shared library is mapped in this process, asked without loading it.
#pragma once

#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace ondemandtest {

inline bool loaded(const char* soname) {
  void* h = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// The names of those in `sonames` that are mapped, comma-separated ("" when none).
inline std::string loadedOf(std::initializer_list<const char*> sonames) {
  std::string out;
  for (const char* s : sonames) {
    if (loaded(s)) out += (out.empty() ? "" : ", ") + std::string(s);
  }
  return out;
}

}  // namespace ondemandtest
