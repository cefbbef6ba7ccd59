#!/usr/bin/env bash
# Runs real views on a terminal (detached tmux panes of 80x24) and drives
# them with keys and the mouse: typing into a field, Tab, Space, Enter and
# a click reach the faces and their actors; lists follow their data and the
# focus; the file requester fits the screen. After each view the terminal
# must be as it was: the console prompt comes back, and once kiv has ended
# the stty modes equal those from before, mouse reporting is off, the
# alternate screen is left and the cursor is shown. Three ways out: the
# window closed by an actor or Escape, quit from an actor, SIGTERM.
# Usage: view-check.sh path/to/kiv
set -euo pipefail
kiv="$1"
sock="kiv-view-check-$$"
dir="$(mktemp -d)"
source "$(dirname "$0")/tmux-check.sh"
trap 't kill-server >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT

# A fresh pane runs the command between two stty snapshots; the line after
# it shows its exit status.
start() {
  rm -f "$dir/pid"
  snapshot_pane "$1"
}
# The pane writes the second snapshot just after its "ended" line.
expect_stty() { expect_same_modes "$dir/before" "$dir/after" "$1"; }
# Waits until the view's text line shows within two lines under the text
# (the view's top row is empty).
wait_view_below() {
  local end=$(deadline)
  while [ "$SECONDS" -le "$end" ]; do
    screen | grep -A2 -xF -- "$1" | grep -q '^ Click:' && return 0
    sleep 0.02
  done
  return 1
}

# 1. The console: a view whose button actor prints the faces' values and
#    closes the window; the prompt comes back and the console goes on.
start "'$kiv'"
prompt
text 'system/view/platform/mouse-event?: true view [f: field "abc" c: check "Tick" button "OK" [print f/text print c/data unview]]'
keys Enter
expect_line '^ abc +.*OK' "the field and the button are drawn"
expect_modes "11 0 1" "mouse reporting on while the view runs, inline"
text "xy"
expect_line '^ abcxy ' "typing goes into the focused field"
keys Tab Space
expect "🞕 Tick" "Tab moves to the check and Space ticks it"
keys Tab Enter
check wait_line "abcxy" "the actor prints the field's text"
check wait_line "true" "and the check's data"
check wait_line ">>" "the prompt comes back after the window closed"
expect_modes "00 0 1" "mouse off and the cursor shown after the view"
text "1 + 2"; keys Enter
expect "== 3" "the console reads lines again"
check wait_line ">>" "the next prompt"

# A dialog from an actor: the alert runs its own loop over the view, its
# OK button has the focus and Enter closes it from the button's actor;
# back in the first view, Escape closes every window.
text 'view [button "Ask" [alert "Hi there"] text "Main"]'; keys Enter
expect_line '^ Ask +Main' "the view is drawn"
keys Enter
expect_line '^ +OK *$' "Enter on the button opens the alert"
keys Enter
expect_line '^ Ask +Main' "Enter on OK closes the alert, the view is back"
keys Escape
# Keys typed before the prompt is back are drained with the view's input.
check wait_line ">>" "Escape closes the view"
text "2 + 5"; keys Enter
expect "== 7" "the console reads lines again"
check wait_line ">>" "the next prompt"

# 2. Buttons pressed with the mouse: one prints from its actor, and the
#    text goes where the view was, the view drawn again under it; the other
#    quits from its actor.
text 'view [text "Click:" button "Say" [print "said"] button "Bye" [quit/return 3]]'; keys Enter
expect_line '^ Click: +Say +Bye' "the second view is drawn"
expect_modes "11 0 0" "mouse reporting on again, no caret on a button"
click "Say"
expect_line '^said$' "the actor's text is printed"
if wait_view_below said; then
  passed=$((passed + 1))
else
  echo "expected the view drawn again under the printed text"
  failures=$((failures + 1))
  screen
