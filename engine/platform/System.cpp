#include "engine/platform/System.h"

#include <cctype>
#include <cstring>

#include "engine/Log.h"

// A phone has no program that opens addresses, and Android's C library has posix_spawn only from
// API level 28: the phone build starts no process at all (its host opens addresses).
#ifndef __ANDROID__
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;
#endif

namespace engine {
namespace {

#ifndef __ANDROID__
std::string g_opener = "xdg-open";
#else
std::string g_opener;
#endif
OpenURLHook g_hook;
URLHandler g_handler;

bool startsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    // Only s is lowered, so prefix has to be given in lower case.
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool isOpenableAddress(const std::string& url) {
  size_t schemeEnd;
  if (startsWithNoCase(url, "http://")) {
    schemeEnd = 7;
  } else if (startsWithNoCase(url, "https://")) {
    schemeEnd = 8;
  } else {
    return false;
  }
  if (url.size() == schemeEnd) return false;
  for (char c : url) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

#ifndef __ANDROID__
bool spawnDetached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    log("openURL: can't start %s: %s", argv[0], std::strerror(rc));
    return false;
  }
  // The caller never waits; a background reaper keeps the finished child from lingering.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}
#endif

}  // namespace

void setURLOpener(const std::string& program) { g_opener = program; }

void setOpenURLHookForTests(OpenURLHook hook) { g_hook = std::move(hook); }

void setURLHandler(URLHandler handler) { g_handler = std::move(handler); }

bool openURL(const std::string& url) {
  if (!isOpenableAddress(url)) {
    log("openURL: refused address \"%s\"", url.c_str());
    return false;
  }
  if (g_handler) return g_handler(url);
  std::vector<std::string> argv = {g_opener, url};
  if (g_hook) return g_hook(argv);
#ifdef __ANDROID__
  log("openURL: no host to open \"%s\"", url.c_str());
  return false;
#else
  return spawnDetached(argv);
#endif
}

}  // namespace engine
