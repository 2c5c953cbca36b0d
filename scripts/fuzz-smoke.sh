#!/usr/bin/env bash
# The short fuzz run of `make test`: every libFuzzer target for 10 s (or the given seconds) on its
# seed corpus, built with clang, ASan and UBSan in build-fuzz/. Fails when a target finds a crash,
# a sanitizer report or a leak, or when a target that should exist was not built.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-10}"
bash scripts/fuzz.sh "$SECONDS_EACH"
missing=0
for corpus in fuzz/corpus/*/; do
  name="$(basename "$corpus")"
  if [ ! -x "build-fuzz/fuzz/fuzz_$name" ]; then
    echo "fuzz-smoke: no target fuzz_$name for fuzz/corpus/$name"; missing=1
  fi
done
exit $missing
