#!/usr/bin/env python3
"""Runs the language transcripts through the real kiv.

A transcript (*.txt under the given folder) is a table of cases: a line
starting with ">> " is input, the lines after it up to the next input are the
output kiv must print for it. All inputs of a file are piped to one kiv process
on standard input and its whole output is compared line by line.

Lines starting with ";;;" are comments, except these directives at the top:
  ;;; args: A B C      command-line arguments for kiv (after the program)
  ;;; status: N        the exit status kiv must end with (default 0)
  ;;; env: NAME=VALUE  an environment variable for the run
  ;;; banner: no       the console prints no banner (a script ran first)
  ;;; last line open   the input's last line has no line feed after it
  ;;; byte escapes     "\\xNN" in an input line is the byte NN as it is (so
                       input can hold bytes that are not UTF-8)
  ;;; address limit: K kiv runs under a limit of K kilobytes on its address
                       space, as `ulimit -v K` sets it
The console's banner is expected in the output of a run (first, or after
what a script named on the command line printed) unless "banner: no" is
given; it is checked and taken off before the outputs are compared.
The run's working directory is a fresh temporary folder; "$DIR" in args and
input lines stands for the transcript's own folder. kiv runs in a session of
its own, without a controlling terminal.

    tools/run-transcripts.py [--env NAME=VALUE]... [--hooked KIV_HOOKED] KIV FOLDER

FOLDER may also be one transcript file, run alone.

--env sets a variable for every run (a file's own env directive holds over
it): `--env KIV_MACHINE_CODE=0` runs them all with the interpreter alone.
A transcript whose env directive sets a KIV_TEST_ variable (a test hook)
runs the test program that obeys them, kiv-hooked next to KIV unless
--hooked names another.

Each run may use time_limits.CPU_LIMIT seconds of processor time; the wall
clock only guards against a run that waits for ever (see time_limits.py).
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys
import tempfile

import jobs
import time_limits


BANNER = re.compile(r"--== Kiv \S+ ==-- $")
BANNER_REST = ["Type HELP for starting information. ", ""]


def parse(path):
    args, env, status, banner, open_end, escapes = [], {}, 0, True, False, False
    limit = None
    inputs, expected, owner = [], [], []
    here = os.path.dirname(os.path.abspath(path))
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    case = None
    for line in lines:
        if line.startswith(";;;"):
            body = line[3:].strip()
            if body.startswith("args:"):
                args = [a.replace("$DIR", here) for a in shlex.split(body[5:])]
            elif body.startswith("status:"):
                status = int(body[7:])
            elif body == "last line open":
                open_end = True
            elif body == "byte escapes":
                escapes = True
            elif body.startswith("address limit:"):
                limit = int(body[14:])
            elif body.startswith("banner:"):
                banner = body[7:].strip() != "no"
            elif body.startswith("env:"):
                k, _, v = body[4:].strip().partition("=")
                env[k] = v.replace("$DIR", here)
            continue
        if line.startswith(">> ") or line == ">>":
            case = line[3:]
            inputs.append(case.replace("$DIR", here))
            continue
        expected.append(line)
        owner.append(case)
    return args, env, status, banner, open_end, escapes, limit, inputs, expected, owner


def run(kiv, hooked, path, every_env):
    args, env, status, banner, open_end, escapes, limit, inputs, expected, owner = parse(path)
    if any(name.startswith("KIV_TEST_") for name in env):
        if not os.path.isfile(hooked):
            return f"{path}: sets a test hook, which only {hooked} obeys, and that is not built"
        kiv = hooked
    command = time_limits.limited([kiv] + args, address_kb=limit)
    full_env = dict(os.environ)
    full_env.update(every_env)
    full_env.update(env)
    with tempfile.TemporaryDirectory(prefix="kiv-t-") as tmp:
        full_env.setdefault("XDG_CACHE_HOME", tmp)
        data = "".join(line + "\n" for line in inputs).encode("utf-8")
        if open_end:
            data = data[:-1]
        if escapes:
            data = re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m[1], 16)]), data)
        guard = time_limits.wall_guard()
        try:
            # A session of its own: kiv never sees the terminal the suite
            # was started from (its cursor, its foreground), as in CI.
            proc = subprocess.run(command, input=data, capture_output=True,
                                  cwd=tmp, env=full_env, timeout=guard,
                                  start_new_session=True)
        except subprocess.TimeoutExpired:
            return f"{path}: {time_limits.timed_out(guard)}"
    if time_limits.ended_by_limit(proc.returncode):
        return f"{path}: {time_limits.ended_by_limit(proc.returncode)}"
    out = proc.stdout.decode("utf-8", errors="replace").split("\n")
    if out and out[-1] == "":
        out.pop()
    problems = []
    if banner:
        at = next((i for i in range(len(out) - 2)
                   if BANNER.match(out[i]) and out[i + 1:i + 3] == BANNER_REST), None)
        if at is None:
            problems.append(f"{path}: the output holds no banner: {out[:3]!r}")
        else:
            del out[at:at + 3]
    for i in range(max(len(out), len(expected))):
        got = out[i] if i < len(out) else "<missing>"
        want = expected[i] if i < len(expected) else "<nothing more>"
        if got != want:
            case = owner[i] if i < len(owner) else "(after the last case)"
            problems.append(f"{path}: output line {i + 1}, case >> {case}\n"
                            f"  expected: {want!r}\n  got:      {got!r}")
            break
    code = proc.returncode
    if not (code == status or (code >= 0 and code == (status & 0xFF))):
        problems.append(f"{path}: exit status {code}, expected {status}")
    if problems and proc.stderr:
        problems.append("  stderr: " + proc.stderr.decode("utf-8", "replace")[-2000:])
    return "\n".join(problems)


def main():
    p = argparse.ArgumentParser(description="Runs the language transcripts through the real kiv.")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="an environment variable for every run")
    p.add_argument("--hooked", metavar="KIV_HOOKED",
                   help="the program with the test hooks (default: kiv-hooked next to KIV)")
    p.add_argument("kiv")
    p.add_argument("folder", help="a folder of transcripts, or one transcript")
    opts = p.parse_args()
    every_env = {}
    for item in opts.env:
        name, eq, value = item.partition("=")
        if not name or not eq:
            p.error(f"--env takes NAME=VALUE, not {item!r}")
        every_env[name] = value
    kiv = os.path.abspath(opts.kiv)
    hooked = os.path.abspath(opts.hooked or os.path.join(os.path.dirname(kiv), "kiv-hooked"))
    if os.path.isfile(opts.folder):
        files = [opts.folder]
    else:
        files = sorted(os.path.join(d, f) for d, _, fs in os.walk(opts.folder)
                       for f in fs if f.endswith(".txt"))
    with concurrent.futures.ThreadPoolExecutor(jobs.capped(os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda path: run(kiv, hooked, path, every_env), files))
    failed = [r for r in results if r]
    for r in failed:
        print(r)
    print(f"{len(files) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
