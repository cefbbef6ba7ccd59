#!/usr/bin/env python3
"""Checks that a language error changes channel only where the map says.

An error travels up the C++ stack as the pending code or as the exception
KivError (runtime/fire.h). The interpreter's map (runtime/evaluator/
interpreter.h, "Where an error changes channel") lists every function where
it turns from one into the other, is kept aside or ends, with the number of
places in that function. This check finds, in every file under runtime/,
console/, library/, view/ and start/:
  - each `catch`. A catch of KivError, of the lexer's CallbackThrow (a
    pending code carried through the token loop) or of `...` is a place;
    so is a catch of any type the check does not know (SAFE_CATCHES lists
    the exceptions that are not language errors, each with its reason), so
    that no alias or template parameter hides a language error;
  - each mention of run_protected (exception to pending code),
    stack::rethrow_pending_error (pending code to exception), or of
    std::current_exception, std::make_exception_ptr or
    std::rethrow_exception (an exception kept as a value and thrown again
    later). A mention that is no call (the function's address taken) is a
    place too: a call through a pointer starts there. Only the functions'
    own declarations and definitions are left out;
  - each alias (`using`, `typedef`, `#define`) of KivError or CallbackThrow
    or of a name in SAFE_CATCHES, which is refused wherever it stands;
and fails on a place in a function that the map does not list for its file,
on a listed function whose count of places differs from the map's, and on
a row of the map that no longer holds one.

Usage: check-catches.py SOURCE_ROOT. Prints each offence and the number of
places; exit status 1 when there is any offence.
"""

import os
import re
import sys

import source_files

MAP_FILE = "runtime/evaluator/interpreter.h"
MAP_TITLE = "Where an error changes channel"

LANGUAGE_ERRORS = ("KivError", "CallbackThrow")
# The exceptions that are not language errors, which a catch may take
# anywhere: none of them is, or holds, an error! value or a pending code.
SAFE_CATCHES = {
    # C++ memory running out inside a service or a buffer; where the
    # language sees it, it becomes internal no-memory.
    "std::bad_alloc": "a want of C++ memory",
    # The lexer's stop of its token loop at the end of one value, or at a
    # syntax error that is then raised as an error! value.
    "Stop": "the lexer's stop of its token loop",
    "SyntaxError": "a syntax error found before it is raised",
    # The draw dialect's quiet end of a bad command list.
    "DrawQuietStop": "the draw dialect's quiet end",
}
# The functions whose mention is a place, and the files that declare or
# define them (where the mention outside any function body is their own).
CONVERSIONS = {
    "run_protected": ("runtime/fire.h",),
    "rethrow_pending_error": ("runtime/datatypes/stack.h", "runtime/datatypes/stack.cpp"),
    "current_exception": (),
    "make_exception_ptr": (),
    "rethrow_exception": (),
}

CATCH = re.compile(r"\bcatch\s*\(")
CONVERSION = re.compile(r"\b(" + "|".join(CONVERSIONS) + r")\b")
WATCHED = {n.split("::")[-1] for n in (*LANGUAGE_ERRORS, *SAFE_CATCHES)}
# An alias: (new name, what it stands for) from its groups 1-2, 3-4 or 5-6.
ALIAS = re.compile(r"\busing\s+(\w+)\s*=([^;]*);|\btypedef\s+([^;]*?)\s*\b(\w+)\s*;"
                   r"|^[ \t]*#[ \t]*define[ \t]+(\w+)(.*)$", re.M)
# A function's head just before its body's brace: its name, its parameters,
# then only qualifiers.
FUNCTION_HEAD = re.compile(r"(~?[A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*"
                           r"(?:const|noexcept|override|final|->\s*[\w:<>*&\s]+|\[\[[^\]]*\]\]|\s)*$")
# A constructor's head with the start of its member initialiser list: the
# list's calls must not be taken for the function's name.
CONSTRUCTOR_HEAD = re.compile(r"\s*(?:template\s*<[^;{]*?>\s*)?(?:(?:explicit|inline|constexpr)\s+)*"
                              r"(?:\w+::)*(~?[A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*"
                              r"(?:noexcept\s*)?:(?!:)(.*)$", re.S)
ACCESS = re.compile(r"^\s*(?:(?:public|private|protected)\s*:(?!:)\s*)+")
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype"}
MEMBER_INIT = object()  # the braces of a member's initialiser in a constructor's list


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


def opened_by(head, outer):
    """What a brace after `head` opens: a function's name, MEMBER_INIT, or
    the enclosing function (`outer`) for any other block."""
    head = ACCESS.sub("", head)
    m = CONSTRUCTOR_HEAD.match(head)
    if m and m.group(1) not in NOT_FUNCTIONS:
        # After the colon: the initialisers so far. One that ends in a name
        # is a member whose braces open here; else this is the body.
        return MEMBER_INIT if re.search(r"[\w>]\s*$", m.group(2)) else m.group(1)
    m = FUNCTION_HEAD.search(head)
    if m and m.group(1) not in NOT_FUNCTIONS:
        return m.group(1)
    return outer


