#!/usr/bin/env python3
"""The console's settings file against what can stand at its path and what
can go wrong while it is saved.

Usage: settings-check.py KIV

Each case makes a settings folder, runs kiv with its input piped and checks
the output, the line on standard error, the exit status and what the folder
holds afterwards:
- something other than a regular file at the settings path (a FIFO, a
  directory, a device) neither holds the start-up nor is read: the console
  says in one line that the settings are not available and saves nothing;
- a save that fails (a file-size limit stands in for a full disk; a folder
  without write permission, when not run as root) leaves the old file
  whole and says so;
- a save replaces the file whole, keeps its permissions and a link at the
  settings path, and leaves nothing else in the folder;
- a save that dies before it is done (ended by the file-size limit's
  signal, as SIGKILL would end it) leaves its temporary file, which the
  next start removes; a temporary file whose process runs or that is held
  locked, and files of other names, stay.
"""
import fcntl
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile

# The time limits of the processes this check starts (tools/time_limits.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import time_limits  # noqa: E402

OLD = 'Kiv [\n\tPurpose: "Kiv Console Configuration File"\n]\n\nhistory: ["old line"]\n'
# A history that makes the saved file larger than the limit below.
GROW = 'insert system/console/history append/dup copy "" "x" 2000\n'
LIMIT = 1024


def cfg_file(folder):
    return os.path.join(folder, "Kiv-Console", "console-cfg.kiv")


def not_available(folder):
    return f"Kiv Console: settings not available (cannot read {cfg_file(folder)})\n"


def not_saved(folder):
    return f"Kiv Console: settings not saved (cannot write {cfg_file(folder)})\n"


def run(kiv, folder, text, limit=None, fatal_limit=False, places=None):
    def limited():
        # The write past the limit fails instead of ending the process,
        # unless the limit's signal is to end it.
        if not fatal_limit:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    env = dict(os.environ, XDG_CACHE_HOME=folder)
    env.pop("APPDATA", None)
    if places is not None:
        for var in ["APPDATA", "XDG_CACHE_HOME", "HOME"]:
            env.pop(var, None)
        env.update(places)
    try:
        return subprocess.run(time_limits.limited([kiv]), input=text.encode(), capture_output=True,
                              env=env, cwd=folder, timeout=time_limits.wall_guard(),
                              preexec_fn=limited if limit else None)
    except subprocess.TimeoutExpired:
        return None


def check(name, proc, stdout, stderr, problems):
    if proc is None:
        problems.append(f"{name}: timed out")
        return
    out = proc.stdout.decode("utf-8", "replace")
    err = proc.stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        problems.append(f"{name}: exit status {proc.returncode} {time_limits.ended_by_limit(proc.returncode)}")
    if stdout not in out:
        problems.append(f"{name}: output {out[-300:]!r}")
    if err != stderr:
        problems.append(f"{name}: standard error {err!r}, expected {stderr!r}")


def make_folder(root, name):
    folder = os.path.join(root, name)
    os.makedirs(os.path.join(folder, "Kiv-Console"))
    return folder


def write_old(path, mode=0o644):
    with open(path, "w") as f:
        f.write(OLD)
    os.chmod(path, mode)


def entries(folder):
    return sorted(os.listdir(os.path.join(folder, "Kiv-Console")))


def not_regular_cases(kiv, root, problems):
    makers = {
        "fifo": os.mkfifo,
        "directory": os.mkdir,
        "device": lambda path: os.symlink("/dev/null", path),
    }
    for name, make in makers.items():
        folder = make_folder(root, name)
        make(cfg_file(folder))
        proc = run(kiv, folder, "system/console/history\nquit\n")
        check(name, proc, "== []", not_available(folder), problems)
        if entries(folder) != ["console-cfg.kiv"]:
            problems.append(f"{name}: the folder holds {entries(folder)}")


def failed_save_cases(kiv, root, problems):
    folder = make_folder(root, "size-limit")
    write_old(cfg_file(folder))
    check("size-limit", run(kiv, folder, GROW + "quit\n", LIMIT), "", not_saved(folder),
          problems)
    if os.geteuid() != 0:
        folder = make_folder(root, "read-only")
        write_old(cfg_file(folder))
        os.chmod(os.path.join(folder, "Kiv-Console"), 0o555)
        check("read-only", run(kiv, folder, GROW + "quit\n"), "", not_saved(folder), problems)
    for name in ["size-limit", "read-only"]:
        folder = os.path.join(root, name)
        if not os.path.exists(folder):
            continue
        with open(cfg_file(folder)) as f:
            if f.read() != OLD:
                problems.append(f"{name}: the old settings file was changed")
        if entries(folder) != ["console-cfg.kiv"]:
            problems.append(f"{name}: the folder holds {entries(folder)}")


