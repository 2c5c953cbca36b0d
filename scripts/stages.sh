#!/usr/bin/env bash
# The stages of `make test`, each announced, timed and counted, then one summary.
#   stages.sh begin FILE                 starts a fresh record in FILE
#   stages.sh run FILE NAME WHAT CMD...  runs CMD as stage NAME (WHAT says what it is), records
#                                        ran / passed / failed / seconds; always exits 0 so that
#                                        the next stage runs
#   stages.sh end FILE                   prints a line per stage and last "N passed, M failed";
#                                        exits 1 when any stage failed
# Counts come from ctest's "x% tests passed, F tests failed out of T" and the fuzz run's
# "fuzz: P passed, F failed". A stage that fails without such a line (a build error) counts as
# one failure.
set -uo pipefail

cmd="$1"; file="$2"; shift 2
case "$cmd" in
  begin)
    mkdir -p "$(dirname "$file")"
    : >"$file"
    ;;
  run)
    name="$1"; what="$2"; shift 2
    echo "==== stage $name: $what"
    log="$(mktemp)"
    start=$(date +%s)
    "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    secs=$(( $(date +%s) - start ))
    passed=0; failed=0; found=0
    while read -r line; do
      if [[ "$line" =~ tests\ passed,\ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
        failed=$((failed + BASH_REMATCH[1])); passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1])); found=1
      elif [[ "$line" =~ ^fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
        passed=$((passed + BASH_REMATCH[1])); failed=$((failed + BASH_REMATCH[2])); found=1
      fi
    done <"$log"
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=$((failed + 1)); fi
    [ "$found" = 1 ] || [ "$status" -ne 0 ] || passed=1
    rm -f "$log"
    echo "$name|$what|$passed|$failed|$secs|$status" >>"$file"
    echo "==== stage $name: $passed passed, $failed failed, ${secs} s"
    ;;
  end)
    total_passed=0; total_failed=0; bad=0
    echo
    printf '%-6s %-44s %6s %6s %6s %7s\n' stage what ran passed failed time
    while IFS='|' read -r name what passed failed secs status; do
      printf '%-6s %-44s %6d %6d %6d %6ds\n' "$name" "$what" $((passed + failed)) "$passed" "$failed" "$secs"
      total_passed=$((total_passed + passed)); total_failed=$((total_failed + failed))
      [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] || bad=1
    done <"$file"
    echo "$total_passed passed, $total_failed failed"
    exit "$bad"
    ;;
  *) echo "stages.sh: unknown command $cmd" >&2; exit 2 ;;
esac
