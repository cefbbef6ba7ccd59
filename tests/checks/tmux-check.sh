# Shared by the terminal checks (sourced): a private tmux server, the screen
# of the pane named "check", waits for text on it and counted expectations.
# The sourcing script sets `sock`, the server's socket name, first, and may
# set `capture` to extra capture-pane flags (-J joins wrapped lines).
t() { tmux -L "$sock" -f /dev/null "$@"; }

failures=0
passed=0
screen() { t capture-pane -p ${capture:-} -t check; }
# Time limits a busy machine cannot trip. Every process of the check (the
# tmux server, the panes, kiv in them) may use cpu_limit seconds of
# processor time, as tools/time_limits.py allows the other runners: a kiv
# that computes for ever ends there. How long a wait may take is only a
# guard against a kiv that waits for ever: it lets a step use step_cpu
# seconds of processor time with its share of the cores at a load of 40.
# The slowest step, a list of 10,000 entries scrolled under
# KIV_GC_STRESS=1, took 15 s by the wall clock at a load of 25 on 8 cores.
# The limit costs nothing when the text shows. Once the check has failed,
# the waits after are short: what they read follows from that failure.
cpu_limit=1500
step_cpu=60
cores=$(nproc)
wait_limit=$((step_cpu * (cores < 40 ? 40 / cores : 1)))
ulimit -S -t "$cpu_limit"
# The end of a wait that starts now, in bash's SECONDS.
deadline() { echo $((SECONDS + (failures > 0 ? 5 : wait_limit))); }
# Waits until grep finds its pattern on the screen, grep's options first
# (-x for a whole line). The screen is read whole before grep looks: grep
# -q stops reading at the first match, and under pipefail the capture cut
# short by it would count as no match.
wait_grep() {
  local end=$(deadline)
  while [ "$SECONDS" -le "$end" ]; do
    grep -q "$@" <<<"$(screen)" && return 0
    sleep 0.02
  done
  return 1
}
# Waits until the screen holds the text (a fixed string).
wait_for() { wait_grep -F -- "$1"; }
# Waits until a whole line of the screen is the text.
wait_line() { wait_grep -xF -- "$1"; }
# Waits until the last line with text is the text, trailing blanks aside
# (capture-pane -J keeps them).
wait_last() {
  local end=$(deadline)
  while [ "$SECONDS" -le "$end" ]; do
    [ "$(screen | sed 's/ *$//' | grep -v '^$' | tail -n 1)" = "$1" ] && return 0
    sleep 0.02
  done
  return 1
}
# Waits until the text shows on at least n lines of the screen.
wait_lines() {
  local end=$(deadline)
  while [ "$SECONDS" -le "$end" ]; do
    [ "$(screen | grep -cF -- "$1")" -ge "$2" ] && return 0
    sleep 0.02
  done
  return 1
}
# Counts one case: the waiter, its text, the reason shown when it fails.
check() {
  if "$1" "$2"; then
    passed=$((passed + 1))
  else
    echo "expected on screen: '$2' ($3)"
    failures=$((failures + 1))
    screen
  fi
}
expect() { check wait_for "$1" "$2"; }
expect_last() { check wait_last "$1" "$2"; }
# Waits for a line matching the extended regular expression.
expect_line() {
  if wait_grep -E -- "$1"; then
    passed=$((passed + 1))
  else
    echo "expected a line matching: '$1' ($2)"
    failures=$((failures + 1))
    screen
  fi
}
# Presses and releases the left button (SGR mouse reports) on the first
# cell of the text, on the lowest line that holds it; columns count
# characters, so marks before the text may take several bytes.
click() {
  local line row rest col
  line="$(screen | { grep -nF -- "$1" || true; } | tail -1)"
  row="${line%%:*}"
  rest="${line#*:}"
  rest="${rest%%"$1"*}"
  col=$(($(LC_ALL=C.UTF-8 bash -c 'printf %s "${#1}"' _ "$rest") + 1))
  text $'\e'"[<0;${col};${row}M"
  text $'\e'"[<0;${col};${row}m"
}
# The texts drawn in reverse video, joined by commas.
highlighted() {
  t capture-pane -p -e -t check | { grep -o $'\e\\[7m[^\e]*' || true; } | sed $'s/\e\\[7m//' | paste -sd, -
}
# Waits for an empty prompt (">>" unless named). The editor draws it once
# it reads keys in raw mode: a key sent before reaches the terminal in its
# ordinary mode, which echoes it where the prompt goes and takes Ctrl-C
# and Ctrl-D for itself.
prompt() { check wait_last "${1:->>}" "a prompt"; }
keys() { t send-keys -t check "$@"; }
text() { t send-keys -t check -l -- "$1"; }
# Replaces the pane "check" with a fresh one of the given size running the
# command. A second session keeps the server up while the pane is replaced:
# with none left the server exits, and a client racing that exit fails with
# "server exited unexpectedly".
fresh_pane() {
  t has-session -t keep 2>/dev/null || t new-session -d -s keep "sleep infinity"
  t kill-session -t check >/dev/null 2>&1 || true
  t new-session -d -x "$1" -y "$2" -s check "$3"
}
# Replaces the pane "check" with one of 80x24 that runs the shell command
# between two snapshots of the terminal's stty modes, $dir/before and
# $dir/after (the sourcing script sets `dir`), then shows its exit status as
# "ended N". The terminal type is fixed: CI's default may differ.
snapshot_pane() {
  rm -f "$dir/before" "$dir/after"
  fresh_pane 80 24 \
    "export TERM=xterm-256color; unset COLORTERM; stty -g >'$dir/before'; $1; echo \"ended \$?\"; stty -g >'$dir/after'; sleep infinity"
}
# Counts one case: the output of the command (the arguments after the
# first two) reads the expected text, read again until it does.
expect_output() {
  local want="$1" why="$2" got end=$(deadline)
  shift 2
  while :; do
    got="$("$@")"
    [ "$got" = "$want" ] || [ "$SECONDS" -gt "$end" ] && break
    sleep 0.02
  done
  if [ "$got" = "$want" ]; then
    passed=$((passed + 1))
  else
    echo "$*: expected '$want', got '$got' ($why)"
    failures=$((failures + 1))
    screen
  fi
}
# Counts one case: the terminal's stty modes saved in the two files (the
# second written once kiv has ended) are the same.
expect_same_modes() {
  local end=$(deadline)
  until [ -s "$2" ] || [ "$SECONDS" -gt "$end" ]; do sleep 0.02; done
  if [ -s "$1" ] && cmp -s "$1" "$2"; then
    passed=$((passed + 1))
  else
    echo "stty modes differ after kiv ended ($3)"
    failures=$((failures + 1))
  fi
}
# Counts one case on the terminal's modes as tmux sees them: mouse
# reporting (any-motion and SGR), alternate screen, cursor shown.
expect_modes() {
  expect_output "$1" "$2" t display-message -p -t check '#{mouse_any_flag}#{mouse_sgr_flag} #{alternate_on} #{cursor_flag}'
}
