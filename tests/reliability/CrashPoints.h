// Crash points for power-loss tests: the file-system calls a save makes (write, fchmod, fsync,
// close, rename) are counted, and a forked child can be made to die at the k-th one, as a battery
// that dies there would stop it. A write that is the crash point is torn: half of it reaches the
// file first. Writes are also cut into pieces of at most kWritePiece bytes, so that a large file
// offers many crash points (and the writer's partial-write loop is exercised).
//
// The calls are recorded in order, so a test can also check the ordering that makes a save safe
// against losing what the disk had not yet made durable: every data write is synced before the
// rename that publishes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace crashpoints {

constexpr int kCrashExit = 77;      // the child's exit status when it "lost power"
constexpr size_t kWritePiece = 1000;

enum class Op { Write, Fchmod, Fsync, Close, Rename };

struct Call {
  Call(Op o, int f, size_t n = 0, std::string a = {}, std::string b = {})
      : op(o), fd(f), bytes(n), from(std::move(a)), to(std::move(b)) {}
  Op op;
  int fd = -1;
  size_t bytes = 0;      // write
  std::string from, to;  // rename
};

// Counting and recording are on only between arm() and disarm(), on the calling process.
// crashAt = 0: record only; k >= 1: die before completing the k-th call.
void arm(int crashAt);
void disarm();
// Calls counted since arm().
int callsSoFar();
const std::vector<Call>& calls();

}  // namespace crashpoints
