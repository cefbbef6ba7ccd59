#!/usr/bin/env bash
# Runs the debugger on a terminal (a detached tmux pane of 80x24): its
# "debug> " prompt, Enter going on to the next event, and the history left
# as it was before `debug` (the lines typed at its prompt are taken out).
# Usage: debugger-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-debugger-check-$$"
cache="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$cache"' EXIT

t new-session -d -s keep "sleep infinity"
t new-session -d -x 80 -y 24 -s check \
  "env XDG_CACHE_HOME='$cache' '$kiv'; echo \"ended \$?\"; sleep infinity"
prompt
text "debug [1 2] 5"; keys Enter
expect "-----> EVAL 1" "the first event"
prompt "debug>"
text "-s"; keys Enter
prompt "debug>"
keys Enter
expect "-----> PUSH 1" "Enter goes on to the next event"
prompt "debug>"
text "c"; keys Enter
expect "== 5" "c runs to the end"
prompt
text "system/console/history"; keys Enter
expect '== ["system/console/history" "debug [1 2] 5"]' "the debugger's lines left the history"
prompt
text "q"; keys Enter
expect "ended 0" "q ends the console"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "debugger check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