def saved_cases(kiv, root, problems):
    # A private file stays private; a link stays a link to the file it names.
    folder = make_folder(root, "private")
    write_old(cfg_file(folder), 0o600)
    folder = make_folder(root, "link")
    real = os.path.join(folder, "real.kiv")
    write_old(real)
    os.symlink(real, cfg_file(folder))
    for name in ["private", "link"]:
        folder = os.path.join(root, name)
        check(name, run(kiv, folder, GROW + "quit\n"), "", "", problems)
        check(name + " reloaded", run(kiv, folder, "length? system/console/history\n"), "== 2",
              "", problems)
        if entries(folder) != ["console-cfg.kiv"]:
            problems.append(f"{name}: the folder holds {entries(folder)}")
    if stat.S_IMODE(os.stat(cfg_file(os.path.join(root, "private"))).st_mode) != 0o600:
        problems.append("private: the permissions were not kept")
    if not os.path.islink(cfg_file(os.path.join(root, "link"))):
        problems.append("link: the link was replaced by a file")


def folder_choice_cases(kiv, root, problems):
    # Which variable names the settings folder: APPDATA first, then
    # XDG_CACHE_HOME, then HOME's .cache; an empty one counts as unset.
    a, x, h = (os.path.join(root, "choice-" + n) for n in ["appdata", "xdg", "home"])
    table = [
        ({"APPDATA": a, "XDG_CACHE_HOME": x, "HOME": h}, a),
        ({"APPDATA": "", "XDG_CACHE_HOME": x, "HOME": h}, x),
        ({"XDG_CACHE_HOME": x, "HOME": h}, x),
        ({"XDG_CACHE_HOME": "", "HOME": h}, os.path.join(h, ".cache")),
        ({"HOME": h}, os.path.join(h, ".cache")),
    ]
    for places, expected in table:
        for folder in [a, x, h]:
            subprocess.run(["rm", "-rf", folder])
            os.makedirs(folder)
        name = "choice " + " ".join(f"{k}={v and os.path.basename(v)!r}" for k, v in places.items())
        check(name, run(kiv, root, GROW + "quit\n", places=places), "", "", problems)
        if not os.path.isfile(cfg_file(expected)):
            problems.append(f"{name}: nothing saved under {expected}")
    proc = run(kiv, root, "1 + 2\nquit\n", places={})
    check("choice none", proc, "== 3",
          "Kiv Console: settings not available (no APPDATA, XDG_CACHE_HOME or HOME)\n", problems)


def stale_temporary_cases(kiv, root, problems):
    folder = make_folder(root, "stale")
    write_old(cfg_file(folder))
    proc = run(kiv, folder, GROW + "quit\n", LIMIT, fatal_limit=True)
    if proc is None or proc.returncode != -signal.SIGXFSZ:
        problems.append(f"stale: the save was not ended by the limit: {proc and proc.returncode}")
    with open(cfg_file(folder)) as f:
        if f.read() != OLD:
            problems.append("stale: the old settings file was changed")
    left = [e for e in entries(folder) if e != "console-cfg.kiv"]
    if len(left) != 1 or not left[0].startswith("console-cfg.kiv."):
        problems.append(f"stale: the dead save left {left}")
    # No process has an id above the system's largest.
    with open("/proc/sys/kernel/pid_max") as f:
        dead = int(f.read()) + 1
    kept = [f"console-cfg.kiv.{os.getpid()}.Live01", f"console-cfg.kiv.{dead}.Held01",
            "console-cfg.kiv.bak", f"console-cfg.kiv.{dead}.short", f"other.kiv.{dead}.Dead01"]
    for name in kept + [f"console-cfg.kiv.{dead}.Dead01"]:
        open(os.path.join(folder, "Kiv-Console", name), "w").close()
    with open(os.path.join(folder, "Kiv-Console", kept[1])) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        check("stale", run(kiv, folder, "length? system/console/history\n"), "== 1", "", problems)
    if entries(folder) != sorted(kept + ["console-cfg.kiv"]):
        problems.append(f"stale: the folder holds {entries(folder)}")


def main():
    kiv = os.path.abspath(sys.argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix="kiv-settings-") as root:
        not_regular_cases(kiv, root, problems)
        failed_save_cases(kiv, root, problems)
        saved_cases(kiv, root, problems)
        stale_temporary_cases(kiv, root, problems)
        folder_choice_cases(kiv, root, problems)
        # Let the temporary folder go even when a case left it read-only.
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
    for p in problems:
        print(p)
    print("ok" if not problems else f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
