#!/usr/bin/env python3
"""Runs programs that drop their data and call `recycle`, many times, and
counts the runs in which the heap kept the dropped data.

A word left on the C++ stack that reads as a pointer into the heap keeps
what it points at until it is overwritten; where the stack holds such words
depends on address randomisation, so a retention shows up in some runs only.
Each run is a fresh process with randomisation on, as a user runs it.

  block   a 3,000,000-value block and its molded text, both dropped
  string  a 50 MB string, written to a file, dropped
  big     a 200 MB text written, read, saved, loaded and dropped; `stats`
          must be about 400 MB with the text alive, then back near the start

block and string run as a script and piped to the console; a run that keeps
more than 1 MB after `recycle` counts as a retention. big runs as a script.

    tools/retention-loop.py [--runs N] [--big-runs N] [--jobs N] [--minutes M]
                            [--programs block,string,big] KIV...

--minutes M starts no run of a program and mode after M minutes: the line
then counts the runs that were made.

Prints one line per program, mode and kiv: runs, retentions, the largest
amount kept and the wall time; exit status 1 when any run kept its data or
failed. With KIV_GC_PINS=bytes in the environment, the stderr of each run
that kept its data is saved beside it (see tools/name-pins.sh).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

import jobs
import time_limits

PROGRAMS = {
    "block": """before: (recycle stats)
b: make block! 3000000  repeat i 3000000 [append b i]
m: mold b
b: none  m: none
print ["kept:" (recycle stats) - before]
""",
    "string": """before: (recycle stats)
s: head insert/dup make string! 1 #"x" 50000000  length? s
write %big.txt s  size? %big.txt
s: none
print ["kept:" (recycle stats) - before]
""",
    "big": """start: recycle stats
piece: "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ żółw €^/"
s: make string! 200000000  append/dup s piece (200000000 / length? piece)
write %data.txt s  t: read %data.txt  t: none  b: read/binary %data.txt  b: none
save %data.kiv s  u: load %data.kiv  u: none  delete %data.txt  delete %data.kiv
recycle  with: stats  s: none  recycle
print ["kept:" with - start (stats) - start]
""",
}
KEPT = re.compile(r"^kept: (-?\d+)(?: (-?\d+))?$", re.M)
MB = 1000000
# A sanitizer build's leak report at exit would fail every run.
ENV = dict(os.environ)
ENV.setdefault("ASAN_OPTIONS", "detect_leaks=0")


def run_once(kiv, program, mode, log_dir):
    """One run in a fresh folder: (kept bytes or None when it failed, detail)."""
    with tempfile.TemporaryDirectory() as folder:
        text = PROGRAMS[program]
        if mode == "script":
            path = os.path.join(folder, "program.kiv")
            with open(path, "w", encoding="utf-8") as f:
                f.write("Kiv []\n" + text)
            command, stdin = [kiv, path], None
        else:
            command, stdin = [kiv], text.encode("utf-8")
        proc = subprocess.run(time_limits.limited(command), input=stdin, cwd=folder,
                              capture_output=True, env=ENV, timeout=time_limits.wall_guard())
    out = proc.stdout.decode("utf-8", "replace")
    found = KEPT.search(out)
    if proc.returncode != 0 or not found:
        detail = f"status {proc.returncode}: {(out + proc.stderr.decode('utf-8', 'replace'))[-400:]}"
        return None, detail, proc.stderr
    if program == "big":
        with_text, kept = int(found.group(1)), int(found.group(2))
        # The text is 200,000,000 characters of which some take 2 bytes.
        if not 390 * MB <= with_text <= 420 * MB:
            return None, f"stats with the text alive: {with_text}", proc.stderr
        return kept, f"with the text {with_text}, after {kept}", proc.stderr
    return int(found.group(1)), "", proc.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kiv", nargs="+")
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--big-runs", type=int, default=20)
    parser.add_argument("--jobs", type=int, default=jobs.capped(4))
    parser.add_argument("--programs", default="block,string,big")
    parser.add_argument("--minutes", type=float, default=0)
    args = parser.parse_args()
    args.kiv = [os.path.abspath(k) for k in args.kiv]
    log_dir = os.getcwd() if os.environ.get("KIV_GC_PINS") else None
    failed = False
    print(f"{'program':<8}{'mode':<8}{'kiv':<28}{'runs':>6}{'kept':>6}{'failed':>7}"
          f"{'most kept':>12}{'seconds':>9}")
    for program in args.programs.split(","):
        modes = ["script"] if program == "big" else ["script", "piped"]
        runs = args.big_runs if program == "big" else args.runs
        # The big program takes about 1.5 GB at its peak: one at a time.
        workers = 1 if program == "big" else args.jobs
        for kiv in args.kiv:
            for mode in modes:
                start = time.monotonic()
                deadline = start + args.minutes * 60 if args.minutes else None

                def run_in_time(_):
                    if deadline and time.monotonic() >= deadline:
                        return None
                    return run_once(kiv, program, mode, log_dir)

                kept_runs, failures, most, made = 0, 0, 0, 0
                with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                    results = pool.map(run_in_time, range(runs))
                    for i, result in enumerate(results):
                        if result is None:
                            continue
                        made += 1
                        kept, detail, stderr = result
                        if kept is None:
                            failures += 1
                            print(f"  {program} {mode} run {i}: {detail}", file=sys.stderr)
                            continue
                        most = max(most, kept)
                        if kept > MB:
                            kept_runs += 1
                            print(f"  {program} {mode} run {i} kept {kept} {detail}",
                                  file=sys.stderr)
                            if log_dir:
                                name = f"kept-{program}-{mode}-{i}.log"
                                with open(os.path.join(log_dir, name), "wb") as f:
                                    f.write(stderr)
                seconds = time.monotonic() - start
                label = os.path.join(os.path.basename(os.path.dirname(kiv)), os.path.basename(kiv))
                print(f"{program:<8}{mode:<8}{label:<28}{made:>6}{kept_runs:>6}{failures:>7}"
                      f"{most:>12}{seconds:>9.0f}", flush=True)
                failed = failed or kept_runs > 0 or failures > 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
