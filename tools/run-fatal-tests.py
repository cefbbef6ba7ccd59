#!/usr/bin/env python3
"""Checks every fatal path of kiv: the exact report and the exit status.

Each case runs kiv-hooked, the test program, with KIV_TEST_FAULT naming
the failure that start-up provokes (its fault hook). A report case expects exactly

    "\\n*** Runtime Error <code>: <message>\\n*** at: <8 hex digits>h\\n"

on standard output and the code as exit status; a quiet case expects no
output at all, or exactly the text it names (a language error that no try
frame took is printed in its standard form and ends the process with
status -2, 254 as the shell sees it). kiv runs an empty script, so that a
run without a fault prints nothing (no console banner) and ends with status
0. Boot images named by KIV_TEST_BOOT_IMAGE check that a broken one ends
start-up with its line and status 1. Output that standard output cannot
take (a full device, a closed pipe) ends the program with status 1.
Each run may use time_limits.CPU_LIMIT seconds of processor time; the wall
clock only guards against a run that waits for ever.
Usage: run-fatal-tests.py path/to/kiv-hooked
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

import jobs
import time_limits

QUIET = None

# How long one run may take by the wall clock: a limit only a run that
# waits for ever reaches (one that computes for ever ends at its processor
# limit, reported as such).
LIMIT = time_limits.wall_guard()

# (fault, code or QUIET, message, status, extra environment, text after the report)
CASES = [
    ("", QUIET, None, 0, {}, ""),
    ("access", 1, "access violation", 1, {}, ""),
    ("misalign", 2, "invalid alignment", 2, {}, ""),
    ("breakpoint", 3, "breakpoint", 3, {}, ""),
    ("single-step", 4, "single step", 4, {}, ""),
    ("float-divide", 7, "float divide by zero", 7, {}, ""),
    ("float-inexact", 8, "float inexact result", 8, {}, ""),
    ("float-invalid", 9, "float invalid operation", 9, {}, ""),
    ("float-overflow", 10, "float overflow", 10, {}, ""),
    ("stack-fault", 11, "float stack check", 11, {}, ""),
    ("float-underflow", 12, "float underflow", 12, {}, ""),
    ("integer-divide", 13, "integer divide by zero", 13, {}, ""),
    ("bus", 16, "invalid virtual address", 16, {}, ""),
    ("illegal", 17, "illegal instruction", 17, {}, ""),
    ("deep-recursion", QUIET, None, 0, {}, ""),
    ("stack-overflow", 19, "stack error or overflow", 19, {}, ""),
    ("exit:6", 6, "float denormal operan", 6, {}, ""),
    ("exit:22", 22, "invalid handle", 22, {}, ""),
    ("out-of-memory", 94, "out of memory", 94, {}, ""),
    ("bad-alloc", 94, "out of memory", 94, {}, ""),
    ("uncaught-throw", 95, "no CATCH for THROW", 95, {}, ""),
    # Language errors with no try frame: the error's text and status -2.
    ("language-error", QUIET, None, 254, {},
     "*** Script Error: foo has no value\n*** Where: ???\n*** Near : none\n"),
    ("throw-without-catch", QUIET, None, 254, {},
     "*** Throw Error: no catch for throw: 42\n*** Where: <not-found>\n*** Near : none\n"),
    # Deep recursion ends in the language's own stack overflow: at the
    # call stack's 12,000 frames, or earlier when the C++ stack runs short.
    ("deep-frames", QUIET, None, 254, {},
     "*** Internal Error: stack overflow\n*** Where: deep\n*** Near : none\n"),
    ("deep-native", QUIET, None, 254, {},
     "*** Internal Error: stack overflow\n*** Where: deep\n*** Near : none\n"),
    # A throw code that no region takes reaches the outermost one.
    ("unclaimed-throw", 95, "no CATCH for THROW", 95, {}, ""),
    ("quit-through-regions", QUIET, None, 0, {}, ""),
    ("foreign-exception", 95, "no CATCH for THROW", 95, {}, ""),
    ("abort", 99, "unknown error", 99, {}, ""),
    ("exit:100", 100, "no value matched in CASE", 100, {}, ""),
    ("exit:101", 101, "no value matched in SWITCH", 101, {}, ""),
    ("exit:123", 123, "unknown error code!", 123, {}, ""),
    ("exit:23", 23, "unknown error code!", 23, {}, ""),
    ("exit:-5", -5, "unknown error code!", 251, {}, ""),
    ("exit:0", QUIET, None, 0, {}, ""),
    ("quit-throw", QUIET, None, 0, {}, ""),
    # The ways out put the terminal back (the hook stands in for the real one).
    ("", QUIET, None, 0, {"KIV_TEST_RESTORE_TEXT": "restored"}, "restored"),
    ("access", 1, "access violation", 1, {"KIV_TEST_RESTORE_TEXT": "restored"}, "restored"),
    ("exit:95", 95, "no CATCH for THROW", 95, {"KIV_TEST_RESTORE_TEXT": "restored"}, "restored"),
    # An interrupt ends the process by the signal itself, after the restore.
    ("interrupt", QUIET, None, -signal.SIGINT, {"KIV_TEST_RESTORE_TEXT": "restored"}, "restored"),
] + [
    # So does every other signal from outside whose default ends the process.
    (f"signal:{int(s)}", QUIET, None, -int(s), {"KIV_TEST_RESTORE_TEXT": "restored"}, "restored")
    for s in (signal.SIGUSR1, signal.SIGALRM, signal.SIGRTMIN + 2)
]

# Boot images that start-up must refuse with its line and status 1, and one
# that loads: (file name, image bytes, status, output).
BOOT_IMAGES = [
    ("not-kivbin", b"KIVBOX\x01\x01\x01\x01\x85", 1, "Error: Not a Kivbin file!\n"),
    ("corrupt-payload", b"KIVBIN\x01\x03\x05\x00\x00\x00\x01\x00\x00\x00", 1,
     "Error: Kivbin compressed data corrupted!\n"),
    ("invalid-record", b"KIVBIN\x01\x01\x01\x01\x00", 1,
     "Error: KIVBIN - invalid record at index 11\n"),
    ("cut-record", b"KIVBIN\x01\x01\x01\x02\x0B", 1,
     "Error: KIVBIN - invalid record at index 11\n"),
    ("loads", b"KIVBIN\x01\x01\x01\x01\x85", 0, ""),
]


def boot_image_cases(directory):
    cases = []
    for name, image, status, text in BOOT_IMAGES:
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(image)
        cases.append(("", QUIET, None, status, {"KIV_TEST_BOOT_IMAGE": path}, text))
    return cases


# A sanitizer build must leave the fault signals and failed allocations to kiv.
SANITIZER_OPTIONS = ("handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                     "handle_abort=0:allow_user_segv_handler=1:allocator_may_return_null=1:"
                     "detect_leaks=0")


def expected_pattern(code, message, after):
    report = b""
    if code is not QUIET:
        report = (b"\n*** Runtime Error " + str(code).encode() + b": " + message.encode() +
                  b"\n*** at: [0-9A-F]{8}h\n")
        report = re.escape(report).replace(re.escape(b"[0-9A-F]{8}"), b"[0-9A-F]{8}")
    return re.compile(report + re.escape(after.encode()) + b"\\Z")


# The empty script every run is given (made by main).
SCRIPT = None


def run(kiv, case):
    fault, code, message, status, extra, after = case
    env = dict(os.environ)
    env.pop("KIV_TEST_FAULT", None)
    env.pop("KIV_TEST_RESTORE_TEXT", None)
    env.pop("KIV_TEST_BOOT_IMAGE", None)
    if fault:
        env["KIV_TEST_FAULT"] = fault
    env.update(extra)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), SANITIZER_OPTIONS]))
    name = f"{fault or '(none)'} {extra or ''}".strip()
    try:
        proc = subprocess.run(time_limits.limited([kiv, SCRIPT]), stdin=subprocess.DEVNULL,
                              capture_output=True, env=env, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return f"{name}: {time_limits.timed_out(LIMIT)}"
    problems = []
    if time_limits.ended_by_limit(proc.returncode):
        problems.append(f"{name}: {time_limits.ended_by_limit(proc.returncode)}")
    if not expected_pattern(code, message, after).match(proc.stdout):
        problems.append(f"{name}: output {proc.stdout!r}")
    if proc.returncode != status:
        problems.append(f"{name}: exit status {proc.returncode}, expected {status}")
    if problems and proc.stderr:
        problems.append("  stderr: " + proc.stderr.decode("utf-8", "replace")[-2000:])
    return "\n".join(problems)


def run_with_closed_stdout(kiv):
    """A report written to a pipe nobody reads is lost, not a SIGPIPE death."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    env = dict(os.environ, KIV_TEST_FAULT="exit:22")
    try:
        proc = subprocess.run(time_limits.limited([kiv, SCRIPT]), stdin=subprocess.DEVNULL,
                              stdout=write_end, stderr=subprocess.PIPE, env=env, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return f"closed stdout: {time_limits.timed_out(LIMIT)}"
    finally:
        os.close(write_end)
    if proc.returncode != 22:
        return f"closed stdout: exit status {proc.returncode}, expected 22"
    return ""


FULL = "kiv: cannot write to standard output: No space left on device\n"

# Output that standard output cannot take stops the program with status 1:
# a full device is told on standard error, a closed pipe (its reader gone)
# ends it quietly. (script body or None for the console, its piped input,
# where standard output goes, standard error)
OUTPUT_LOST = [
    ('print "x"', "", "full", FULL),
    ('write-stdout "x"', "", "full", FULL),
    (None, 'print "x"', "full", FULL),
    ('forever [print "x"]', "", "closed", ""),
    ('forever [write-stdout "x"]', "", "closed", ""),
    (None, 'forever [print "x"]', "closed", ""),
]


def run_output_lost(kiv, index, case, directory):
    body, text, where, err = case
    args = [kiv]
    if body is not None:
        args.append(os.path.join(directory, f"output-{index}.kiv"))
        with open(args[1], "w") as f:
            f.write("Kiv []\n" + body + "\n")
    if where == "full":
        out = os.open("/dev/full", os.O_WRONLY)
    else:
        read_end, out = os.pipe()
        os.close(read_end)
    try:
        proc = subprocess.run(time_limits.limited(args), input=text.encode(), stdout=out,
                              stderr=subprocess.PIPE, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return f"output lost ({body or text}, {where}): {time_limits.timed_out(LIMIT)}"
    finally:
        os.close(out)
    problems = []
    if proc.returncode != 1:
        problems.append(f"output lost ({body or text}, {where}): exit status {proc.returncode}")
    if proc.stderr.decode("utf-8", "replace") != err:
        problems.append(f"output lost ({body or text}, {where}): standard error {proc.stderr!r}")
    return "\n".join(problems)


def main():
    global SCRIPT
    kiv = sys.argv[1]
    folder = tempfile.TemporaryDirectory(prefix="kiv-fatal-")
    SCRIPT = os.path.join(folder.name, "empty.kiv")
    with open(SCRIPT, "w") as f:
        f.write("Kiv []\n")
    cases = CASES + boot_image_cases(folder.name)
    with concurrent.futures.ThreadPoolExecutor(jobs.capped(min(8, os.cpu_count() or 2))) as pool:
        results = list(pool.map(lambda c: run(kiv, c), cases))
    results.append(run_with_closed_stdout(kiv))
    results += [run_output_lost(kiv, i, case, folder.name) for i, case in enumerate(OUTPUT_LOST)]
    failed = [r for r in results if r]
    for r in failed:
        print(r)
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
