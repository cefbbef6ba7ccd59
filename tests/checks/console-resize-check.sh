#!/usr/bin/env bash
# The console's line editor across resizes, in a detached tmux pane whose
# lines tmux rewraps at each new width: an input exactly as wide as the
# pane, resized wider while it is edited and after it was entered; a long
# input resized narrower and straight back, typed and recalled. Each
# entered line must be in the pane's history once, whole, with its result
# under it, the output before it must stay, and the edit must go on. tmux
# rewraps the pane at once but tells the program of a new size later, at
# most every quarter second: keys sent after a resize may reach the editor
# before the signal, and a pair of resizes may be signalled as one. Every
# step waits for what the screen shows. A pair of resizes and the keys after
# it reach a stopped kiv: its answer to the first signal could otherwise
# come between the two and be drawn at the width the second one undid.
# Usage: console-resize-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-console-resize-check-$$"
work="$(mktemp -d)"
capture=-J
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

resize() { t resize-window -t check -x "$1" -y "$2"; }
# The kiv run by the pane's shell, stopped or let go on.
kiv_signal() { kill "-$1" "$(pgrep -P "$(t display-message -p -t check '#{pane_pid}')")"; }
# Narrower and straight back, then the keys, while kiv is stopped.
resize_there_and_back() {
  kiv_signal STOP
  resize 20 8
  resize 80 24
  keys "$@"
  kiv_signal CONT
}
# The pane's whole history with wrapped lines joined.
history() { t capture-pane -p -J -S - -t check; }
# Counts one case: the number of lines of the history that hold the text
# (with -x as the fourth argument: that are the text).
expect_count() {
  expect_output "$2" "$3" sh -c "$(declare -f t); sock='$sock'; t capture-pane -p -J -S - -t check | grep -c ${4:-} -F -- '$1' || true"
}

t new-session -d -x 20 -y 8 -s check \
  "env XDG_CACHE_HOME='$work' '$kiv'; echo \"ended \$?\"; sleep infinity"
prompt

# An input that fills its row exactly, then a wider pane.
text 'print "xxxxxxxxx"'
expect 'print "xxxxxxxxx"' "the input is drawn"
resize 40 15
keys Enter
expect "xxxxxxxxx" "the line is evaluated"
prompt
expect_count '>> print "xxxxxxxxx"' 1 "one copy of the input"
# The same after the edit ended at the narrow width.
resize 20 8
prompt
text 'print "yyyyyyyyy"'; keys Enter
expect "yyyyyyyyy" "the second line is evaluated"
prompt
resize 40 15
expect_count '>> print "yyyyyyyyy"' 1 "the entered line stays one line when the pane widens"
expect_count 'yyyyyyyyy' 1 "its result on a line of its own" -x

# A long input resized narrower and straight back while it is edited.
resize 80 24
long='print length? "'"$(printf 'abcdefghij%.0s' $(seq 19))"'"'
prompt
text "$long"
expect 'abcdefghij"' "the long input is drawn"
resize_there_and_back Enter
expect_count "190" 1 "the long line is evaluated" -x
prompt
expect_count '>> print length?' 1 "one copy of the long input"
expect_count ">> $long" 1 "the long input on one line"
expect_count 'yyyyyyyyy' 1 "the output before it is kept" -x
# Recalled, resized the same way, and entered from its start.
keys Up
expect_count '>> print length?' 2 "the long line is recalled"
resize_there_and_back C-a Enter
expect_count "190" 2 "the recalled line is evaluated" -x
prompt
expect_count '>> print length?' 2 "one copy of the recalled line"
expect_count ">> $long" 2 "the recalled line on one line"
expect_count 'yyyyyyyyy' 1 "the output before it is kept" -x

text "q"; keys Enter
expect "ended 0" "q ends the console"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  history
fi
echo "console resize check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
