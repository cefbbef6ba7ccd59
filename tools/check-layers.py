#!/usr/bin/env python3
"""Checks the sources against the layer order.

The layers, lowest first (the first matching path prefix below names a
file's layer; a folder not listed belongs to its parent's):

   1  runtime/             the core, in an order of its own:
        1.1  the cell and the runtime record (runtime/cell.h, type-list.h,
             state.*), which read nothing above them: the record holds the
             tracked blocks' list and releases it
        1.2  typed print (runtime/typed-print.*)
        1.3  the fatal exit (runtime/error-exit.*), which prints its
             report through typed print and releases the tracked blocks
        1.4  tracked allocation (runtime/tracked-alloc.*), whose failure
             is a fatal exit
        1.5  the rest: raising errors (fire), degree reduction, LZ
   2  runtime/platform/    system calls
   3  runtime/memory/      the cage, the memory manager and the collector
   4  runtime/text/        Unicode, number text, the key decoder
   5  runtime/output/      the output layer and its hooks
   6  runtime/interface/   the evaluator's entries, as a table installed
   7  runtime/datatypes/   the datatypes, the registry and the stacks
   8  runtime/evaluator/   the interpreter, lexer, parse, natives, machine code,
                           checksums
   9  runtime/services/    serializer, codecs, files, HTTP, processes, images
  10  library/
  11  console/, view/      both call the library, neither the other
  12  start/               wires them all together

A lower layer reaches a higher one only through a table of entries that the
higher one installs at start-up (runtime/README.md, "Layers"). Four rules:
  1. no file under runtime/ includes a header of console/, library/, view/
     or start/;
  2. no file includes a header of a higher layer, nor of another layer of
     its own rank;
  3. no code calls a function, or reads a variable, that a file of a higher
     layer (or of another layer of its own rank) defines, whatever header
     declares it: a header in a low folder whose functions a higher folder
     defines is an upward edge too. This rule reads the symbols of the
     object files (OBJECT_DIR, the kivcore library's), so it sees calls
     made through inline functions and templates as well;
  4. only runtime/services/ and runtime/platform/ include the headers of
     system libraries (libcrypto, zlib, libcurl, the image libraries) or of
     POSIX, except the files listed in KNOWN_SYSTEM.
Rules 2 and 3 pass the upward edges listed in KNOWN_UPWARD, each with its
reason; an entry that no longer occurs fails too, so the list only shrinks.

Usage: check-layers.py SOURCE_ROOT [OBJECT_DIR]. Prints each offence and
the count of upward edges; exit status 1 when there is any offence. Without
OBJECT_DIR rule 3 is not checked.
"""

import os
import re
import subprocess
import sys

import source_files

LAYERS = [  # (path prefix, layer, rank)
    ("runtime/cell.h", "record", 1.1),
    ("runtime/type-list.h", "record", 1.1),
    ("runtime/state.", "record", 1.1),
    ("runtime/typed-print.", "typed print", 1.2),
    ("runtime/error-exit.", "fatal exit", 1.3),
    ("runtime/tracked-alloc.", "tracked allocation", 1.4),
    ("runtime/platform/", "platform", 2),
    ("runtime/memory/", "memory", 3),
    ("runtime/text/", "text", 4),
    ("runtime/output/", "output", 5),
    ("runtime/interface/", "interface", 6),
    ("runtime/datatypes/", "datatypes", 7),
    ("runtime/evaluator/", "evaluator", 8),
    ("runtime/services/", "services", 9),
    ("runtime/", "core", 1.5),
    ("library/", "library", 10),
    ("console/", "console", 11),
    ("view/", "view", 11),
    ("start/", "start", 12),
]
ABOVE_RUNTIME = ("console/", "library/", "view/", "start/")

# The upward edges that remain, (lower file, higher file): an include of the
# higher file's header, or a call into a function it defines.
KNOWN_UPWARD = {
    # image! decodes and encodes through the imaging service and reads and
    # writes its files through the file service: the datatype is the
    # service's own value.
    ("runtime/datatypes/image.cpp", "runtime/services/file-io.h"),
    ("runtime/datatypes/image.cpp", "runtime/services/file-io.cpp"),
    ("runtime/datatypes/image.cpp", "runtime/services/imaging.cpp"),
    ("runtime/datatypes/image.h", "runtime/services/imaging.h"),
}

# Headers of libraries other than the C and C++ standard ones.
LIBRARY_HEADER = re.compile(r"^(openssl/|zlib\.h|curl/|png\.h|jpeglib\.h|gif_lib\.h|tiffio\.h|webp/)")
POSIX_HEADER = re.compile(r"^(unistd\.h|sys/|pthread\.h|poll\.h|termios\.h|fcntl\.h|dirent\.h|dlfcn\.h|"
                          r"spawn\.h|ucontext\.h|signal\.h|time\.h|netdb\.h|arpa/|netinet/)")
