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

start() { snapshot_pane "'$kiv' '$1'"; }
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
  local s view others
  s="$(screen | sed 's/ *$//')"
  view="$(grep -A5 -m1 '^ one' <<<"$s" || true)"
  others="$(grep -v -x -e '' -e 'filler line' <<<"$s" || true)"
  if [ -n "$others" ] && grep -v -x -F -f <(printf '%s\n' "$view") <<<"$others" >/dev/null; then
    echo stale
  else
    paste -sd'|' - <<<"$view"
  fi
}
# The row holding " one" and the n rows below it, joined by "|".
rows_from_view() { screen | { grep -A"$1" -m1 '^ one' || true; } | sed 's/ *$//' | paste -sd'|' -; }

for mode in inline full; do
  start "$dir/$mode.kiv"
  expect_output "$(expected_view 80)" "$mode: the view is drawn" shown_view
  resize 40 15
  expect_output "$(expected_view 40)" "$mode: narrower and shorter, with no key" shown_view
  resize 100 30
  expect_output "$(expected_view 100)" "$mode: wider and taller, with no key" shown_view
  resize 50 12
  resize 70 20
  resize 80 24
  expect_output "$(expected_view 80)" "$mode: three resizes in a row" shown_view
  if [ "$mode" = full ]; then
    expect_output 1 "the fullscreen view is in the alternate screen" flags '#{alternate_on}'
  fi
  keys Escape
  expect "ended 0" "$mode: Escape closes the view"
  expect_output "0 1" "$mode: the normal screen and the cursor are back" \
    flags '#{alternate_on} #{cursor_flag}'
  expect_same_modes "$dir/before" "$dir/after" "$mode"
  if [ "$mode" = inline ]; then
    # The printed line comes below the view (its last row is empty), not
    # over it.
    expect_output "$(expected_view 80)||after the view" "the script goes on below the view" \
      rows_from_view 7
  fi
done

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "view resize check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
