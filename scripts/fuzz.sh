#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each one for the
# given number of seconds (default 60) on its seed corpus in fuzz/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
BUILD=build-fuzz
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRD_FUZZ=ON -DRD_DESKTOP=OFF -DRD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzzers
status=0
for bin in "$BUILD"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="fuzz/corpus/$name"
  work="$BUILD/corpus-$name"
  mkdir -p "$work"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  if ! "$bin" -max_total_time="$SECONDS_EACH" -print_final_stats=1 "$work" $( [ -d "$corpus" ] && echo "$corpus" ) \
       > "$BUILD/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see $BUILD/fuzz-$name.log)"; tail -40 "$BUILD/fuzz-$name.log"; status=1
  else
    grep -E 'stat::number_of_executed_units' "$BUILD/fuzz-$name.log" || true
  fi
done
exit $status
