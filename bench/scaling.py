"""Scaling of the programs that take their size as an argument: by default
the live-data programs (live-copies, live-objects and live-pairs) and the
data operations (reverse, replace-words, split, rejoin, hash-strings,
unique, intersect, sort-words) at several sizes, kiv beside python3
(--programs names others, such as text-sets, case-keys or kivbin-depth).

A program whose collector marks what it keeps at every cycle takes time
growing with the live data for the same work; this table shows whether the
time per kept value stays level as the sizes grow by tens. For every size it
prints each interpreter's best wall-clock time over N runs, their ratio, and
from a million values up the peak resident size divided by the size (bytes
per kept value). live-copies does the same work at every size, so its rows
compare with its first, where nothing is live. A data operation's time is
the operation alone, as the program prints it ("op-time SECONDS"), and its
bytes are the whole process's peak divided by the size of its input.
Called by bench/scaling.sh.
"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = ("live-copies", "live-objects", "live-pairs", "reverse", "replace-words",
            "split", "rejoin", "hash-strings", "unique", "intersect", "sort-words")
OP_TIME = "op-time "


def run_once(command):
    """Seconds (the operation's own when the program prints them, else the
    whole run's), peak resident bytes, last output line and exit status."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=HERE)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    lines = [l for l in out.decode("utf-8", "replace").splitlines() if l.strip()]
    timed = [float(l.split()[1]) for l in lines if l.startswith(OP_TIME)]
    lines = [l for l in lines if not l.startswith(OP_TIME)]
    return (timed[-1] if timed else elapsed), usage.ru_maxrss * 1024, \
        (lines[-1] if lines else None), proc.returncode


def best(command, runs):
    results = [run_once(command) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results), results[0][2], results[0][3]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kiv", required=True)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="100000,1000000,10000000")
    parser.add_argument("--programs", default=",".join(PROGRAMS))
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    print(f"best of {args.runs} runs: seconds, peak bytes per kept value (per input value)")
    print(f"{'program':<14}{'size':>10}{'kiv':>9}{'python3':>9}{'kiv/py':>8}"
          f"{'kiv B/v':>9}{'py B/v':>8}")
    failed = 0
    for name in args.programs.split(","):
        for n in ([0] if name == "live-copies" else []) + sizes:
            row = {}
            for lang, command in (("kiv", [args.kiv, name + ".kiv", str(n)]),
                                  ("py", [args.python, name + ".py", str(n)])):
                row[lang] = best(command, args.runs)
            if row["kiv"][3] != 0 or row["kiv"][2] != row["py"][2]:
                print(f"{name} {n}: results differ: kiv {row['kiv'][2]!r} (status "
                      f"{row['kiv'][3]}), python3 {row['py'][2]!r}")
                failed = 1
                continue
            # Below a million values the peak is mostly the process's floor
            # (and the launching interpreter's pages, which the kernel counts
            # in a child's peak), so bytes per value say nothing there.
            per = (lambda r: f"{r[1] / n:>9.0f}") if n >= 1000000 else (lambda r: f"{'-':>9}")
            print(f"{name:<14}{n:>10}{row['kiv'][0]:>9.3f}{row['py'][0]:>9.3f}"
                  f"{row['kiv'][0] / row['py'][0]:>8.2f}{per(row['kiv'])}{per(row['py'])[1:]}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
