#!/usr/bin/env python3
"""A line taller than the screen in the real console on a terminal.

kiv runs in a detached tmux pane (a tmux server of its own) of 80x24; a
line of some 5,000 characters is pasted, then edited with Ctrl-A, Ctrl-K,
typing, history, Home, End, the arrows and Backspace, and the pane is
resized while the line is being edited. After every step the screen must
show the prompt and the line wrapped at the pane's width, scrolled so that
the cursor's row is on the screen, and nothing else below the prompt's
row; the cursor must stand on the cell of its character. Each state is
waited for by reading the screen until it shows (with an overall limit
only a fault reaches). At the end the line is evaluated, kiv quits and the
terminal's modes are as they were.

    long-line-check.py path/to/kiv
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

# The time limits of the processes this check starts (tools/time_limits.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import time_limits  # noqa: E402

PROMPT = ">> "
LONG = 'print length? "' + "abcdefghijk" * 455 + '"'


class Pane:
    def __init__(self, sock):
        self.sock = sock

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=False).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "check").split("\n")

    def cursor(self):
        x, _, y = self.tmux("display-message", "-p", "-t", "check",
                            "#{cursor_x},#{cursor_y}").strip().partition(",")
        return (int(x), int(y)) if x.isdigit() and y.isdigit() else (-1, -1)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "check", *keys)

    def text(self, text):
        self.tmux("send-keys", "-t", "check", "-l", "--", text)

    def resize(self, columns, rows):
        self.tmux("resize-window", "-t", "check", "-x", str(columns), "-y", str(rows))


def problem_with(pane, line, cursor, columns, rows):
    """What is wrong with the screen for the line and its cursor, or None."""
    text = PROMPT + line
    cells = len(PROMPT) + cursor
    layout = [text[k:k + columns] for k in range(0, len(text), columns)]
    cur_row, cur_column = divmod(cells, columns)
    x, y = pane.cursor()
    screen = pane.screen()
    if x != cur_column or not 0 <= y < rows:
        return f"cursor at {x},{y}, its character's column is {cur_column}"
    top = cur_row - y
    for j in range(rows):
        k = top + j
        if k < 0:
            continue
        want = layout[k].rstrip() if k < len(layout) else ""
        got = screen[j].rstrip() if j < len(screen) else ""
        if got != want:
            return f"screen row {j} (row {k} of the input): {got[:40]!r}..., expected {want[:40]!r}..."
    return None


def main():
    kiv = os.path.abspath(sys.argv[1])
    # The tmux server and kiv in its pane inherit the processor limit; a wait
    # is only guarded against a kiv that waits for ever, and short once the
    # check has failed (what it reads then follows from that failure).
    resource.setrlimit(resource.RLIMIT_CPU, (time_limits.CPU_LIMIT, resource.RLIM_INFINITY))
    work = tempfile.mkdtemp()
    pane = Pane(f"kiv-long-line-check-{os.getpid()}")
    passed = failed = 0

    def wait_for(condition, what):
        nonlocal passed, failed
        end = time.monotonic() + (5 if failed else time_limits.wall_guard(time_limits.STEP_CPU))
        wrong = condition()
        while wrong and time.monotonic() < end:
            time.sleep(0.02)
            wrong = condition()
        if wrong:
            failed += 1
            print(f"{what}: {wrong}")
            print("\n".join(pane.screen()))
        else:
            passed += 1

    def expect_text(text, what):
        wait_for(lambda: None if any(text in row for row in pane.screen()) else f"no {text!r}", what)

    size = [80, 24]
    state = {"line": "", "cursor": 0}

    def expect_line(what):
        wait_for(lambda: problem_with(pane, state["line"], state["cursor"], *size), what)

    def typed(text):
        line, cursor = state["line"], state["cursor"]
        state["line"] = line[:cursor] + text + line[cursor:]
        state["cursor"] = cursor + len(text)
        pane.text(text)

    def moved(key, cursor):
        state["cursor"] = cursor
        pane.keys(key)

    try:
        pane.tmux("new-session", "-d", "-s", "keep", "sleep infinity")
        pane.tmux("new-session", "-d", "-x", "80", "-y", "24", "-s", "check",
                  f"export TERM=xterm-256color XDG_CACHE_HOME='{work}'; stty -g >'{work}/before'; "
                  f"'{kiv}'; echo \"ended $?\"; stty -g >'{work}/after'; sleep infinity")
        expect_text("--== Kiv", "the banner")
        expect_line("the prompt")

        # The keys: the pasted line, Ctrl-A, Ctrl-K, a short line.
        typed(LONG)
        expect_line("the pasted line, the cursor at its end")
        moved("C-a", 0)
        expect_line("Ctrl-A: the prompt's row on the screen again, the cursor after it")
        state["line"] = ""
        pane.keys("C-k")
        expect_line("Ctrl-K: the prompt alone")
        typed('print "x"')
        expect_line("typing after Ctrl-K")
        pane.keys("Enter")
        wait_for(lambda: None if "x" in pane.screen() else "no line x", "the short line is evaluated")
        state.update(line="", cursor=0)
        expect_line("the next prompt")

        # The long line entered, then again from the history, edited at
        # both ends.
        typed(LONG)
        expect_line("the line pasted again")
        pane.keys("Enter")
        expect_text("5005", "the long line is evaluated")
        state.update(line="", cursor=0)
        expect_line("the next prompt")
        state.update(line=LONG, cursor=len(LONG))
        pane.keys("Up")
        expect_line("the long line from the history")
        moved("Home", 0)
        expect_line("Home")
        for _ in range(3):
            moved("Right", state["cursor"] + 1)
        typed("Z")
        expect_line("a letter typed at the start of the line")
        moved("End", len(state["line"]))
        expect_line("End")
        for _ in range(100):
            moved("Left", state["cursor"] - 1)
        expect_line("Left a hundred times")

        # Resized while the line is edited, with no key pressed.
        size[:] = [60, 15]
        pane.resize(*size)
        expect_line("the pane made narrower and shorter")
        moved("C-a", 0)
        expect_line("Ctrl-A at the new size")
        for _ in range(4):
            moved("Right", state["cursor"] + 1)
        state["line"] = state["line"][:3] + state["line"][4:]
        state["cursor"] = 3
        pane.keys("BSpace")
        expect_line("Backspace takes the letter out again")
        size[:] = [100, 30]
        pane.resize(*size)
        expect_line("the pane made wider and taller")
        moved("End", len(state["line"]))
        expect_line("End at the new size")
        pane.keys("Enter")
        wait_for(lambda: None if [r for r in pane.screen() if r][-2:] == ["5005", ">>"]
                 else "no result and prompt", "the long line is evaluated again")
        pane.text("q")
        pane.keys("Enter")
        expect_text("ended 0", "q ends the console")
        wait_for(lambda: None if os.path.exists(f"{work}/after") and open(f"{work}/before").read()
                 == open(f"{work}/after").read() else "the stty modes differ", "the terminal's modes")
    finally:
        if failed or os.environ.get("SHOW"):
            print("--- screen:")
            print("\n".join(pane.screen()))
        pane.tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)
    print(f"long line check: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
