#include "hosts/android/PlatformLog.h"

#ifdef ANDROID
#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#endif

namespace androidhost {

#ifdef ANDROID
// Not the log's sink: a sink receives every line, debug ones included, and installing one makes
// every per-frame debug line get formatted. Standard error only receives what the log's level lets
// through, already folded and batched.
void installPlatformLog() {
  int fds[2];
  if (pipe(fds) != 0) return;
  if (dup2(fds[1], STDERR_FILENO) < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  close(fds[1]);
  std::thread([fd = fds[0]] {
    char buffer[1024];
    std::string line;
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') {
          line += buffer[i];
          continue;
        }
        __android_log_write(ANDROID_LOG_INFO, kLogTag, line.c_str());
        line.clear();
      }
    }
  }).detach();
}
#else
void installPlatformLog() {}
#endif

}  // namespace androidhost
