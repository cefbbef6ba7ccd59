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
  - reached by nothing, the tests included;
  - reached only by the tests, in a unit (object file) the product never
    uses at all (a unit only its tests keep);
  - reached only by the tests, in a unit the product uses.
Each is an offence unless a list names it with its reason: KEPT names the
interfaces kept without a caller in the product (any of the three; the
runtime's README says which code does the job instead), TEST_LEVERS the
tests' own levers on a unit's internals (the third kind only: a lever
nothing reaches is dead). An entry that matches nothing any more fails
too, so the lists only shrink.

Usage: check-unused.py --cxx CXX --libs "L;..." --core "O;..."
           --product NAME="O;..." ... --tests NAME="O;...;LIB;..." ... [--list]
Lists are separated by ";" (CMake's $<TARGET_OBJECTS:...>). A program's
objects and libraries come after the core's objects on its link line; one
of its own objects replaces the core object of the same file name (the
hooked test-hooks unit). Prints each offence and the counts (with --list,
also each function kept and each lever); exit status 1 when
there is any offence.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# (pattern over "unit-file: demangled name", reason). Units are named by
# their object file, from the source tree's root. A reason starts with a
# short label, then a colon.
KEPT = [
    (r"^runtime/memory/array\.cpp\.o: ",
     "growable arrays: the integer maps and the terminal's lists keep their elements in other "
     "structures (runtime/README.md, \"Kept without callers\")"),
    (r"^runtime/evaluator/typecheck\.cpp\.o: ",
     "the natives' argument checks: the interpreter checks every argument against the spec as it "
     "gathers it (runtime/README.md)"),
    (r"^runtime/memory/externals\.cpp\.o: ",
     "the external handle registry: nothing registers a kind or an object; image! pixels are heap "
     "series (runtime/README.md)"),
    (r"^runtime/output/output\.cpp\.o: kiv::output::(print_\w+|\(anonymous namespace\)::write_formatted)\(",
     "the output layer's number printers: typed print formats its own numbers (runtime/README.md)"),
    (r"^runtime/text/unicode(-strings)?\.cpp\.o: kiv::unicode::(to_utf16(_crlf)?|units_to_utf16|"
     r"encode_utf16_char|utf16_extra_bytes|load_utf8_into|write_utf8)\(",
     "UTF-16 and the copies into a given buffer: Linux's calls take UTF-8, made by to_utf8 "
     "(runtime/README.md)"),
    (r": kiv::\w+::make_in\(",
     "make-in, a new value appended to a block: the product makes its values in place and appends "
     "them (runtime/README.md)"),
    (r": kiv::stack::(push_(catch|eval|loop)_frame|set_body_flag|(claim_caller|release)_body_flag|"
     r"close_function_copy|revert_function|unroll_copy)\(",
     "call stack entries, body flags and closings the natives and the interpreter do another way "
     "(runtime/README.md)"),
    (r": kiv::word::(get_in|get_local|get_local_word|set_local|set_local_keep_old)\(",
     "words and values by context and index: the product reaches them through context.h "
     "(runtime/README.md)"),
    (r": kiv::error::(get_arg_word|get_id|get_type|report|\(anonymous namespace\)::(bound_value|"
     r"is_argument_word|is_callable|nth_spec_word))\(",
     "error helpers whose job the product does another way (runtime/README.md)"),
    (r": (void )?kiv::(error::create|binary::(append_bytes|load_in|set_value)|money::make_at|handle::box|"
     r"typeset::clear|actions::compare_values|point3d::do_math|"
     r"block::(insert_block|make_at_fixed|make_fixed_in|move_next|select_value)|logic::result_truthy|"
     r"string::(find_char|find_char_skip_q|to_float)|cycles::pop_n|"
     r"memory::(alloc_node|drop_node_frame|set_series_flags)|hashtable::(move|put_value|\(anonymous namespace\)::remap_positions<kiv::hashtable::move)|"
     r"port::make_native_actor|words::ooo)\(",
     "interfaces whose job the product does another way (runtime/README.md)"),
]

# The tests' levers on a unit's internals, which the product has no use
# for; they excuse only functions the tests reach.
TEST_LEVERS = [
    (r": kiv::(error::forget|stack::forget|standard_input::forget|memory::reset|collector::forget_roots|"
     r"routine::clear_table|gui::clear_timers)\(",
     "resets: the tests take a part of the runtime down and start it again between cases; the "
     "product starts each part once"),
    (r": kiv::(memory::set_stress|collector::set_verify|hashtable::set_seed)\(",
     "switches: the tests flip collection stress, heap verification and the hashing seed during a "
     "run; the product takes the first two from KIV_GC_STRESS and KIV_GC_VERIFY at start-up and "
     "keeps the fixed seed"),
    (r": kiv::(memory::stats|hashtable::probes|ownership::table|symbol::table|"
     r"machine_code::(code_pages_touched|codes_made|area::pages_touched)|gui::widget_count|"
     r"output::(current_attributes|is_console)|lexer::(innermost_scan|kind_name)|natives::name|"
     r"boot::(groups|class_ids)|error::caught|random::next_word|error_code|"
     r"lexer::SyntaxError::(message|error_id))(\[abi:cxx11\])?\(",
     "inspectors: counters, tables, current states and names the tests read to check a unit "
     "(a syntax error as plain data, a catalogue code, the generator's raw words)"),
    (r": kiv::(output::set_sink|lexer::(install_map_maker|date_money_hooks|"
     r"\(anonymous namespace\)::make_date_money_hooks)|"
     r"gui::(append_input_byte|input_exhausted|free_input_buffer))\(",
     "stand-ins: the tests put their own output sink, map maker and loader hooks in place, and feed "
     "and drain the terminal's input buffer (the product's lives as long as the process)"),
]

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
    listed = []
    seen = {"KEPT": set(), "TEST_LEVERS": set()}

    def matches(table, name, line):
        found = [i for i, (pattern, _) in enumerate(table) if re.search(pattern, line)]
        if found:
            seen[name].update(found)
            listed.append(f"{'lever' if name == 'TEST_LEVERS' else 'kept'} "
                          f"({table[found[0]][1].split(':')[0]}): {line}")
        return bool(found)

    for key in sorted(product, key=lambda k: (unit_name(k[0]), names[defined[k]])):
        obj, _ = key
        line = f"{unit_name(obj)}: {names[defined[key]]}"
        tests_only = key not in tests
        if matches(KEPT, "KEPT", line):
            continue
        if tests_only and obj in used_units and matches(TEST_LEVERS, "TEST_LEVERS", line):
            continue
        if not tests_only:
            offences.append(f"{line}: reached by nothing, the tests included: remove it, or list it in "
                            f"KEPT with the reason no caller needs it")
        elif obj not in used_units:
            offences.append(f"{line}: reached only by the tests, in a unit the product never uses: "
                            f"use the unit, remove it with its tests, or list it in KEPT with a reason")
        else:
            offences.append(f"{line}: reached only by the tests: call it from the product, remove it "
                            f"with its tests, or list it with a reason in TEST_LEVERS (a test's lever "
                            f"on the unit) or KEPT (an interface kept without a caller)")
    for name, table in (("KEPT", KEPT), ("TEST_LEVERS", TEST_LEVERS)):
        for i, (pattern, reason) in enumerate(table):
            if i not in seen[name]:
                offences.append(f"{name}: {pattern!r} ({reason.split(':')[0]}) matches nothing any more; "
                                f"take it off")
    for line in offences:
        print(line)
    if args.list:
        for line in listed:
            print(line)
    levers = sum(1 for line in listed if line.startswith("lever"))
    print(f"{len(product)} functions the product never calls: {len(listed) - levers} kept with their "
          f"reasons, {levers} levers of the tests, {len(offences)} offences")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
