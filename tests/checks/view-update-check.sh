#!/usr/bin/env bash
# What a view shows follows what its faces hold, on a terminal (detached
# tmux panes of 80x24) read back after each step: a text-list whose data or
# selection code changes shows its data from a row that holds the
# selection; a field whose text is wider than its box keeps the cursor in
# the box on a shown character; in the alternate screen, a closed alert or
# file requester leaves nothing of itself around the smaller view under it.
# Every step waits for the screen to show its state.
# Usage: view-update-check.sh path/to/kiv
set -euo pipefail
kiv="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
sock="kiv-view-update-check-$$"
dir="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

start() {
  fresh_pane 80 24 "export TERM=xterm-256color; unset COLORTERM; cd '$dir'; '$kiv' '$1'; echo \"ended \$?\"; sleep infinity"
}
cursor_x() { t display-message -p -t check '#{cursor_x}'; }
# Counts one case: the command's output reads the text, read again until
# it does.
expect_shown() { expect_output "$1" "$2" "${@:3}"; }

# 1. A list of 100 entries scrolled by keys, then given three entries, then
#    10,000 with the last one selected by code; Up goes on from there.
cat >"$dir/list.kiv" <<'EOF'
Kiv []
view [
	lst: text-list 20x10 data collect [repeat i 100 [keep form i]]
	button "Few" [lst/data: copy ["a" "b" "c"]]
	button "Many" [lst/data: collect [repeat i 10000 [keep form i]] lst/selected: 10000]
]
EOF
# The first and the last entry the list's rows show (screen lines 2 to 11,
# columns 2 to 21) and the highlighted text, as "first-last:lit".
list_state() {
  local rows lit
  rows="$(screen | sed -n 2,11p | cut -c2-21 | sed 's/ *$//' | { grep -v '^$' || true; })"
  lit="$(t capture-pane -p -e -t check | { grep -o $'\e\\[7m[^\e]*' || true; } | sed $'s/\e\\[7m//' | paste -sd, -)"
  echo "$(head -1 <<<"$rows")-$(tail -1 <<<"$rows"):$lit"
}
start "$dir/list.kiv"
expect_shown "1-10:1" "the list starts at its first entry" list_state
for _ in $(seq 30); do keys Down; done
expect_shown "22-31:31" "thirty Downs scroll the list" list_state
keys Tab Space
expect_shown "a-c:Few" "new data of three entries is shown whole" list_state
keys BTab
expect_shown "a-c:c" "the selection is within the new data" list_state
keys Up
expect_shown "a-c:b" "Up moves it" list_state
keys Tab Tab Space BTab BTab
expect_shown "9991-10000:10000" "a selection set by code is scrolled into view" list_state
keys Up
expect_shown "9991-10000:9999" "Up moves the shown selection" list_state
keys Escape
expect "ended 0" "Escape closes the list's view"

# 2. A field of 10 cells holding 16 characters, and a button after it: the
#    cursor stays on the field's cells (1 to 10) and the text scrolls.
cat >"$dir/field.kiv" <<'EOF'
Kiv []
view [f: field 10 "0123456789abcdef" button "Next"]
EOF
field_state() { echo "$(screen | sed -n 2p | cut -c1-17 | sed 's/ *$//')|$(cursor_x)"; }
start "$dir/field.kiv"
expect_shown " 123456789a Next|10" "the caret after what fits is shown" field_state
keys End
expect_shown " 789abcdef  Next|10" "End scrolls the text's end into the box" field_state
keys Home
expect_shown " 0123456789 Next|1" "Home scrolls back to its start" field_state
for _ in $(seq 12); do keys Right; done
expect_shown " 3456789abc Next|10" "Right scrolls one character at a time" field_state
keys End BSpace BSpace BSpace BSpace BSpace BSpace BSpace
expect_shown " 012345678  Next|10" "deleting brings back what had scrolled out" field_state
keys Escape
expect "ended 0" "Escape closes the field's view"

# 3. Fullscreen: an alert, then a file requester (closed with Cancel), each
#    larger than the view under it.
cat >"$dir/full.kiv" <<'EOF'
Kiv []
view/flags [
	button "Ask" [alert "A message wider than the main view"]
	button "File" [request-file]
	text "Main"
] [fullscreen]
EOF
# The screen's lines that hold text, trailing blanks dropped, joined by "|".
shown_lines() { screen | sed 's/ *$//' | { grep -v '^$' || true; } | paste -sd'|' -; }
start "$dir/full.kiv"
expect_shown " Ask   File  Main" "the main view is drawn" shown_lines
keys Enter
expect "A message wider than the main view" "Enter opens the alert"
keys Enter
expect_shown " Ask   File  Main" "the closed alert leaves nothing drawn" shown_lines
keys Tab Enter
expect "Please choose a file:" "Enter on File opens the requester"
keys Tab Tab Tab Tab Space
expect_shown " Ask   File  Main" "the cancelled requester leaves nothing drawn" shown_lines
keys Escape
expect "ended 0" "Escape closes the fullscreen view"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "view update check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
