#!/usr/bin/env bash
# Runs the real console on a terminal (a detached tmux pane of 60x15), types
# into it with send-keys and reads the screen back: the banner and prompt,
# results, editing keys, the continuation cue of multi-line input, ESC,
# hidden input, and the history kept across two runs in the settings file
# (a fresh XDG_CACHE_HOME).
# Usage: console-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-console-check-$$"
cache="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$cache"' EXIT
# Each run gets a fresh pane; the line after kiv shows its exit status.
start() {
  fresh_pane 60 15 \
    "env XDG_CACHE_HOME='$cache' '$kiv'; echo \"ended \$?\"; sleep infinity"
}

# First run.
start
expect "--== Kiv" "the banner"
prompt
text "1 + 2"; keys Enter
expect "== 3" "a result"
prompt
text "abc"; keys Home; text "X"; keys End; text "!"; keys Left BSpace Enter
expect "Xab! has no value" "Home, End, Left and Backspace edit the line"
prompt
# A cue is the open delimiter and four spaces (the screen shows no trailing
# blanks, so each is read alone as its delimiter, or with the text typed
# after it).
text "[1"; keys Enter
prompt "["
text "2]"
expect "[    2]" "the continuation cue of an open block"
keys Enter
expect "==" "the block closes on the second line"
prompt
text "{x"; keys Enter
prompt "{"
text "y"
expect "{    y" "the cue of an open brace"
keys Escape
expect "(escape)" "ESC drops the open input"
prompt
text 'ask/hide "pw: "'; keys Enter
prompt "pw:"
text "secret"
expect "pw: ******" "hidden input shows stars"
keys Enter
expect '== "secret"' "the hidden line is read"
prompt
text "10 * 10"; keys Enter
expect "== 100" "a second result"
prompt
# The pane is 60 columns wide: a result longer than 57 characters keeps 53
# and ends in "...".
text 'append/dup copy "" "x" 70'; keys Enter
expect "== {$(printf 'x%.0s' $(seq 1 52))..." "a long result is cut at the terminal's width"
prompt
text "q"; keys Enter
expect "ended 0" "q ends the console with status 0"

# Second run: the history came back from the settings file, newest first
# (q, the long result, 10 * 10, ...); the hidden line is not in it.
start
expect "--== Kiv" "the second run's banner"
prompt
keys Up
expect ">> q" "Up shows the newest line of the saved history"
keys Up
expect ">> append/dup" "a second Up the one before"
keys Up
expect ">> 10 * 10" "and a third the one before that"
keys Enter
expect "== 100" "a line from the history runs again"
# Lines typed while code runs reach the terminal in its ordinary mode,
# which turns each Enter into a line feed: each still ends its own line.
# The code runs until a file says both lines were typed; the terminal's
# own echo of the second line shows they reached it meanwhile.
prompt
text "print \"running\" until [exists? %$cache/typed] [wait 0.01] print \"waited\""; keys Enter
check wait_line "running" "the line that waits runs"
text "print 6 * 7"; keys Enter
text "print 5 * 5"; keys Enter
check wait_line "print 5 * 5" "the terminal echoes the lines typed while the code runs"
touch "$cache/typed"
check wait_line "waited" "the code ends once they are typed"
check wait_line "42" "the first line typed ahead runs on its own"
check wait_line "25" "and so does the second"
prompt
# Inside an open input, Ctrl-C's line "q" is one more line of it.
text "[1"; keys Enter
# Ctrl-C is a key only while the editor reads: wait for its cue.
prompt "["
keys C-c
prompt "["
text "]"; keys Enter
expect "== [1" "Ctrl-C inside an open input does not quit"
expect "    q" "its q joins the input"
prompt
keys C-d
expect "ended 0" "Ctrl-D on an empty line quits"

# Fields and hooks the user breaks: a function as the console object is
# shown once and replaced, a failing load hook shows its error and the
# line runs without it; Ctrl-C, q and Ctrl-D end the console all the same.
start
prompt
text "system/console: func [] [1 / 0]"; keys Enter
expect "expected object! not function!" "a function as the console object is refused"
prompt
text "1 + 2"; keys Enter
expect "== 3" "the next line runs"
prompt
text "system/lexer/pre-load: func [src part] [1 / 0]"; keys Enter
prompt
text "1 + 3"; keys Enter
expect "attempt to divide by zero" "a failing load hook shows its error"
expect "(system/lexer/pre-load failed" "and says once that lines load without it"
expect "== 4" "the line runs without it"
prompt
keys C-c
expect "ended 0" "Ctrl-C quits while the hook fails"
start
prompt
text "system/lexer/pre-load: func [src part] [clear src]"; keys Enter
prompt
text "q"; keys Enter
expect "ended 0" "q quits whatever a hook makes of the line"
start
prompt
text "system/lexer: 1"; keys Enter
prompt
keys C-d
expect "ended 0" "Ctrl-D quits when the lexer object is gone"