def enclosing_functions(code):
    """For each offset of the code, the name of the innermost function whose
    body holds it (lambdas belong to the function around them)."""
    names = [None] * (len(code) + 1)
    stack = []
    boundary = 0
    current = None

    def function():
        return next((f for f in reversed(stack) if f is not MEMBER_INIT), None)

    for i, c in enumerate(code):
        if c == "{":
            opened = opened_by(code[boundary:i], function())
            stack.append(opened)
            if opened is not MEMBER_INIT:
                boundary = i + 1
            current = function()
        elif c == "}":
            closed = stack.pop() if stack else None
            # A member's initialiser is part of the constructor's head.
            if closed is not MEMBER_INIT:
                boundary = i + 1
            current = function()
        elif c == ";":
            boundary = i + 1
        names[i] = current
    return names


def read_map(root):
    """The map's rows: {(function, file): count}, a function listed twice
    in one file counting the places of both rows."""
    with open(os.path.join(root, MAP_FILE), encoding="utf-8") as f:
        lines = f.read().splitlines()
    rows = {}
    inside = False
    for line in lines:
        if MAP_TITLE in line:
            inside = True
            continue
        if not inside:
            continue
        if not line.startswith("//"):
            break
        m = re.match(r"//\s{3}(~?[\w:~]+)\s+(\d+)\s+((?:runtime|console|library|view|start)/\S+)\s", line + " ")
        if m:
            key = (m.group(1).split("::")[-1], m.group(3))
            rows[key] = rows.get(key, 0) + int(m.group(2))
    return rows


def catch_kind(code, m):
    """The kind of place a catch is, or None for a safe one."""
    start = m.end()
    depth, j = 1, start
    while j < len(code) and depth:
        depth += {"(": 1, ")": -1}.get(code[j], 0)
        j += 1
    declaration = " ".join(code[start:j - 1].split())
    if declaration == "...":
        return "catch of ..."
    t = re.match(r"(?:(?:const|volatile|struct|class)\s+)*(:?:?[\w:]+)", declaration)
    name = t.group(1).lstrip(":") if t else declaration
    if name.startswith("kiv::"):
        name = name[len("kiv::"):]
    if name.split("::")[-1] in LANGUAGE_ERRORS:
        return f"catch of {name.split('::')[-1]}"
    if name in SAFE_CATCHES:
        return None
    return f"catch of {name or declaration} (a type not known to be other than a language error's)"


def sites(root):
    """Every place where an error changes channel, and every alias that
    could hide one: (file, line, function, what)."""
    found = []
    aliases = []
    for path, text in source_files.read(root):
        code = blank_out(text)
        functions = None
        for m in ALIAS.finditer(code):
            g = m.groups()
            name, target = (g[0], g[1]) if g[0] else (g[3], g[2]) if g[3] else (g[4], g[5])
            plain = re.fullmatch(r"\s*(?:(?:const|volatile|struct|class)\s+)*(?:::)?(?:\w+::)*(\w+)\s*",
                                 target or "")
            if name in WATCHED or (plain and plain.group(1) in WATCHED):
                line = code.count("\n", 0, m.start()) + 1
                aliases.append(f"{path}:{line}: an alias that names an exception type the check "
                               f"watches: catch an exception by its own name")
        for pattern in (CATCH, CONVERSION):
            for m in pattern.finditer(code):
                if functions is None:
                    functions = enclosing_functions(code)
                function = functions[m.start()]
                if pattern is CATCH:
                    what = catch_kind(code, m)
                    if what is None:
                        continue
                else:
                    name = m.group(1)
                    # The function's own declaration and definition.
                    if function is None and path in CONVERSIONS[name]:
                        continue
                    called = re.match(r"\s*[(<]", code[m.end():m.end() + 40])
                    what = f"{'call' if called else 'mention'} of {name}"
                line = code.count("\n", 0, m.start()) + 1
                found.append((path, line, function, what))
    return found, aliases


def main(root):
    rows = read_map(root)
    offences = []
    if not rows:
        offences.append(f"{MAP_FILE}: no \"{MAP_TITLE}\" table found")
    places, aliases = sites(root)
    offences += aliases
    counts = {}
    for path, line, function, what in places:
        key = (function, path)
        if key in rows:
            counts[key] = counts.get(key, 0) + 1
        else:
            offences.append(f"{path}:{line}: {what} in {function or 'no function'}, which the map "
                            f"({MAP_FILE}) does not list: an error changes channel only at a listed "
                            f"boundary")
    for (function, path), count in sorted(rows.items()):
        found = counts.get((function, path), 0)
        if found == 0:
            offences.append(f"{MAP_FILE}: the map lists {function} in {path}, which converts no error "
                            f"there any more")
        elif found != count:
            offences.append(f"{path}: {function} holds {found} places where an error changes channel; "
                            f"the map ({MAP_FILE}) says {count}")
    for line in offences:
        print(line)
    print(f"{len(places)} places where an error changes channel, in {len(counts)} listed functions")
    return 1 if offences else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check-catches.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