fi
click "Bye"
expect "ended 3" "quit/return in an actor ends kiv with its status"
expect_modes "00 0 1" "mouse off and the cursor shown after quit"
expect_stty "after quit from an actor"

# 3. SIGTERM while a script's view waits for input.
printf 'Kiv []\nsystem/view/platform/mouse-event?: true\nview [text "Waiting"]\n' >"$dir/wait.kiv"
start "sh -c 'echo \$\$ >$dir/pid; exec $kiv $dir/wait.kiv'"
expect "Waiting" "the script's view is drawn"
expect_modes "11 0 0" "mouse reporting on in the script's view, no caret"
kill -TERM "$(cat "$dir/pid")" || true
expect "ended 143" "SIGTERM ends kiv by the signal"
expect_modes "00 0 1" "mouse off and the cursor shown after SIGTERM"
expect_stty "after SIGTERM"

# 4. A text-list whose data an actor changes shows exactly the entries left,
#    with the selection where the data puts it; only the focused face is
#    highlighted; a field whose text an actor empties has the cursor at its
#    start.
cat >"$dir/lists.kiv" <<'EOF'
Kiv []
view [
	lst: text-list 20x5 data ["one" "two" "three" "four"]
	button "Take" [take lst/data]
	button "Rem" [remove at lst/data 3]
	button "Clr" [clear lst/data]
	return
	f: field 20 on-enter [f/text: copy ""]
]
EOF
# The list's rows (screen lines 2 to 6, columns 2 to 21) that hold text,
# joined by commas.
list_entries() { screen | sed -n 2,6p | cut -c2-21 | sed 's/ *$//' | { grep -v '^$' || true; } | paste -sd, -; }
# Counts one case: the list's entries and the highlighted texts.
expect_list() {
  local entries lit end=$(deadline)
  while :; do
    entries="$(list_entries)"
    lit="$(highlighted)"
    [ "$entries" = "$1" ] && [ "$lit" = "$2" ] && break
    [ "$SECONDS" -gt "$end" ] && break
    sleep 0.02
  done
  if [ "$entries" = "$1" ] && [ "$lit" = "$2" ]; then
    passed=$((passed + 1))
  else
    echo "list: expected '$1' with '$2' highlighted, got '$entries' with '$lit' ($3)"
    failures=$((failures + 1))
    screen
  fi
}
cursor_x() { t display-message -p -t check '#{cursor_x}'; }
start "'$kiv' '$dir/lists.kiv'"
expect_list "one,two,three,four" "one" "the list starts focused on its first entry"
keys Down Down
expect_list "one,two,three,four" "three" "Down moves the selection"
keys Tab
expect_list "one,two,three,four" "Take" "Tab: only the button is highlighted"
keys Space
expect_list "two,three,four" "Take" "take drops the first entry at once"
keys BTab
expect_list "two,three,four" "four" "the selection stays the third entry"
keys Tab Tab Space
expect_list "two,three" "Rem" "remove at the third entry, selected"
keys BTab BTab
expect_list "two,three" "three" "the selection moves to the entry left last"
keys Up
expect_list "two,three" "two" "Up still moves it"
keys Tab Tab Tab Space
expect_list "" "Clr" "clear empties the list"
keys Tab
text "abc"
expect_line '^ +abc *$' "typing into the field"
field_line="$(screen | grep -n ' abc *$' | tail -1)"
field_col=$(($(awk '{ print index($0, "abc") }' <<<"${field_line#*:}") - 1))
keys Enter
# Waits until no line holds the text and the cursor is at the field's start.
field_emptied() {
  local end=$(deadline)
  while [ "$SECONDS" -le "$end" ]; do
    ! grep -qF -- "abc" <<<"$(screen)" && [ "$(cursor_x)" = "$field_col" ] && return 0
    sleep 0.02
  done
  return 1
}
if field_emptied; then
  passed=$((passed + 1))
else
  echo "expected the field empty and the cursor at column $field_col, got $(cursor_x)"
  failures=$((failures + 1))
  screen