# The console's steps replaced by functions that evaluate nothing: the
# keys that end the console end it all the same. Another object for the
# console is refused, saying what it must be.
while IFS='|' read -r field code key; do
  start
  prompt
  text "system/console: context [a: 1]"; keys Enter
  expect "expected the console's own object" "another object as the console is refused"
  prompt
  text "system/console/$field: $code"; keys Enter
  prompt
  if [ "$key" = q ]; then text "q"; keys Enter; else keys "$key"; fi
  expect "ended 0" "$key quits with $field replaced"
done <<'TABLE'
try-do|func [x] [x]|q
do-command|does []|C-c
eval-command|func [line] []|C-d
TABLE
# A command whose output is captured runs in a process group of its own
# that takes the terminal while it runs: it reads the line typed, and
# Ctrl-C ends it, what it started, and then the console by the signal.
start
prompt
text 'o: copy "" call/output "echo ready > /dev/tty; read x; echo got $x" o'; keys Enter
check wait_line "ready" "the command runs"
text "hello"; keys Enter
expect "== 0" "the command read the typed line and ended"
prompt
text "o"; keys Enter
expect '== "got hello^/"' "its output holds the line"
prompt
text "call/output {sh -c 'echo \$\$ > $cache/inner.pid; echo waiting > /dev/tty; sleep 100'; true} make string! 0"; keys Enter
check wait_line "waiting" "the command and its own child run"
keys C-c
expect "ended 130" "Ctrl-C ends the command, then the console by the signal"
gone() { [ -d "/proc/$(cat "$cache/inner.pid")" ] && echo running || echo gone; }
expect_output gone "the command's own child ended too" gone
# The command reads the terminal before kiv goes on after its start (the
# test program holds kiv back until the command has stopped or ended, as a
# busy machine may), with SIGTTIN ignored as a multiplexer may leave it: its
# group holds the terminal from its start, so the read waits for the line
# typed instead of failing at once.
fresh_pane 60 15 "env --ignore-signal=TTIN KIV_TEST_CHILD_FIRST=1 XDG_CACHE_HOME='$cache' \
'$(dirname "$kiv")/kiv-hooked'; echo \"ended \$?\"; sleep infinity"
prompt
text 'o: copy "" call/output "echo ready > /dev/tty; read x; echo got $x" o'; keys Enter
check wait_line "ready" "the command runs first"
text "first"; keys Enter
expect "== 0" "the command read a line and ended"
prompt
text "o"; keys Enter
expect '== "got first^/"' "the line it read is the one typed"
prompt
text "q"; keys Enter
expect "ended 0" "q ends the console"
# Under a shell with job control Ctrl-Z stops the command and the console
# as one job, and fg continues both, the command holding the terminal.
fresh_pane 60 15 "env XDG_CACHE_HOME='$cache' PS1='$ ' bash --norc --noprofile -i"
prompt '$'
text "'$kiv'"; keys Enter
prompt
text 'o: copy "" call/output "echo ready > /dev/tty; read x; echo got $x" o'; keys Enter
check wait_line "ready" "the command runs under the shell"
keys C-z
expect "Stopped" "Ctrl-Z stops the console with the command"
prompt '$'
text "fg"; keys Enter
text "again"; keys Enter
expect "== 0" "after fg the command reads the line typed"
prompt
text "o"; keys Enter
expect '== "got again^/"' "and its output holds it"
prompt
text "q"; keys Enter
prompt '$'

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
if ! grep -q "secret" "$cache/Kiv-Console/console-cfg.kiv" && grep -q '"10 \* 10"' "$cache/Kiv-Console/console-cfg.kiv"; then
  passed=$((passed + 1))
else
  echo "settings file: the history lacks its lines or holds the hidden one"
  cat "$cache/Kiv-Console/console-cfg.kiv" || true
  failures=$((failures + 1))
fi
echo "console check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
