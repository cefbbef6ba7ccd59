#!/usr/bin/env bash
# Filters ninja's output for run.sh: a build with work to do shows its
# progress (one line redrawn on a terminal, a line every tenth of the steps
# otherwise); a current build shows nothing. Compiler messages pass through.
awk -v tty="$([ -t 1 ] && echo 1 || echo 0)" '
  /^\[[0-9]+\/[0-9]+\] (Re-checking globbed directories|Re-running CMake)/ { next }
  /^ninja: no work to do/ || /^-- / { next }
  /^\[[0-9]+\/[0-9]+\] / {
    split(substr($1, 2, length($1) - 2), n, "/")
    pct = int(100 * n[1] / n[2])
    if (tty) { printf "\r  step %d of %d (%d%%)", n[1], n[2], pct; open = 1 }
    else if (int(pct / 10) != last) { last = int(pct / 10); print "  step " n[1] " of " n[2] " (" pct "%)" }
    fflush(); next
  }
  { if (open) { printf "\n"; open = 0 } print; fflush() }
  END { if (open) printf "\n" }
'
