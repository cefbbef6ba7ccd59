#!/usr/bin/env python3
"""The console's line editor on a terminal that answers late.

kiv runs behind a pty relay (this file, run with --relay) in a detached tmux
pane of 80x24: the relay passes the keys and the terminal's answers to kiv
after a delay, as a slow link would, and counts the cursor reports kiv asks
for. While the keys are typed, the relay holds the terminal's answers back
altogether. Each key on an input of one row must be echoed with no question
to the terminal: after each echo shows, the count of questions asked since
the answers were held must still be 0. The verdict is that count, never a
time. Then the answers flow again, the line is evaluated and q ends kiv.

    late-terminal-check.py path/to/kiv
    late-terminal-check.py --relay STATE DELAY_MS COMMAND...

The relay keeps its state in the file STATE: its pid, whether it holds the
answers, and the number of questions (ESC [ 6 n) kiv has written. SIGUSR1
switches the holding on and off; answers held are passed on when it ends.
"""
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

# The time limits of the processes this check starts (tools/time_limits.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import time_limits  # noqa: E402

QUESTION = b"\x1b[6n"
ANSWER = re.compile(rb"\x1b\[\d+;\d+R")


def relay(state_path, delay_ms, command):
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    delay = delay_ms / 1000
    holding = False
    held = []
    to_kiv, to_terminal = [], []  # (due time, bytes), in order
    asked = 0
    tail = b""

    def save():
        with open(state_path + ".new", "w") as f:
            f.write(f"{os.getpid()} {'hold' if holding else 'pass'} {asked}\n")
        os.replace(state_path + ".new", state_path)

    def copy_size(*_):
        fcntl.ioctl(master, termios.TIOCSWINSZ, fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))

    def switch(*_):
        nonlocal holding
        holding = not holding
        if not holding:
            to_kiv.extend((time.monotonic() + delay, answer) for answer in held)
            held.clear()
        save()

    copy_size()
    signal.signal(signal.SIGWINCH, copy_size)
    signal.signal(signal.SIGUSR1, switch)
    saved = termios.tcgetattr(0)
    tty.setraw(0)
    save()
    try:
        while True:
            now = time.monotonic()
            for queue, fd in ((to_kiv, master), (to_terminal, 1)):
                while queue and queue[0][0] <= now:
                    os.write(fd, queue.pop(0)[1])
            due = [q[0][0] for q in (to_kiv, to_terminal) if q]
            timeout = max(0, min(due) - now) if due else None
            ready = select.select([0, master], [], [], timeout)[0]
            if 0 in ready:
                data = os.read(0, 4096)
                if holding:
                    held.extend(ANSWER.findall(data))
                    data = ANSWER.sub(b"", data)
                if data:
                    to_kiv.append((time.monotonic() + delay, data))
            if master in ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    data = b""
                if not data:
                    break
                # A question cut between two reads counts once.
                asked += (tail + data).count(QUESTION)
                tail = (tail + data)[-(len(QUESTION) - 1):]
                save()
                to_terminal.append((time.monotonic() + delay, data))
        for _, data in to_terminal:
            os.write(1, data)
    finally:
        termios.tcsetattr(0, termios.TCSANOW, saved)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


class Pane:
    def __init__(self, sock):
        self.sock = sock

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.sock, "-f", "/dev/null", *args],
                              capture_output=True, text=True, check=False).stdout

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "check").split("\n")

    def cursor_x(self):
        x = self.tmux("display-message", "-p", "-t", "check", "#{cursor_x}").strip()
        return int(x) if x.isdigit() else -1


def main():
    kiv = os.path.abspath(sys.argv[1])
    # The tmux server, the relay and kiv in its pane inherit the processor
    # limit; a wait is only guarded against a kiv that waits for ever, and
    # short once the check has failed (what it reads then follows from that
    # failure).
    resource.setrlimit(resource.RLIMIT_CPU, (time_limits.CPU_LIMIT, resource.RLIM_INFINITY))
    work = tempfile.mkdtemp()
    state_path = f"{work}/relay"
    pane = Pane(f"kiv-late-terminal-check-{os.getpid()}")
    passed = failed = 0

    def state():
        try:
            pid, mode, asked = open(state_path).read().split()
            return int(pid), mode, int(asked)
        except (OSError, ValueError):
            return 0, "", 0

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
        return not wrong

    def last_row():
        rows = [r.rstrip() for r in pane.screen() if r.strip()]
        return rows[-1] if rows else ""

    def expect_input(line, cursor, what):
        def wrong():
            if last_row() != (">> " + line).rstrip():
                return f"last row {last_row()!r}"
            if pane.cursor_x() != 3 + cursor:
                return f"cursor at column {pane.cursor_x()}, expected {3 + cursor}"
            return None
        return wait_for(wrong, what)

    def switch(mode):
        os.kill(state()[0], signal.SIGUSR1)
        wait_for(lambda: None if state()[1] == mode else "the relay did not switch", f"answers: {mode}")

    try:
        pane.tmux("new-session", "-d", "-s", "keep", "sleep infinity")
        pane.tmux("new-session", "-d", "-x", "80", "-y", "24", "-s", "check",
                  f"'{sys.executable}' '{os.path.abspath(__file__)}' --relay '{state_path}' 20 "
                  f"env XDG_CACHE_HOME='{work}' '{kiv}'; echo \"ended $?\"; sleep infinity")
        expect_input("", 0, "the prompt")
        switch("hold")
        asked = state()[2]
        # Keys typed alone on a one-row input: letters at the end, moves,
        # a letter inside the line, Backspace at the end.
        line, cursor = "", 0
        steps = [(c, c) for c in 'print "abc"'] + [
            ("Left", None), ("Left", None), ("X", "X"), ("Home", None), ("End", None),
            ("BSpace", None), ('"', '"')]
        for key, typed in steps:
            if typed:
                line = line[:cursor] + typed + line[cursor:]
                cursor += 1
                pane.tmux("send-keys", "-t", "check", "-l", "--", typed)
            else:
                if key == "Left":
                    cursor -= 1
                elif key == "Home":
                    cursor = 0
                elif key == "End":
                    cursor = len(line)
                elif key == "BSpace":
                    line = line[:cursor - 1] + line[cursor:]
                    cursor -= 1
                pane.tmux("send-keys", "-t", "check", key)
            if not expect_input(line, cursor, f"{key} is drawn while the answers are held"):
                break
            now = state()[2]
            if now != asked:
                failed += 1
                print(f"{key}: {now - asked} questions to the terminal for keys on one row, expected 0")
                break
        switch("pass")
        pane.tmux("send-keys", "-t", "check", "Enter")
        wait_for(lambda: None if "abXc" in [r.rstrip() for r in pane.screen()] else "no result",
                 "the line is evaluated")
        expect_input("", 0, "the next prompt")
        pane.tmux("send-keys", "-t", "check", "-l", "--", "q")
        pane.tmux("send-keys", "-t", "check", "Enter")
        wait_for(lambda: None if any("ended 0" in r for r in pane.screen()) else "kiv did not end",
                 "q ends the console")
    finally:
        if failed or os.environ.get("SHOW"):
            print("--- screen:")
            print("\n".join(pane.screen()))
        pane.tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)
    print(f"late terminal check: {passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) > 4 and sys.argv[1] == "--relay":
        sys.exit(relay(sys.argv[2], int(sys.argv[3]), sys.argv[4:]))
    sys.exit(main())