# Files that still make their own system calls: the cage's pages, the fatal
# exit's signal handling, the test build's fault hooks, typed print's raw
# write, the machine code's executable pages, the console's and the terminal
# backend's terminal modes and waits, the process entry's stack limit.
KNOWN_SYSTEM = {
    "console/console-routines.cpp",
    "console/terminal.cpp",
    "start/entry.cpp",
    "view/backends/terminal/event-loop.cpp",
    "view/backends/terminal/terminal-control.cpp",
    "runtime/memory/cage.cpp",
    "runtime/error-exit.cpp",
    "runtime/typed-print.cpp",
    "runtime/evaluator/machine-code/code-area.cpp",
    "runtime/evaluator/test-hooks.cpp",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer(path):
    """The (layer, rank) of a path, or None outside the layers."""
    for prefix, name, r in LAYERS:
        if path.startswith(prefix):
            return name, r
    return None


def above(own, other):
    """Whether `other` is a layer that `own` may not reach."""
    return other[1] > own[1] or (other[1] == own[1] and other[0] != own[0])


def include_offences(root, upward_seen, system_seen):
    offences = []
    for path, text in source_files.read(root):
        own = layer(path)
        for number, line in enumerate(text.split("\n"), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, header = m.groups()
            where = f"{path}:{number}: {header}"
            if kind == "<":
                if path.startswith(("runtime/services/", "runtime/platform/")):
                    continue
                if LIBRARY_HEADER.match(header):
                    offences.append(f"{where}: a system library outside services/ and platform/")
                elif POSIX_HEADER.match(header):
                    system_seen.add(path)
                    if path not in KNOWN_SYSTEM:
                        offences.append(f"{where}: a system call outside services/ and platform/")
                continue
            if path.startswith("runtime/") and header.startswith(ABOVE_RUNTIME):
                offences.append(f"{where}: the runtime includes a layer above it")
                continue
            other = layer(header)
            if other is not None and above(own, other):
                upward_seen.add((path, header))
                if (path, header) not in KNOWN_UPWARD:
                    offences.append(f"{where}: a lower layer includes a higher one")
    return offences


def symbols(objects, *flags):
    """(object, fields) for each symbol line of nm over all the objects."""
    out = subprocess.run(["nm", "-A", *flags, *objects], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        obj, _, rest = line.rpartition(".o:")
        yield obj + ".o", rest.split()


def definition_offences(root, object_dir, upward_seen):
    """Rule 3: calls into functions defined in a higher layer."""
    objects = {}
    for directory, _, files in os.walk(object_dir):
        for name in files:
            if name.endswith(".o"):
                obj = os.path.join(directory, name)
                source = os.path.relpath(obj, object_dir)[:-2].replace(os.sep, "/")
                # An object whose source has moved away is a leftover of an
                # older build.
                if layer(source) is not None and os.path.exists(os.path.join(root, source)):
                    objects[obj] = source
    if not objects:
        return [f"{object_dir}: no object files of the layers"]
    defined = {}
    for obj, fields in symbols(sorted(objects), "--defined-only"):
        if len(fields) == 3 and fields[1] in "TDBR":
            defined.setdefault(fields[2], objects[obj])
    found = {}
    for obj, fields in symbols(sorted(objects), "--undefined-only"):
        source = objects[obj]
        target = defined.get(fields[-1]) if fields else None
        if target and above(layer(source), layer(target)):
            found.setdefault((source, target), fields[-1])
    offences = []
    for (source, target), symbol in sorted(found.items()):
        upward_seen.add((source, target))
        if (source, target) not in KNOWN_UPWARD:
            name = subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip()
            offences.append(f"{source}: calls {name}, which {target} defines: a lower layer reaches a "
                            f"higher one")
    return offences


def main(root, object_dir):
    upward_seen = set()
    system_seen = set()
    offences = include_offences(root, upward_seen, system_seen)
    if object_dir:
        offences += definition_offences(root, object_dir, upward_seen)
    for lower, higher in sorted(KNOWN_UPWARD - upward_seen):
        if object_dir or not higher.endswith(".cpp"):
            offences.append(f"{lower}: {higher}: listed as known but gone; take it off KNOWN_UPWARD")
    for path in sorted(KNOWN_SYSTEM - system_seen):
        offences.append(f"{path}: listed as known but makes no system call; take it off KNOWN_SYSTEM")
    for line in offences:
        print(line)
    print(f"{len(upward_seen)} upward edges, each listed with its reason")
    return 1 if offences else 0


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        print("usage: check-layers.py SOURCE_ROOT [OBJECT_DIR]", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None))
