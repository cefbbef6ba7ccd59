#!/usr/bin/env python3
"""The repository's own tools say what went wrong, and obey KIV_JOBS:

- every script that the documentation (*.md) runs by its path is
  executable and starts with "#!";
- bench/run.py ends with status 1, naming the names it has, when asked for
  a name that no benchmark has, and when no benchmark ran;
- the test runners (tools/run-transcripts.py, tools/run-fatal-tests.py and
  the differential fuzzers' harness, through tests/fuzz/paths.py) start no
  more kiv processes at once than KIV_JOBS=1 allows, and refuse a KIV_JOBS
  that is not a job count before they start any.

The runners are given a stand-in kiv that counts the stand-ins running as
it starts and waits a little, so that runs started together overlap: the
count is 1 whenever they start one at a time, whatever the machine's load.
The runners' own verdicts on the stand-in's output are not looked at.

Usage: tools-check.py
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
STANDIN = """#!/usr/bin/env bash
cat >/dev/null
touch "$COUNT_DIR/$$"
ls "$COUNT_DIR" | wc -l >>"$COUNT_LOG"
sleep 0.05
rm -f "$COUNT_DIR/$$"
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def documented_commands():
    """The commands the documentation shows: its indented code lines and
    its backquoted texts that hold a command with arguments, each split at
    pipes and `&&`, as (file, first word) pairs."""
    for folder, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
        for name in files:
            if not name.endswith(".md"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            lines = [ln.strip() for ln in text.split("\n") if ln.startswith("    ")]
            lines += [m for m in re.findall(r"`([^`\n]+)`", text) if " " in m]
            for line in lines:
                for command in re.split(r"\|\||&&|\||;", line):
                    words = command.split()
                    while words and re.fullmatch(r"[A-Z_][A-Z0-9_]*=\S*", words[0]):
                        words = words[1:]
                    if words:
                        yield os.path.relpath(path, ROOT), words[0]


def check_documented_scripts():
    for doc, word in documented_commands():
        script = os.path.join(ROOT, word)
        if not re.search(r"\.(py|sh)$", word) or not os.path.isfile(script):
            continue
        with open(script, "rb") as f:
            shebang = f.read(2) == b"#!"
        check(shebang and os.access(script, os.X_OK), f"{doc} runs {word}, which is not an executable script")


def run(command, env_extra, counts):
    """Runs a tool with the stand-in's counters reset; answers its status,
    its standard error and the counts the stand-ins noted."""
    os.makedirs(counts, exist_ok=True)
    log = counts + ".log"
    open(log, "w").close()
    env = dict(os.environ, COUNT_DIR=counts, COUNT_LOG=log)
    env.pop("KIV_JOBS", None)
    env.update(env_extra)
    proc = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, cwd=ROOT, env=env,
                          timeout=600)
    with open(log) as f:
        noted = [int(n) for n in f.read().split()]
    return proc.returncode, proc.stderr.decode("utf-8", "replace"), noted


def check_bench(kiv, counts):
    runner = [sys.executable, os.path.join(ROOT, "bench", "run.py"), "--kiv", kiv, "--runs", "1"]
    status, err, noted = run(runner + ["fibb"], {}, counts)
    check(status == 1 and "no benchmark called fibb" in err and " fib " in err and not noted,
          f"bench/run.py fibb: status {status}, kiv runs {len(noted)}, standard error {err!r}")
    # The stand-in prints no result line: kiv cannot run the program, and
    # nothing ran.
    status, err, noted = run(runner + ["fib"], {}, counts)
    check(status == 1, f"bench/run.py with nothing run: status {status}")


def check_runners(kiv, folder):
    transcripts = os.path.join(folder, "transcripts")
    os.makedirs(transcripts)
    for i in range(6):
        with open(os.path.join(transcripts, f"case{i}.txt"), "w") as f:
            f.write(">> 1 + 1\n== 2\n")
    runners = {
        "run-transcripts.py": [sys.executable, os.path.join(ROOT, "tools", "run-transcripts.py"), kiv, transcripts],
        "run-fatal-tests.py": [sys.executable, os.path.join(ROOT, "tools", "run-fatal-tests.py"), kiv],
        "paths.py": [sys.executable, os.path.join(ROOT, "tests", "fuzz", "paths.py"), "--kiv", kiv, "--count", "6",
                     "--no-reduce", "--out", os.path.join(folder, "fuzz-out")],
    }
    for name, command in runners.items():
        counts = os.path.join(folder, "counts-" + name)
        _, _, noted = run(command, {"KIV_JOBS": "1"}, counts)
        check(noted and max(noted) == 1,
              f"{name} with KIV_JOBS=1: {max(noted, default=0)} kiv at once ({len(noted)} runs)")
        status, err, noted = run(command, {"KIV_JOBS": "abc"}, counts)
        check(status != 0 and "KIV_JOBS must be a whole number" in err and not noted,
              f"{name} with KIV_JOBS=abc: status {status}, kiv runs {len(noted)}, standard error {err[-300:]!r}")


def main():
    check_documented_scripts()
    with tempfile.TemporaryDirectory(prefix="kiv-tools-check-") as folder:
        kiv = os.path.join(folder, "kiv")
        with open(kiv, "w") as f:
            f.write(STANDIN)
        os.chmod(kiv, 0o755)
        check_bench(kiv, os.path.join(folder, "counts-bench"))
        check_runners(kiv, folder)
    for f in failures:
        print(f)
    print(f"tools check: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