fi
keys Escape
expect "ended 0" "Escape closes the view"
expect_modes "00 0 1" "mouse off and the cursor shown after the lists"
expect_stty "after the lists"

# 5. The file requester on an 80x24 terminal: every part of it on the
#    screen, the Files list holding only the names the filter passes, and
#    a file chosen by keys to the end.
# Counts one case: no line of the screen matches the pattern.
expect_absent() {
  if grep -q -- "$1" <<<"$(screen)"; then
    echo "not expected on screen: '$1' ($2)"
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
mkdir -p "$dir/files/sub"
touch "$dir/files/a.txt" "$dir/files/b.log" "$dir/files/notes.txt" "$dir/files/sub/c.txt" \
  "$dir/files/sub/d.log"
printf 'Kiv []\nprint mold request-file/filter ["Text" "*.txt"]\n' >"$dir/files/request.kiv"
start "'$kiv' '$dir/files/request.kiv'"
expect_line '^ +Open +Cancel *$' "the buttons are on the screen"
expect "Selected:" "so is the name field's frame"
expect "notes.txt" "the files passing the filter are listed"
expect "a.txt" "all of them"
expect_absent 'b\.log' "a file the filter refuses is not listed"
keys Down Enter
expect "c.txt" "Enter on sub/ enters it"
expect "files/sub/" "and shows its path"
keys Right Enter
expect "Selected:  c.txt" "Enter in the Files list takes the name"
keys Tab Tab Space
expect_line '^%.*/files/sub/c\.txt$' "Open answers the chosen file"
expect_absent 'd\.log' "nor in the folder entered"
expect "ended 0" "the script ends"
expect_modes "00 0 1" "mouse off and the cursor shown after the requester"
expect_stty "after the requester"

# 6. A field whose text an actor sets: typing goes on after that text;
#    an error in an actor is printed with the frame it passed through, and
#    the view goes on.
cat >"$dir/phone.kiv" <<'EOF'
Kiv []
view [
	lst: text-list 20x3 data ["Ann" "Bob"] on-change [phone/text: copy pick ["555-0101" "555-0102"] face/selected]
	phone: field 20
	button "Fail" [nope-5]
	button "Done" [print ["got" mold phone/text] unview]
]
EOF
start "'$kiv' '$dir/phone.kiv'"
expect_line ' Fail +Done *$' "the phone view is drawn"
keys Down
expect "555-0102" "the list's actor sets the field's text"
keys Tab
text "-9"
expect "555-0102-9" "typing goes on after the text the actor set"
# The cursor after the typed text: its column on the screen, read until
# the frame that placed it has arrived.
caret_after() {
  local line end=$(deadline)
  while :; do
    line="$(screen | { grep -F -- "$1" || true; } | tail -1)"
    phone_col=$(($(awk -v s="$1" '{ print index($0, s) }' <<<"$line") - 1 + ${#1}))
    [ "$(cursor_x)" = "$phone_col" ] || [ "$SECONDS" -gt "$end" ] && break
    sleep 0.02
  done
  [ "$(cursor_x)" = "$phone_col" ]
}
if caret_after "555-0102-9"; then
  passed=$((passed + 1))
else
  echo "expected the cursor after the field's text at column $phone_col, got $(cursor_x)"
  failures=$((failures + 1))
  screen
fi
keys Tab Space
expect "*** Stack: on-click" "an actor's error lists the actor's frame"
expect_line '555-0102-9 +Fail +Done *$' "the view goes on after the error"
keys Tab Space
expect 'got "555-0102-9"' "the field holds the text set and what was typed"
expect "ended 0" "the script ends"
expect_modes "00 0 1" "mouse off and the cursor shown after the phone view"
expect_stty "after the phone view"

if [ "$failures" -ne 0 ] || [ -n "${SHOW:-}" ]; then
  echo "--- screen:"
  screen
fi
echo "view check: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
