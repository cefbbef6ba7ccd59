"""How many processes a runner of tests, fuzzers or benchmarks starts at
once: the number it picks itself, but no more than KIV_JOBS when that is
set (a whole number from 1 to 999999, as tools/setup.sh requires of it for
the build), so that KIV_JOBS caps the whole suite's processes.

    import jobs
    pool = concurrent.futures.ThreadPoolExecutor(jobs.capped(os.cpu_count() or 2))

A KIV_JOBS that is not such a number ends the runner with status 2 and a
line that says what it must be.
"""
import os
import re
import sys

VALID = re.compile(r"0*[1-9][0-9]{0,5}")


def capped(default):
    """The default, or KIV_JOBS when that is set and smaller."""
    value = os.environ.get("KIV_JOBS", "")
    if value == "":
        return default
    if not VALID.fullmatch(value):
        sys.exit(f"KIV_JOBS must be a whole number from 1 to 999999 (the build and test jobs run at once), "
                 f"not '{value}'")
    return min(default, int(value))
