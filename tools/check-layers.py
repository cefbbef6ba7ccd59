#!/usr/bin/env python3
"""Checks the include graph of the sources against the layer order.

The layers, lowest first: the base layer (runtime/ and runtime/platform/),
the datatypes (runtime/datatypes/), the evaluator (runtime/evaluator/), the
services (runtime/services/), the library (library/), then the console
(console/) and the view (view/), which both call the library's routines
and never include each other; start/ wires them all together and sits
above every one.

Three rules, each over every #include of every file under runtime/,
console/, library/, view/ and start/:
  1. no file under runtime/ includes a header of console/, library/, view/
     or start/: the runtime reaches those through hooks and tables they
     install;
  2. no file includes a header of a higher layer, nor of another layer of
     its own rank, except the edges listed in KNOWN_UPWARD, which are still
     to be removed (an entry that no longer occurs fails too, so the list
     only shrinks);
  3. only runtime/services/ and runtime/platform/ include the headers of
     system libraries (libcrypto, zlib, libcurl, the image libraries) or of
     POSIX, except the files listed in KNOWN_SYSTEM.

Usage: check-layers.py SOURCE_ROOT. Prints each offence; exit status 1 when
there is any.
"""

import os
import re
import sys

LAYERS = [  # (path prefix, layer, rank); the longest matching prefix wins
    ("runtime/platform/", "base", 1),
    ("runtime/datatypes/", "datatypes", 2),
    ("runtime/evaluator/", "evaluator", 3),
    ("runtime/services/", "services", 4),
    ("runtime/", "base", 1),
    ("library/", "library", 5),
    ("console/", "console", 6),
    ("view/", "view", 6),
    ("start/", "start", 10),
]
SOURCE_FOLDERS = ("runtime", "console", "library", "view", "start")
ABOVE_RUNTIME = ("console/", "library/", "view/", "start/")

# Upward edges that remain, each by design: fire makes the error object it
# raises; the image datatype decodes and reads files through the imaging and
# file services; the checksum and process natives are the services' own
# words, and the services sit above the evaluator because some of them run
# code (the clipboard's hooks, the boot image's loader).
KNOWN_UPWARD = {
    ("runtime/fire.cpp", "runtime/datatypes/error.h"),
    ("runtime/fire.cpp", "runtime/datatypes/stack.h"),
    ("runtime/datatypes/image.cpp", "runtime/services/file-io.h"),
    ("runtime/datatypes/image.h", "runtime/services/imaging.h"),
    ("runtime/evaluator/natives/natives-text.cpp", "runtime/services/checksum.h"),
    ("runtime/evaluator/natives/natives-system.cpp", "runtime/services/process.h"),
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
    """Whether `other` is a layer that `own` may not include."""
    return other[1] > own[1] or (other[1] == own[1] and other[0] != own[0])


def main(root):
    offences = []
    upward_seen = set()
    system_seen = set()
    walk = [entry for folder in SOURCE_FOLDERS for entry in os.walk(os.path.join(root, folder))]
    for directory, _, files in walk:
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".inc")):
                continue
            path = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
            own = layer(path)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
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
    for path, header in sorted(KNOWN_UPWARD - upward_seen):
        offences.append(f"{path}: {header}: listed as known but gone; take it off KNOWN_UPWARD")
    for path in sorted(KNOWN_SYSTEM - system_seen):
        offences.append(f"{path}: listed as known but makes no system call; take it off KNOWN_SYSTEM")
    for line in offences:
        print(line)
    return 1 if offences else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check-layers.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
