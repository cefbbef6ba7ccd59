#!/usr/bin/env python3
"""Lists the functions of the runtime that the product never calls.

Reads the object files of an unoptimised build compiled with
-ffunction-sections (CMake's Debug builds), where every function has a
section of its own and none is folded into its callers. Each program is
linked once with --gc-sections, which keeps exactly the sections that its
entry and its static initialisers reach, calls and function-pointer tables
included, and names the rest (--print-gc-sections): the linker is the call
graph. The product is `kiv` and the boot image's builder `kiv-boot`; the
test programs are `kiv-unit` and `kiv-hooked`.

Every function (global or file-local, not an inline or template copy) that
a kivcore object defines and that no product program keeps is one of:
  - reached by nothing, the tests included: an offence;
  - reached only by the tests, in a unit (object file) the product never
    uses at all: an offence (a unit only its tests keep);
  - reached only by the tests, in a unit the product uses: the tests' own
    levers and the interfaces they exercise. Counted, and the count may not
    grow past TEST_ONLY_LIMIT (--list names them).
KEPT names the exceptions to the first two, each with its reason (the
runtime's README says which code does the job instead); an entry that
matches nothing any more fails too, so the list only shrinks.

Usage: check-unused.py --cxx CXX --libs "L;..." --core "O;..."
           --product NAME="O;..." ... --tests NAME="O;...;LIB;..." ... [--list]
Lists are separated by ";" (CMake's $<TARGET_OBJECTS:...>). A program's
objects and libraries come after the core's objects on its link line; one
of its own objects replaces the core object of the same file name (the
hooked test-hooks unit). Prints each offence and the counts (with --list,
also each function kept and each only the tests reach); exit status 1 when
there is any offence.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# (pattern over "unit-file: demangled name", reason). Units are named by
# their object file, from the source tree's root.
KEPT = [
    (r"^runtime/memory/array\.cpp\.o: ",
     "growable arrays: the integer maps and the terminal's lists keep their elements in other "
     "structures (runtime/README.md, \"Kept without callers\")"),
    (r"^runtime/evaluator/typecheck\.cpp\.o: ",
     "the natives' argument checks: the interpreter checks every argument against the spec as it "
     "gathers it (runtime/README.md)"),
    (r": kiv::\w+::make_in\(",
     "make-in, a new value appended to a block: the product makes its values in place and appends "
     "them (runtime/README.md)"),
    (r": kiv::(error::create|binary::(append_bytes|load_in)|money::make_at|handle::box|"
     r"typeset::clear|actions::compare_values|point3d::do_math)\(",
     "interfaces whose job the product does another way (runtime/README.md)"),
]

# The functions only the tests reach, in units the product uses.
TEST_ONLY_LIMIT = 101

# The compiler's own functions: static initialisers and finalisers, and
# the sanitizers' module constructors, which every unit may have.
GENERATED = re.compile(r"^(_GLOBAL__sub_[ID]_|_sub_[ID]_)")
GC_LINE = re.compile(r"removing unused section '(\.text\.[^']+)' in file '([^']+)'")
SYMBOL_LINE = re.compile(r"^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ (\S+)$")


def split(values):
    return [v for v in values.split(";") if v]


def named(args):
    out = []
    for item in args or []:
        name, _, values = item.partition("=")
        out.append((name, split(values)))
    return out


def functions(objects):
    """{(object, section): symbol} of every function that is no inline or
    template copy (those are weak) and not the compiler's own, one symbol
    per section."""
    found = {}
    out = subprocess.run(["objdump", "-t", *objects], capture_output=True, text=True, check=True).stdout
    current = None
    for line in out.splitlines():
        if line.endswith(":     file format elf64-x86-64"):
            current = line.split(":", 1)[0]
            continue
        m = SYMBOL_LINE.match(line)
        if not m:
            continue
        flags, section, symbol = m.groups()
        if flags[6] != "F" or flags[0] not in "gl" or flags[1] == "w" or not section.startswith(".text."):
            continue
        if GENERATED.match(symbol):
            continue
        # Aliases (a constructor's two entries) share one section: keep the
        # symbol that names it.
        if (current, section) not in found or section == ".text." + symbol:
            found[(current, section)] = symbol
    return found


def removed(cxx, libs, core, program, work):
    """The (object, section) pairs that linking the program drops."""
    own = {os.path.basename(p) for p in program if p.endswith(".o")}
    objects = [p for p in core if os.path.basename(p) not in own] + program
    result = subprocess.run([cxx, "-o", os.path.join(work, "program"), *objects, *libs,
                             "-Wl,--gc-sections", "-Wl,--print-gc-sections"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"check-unused: the link failed:\n{result.stderr}")
    return {(m.group(2), m.group(1)) for m in map(GC_LINE.search, result.stderr.splitlines()) if m}


def demangle(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True,
                         check=True).stdout
    return dict(zip(symbols, out.splitlines()))


def unit_name(obj):
    m = re.search(r"/kivcore\.dir/(.*)$", os.path.normpath(obj))
    return m.group(1) if m else obj


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cxx", required=True)
    parser.add_argument("--libs", default="")
    parser.add_argument("--core", required=True)
    parser.add_argument("--product", action="append", required=True)
    parser.add_argument("--tests", action="append", default=[])
    parser.add_argument("--list", action="store_true",
                        help="name the functions kept and those only the tests reach")
    args = parser.parse_args()
    core = split(args.core)
    libs = split(args.libs)
    defined = functions(core)
    if not any(section != ".text." for _, section in defined):
        sys.exit("check-unused: no function sections: build with -ffunction-sections")
    with tempfile.TemporaryDirectory() as work:
        product = set(defined)
        for _, objects in named(args.product):
            product &= removed(args.cxx, libs, core, objects, work)
        tests = set(product)
        for _, objects in named(args.tests):
            tests &= removed(args.cxx, libs, core, objects, work)
    names = demangle(sorted({defined[k] for k in product}))
    used_units = {obj for obj, _ in set(defined) - product}
    offences = []
    test_only = []
    kept_lines = []
    kept_seen = set()
    for key in sorted(product, key=lambda k: (unit_name(k[0]), names[defined[k]])):
        obj, _ = key
        line = f"{unit_name(obj)}: {names[defined[key]]}"
        if key not in tests and obj in used_units:
            test_only.append(line)
            continue
        kept = [i for i, (pattern, _) in enumerate(KEPT) if re.search(pattern, line)]
        if kept:
            kept_seen.update(kept)
            kept_lines.append(f"kept ({KEPT[kept[0]][1].split(':')[0]}): {line}")
            continue
        if key in tests:
            offences.append(f"{line}: reached by nothing, the tests included")
        else:
            offences.append(f"{line}: reached only by the tests, in a unit the product never uses")
    for i, (pattern, reason) in enumerate(KEPT):
        if i not in kept_seen:
            offences.append(f"KEPT: {pattern!r} ({reason}) matches nothing any more; take it off")
    if len(test_only) > TEST_ONLY_LIMIT:
        offences.append(f"{len(test_only)} functions only the tests reach, more than {TEST_ONLY_LIMIT}: "
                        f"a new function the product does not call (run with --list)")
    for line in offences:
        print(line)
    if args.list:
        for line in kept_lines:
            print(line)
        for line in test_only:
            print(f"only the tests reach {line}")
    print(f"{len(product)} functions the product never calls: {len(product) - len(test_only)} kept with "
          f"their reasons or offences, {len(test_only)} only the tests reach (at most {TEST_ONLY_LIMIT})")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
