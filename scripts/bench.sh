#!/usr/bin/env bash
# Runs every benchmark binary of the build tree; each prints its figure beside its goal.
set -euo pipefail
BUILD="${1:-build}"
found=0
for bin in "$BUILD"/bench/bench_*; do
  [ -x "$bin" ] || continue
  found=1
  echo "== $(basename "$bin")"
  "$bin"
done
[ "$found" = 1 ] || echo "bench: no benchmark binaries in $BUILD/bench"
