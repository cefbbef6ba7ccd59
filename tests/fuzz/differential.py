"""The harness of the differential fuzzers (machine-code.py, paths.py): each
generated program is piped to kiv twice, once as it runs by default and
once with the environment that switches the fast ways under test off; the
two runs must print the same output and end with the same status. The
console prints every result whole in both (a first line widens it), so
that an error kept in a result is compared with its text, its Where and
its Near, as an error the console reports is. A
sanitizer report on standard error, a signal or a hang fails too. A failing
program is written to OUT/fail-SEED-N.kiv and cut down (whole lines) to a
smaller one printed with the failure.

KIV_GC_STRESS=1 in the environment (the suite's stress pass) stresses both
sides as --gc-stress does; there --stress-count, when given, sets how many
programs run (each takes about ten times as long).
"""
import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

from ddmin import ddmin

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import jobs  # noqa: E402
import time_limits  # noqa: E402

# The program's first line: results are not cut at the console's width.
WHOLE_RESULTS = "system/console/size: 1000000x50\n"

SANITIZER = re.compile(r"AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:|LeakSanitizer")


def run(kiv, text, timeout, env_extra, stress, unset=()):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ("detect_leaks=0:detect_stack_use_after_return=0:"
                           "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                           "handle_sigill=0:allow_user_segv_handler=1")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    env.pop("KIV_GC_STRESS", None)
    for name in unset:
        env.pop(name, None)
    if stress:
        env["KIV_GC_STRESS"] = "1"
    env.update(env_extra)
    with tempfile.TemporaryDirectory(prefix="kiv-differential-") as tmp:
        env["HOME"] = tmp
        env["XDG_CACHE_HOME"] = tmp
        try:
            proc = subprocess.run(time_limits.limited([kiv], cpu=timeout), input=text.encode("utf-8"),
                                  capture_output=True, cwd=tmp, env=env,
                                  timeout=time_limits.wall_guard(timeout))
        except subprocess.TimeoutExpired:
            return None, "", ""
    if time_limits.ended_by_limit(proc.returncode):
        return None, "", ""
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


class Harness:
    """`generate(rng, lines)` makes a program's lines; `off` is the
    environment of the run with the fast ways switched off; `fast` and
    `slow` name the two runs in reports."""

    def __init__(self, description, generate, off, fast, slow):
        self.description = description
        self.generate = generate
        self.off = off
        self.fast = fast
        self.slow = slow

    def problems(self, args, text):
        """What is wrong with text: a list of short notes, empty when clean."""
        text = WHOLE_RESULTS + text
        a = run(args.kiv, text, args.timeout, {}, args.gc_stress, unset=self.off)
        b = run(args.kiv, text, args.timeout, self.off, args.gc_stress)
        found = []
        for (code, _, err), which in ((a, self.fast), (b, self.slow)):
            if code is None:
                found.append(f"timed out ({which})")
            elif code < 0:
                found.append(f"killed by signal {-code} ({which})")
            if SANITIZER.search(err):
                found.append(f"sanitizer report ({which})")
        if a[0] != b[0]:
            found.append(f"status {a[0]} with {self.fast}, {b[0]} with {self.slow}")
        if a[1] != b[1]:
            x, y = a[1].split("\n"), b[1].split("\n")
            i = next(i for i in range(max(len(x), len(y))) if (x[i:i + 1] or [None]) != (y[i:i + 1] or [None]))
            found.append(f"output differs at line {i + 1}: {(x[i:i + 1] or ['<end>'])[0][:100]!r} "
                         f"({self.fast}) vs {(y[i:i + 1] or ['<end>'])[0][:100]!r}")
        return found

    def reduce(self, args, lines):
        kind = lambda notes: {n.split(" at line")[0].split(" (")[0] for n in notes}
        want = kind(self.problems(args, "\n".join(lines) + "\n"))
        if not want:
            return lines
        return ddmin(lines, lambda ls: bool(kind(self.problems(args, "\n".join(ls) + "\n")) & want))

    def lines(self, args, index):
        return self.generate(random.Random(f"{args.seed}-{index}"), args.lines)

    def check(self, args, index):
        lines = self.lines(args, index)
        text = "\n".join(lines) + "\n"
        found = self.problems(args, text)
        if not found:
            return None
        os.makedirs(args.out, exist_ok=True)
        name = os.path.join(args.out, f"fail-{args.seed}-{index}.kiv")
        with open(name, "w", encoding="utf-8") as fh:
            fh.write(text)
        small = self.reduce(args, lines) if args.reduce_failures else lines
        return f"{name}: {'; '.join(found)}\n  " + "\n  ".join(small)

    def main(self):
        p = argparse.ArgumentParser(description=self.description,
                                    formatter_class=argparse.RawDescriptionHelpFormatter)
        p.add_argument("--kiv", default="build/kiv")
        p.add_argument("--seed", type=int, default=1)
        p.add_argument("--count", "--batches", type=int, default=100, dest="count", help="programs to run")
        p.add_argument("--lines", type=int, default=40, help="most lines after the definitions")
        p.add_argument("--jobs", type=int, default=jobs.capped(len(os.sched_getaffinity(0))))
        p.add_argument("--timeout", type=float, default=60,
                       help="seconds of processor time a run may use (the wall clock allows for a loaded machine)")
        p.add_argument("--gc-stress", action="store_true", default=os.environ.get("KIV_GC_STRESS") == "1",
                       help="run both sides with KIV_GC_STRESS=1 (the default when it is set)")
        p.add_argument("--stress-count", type=int, help="programs to run under GC stress (default: --count)")
        p.add_argument("--out", default="fuzz-out")
        p.add_argument("--no-reduce", dest="reduce_failures", action="store_false",
                       help="print failing programs whole")
        p.add_argument("--show", action="store_true", help="print the programs, run nothing")
        p.add_argument("--reduce", metavar="FILE", help="shrink a failing program and print it")
        args = p.parse_args()
        args.kiv = os.path.abspath(args.kiv)
        if args.gc_stress and args.stress_count is not None:
            args.count = args.stress_count
        if args.reduce:
            with open(args.reduce, encoding="utf-8") as fh:
                print("\n".join(self.reduce(args, [ln for ln in fh.read().split("\n") if ln])))
            return 0
        if args.show:
            for i in range(args.count):
                print("\n".join(self.lines(args, i)))
                print()
            return 0
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda i: self.check(args, i), range(args.count)))
        failed = [r for r in results if r]
        for r in failed:
            print(r)
        print(f"{args.count - len(failed)} of {args.count} programs the same with {self.fast} and with "
              f"{self.slow} (seed {args.seed}{', KIV_GC_STRESS=1' if args.gc_stress else ''})")
        return 1 if failed else 0


def main(description, generate, off, fast, slow):
    sys.exit(Harness(description, generate, off, fast, slow).main())
