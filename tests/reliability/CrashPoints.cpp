/*
 * Interposes the libc calls a file save goes through, so that a run can be killed at a chosen one.
 * Each wrapper looks up the real function on its first call, then asks count() whether to exit
 * before passing the call on. arm() starts a fresh recording that the wrappers extend, without
 * locking, until disarm().
 */
#include "CrashPoints.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace crashpoints {
namespace {

bool g_armed = false;
int g_crashAt = 0;
int g_count = 0;
std::vector<Call> g_calls;

template <typename F>
F next(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  // RTLD_NEXT skips the wrapper itself; a default lookup could find it again and recurse forever.
  void* sym = ::dlsym(RTLD_NEXT, name);
  if (sym == nullptr) {
    std::fprintf(stderr, "crash points: no %s\n", name);
    ::_exit(3);
  }
  F f;
  __builtin_memcpy(&f, &sym, sizeof f);
  return f;
}

// True when this call is the crash point (the caller then dies, after a torn write if any).
bool count(Call call) {
  if (!g_armed) return false;
  ++g_count;
  g_calls.push_back(std::move(call));
  // The fatal call is already recorded here. With g_crashAt 3 the third call returns true; 0 only
  // records.
  return g_crashAt > 0 && g_count == g_crashAt;
}

}  // namespace

void arm(int crashAt) {
  g_calls.clear();
  g_count = 0;
  g_crashAt = crashAt;
  g_armed = true;
}
// The count and the list stay readable until the next arm().
void disarm() { g_armed = false; }
int callsSoFar() { return g_count; }
const std::vector<Call>& calls() { return g_calls; }

}  // namespace crashpoints

using crashpoints::Call;
using crashpoints::Op;

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = crashpoints::next<ssize_t (*)(int, const void*, size_t)>("write");
  if (!crashpoints::g_armed) return real(fd, buf, n);
  // A long write becomes several crash points, so callers must loop on short counts.
  const size_t piece = std::min(n, crashpoints::kWritePiece);
  if (crashpoints::count(Call(Op::Write, fd, piece))) {
    // A 10-byte piece leaves 5 bytes in the file.
    real(fd, buf, piece / 2);  // torn
    ::_exit(crashpoints::kCrashExit);
  }
  return real(fd, buf, piece);
}

int fchmod(int fd, mode_t mode) {
  static auto real = crashpoints::next<int (*)(int, mode_t)>("fchmod");
  if (crashpoints::count(Call(Op::Fchmod, fd))) ::_exit(crashpoints::kCrashExit);
  return real(fd, mode);
}

int fsync(int fd) {
  static auto real = crashpoints::next<int (*)(int)>("fsync");
  if (crashpoints::count(Call(Op::Fsync, fd))) ::_exit(crashpoints::kCrashExit);
  return real(fd);
}

int close(int fd) {
  static auto real = crashpoints::next<int (*)(int)>("close");
  if (crashpoints::count(Call(Op::Close, fd))) ::_exit(crashpoints::kCrashExit);
  return real(fd);
}

int rename(const char* from, const char* to) {
  static auto real = crashpoints::next<int (*)(const char*, const char*)>("rename");
  // Exiting before the real call leaves both names as they were.
  if (crashpoints::count(Call(Op::Rename, -1, 0, from, to))) ::_exit(crashpoints::kCrashExit);
  return real(from, to);
}

}  // extern "C"
