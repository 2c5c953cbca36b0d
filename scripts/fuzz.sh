#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each one for the
# given number of seconds (default 60) on its seed corpus in fuzz/corpus/<name>/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-60}"
BUILD=build-fuzz
# UBSan only reports by default; a report must fail the run like any other finding.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRD_FUZZ=ON -DRD_DESKTOP=OFF -DRD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzzers
status=0
passed=0
failed=0
for bin in "$BUILD"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name="$(basename "$bin")"; name="${name#fuzz_}"
  corpus="fuzz/corpus/$name"
  work="$BUILD/corpus-$name"
  mkdir -p "$work"
  echo "fuzz: $name for ${SECONDS_EACH}s"
  if ! "$bin" -max_total_time="$SECONDS_EACH" -print_final_stats=1 -artifact_prefix="$BUILD/" "$work" $( [ -d "$corpus" ] && echo "$corpus" ) \
       > "$BUILD/fuzz-$name.log" 2>&1; then
    echo "fuzz: $name FAILED (see $BUILD/fuzz-$name.log)"; tail -40 "$BUILD/fuzz-$name.log"; status=1; failed=$((failed + 1))
  else
    grep -E 'stat::number_of_executed_units' "$BUILD/fuzz-$name.log" || true
    passed=$((passed + 1))
  fi
done
if [ $((passed + failed)) -eq 0 ]; then echo "fuzz: no fuzz target was built"; exit 1; fi
echo "fuzz: $passed passed, $failed failed"
exit $status
