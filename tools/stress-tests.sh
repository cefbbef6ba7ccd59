#!/usr/bin/env bash
# Runs chosen tests many times with several copies at once and counts the
# failures: a test that fails once in fifty runs under load is a fault to
# find, and this is how to see it.
#
#   tools/stress-tests.sh [-n RUNS] [-k COPIES] [-b BUILD] [-e NAME=VALUE]... NAME...
#
# Each NAME is a ctest test of the build (its exact name, e.g. `view`) or a
# transcript file (e.g. tests/lang/regress/dropped-series-reclaimed.txt),
# run alone by tools/run-transcripts.py. Every NAME runs RUNS times
# (default 50), COPIES at once (default 4), each run with the test's own
# command, working folder and time limit (none when it names none: the
# runners limit each process they start by its processor time), not
# through ctest, whose files in the build folder the copies would share.
# The build defaults to build/; a sanitizer build gets the options test.sh
# gives it. -e sets a variable for every run (e.g. -e KIV_GC_STRESS=1).
# The log of each failed run is kept under BUILD/stress-logs/; the last
# line counts the failures, and the status is 1 when any run failed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() { sed -n '2,18p' "$0" | cut -c3-; exit 2; }
runs=50
copies=4
build="$root/build"
extra_env=()
while getopts "n:k:b:e:" opt; do
  case "$opt" in
    n) runs="$OPTARG" ;;
    k) copies="$OPTARG" ;;
    b) build="$(cd "$OPTARG" && pwd)" ;;
    e) extra_env+=("$OPTARG") ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || usage
source "$root/tools/sanitizer-env.sh"
if grep -q '^KIV_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  export ASAN_OPTIONS="$kiv_asan_options" UBSAN_OPTIONS="$kiv_ubsan_options"
fi
for e in "${extra_env[@]}"; do export "${e?}"; done

logs="$build/stress-logs"
mkdir -p "$logs"

# Writes the command of one name, one argument a line, then its working
# folder and time limit (0 for none, as timeout takes it).
describe() {
  if [ -f "$1" ] || [ -f "$root/$1" ]; then
    local file="$1"
    [ -f "$file" ] || file="$root/$1"
    printf '%s\n' python3 "$root/tools/run-transcripts.py" "$build/kiv" "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
    printf '%s\n' "--" "$build" 0
    return
  fi
  ctest --test-dir "$build" --show-only=json-v1 -R "^$1\$" | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
if len(tests) != 1:
    sys.exit("no ctest test named " + sys.argv[1])
props = {p["name"]: p["value"] for p in tests[0].get("properties", [])}
for env in props.get("ENVIRONMENT", []):
    sys.exit(sys.argv[1] + " sets its own environment, which this script does not: run it through ctest")
print("\n".join(tests[0]["command"]))
print("--")
print(props.get("WORKING_DIRECTORY", "."))
print(int(props.get("TIMEOUT", 0)))
' "$1"
}

total_failed=0
for name in "$@"; do
  mapfile -t spec < <(describe "$name")
  [ "${#spec[@]}" -ge 4 ] || exit 2
  n=${#spec[@]}
  command=("${spec[@]:0:n-3}")
  workdir="${spec[n-2]}"
  limit="${spec[n-1]}"
  tag="$(basename "$name" .txt)"
  start=$SECONDS
  failed=0
  # A new run starts as soon as one ends: COPIES run at all times.
  declare -A running=()
  next=1
  while [ "$next" -le "$runs" ] || [ "${#running[@]}" -gt 0 ]; do
    while [ "$next" -le "$runs" ] && [ "${#running[@]}" -lt "$copies" ]; do
      (cd "$workdir" && exec timeout -k 10 "$limit" "${command[@]}") >"$logs/$tag.$next.log" 2>&1 &
      running[$!]=$next
      next=$((next + 1))
    done
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    i="${running[$done_pid]}"
    unset "running[$done_pid]"
    if [ "$status" -eq 0 ]; then
      rm -f "$logs/$tag.$i.log"
    else
      echo "FAIL $name run $i, status $status (log $logs/$tag.$i.log)"
      failed=$((failed + 1))
    fi
  done
  echo "$name: $failed of $runs runs failed ($((SECONDS - start)) s, $copies at once)"
  total_failed=$((total_failed + failed))
done
echo "stress: $total_failed failed"
[ "$total_failed" -eq 0 ]
