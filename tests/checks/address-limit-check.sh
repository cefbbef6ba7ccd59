#!/usr/bin/env bash
# kiv under limits on its address space (ulimit -v).
# First a table of limits, from 27 MB (well below the front page's figure, 40 MB) up: under
# each kiv starts and does a little of everything (tests/address-limit/
# work.kiv); from 300 MB up it reads a line of 10 MB and makes texts of
# 10 MB, which the heap it sizes from the limit must hold. Then lines of
# input larger still.
# Then, under a limit below the 2.5 GB that its heap reserves without one,
# the transcripts of tests/address-limit run as usual, with the local HTTP
# server of http-check.py for the bodies that never end. Not for the
# sanitizer build, whose shadow memory alone takes far more address space
# than any such limit allows.
# Usage: address-limit-check.sh path/to/kiv path/to/python3
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kiv="$1"
work="$here/../address-limit/work.kiv"

failed=0
for kb in 27000 30000 35000 40000 45000 50000 60000 70000 80000 90000 100000 120000 150000 190000 200000 \
          210000 250000 300000 400000 700000 1000000 2000000 3000000; do
  size=100000
  [ "$kb" -ge 300000 ] && size=10000000
  want="$size $size $size 10000 1000 child"
  got="$(head -c "$size" /dev/zero | tr '\0' x | (ulimit -v "$kb"; exec "$kiv" "$work" "$size") 2>&1)" || true
  if [ "$got" != "$want" ]; then
    echo "ulimit -v $kb: expected \"$want\", got \"$got\""
    failed=1
  fi
done
# A line of input is held once while it is read, so that under 300 MB a
# line of 40 MB is read whole; one larger than the heap ends in the
# language's no-memory error, which the program catches and goes on.
for row in "40000000 40000000" "400000000 no-memory"; do
  size="${row%% *}"
  want="${row#* }"$'\n'"goes on"
  got="$(head -c "$size" /dev/zero | tr '\0' x |
         (ulimit -v 300000; exec "$kiv" "$here/../address-limit/long-line.kiv") 2>&1)" || true
  if [ "$got" != "$want" ]; then
    echo "ulimit -v 300000, a line of $size bytes: expected \"$want\", got \"$got\""
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1

ulimit -v 3000000
exec "$2" "$here/http-check.py" "$kiv" "$here/../../tools/run-transcripts.py" "$here/../address-limit"
