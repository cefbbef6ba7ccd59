#!/usr/bin/env python3
"""The catch check (tools/check-catches.py) against ways round it: each
planting goes into a scratch copy of the sources, the check runs on the
copy and must refuse it with the line expected; the copy is put back
before the next one. The unchanged copy must pass.

Usage: catches-plantings.py SOURCE_ROOT
"""

import os
import shutil
import subprocess
import sys
import tempfile

NATIVE = "runtime/evaluator/natives/natives-math.cpp"

# (what, file the text is appended to, text, a line the check must print)
PLANTINGS = [
    ("a catch through an alias", NATIVE, """
namespace kiv {
using E = KivError;
Status planted_alias(Status (*body)()) {
    try { return body(); } catch (const E&) { return Status::thrown; }
}
}  // namespace kiv
""", "an alias that names an exception type the check watches"),
    ("rethrow_pending_error called through a pointer", NATIVE, """
namespace kiv {
void planted_pointer(Status s) {
    void (*const again)() = stack::rethrow_pending_error;
    if (s != Status::ok) again();
}
}  // namespace kiv
""", "mention of rethrow_pending_error in planted_pointer"),
    ("a second catch in a function the map lists", "runtime/evaluator/natives/natives-control.cpp", """
namespace kiv::natives {
Status try_(const std::int32_t* args, std::int32_t count, bool) {
    try { return try_(args, count); } catch (const KivError&) { return Status::thrown; }
}
}  // namespace kiv::natives
""", "try_ holds 2 places where an error changes channel; the map"),
    ("a catch in a constructor whose last initialised member bears a listed name", "start/entry.cpp", """
namespace kiv {
struct Planted {
    int status;
    int run_runtime;
    Planted(Status (*body)()) : status(0), run_runtime(0) {
        try { status = static_cast<int>(body()); } catch (const KivError&) { status = -1; }
    }
};
}  // namespace kiv
""", "catch of KivError in Planted"),
    ("an exception kept as a value and thrown again", NATIVE, """
namespace kiv {
std::exception_ptr planted_kept;
int planted_keep(void (*body)()) {
    try { body(); return 0; } catch (...) { planted_kept = std::current_exception(); return 2; }
}
void planted_again() { std::rethrow_exception(std::exchange(planted_kept, nullptr)); }
}  // namespace kiv
""", "call of rethrow_exception in planted_again"),
    ("a catch of a template parameter that stands for KivError", NATIVE, """
namespace kiv {
template <class Failure>
int planted_template(void (*body)()) {
    try { body(); return 0; } catch (const Failure&) { return 1; }
}
int planted_use(void (*body)()) { return planted_template<KivError>(body); }
}  // namespace kiv
""", "catch of Failure (a type not known to be other than a language error's)"),
]


def run_check(tree):
    result = subprocess.run([sys.executable, os.path.join(tree, "tools", "check-catches.py"), tree],
                            capture_output=True, text=True)
    return result.returncode, result.stdout


def main(root):
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        for folder in ("runtime", "console", "library", "view", "start", "tools"):
            shutil.copytree(os.path.join(root, folder), os.path.join(scratch, folder))
        status, out = run_check(scratch)
        if status != 0:
            print(f"the unchanged sources fail the check:\n{out}")
            return 1
        for what, path, text, expected in PLANTINGS:
            target = os.path.join(scratch, path)
            with open(target, encoding="utf-8") as f:
                original = f.read()
            with open(target, "w", encoding="utf-8") as f:
                f.write(original + text)
            status, out = run_check(scratch)
            with open(target, "w", encoding="utf-8") as f:
                f.write(original)
            if status == 0 or expected not in out:
                failures += 1
                print(f"not refused as expected: {what} (exit {status}):\n{out}")
    print(f"{len(PLANTINGS) - failures} of {len(PLANTINGS)} plantings refused")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: catches-plantings.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
