#!/usr/bin/env python3
"""Signals from outside against a script at work: one that kiv was started
with ignored (nohup's SIGHUP, SIGINT and SIGQUIT for a shell's background
job, SIGTERM set aside) stays ignored and the work completes; one it was
started without ignoring ends it by the signal itself, after the terminal's
restore (the test program's stand-in prints "restored").

The script says "ready" and then waits for a line on its standard input;
the check sends the signal once it has read "ready", and only then writes
the line, so the signal is pending before the script can go on: no step
depends on timing.

Usage: signals-check.py path/to/kiv-hooked
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import time_limits  # noqa: E402

SCRIPT = 'Kiv []\nprint "ready"\nline: input\nwrite %done.txt line\nprint ["done" line]\n'

# (signal, ignored at start, expected output, expected status)
CASES = [
    row
    for s in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM)
    for row in ((s, True, "ready\ndone work\nrestored", 0), (s, False, "ready\nrestored", -s))
]


def run(kiv, folder, case):
    s, ignored, expected, status = case
    name = f"{signal.Signals(s).name} {'ignored at start' if ignored else 'taken'}"

    def prepare():
        # No core file from SIGQUIT's default action.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(s, signal.SIG_IGN if ignored else signal.SIG_DFL)

    done = os.path.join(folder, "done.txt")
    if os.path.exists(done):
        os.remove(done)
    env = dict(os.environ, KIV_TEST_RESTORE_TEXT="restored")
    env.pop("KIV_TEST_FAULT", None)
    proc = subprocess.Popen(time_limits.limited([kiv, "work.kiv"]), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder, env=env,
                            preexec_fn=prepare)
    first = proc.stdout.readline()
    if first == b"ready\n":
        proc.send_signal(s)
    try:
        out, err = proc.communicate(b"work\n", timeout=time_limits.wall_guard())
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return f"{name}: {time_limits.timed_out(time_limits.wall_guard())}"
    out = (first + out).decode("utf-8", "replace")
    problems = []
    if out != expected:
        problems.append(f"{name}: output {out!r}, expected {expected!r}")
    if proc.returncode != status:
        problems.append(f"{name}: exit status {proc.returncode}, expected {status} "
                        f"{time_limits.ended_by_limit(proc.returncode)}")
    if ignored and not os.path.exists(done):
        problems.append(f"{name}: the work's file was not written")
    if problems and err:
        problems.append("  stderr: " + err.decode("utf-8", "replace")[-2000:])
    return "\n".join(problems)


def main():
    kiv = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="kiv-signals-") as folder:
        with open(os.path.join(folder, "work.kiv"), "w") as f:
            f.write(SCRIPT)
        results = [run(kiv, folder, case) for case in CASES]
    failed = [r for r in results if r]
    for r in failed:
        print(r)
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
