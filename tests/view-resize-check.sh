#!/usr/bin/env bash
# A view follows its terminal's size: a view runs in a detached tmux pane of
# 80x24, inline below some printed lines and then in the alternate screen,
# and the pane is resized (tmux rewraps the rows of the normal screen) with
# no key pressed: each time the screen must show the view drawn once, whole,
# at the new size, with nothing left of the old drawing; several resizes in
# a row give the picture of the last size. After each view the terminal is
# as it was.
# Usage: view-resize-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-view-resize-check-$$"
dir="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

# The view: a list of two entries, three buttons and a status text wider
# than the narrow size, so that the narrow picture cuts both rows.
view_script() {
  cat <<EOF
Kiv []
loop 12 [print "filler line"]
view$1 [
	lst: text-list 30x4 data ["one" "two"]
	button "OK" [unview]
	button "Cancel" [unview]
	button "Third button" [unview]
	return
	status: text 60 "status: ready and waiting for the user to do something"
]$2
print "after the view"
EOF
}
view_script "" "" >"$dir/inline.kiv"
view_script "/flags" " [fullscreen]" >"$dir/full.kiv"

start() {
  rm -f "$dir/before" "$dir/after"
  fresh_pane 80 24 \
    "export TERM=xterm-256color; unset COLORTERM; stty -g >'$dir/before'; '$kiv' '$1'; echo \"ended \$?\"; stty -g >'$dir/after'; sleep 3600"
}
resize() { t resize-window -t check -x "$1" -y "$2"; }
flags() { t display-message -p -t check "$1"; }

# The view's rows as the screen must show them at a width, joined by "|":
# the list's row with the buttons cut at the width, the second entry, three
# empty rows, the status text cut at the width.
expected_view() {
  local top=" one                            OK    Cancel Third button"
  local status=" status: ready and waiting for the user to do something"
  printf '%s|%s||||%s\n' "${top:0:$1}" " two" "${status:0:$1}" | sed 's/ *|/|/g; s/ *$//'
}
# The screen's rows from the one holding " one" on, six of them, trailing
# blanks dropped; "stale" when any other row shows more than a printed
# filler line (a piece of an older drawing: a rewrapped remnant of a wider
# row, a second view).
shown_view() {
  local s
  s="$(screen | sed 's/ *$//')"
  if grep -v -x -e '' -e 'filler line' <<<"$s" | grep -q -v -x -F -f <(grep -A5 -m1 '^ one' <<<"$s"); then
    echo stale
    return 0
  fi
  grep -A5 -m1 '^ one' <<<"$s" | paste -sd'|' -
}
# Counts one case: the view as expected at the width, and nothing else on
# the screen but the lines printed before it.
expect_view() {
  local want got end=$((SECONDS + wait_limit))
  want="$(expected_view "$1")"
  while :; do
    got="$(shown_view)"
    [ "$got" = "$want" ] || [ "$SECONDS" -gt "$end" ] && break
    sleep 0.02
  done
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "view at width $1: expected '$want', got '$got' ($2)"
    failures=$((failures + 1))
    screen
  fi
}
expect_flag() {
  local got end=$((SECONDS + wait_limit))
  while :; do
    got="$(flags "$1")"
    [ "$got" = "$2" ] || [ "$SECONDS" -gt "$end" ] && break
    sleep 0.02
  done
  if [ "$got" = "$2" ]; then
    passed=$((passed + 1))
  else
    echo "terminal flag $1: expected '$2', got '$got' ($3)"
    failures=$((failures + 1))
  fi
}
expect_stty() {
  local end=$((SECONDS + wait_limit))
  until [ -s "$dir/after" ] || [ "$SECONDS" -gt "$end" ]; do sleep 0.02; done
  if [ -s "$dir/before" ] && cmp -s "$dir/before" "$dir/after"; then
    passed=$((passed + 1))
  else
    echo "stty modes differ after kiv ended ($1)"
    failures=$((failures + 1))
  fi
}

for mode in inline full; do
  start "$dir/$mode.kiv"
  expect_view 80 "$mode: the view is drawn"
  resize 40 15
  expect_view 40 "$mode: narrower and shorter, with no key"
  resize 100 30
  expect_view 100 "$mode: wider and taller, with no key"
  resize 50 12
  resize 70 20
  resize 80 24
  expect_view 80 "$mode: three resizes in a row"
  if [ "$mode" = full ]; then
    expect_flag '#{alternate_on}' 1 "the fullscreen view is in the alternate screen"
  fi
  keys Escape
  expect "ended 0" "$mode: Escape closes the view"
  expect_flag '#{alternate_on} #{cursor_flag}' "0 1" "$mode: the normal screen and the cursor are back"
  expect_stty "$mode"
  if [ "$mode" = inline ]; then
    # The printed line comes below the view, not over it.
    check wait_line "after the view" "the script goes on below the view"
    if [ "$(screen | grep -A7 -m1 '^ one' | sed 's/ *$//' | paste -sd'|' -)" = "$(expected_view 80)||after the view" ]; then
      passed=$((passed + 1))
    else
      echo "expected the view left in place above the printed line"
      failures=$((failures + 1))
      screen
    fi
  fi
done

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "view resize check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
