#!/usr/bin/env python3
"""Checks that a language error changes channel only where the map says.

An error travels up the C++ stack as the pending code or as the exception
KivError (runtime/fire.h). The interpreter's map (runtime/evaluator/
interpreter.h, "Where an error changes channel") lists every function where
it turns from one into the other, or ends. This check finds, in every file
under runtime/, console/, library/, view/ and start/:
  - each `catch` of a language error: KivError, the lexer's CallbackThrow
    (a pending code carried through the token loop), or `...`;
  - each call of run_protected (exception to pending code) or of
    stack::rethrow_pending_error (pending code to exception);
and fails on one in a function that the map does not list for its file,
and on a row of the map that no longer holds one.

Usage: check-catches.py SOURCE_ROOT. Prints each offence and the number of
places; exit status 1 when there is any offence.
"""

import os
import re
import sys

import source_files

MAP_FILE = "runtime/evaluator/interpreter.h"
MAP_TITLE = "Where an error changes channel"

CATCH = re.compile(r"\bcatch\s*\(\s*(?:const\s+)?(?:[\w:]+::)?(KivError\b|CallbackThrow\b|\.\.\.)")
CONVERSION = re.compile(r"\b(run_protected|rethrow_pending_error)\s*\(")
# A function's head just before its body's brace: its name, its parameters,
# then only qualifiers.
FUNCTION_HEAD = re.compile(r"(~?[A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*"
                           r"(?:const|noexcept|override|final|->\s*[\w:<>*&\s]+|\[\[[^\]]*\]\]|\s)*$")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"}


def blank_out(text):
    """The text with comments, strings and character literals blanked, the
    lines kept where they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def enclosing_functions(code):
    """For each offset of the code, the name of the innermost function whose
    body holds it (lambdas belong to the function around them)."""
    names = [None] * (len(code) + 1)
    stack = []
    boundary = 0
    current = None
    for i, c in enumerate(code):
        if c == "{":
            head = code[boundary:i]
            m = FUNCTION_HEAD.search(head)
            if m and m.group(1) not in NOT_FUNCTIONS:
                stack.append(m.group(1))
            else:
                stack.append(stack[-1] if stack and stack[-1] else None)
            boundary = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            boundary = i + 1
        elif c == ";":
            boundary = i + 1
        current = stack[-1] if stack else None
        names[i] = current
    return names


def read_map(root):
    """The map's rows: (function, file)."""
    with open(os.path.join(root, MAP_FILE), encoding="utf-8") as f:
        lines = f.read().splitlines()
    rows = set()
    inside = False
    for line in lines:
        if MAP_TITLE in line:
            inside = True
            continue
        if not inside:
            continue
        if not line.startswith("//"):
            break
        m = re.match(r"//\s{3}(~?[\w:~]+)\s+((?:runtime|console|library|view|start)/\S+)\s", line + " ")
        if m:
            rows.add((m.group(1).split("::")[-1], m.group(2)))
    return rows


def sites(root):
    """Every catch of a language error and every conversion call:
    (file, line, function, what)."""
    found = []
    for path, text in source_files.read(root):
        code = blank_out(text)
        functions = None
        for pattern, kind in ((CATCH, "catch of {}"), (CONVERSION, "call of {}")):
            for m in pattern.finditer(code):
                # The declaration and the definitions themselves.
                head = code[max(0, code.rfind("\n", 0, m.start())):m.start()]
                if kind.startswith("call") and re.search(r"(Status|void|inline\s+Status)\s*$", head):
                    continue
                if functions is None:
                    functions = enclosing_functions(code)
                line = code.count("\n", 0, m.start()) + 1
                found.append((path, line, functions[m.start()], kind.format(m.group(1))))
    return found


def main(root):
    rows = read_map(root)
    offences = []
    if not rows:
        offences.append(f"{MAP_FILE}: no \"{MAP_TITLE}\" table found")
    used = set()
    places = sites(root)
    for path, line, function, what in places:
        key = (function, path)
        if key in rows:
            used.add(key)
        else:
            offences.append(f"{path}:{line}: {what} in {function or 'no function'}, which the map "
                            f"({MAP_FILE}) does not list: an error changes channel only at a listed "
                            f"boundary")
    for function, path in sorted(rows - used):
        offences.append(f"{MAP_FILE}: the map lists {function} in {path}, which converts no error "
                        f"there any more")
    for line in offences:
        print(line)
    print(f"{len(places)} places where an error changes channel, in {len(used)} listed functions")
    return 1 if offences else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check-catches.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
