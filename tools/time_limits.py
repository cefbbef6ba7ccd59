"""Time limits of the processes that the test runners start, set so that a
busy machine cannot trip them.

A process is limited by the processor time it uses (RLIMIT_CPU), which is
about the same on an idle machine and on one that runs forty other
processes: a run that computes for ever ends with SIGXCPU at its allowance
and is reported as such. The wall clock only guards against a process that
waits for ever without using the processor (a read nobody answers, a lost
wake-up); its limit lets a process use its whole allowance while it gets
only its share of the cores at a load of LOAD.

    import time_limits
    proc = subprocess.run(time_limits.limited([kiv, script]), ...,
                          timeout=time_limits.wall_guard())
    note = time_limits.ended_by_limit(proc.returncode)
"""
import os
import signal

# Seconds of processor time one process may use: six times the slowest
# single run of the suite, a transcript that takes about 250 s in the
# sanitizer build (tests/lang/datatypes/differential-stress.txt; the
# slowest under KIV_GC_STRESS=1, tests/lang/datatypes/sort-words.txt,
# takes 150 s).
CPU_LIMIT = 1500

# Seconds of processor time one step of a terminal check may use (keys
# and the screen they bring): the slowest, a list of 10,000 entries
# scrolled under KIV_GC_STRESS=1, took 15 s by the wall clock at a load of
# 25 on 8 cores. Its wall-clock guard, wall_guard(STEP_CPU), is how long a
# wait for the screen may take (tests/checks/tmux-check.sh has the same
# figures).
STEP_CPU = 60

# The load (processes wanting a core) that the wall-clock guard allows for.
LOAD = 40


def wall_guard(cpu=CPU_LIMIT):
    """Seconds a process may take by the wall clock: its processor allowance
    with a share of the cores at a load of LOAD."""
    return cpu * max(1.0, LOAD / len(os.sched_getaffinity(0)))


def limited(command, cpu=CPU_LIMIT, address_kb=None):
    """The command run under a soft limit of cpu seconds of processor time
    (and of address_kb kilobytes of address space when given), set by a
    shell that then becomes the command. A soft limit sends SIGXCPU, which
    tells this limit from any other end."""
    setup = f'ulimit -S -t {int(cpu)}'
    if address_kb is not None:
        setup += f' && ulimit -v {int(address_kb)}'
    return ["/bin/sh", "-c", setup + ' && exec "$@"', "sh"] + list(command)


def ended_by_limit(returncode, cpu=CPU_LIMIT):
    """A note when the processor limit ended the process, else ""."""
    if returncode == -signal.SIGXCPU:
        return f"used more than its {int(cpu)} s of processor time"
    return ""


def timed_out(guard):
    """The note for a process that the wall-clock guard ended."""
    return f"still running after {int(guard)} s by the wall clock, waiting for ever"
