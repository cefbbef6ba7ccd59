#!/usr/bin/env bash
# What a view's user does reaches the faces once and shows what they hold,
# on a terminal (detached tmux panes of 80x24) driven by keys and mouse
# reports: a click or Space on a radio runs its on-change actor once and
# turns the other radios off; what actors print in the alternate screen is
# shown under the view and kept on the console's screen after it; a
# tab-panel shows the page code selects and the focus never rests on a
# face that is not drawn or not enabled; each entry of a text-list takes
# one row, line feeds and all; a signal that ends kiv during a fullscreen
# view leaves the terminal as it was; a radio set by code draws the one it
# turns off at once. Every step waits for the screen.
# Usage: view-events-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-view-events-check-$$"
dir="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

# A fresh pane runs kiv with the arguments given (none: the console)
# between two stty snapshots, its process id in $dir/pid; the line after it
# shows its exit status. No core file is left by a signal whose default
# makes one.
start() {
  rm -f "$dir/pid"
  printf 'ulimit -c 0\necho $$ >%q\nexec %q' "$dir/pid" "$kiv" >"$dir/run.sh"
  [ $# -gt 0 ] && printf ' %q' "$@" >>"$dir/run.sh"
  snapshot_pane "sh '$dir/run.sh'"
}
# Counts one case: the screen's lines that hold text, trailing blanks
# dropped, joined by "|", read again until they are the text.
shown_lines() { screen | sed 's/ *$//' | { grep -v '^$' || true; } | paste -sd'|' -; }
expect_shown() { expect_output "$1" "$2" shown_lines; }
# Counts one case: the texts drawn in reverse video, joined by commas.
expect_lit() { expect_output "$1" "$2" highlighted; }
cursor_at() { t display-message -p -t check '#{cursor_x},#{cursor_y}'; }

# 1. Radios and a check clicked with the mouse and ticked with Space: each
#    on-change actor runs once a click, and a set radio turns the others
#    of its pane off. The counts show in a text face after each step.
cat >"$dir/radio.kiv" <<'EOF'
Kiv []
system/view/platform/mouse-event?: true
n1: n2: c: 0
counts: does [st/text: form reduce [n1 n2 c]]
view [
	r1: radio "r1" on-change [n1: n1 + 1 counts]
	r2: radio "r2" data true on-change [n2: n2 + 1 counts]
	c1: check "c1" on-change [c: c + 1 counts]
	button "Done" [print mold reduce [n1 n2 c r1/data r2/data c1/data] unview]
	return
	st: text 20 "0 0 0"
]
print "after the view"
EOF
start "$dir/radio.kiv"
expect_shown " ○ r1  ◉ r2  ☐ c1  Done| 0 0 0" "the radios, the check and the counts are drawn"
click "r1"
expect_shown " ◉ r1  ○ r2  ☐ c1  Done| 1 0 0" "a click on r1 sets it, r2 goes off, r1's actor runs once"
click "c1"
expect_shown " ◉ r1  ○ r2  🞕 c1  Done| 1 0 1" "a click on the check runs its actor once"
# The check took the focus with the click: Shift+Tab reaches r2.
keys BTab Space
expect_shown " ○ r1  ◉ r2  🞕 c1  Done| 1 1 1" "Space on r2 sets it, r1 goes off, r2's actor runs once"
click "r2"
expect_shown " ○ r1  ◉ r2  🞕 c1  Done| 1 2 1" "a click on the set radio keeps it set and runs its actor once"
click "Done"
check wait_line "[1 2 1 false true true]" "the counts and the data when the view closed"
check wait_line "after the view" "the script goes on"

# 2. A fullscreen view started from the console whose actors print and
#    fail: the text shows under the view while it runs, and stays on the
#    console's screen, before what the console prints next.
start
prompt
text 'view/flags [button "Print" [print "printed from actor"] button "Err" [1 / 0] button "Quit" [unview]] [fullscreen] print "bye"'
keys Enter
expect_modes "00 1 0" "the view runs in the alternate screen"
expect_shown " Print Err   Quit" "the view is drawn"
keys Space
expect_shown " Print Err   Quit|printed from actor" "the printed line shows under the view"
keys Tab Space
check wait_line "*** Math Error: attempt to divide by zero" "the actor's error shows under the view"
expect_line '^ Print Err   Quit *$' "the view's row is whole"
keys Tab Space
check wait_line "bye" "the console goes on after the view"
expect_modes "00 0 1" "the alternate screen is left"
# Counts one case: the lines of the console's screen from the printed
# line on, trailing blanks dropped and the error's Where and Near lines
# left out, joined by "|".
console_after() {
  screen | sed 's/ *$//' | sed -n '/^printed from actor$/,$p' | { grep -v '^\*\*\* \(Where\|Near\|Stack\)' || true; } |
    { grep -v '^$' || true; } | paste -sd'|' -
}
expect_output "printed from actor|*** Math Error: attempt to divide by zero|bye|>>" \
  "what the actors printed is kept, in order, before what followed" console_after
text "q"; keys Enter
expect "ended 0" "kiv ends"

# 3. A tab-panel whose page code selects: the chosen page is drawn alone,
#    the focus never rests on a button that is not drawn, and keys go to
#    the faces that are.
cat >"$dir/tabs.kiv" <<'EOF'
Kiv []
view [
	tp: tab-panel 30x4 select 1 ["A" [button "A1" [tp/selected: 2 st/text: "a1 pressed"]] "B" [button "B1" [st/text: "b1 pressed"]]]
	button "Back" [tp/selected: 1 st/text: "back pressed"]
	st: text 20 "none pressed"
]
EOF
start "$dir/tabs.kiv"
expect_shown "                                Back  none pressed|   A1" "the first page is drawn"
# The tab-panel itself takes the focus first, then its page's button.
keys Tab
expect_lit "A1" "Tab reaches A1"
keys Space
expect_shown "                                Back  a1 pressed|   B1" "A1's actor selects the second page, drawn alone"
expect_lit "Back" "the focus left A1, now hidden, for the face Tab reaches from it"
keys Tab Tab
expect_lit "B1" "Tab reaches the button of the page shown"
keys Space
expect_shown "                                Back  b1 pressed|   B1" "Space goes to B1"
keys Tab Space
expect_shown "                                Back  back pressed|   A1" "Back selects the first page again"
keys Tab Tab
expect_lit "A1" "Tab reaches A1 again, never B1"
keys Escape
expect "ended 0" "Escape closes the view"

# 4. Text-lists whose entries hold line feeds: one row an entry, so a
#    click selects the entry drawn there and the selection moved by keys
#    is scrolled into view.
cat >"$dir/lists.kiv" <<'EOF'
Kiv []
system/view/platform/mouse-event?: true
view [
	a: text-list 20x6 data ["one" "two^/second line" "three" "four"] on-change [st/text: copy pick face/data face/selected]
	b: text-list 20x3 data ["one^/1b" "two^/2b" "three" "four" "five"]
	return
	st: text 20 "nothing"
]
EOF
# The rows of the lists (screen lines 2 to 7): the left list's column,
# then the right one's, each row's text joined by ",".
list_rows() { screen | sed -n 2,7p | cut -c2-21 | sed 's/ *$//' | paste -sd, -; }
right_rows() { screen | sed -n 2,4p | cut -c23-42 | sed 's/ *$//' | paste -sd, -; }
# The text under the lists, where the left list's actor puts its entry.
status_row() { screen | sed -n 9p | sed 's/ *$//'; }
start "$dir/lists.kiv"
expect_output "one,two second line,three,four,," "an entry with a line feed takes one row" list_rows
expect_output " nothing" "nothing is selected yet" status_row
expect_output "one 1b,two 2b,three" "so does each entry of the short list" right_rows
click "three"
expect_output " three" "the click selects the entry drawn on its row" status_row
keys Tab Down Down
expect_lit "three" "Down Down selects the third entry of the short list, highlighted"
expect_output "one 1b,two 2b,three" "the third entry is on its last row" right_rows
keys Down
expect_output "two 2b,three,four" "Down beyond the last row scrolls by one entry" right_rows
expect_lit "four" "the entry selected is highlighted"
keys Escape
expect "ended 0" "Escape closes the lists"

# 5. A focused field hidden and a focused button disabled by their own
#    actors give the focus to the next face, as Tab would: typed keys go
#    there and the caret follows.
cat >"$dir/hide.kiv" <<'EOF'
Kiv []
view [
	f1: field 10 "abc" on-enter [f1/visible?: false]
	f2: field 10 "xyz"
	off: button "Off" [off/enabled?: false]
	button "Done" [print mold reduce [f1/text f2/text] unview]
]
EOF
start "$dir/hide.kiv"
expect_shown " abc        xyz        Off   Done" "the fields and buttons are drawn"
keys Enter
text "QQ"
expect_shown "            xyzQQ      Off   Done" "f1 is hidden and the typed keys go to f2"
expect_output "17,1" "the caret follows the text typed into f2" cursor_at
keys Tab Space
expect_lit "Done" "the disabled button gives the focus to Done"
keys Space
check wait_line '["abc" "xyzQQ"]' "f1 kept its text; Done took the Space"
expect "ended 0" "Done closes the view"

# 6. Signals that end kiv while a fullscreen view waits for input: the
#    terminal is as it was before.
printf 'Kiv []\nsystem/view/platform/mouse-event?: true\nview/flags [text "Waiting"] [fullscreen]\n' >"$dir/wait.kiv"
for signal in QUIT USR1; do
  start "$dir/wait.kiv"
  expect "Waiting" "the fullscreen view is drawn ($signal)"
  expect_modes "11 1 0" "mouse reporting and the alternate screen on, no caret ($signal)"
  kill "-$signal" "$(cat "$dir/pid")" || true
  expect_line "ended $((128 + $(kill -l "$signal")))" "SIG$signal ends kiv by the signal"
  expect_modes "00 0 1" "mouse off, the alternate screen left and the cursor shown after SIG$signal"
  expect_same_modes "$dir/before" "$dir/after" "after SIG$signal"
done

# 7. A radio set by code (a button's actor): the radio it turns off is
#    drawn off at once, with no other event, and the check box keeps its
#    mark.
cat >"$dir/radio-code.kiv" <<'EOF'
Kiv []
view [
	r1: radio "r1" data true
	r2: radio "r2"
	c1: check "c1" data true
	button "Code" [r2/data: true]
	button "Done" [print mold reduce [r1/data r2/data c1/data] unview]
]
EOF
start "$dir/radio-code.kiv"
expect_shown " ◉ r1  ○ r2  🞕 c1  Code  Done" "r1 is drawn set"
keys Tab Tab Tab
expect_lit "Code" "Tab reaches Code"
keys Space
expect_shown " ○ r1  ◉ r2  🞕 c1  Code  Done" "r2 set by code is drawn set and r1 off, at once"
keys Tab Space
check wait_line "[false true true]" "the data when the view closed"
expect "ended 0" "Done closes the view"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "view events check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
