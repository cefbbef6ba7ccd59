#!/usr/bin/env bash
# Writes to the clipboard from the console on a real terminal (a detached
# tmux pane of 80x24, no display named, so no system clipboard tool) and
# reads the pane's output bytes back: each write sends the terminal's
# clipboard sequence (OSC 52) with the text's UTF-8 in base64, a file list
# as its paths one per line, none an empty payload; a write from a view's
# actor too. Nothing of it shows on the screen, and the content kept in the
# process reads back.
# Usage: clipboard-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-clipboard-check-$$"
dir="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

fresh_pane 80 24 \
  "cd '$dir' && env -u DISPLAY -u WAYLAND_DISPLAY XDG_CACHE_HOME='$dir' TERM=xterm-256color '$kiv'; echo \"ended \$?\"; sleep infinity"
prompt
: >"$dir/bytes"
t pipe-pane -t check "cat >>'$dir/bytes'"

# Counts one case: the OSC 52 sequence of the payload (raw bytes, given to
# base64) shows in the pane's output.
expect_osc() {
  local sequence end=$(deadline)
  sequence="$(printf '\e]52;c;%s\a' "$(printf '%s' "$1" | base64 -w0)")"
  while [ "$SECONDS" -le "$end" ]; do
    if grep -qF -- "$sequence" "$dir/bytes"; then
      passed=$((passed + 1))
      return
    fi
    sleep 0.02
  done
  echo "expected the clipboard sequence for '$1' ($2)"
  failures=$((failures + 1))
}

text 'write-clipboard "héllo^/wörld"'; keys Enter
expect_osc $'héllo\nwörld' "text as UTF-8"
check wait_line "== true" "the write answers true"
prompt
text 'write-clipboard [%/tmp/a.txt %b]'; keys Enter
expect_osc $'/tmp/a.txt\nb' "a file list as lines"
prompt
text 'read-clipboard'; keys Enter
check wait_line "== [%/tmp/a.txt %b]" "the files read back from the process"
prompt
text 'write-clipboard none'; keys Enter
expect_osc "" "none empties the terminal's clipboard"
prompt
text 'about/debug/cc'; keys Enter
check wait_line "Copied to the clipboard through the terminal." "about/cc names the way"
prompt
text 'view [button "Copy" [write-clipboard "from a view" unview]]'; keys Enter
expect " Copy" "the view is drawn"
keys Space
expect_osc "from a view" "a write from an actor"
prompt
if grep -q '52;' <<<"$(screen)"; then
  echo "the sequence shows on the screen"
  failures=$((failures + 1))
else
  passed=$((passed + 1))
fi
text 'quit'; keys Enter
expect "ended 0" "kiv ends"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "clipboard check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
