#!/usr/bin/env python3
"""load-json, to-json, load-csv and to-csv against Python's json and csv modules.

Usage: codecs-interop.py KIV

Python makes random documents (fixed seeds) and writes them in several of
its styles. kiv reads each one, prints what it read in a plain tagged form
that Python checks against the document, and writes it back with its own
writer in every style it has; Python must read that back to the very same
document (types, float bits, the sign of zero, key order and case). Tables
of malformed texts must be refused by both sides, and a few tricky valid
ones read alike.
"""
import csv
import io
import json
import math
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

# The time limits of the processes this check starts (tools/time_limits.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import time_limits  # noqa: E402

# ---------------------------------------------------------------------------
# Random documents.

WORD_FIRST = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
WORD_REST = WORD_FIRST + "0123456789-_?!*"
TEXT_POOL = (
    "abcXYZ019 ,;:'\"\\/{}[]\t\n\r\x00\x01\x1f\x7f\x80\x9f\u00a0\u00e9\u00ff"
    "\u0100\u20ac\u4e2d\ufeff\ufffd\U0001f600\U0010fffd^#%$@<>"
)


def random_text(rng, size):
    return "".join(rng.choice(TEXT_POOL) for _ in range(rng.randint(0, size)))


def random_float(rng):
    kind = rng.randrange(6)
    if kind == 0:
        bits = rng.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        return value if math.isfinite(value) else 0.5
    if kind == 1:
        return rng.choice([0.0, -0.0, 0.1, 0.1 + 0.2, 1e-20, 5e-324, 2.2250738585072014e-308,
                           1.7976931348623157e308, -1.7976931348623157e308, 1e16, 1e21,
                           123456.789, 1.0, -1.0, 2.0 ** 53, 2.0 ** 53 + 2])
    if kind == 2:
        return rng.uniform(-1, 1)
    if kind == 3:
        return float(rng.randint(-10 ** 6, 10 ** 6))
    if kind == 4:
        return rng.uniform(-1, 1) * 10 ** rng.randint(-320, 308)
    return round(rng.uniform(-1000, 1000), rng.randint(0, 6))


def random_int(rng):
    return rng.choice([0, 1, -1, 2 ** 31 - 1, -2 ** 31, rng.randint(-2 ** 31, 2 ** 31 - 1),
                       rng.randint(-1000, 1000)])


def word_key(rng):
    return rng.choice(WORD_FIRST) + "".join(rng.choice(WORD_REST) for _ in range(rng.randint(0, 6)))


def string_key(rng):
    # Never a word: starts with a digit, holds a character no word holds,
    # or is empty.
    kind = rng.randrange(3)
    if kind == 0:
        return rng.choice("0123456789") + random_text(rng, 5)
    if kind == 1:
        text = random_text(rng, 5)
        at = rng.randint(0, len(text))
        return text[:at] + rng.choice(" /:,\"#%$@;()[]{}<>\\^") + text[at:]
    return ""


def random_object(rng, depth):
    obj = {}
    for _ in range(rng.randint(0, 5)):
        key = word_key(rng) if rng.random() < 0.6 else string_key(rng)
        obj[key] = random_value(rng, depth + 1)
        if key[:1].isalpha() and rng.random() < 0.3:
            # the same word in another case is another key
            obj[key.swapcase()] = random_value(rng, depth + 1)
    return obj


def random_value(rng, depth=0):
    kinds = ["null", "true", "false", "int", "float", "string"]
    if depth < 5:
        kinds += ["array", "object"] * 2
    kind = rng.choice(kinds)
    if kind == "null":
        return None
    if kind in ("true", "false"):
        return kind == "true"
    if kind == "int":
        return random_int(rng)
    if kind == "float":
        return random_float(rng)
    if kind == "string":
        return random_text(rng, 12)
    if kind == "array":
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    return random_object(rng, depth)


def deep(depth, leaf, wrap):
    value = leaf
    for _ in range(depth):
        value = wrap(value)
    return value


def documents(seed, count, depth):
    rng = random.Random(seed)
    docs = [random_value(rng) for _ in range(count)]
    docs += [random_object(rng, 0) for _ in range(count // 4)]
    docs += [deep(depth, 1, lambda v: [v]), deep(depth, None, lambda v: {"k": v}),
             deep(depth // 3, "x",
                  lambda v: {"a": v, "A": [v, -0.0]} if isinstance(v, str) else {"a": [v]})]
    return docs


# ---------------------------------------------------------------------------
# The tagged form kiv prints of a value: one item a line.


def is_word_key(key):
    # A key kiv reads as a word: one that loads as a word. Of the keys made
    # here only those that read as hexadecimal integers (FFh) do not.
    return (bool(key) and key[0] in WORD_FIRST and all(c in WORD_REST for c in key)
            and not re.fullmatch("[0-9A-F]+h", key))


def tagged(value, out):
    if value is None:
        out.append("null")
    elif value is True or value is False:
        out.append("true" if value else "false")
    elif isinstance(value, int):
        out.append("int %d" % value)
    elif isinstance(value, float):
        out.append("float %s" % value.hex())
    elif isinstance(value, str):
        out.append("str " + value.encode("utf-8").hex().upper())
    elif isinstance(value, list):
        out.append("array %d" % len(value))
        for item in value:
            tagged(item, out)
    else:
        out.append("object %d" % len(value))
        for key, item in value.items():
            out.append("%s %s" % ("word" if is_word_key(key) else "string",
                                  key.encode("utf-8").hex().upper()))
            tagged(item, out)
    return out


def float_hex_lines(lines):
    # kiv prints a float as mold writes it; compare its bits.
    fixed = []
    for line in lines:
        if line.startswith("float "):
            try:
                line = "float " + float(line[6:]).hex()
            except ValueError:
                pass
        fixed.append(line)
    return fixed


def same(a, b):
    """Equal as JSON documents and as Python values: types, float bits, key order."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(same(a[k], b[k]) for k in a)
    return a == b


# ---------------------------------------------------------------------------
# Tables of texts.

def refuse_constant(name):
    raise ValueError("not JSON: " + name)


def python_json_reads(text):
    try:
        json.loads(text, parse_constant=refuse_constant)
        return True
    except ValueError:
        return False


# (text, whether JSON takes it). Python takes a lone surrogate escape, which
# kiv refuses: it would stand for no character and could never be written
# as UTF-8; those rows are marked so.
JSON_TABLE = [
    ("", False), (" ", False), ("[", False), ("]", False), ("[1,]", False), ("[,1]", False),
    ("[1,,2]", False), ("{,}", False), ('{"a"}', False), ('{"a":}', False),
    ('{"a":1,}', False), ('{"a" 1}', False), ("{1:2}", False), ("{'a':1}", False),
    ("01", False), ("-01", False), ("1.", False), (".5", False), ("-", False), ("+1", False),
    ("1e", False), ("1e+", False), ("0x10", False), ("1.e5", False), ("--1", False),
    ("True", False), ("NULL", False), ("nul", False), ("[1 2]", False), ("1 2", False),
    ('"a', False), ('"\\x"', False), ('"\\u12"', False), ('"\\u12G4"', False),
    ('"\\U0041"', False), ('"a\tb"', False), ('"a\nb"', False), ('"\x01"', False),
    ("[1]]", False), ("[[1]", False), ('{"a":1}}', False), ('{"a":[1}', False),
    ('[{"a":1]}', False), ("NaN", False), ("Infinity", False), ("-Infinity", False),
    ("\u00a01", False), ("\x0c1", False), ("[1]\x00", False), ("'a'", False),
    ('"\\ud800"', "kiv refuses"), ('"\\udc00"', "kiv refuses"), ('"\\ud800\\u0041"', "kiv refuses"),
    ('"\\ud800x"', "kiv refuses"), ('["\\udfff", 1]', "kiv refuses"),
    # valid, read alike
    ("-0", True), ("-0.0", True), ("1E5", True), ("1e+5", True), ("1.5e-3", True),
    (" [ ] ", True), ("\t\r\n{}\n", True), ('"\\/\\b\\f"', True), ('"\\u00e9\\uD83D\\uDE00"', True),
    ('{"a":1,"a":2}', True), ("1e400", True), ("[[[[[[[[[[[]]]]]]]]]]]", True),
    ('{"":{"":[]}}', True), ("2147483647", True), ("-2147483648", True),
]

CSV_TABLE = [
    ('a,"b"c,d\n', False), ('"abc', False), ('"a" ,b\n', False), ('"a""\n', False),
    ('x\n"a\nb', False), ('a,b\n"c"d\n', False), ('a,"b\n', False), ('"a"b"\n', False),
    ('a,b"c\n', True), ('"a""b",c\n', True), (' "a",b\n', True), ('""\n', True),
    ('a,""""\n', True), ('"a"\rb\n', True), ('"a\r\nb",c\r\n', True), ('a,b\r\nc,d', True),
]


def python_csv_reads(text):
    try:
        return list(csv.reader(io.StringIO(text, newline=""), strict=True))
    except csv.Error:
        return None


# ---------------------------------------------------------------------------
# The kiv side.

KIV_HELPERS = r"""Kiv []
text-of: func [f] [to string! read/binary f]
put-text: func [f t] [write/binary f to binary! t]
hex-of: func [t] [enbase/base to binary! t 16]
; the tagged form of a value, one item a line
dump: func [v out /local k] [
	case [
		none? :v [append out "null^/"]
		logic? :v [append out either v ["true^/"] ["false^/"]]
		integer? :v [append out rejoin ["int " v "^/"]]
		float? :v [append out rejoin ["float " mold v "^/"]]
		string? :v [append out rejoin ["str " hex-of v "^/"]]
		block? :v [
			append out rejoin ["array " length? v "^/"]
			foreach item v [dump :item out]
		]
		map? :v [
			append out rejoin ["object " length? v "^/"]
			foreach k keys-of v [
				append out rejoin [either word? k ["word "] ["string "] hex-of form k "^/"]
				dump select/case v k out
			]
		]
		true [append out rejoin ["other " mold type? :v "^/"]]
	]
	out
]
answer: func [name value] [print [name value]]
"""


def kiv_file(path):
    return "%" + path


def run_kiv(kiv, tmp, lines, name):
    script = os.path.join(tmp, name + ".kiv")
    with open(script, "w") as f:
        f.write(KIV_HELPERS + "\n".join(lines) + "\n")
    run = subprocess.run(time_limits.limited([kiv, script]), capture_output=True,
                         timeout=time_limits.wall_guard())
    stdout = run.stdout.decode("utf-8", "replace")
    stderr = run.stderr.decode("utf-8", "replace")
    answers = {}
    for line in stdout.splitlines():
        key, _, rest = line.partition(" ")
        answers[key] = rest
    problem = None
    if run.returncode != 0 or stderr:
        problem = "kiv ended %d: %s%s%s" % (run.returncode, time_limits.ended_by_limit(run.returncode),
                                            stderr[:300], stdout[-300:])
    return answers, problem


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def write_text(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-8"))


def kiv_reads(kiv, tmp, failures, name, texts, reader, writers):
    """kiv reads each text with `reader`; what it read goes in tagged form
    to PATH.dump and, written by each writer (style, expression of :v), to
    PATH.STYLE. Answers (path, "read" or "refused" or "no answer") a text."""
    lines = []
    paths = []
    for i, text in enumerate(texts):
        path = os.path.join(tmp, "%s%d" % (name, i))
        paths.append(path)
        write_text(path, text)
        f = kiv_file(path)
        steps = ["put-text %s.dump dump :v make string! 1000" % f]
        steps += ["put-text %s.%s %s" % (f, style, call) for style, call in writers]
        lines.append("v: try [%s text-of %s] either error? :v [answer \"r%d\" \"refused\"] "
                     "[%s answer \"r%d\" \"read\"]" % (reader, f, i, " ".join(steps), i))
    answers, problem = run_kiv(kiv, tmp, lines, name)
    if problem:
        failures.append(problem)
    return [(path, answers.get("r%d" % i, "no answer")) for i, path in enumerate(paths)]


def read_back(path, style, reader):
    """What Python reads of kiv's text, or a string saying why it cannot."""
    try:
        return reader(read_text("%s.%s" % (path, style)))
    except ValueError as e:
        return "python refuses kiv's %s text: %s" % (style, e)


def json_styles(rng, doc):
    """The document as Python writes it, in a style picked at random."""
    indent = rng.choice([None, None, 0, 2, "\t"])
    ascii_only = rng.random() < 0.5
    separators = rng.choice([None, (",", ":"), (" , ", " : ")])
    return json.dumps(doc, indent=indent, ensure_ascii=ascii_only, separators=separators,
                      allow_nan=False)


JSON_WRITERS = [("compact", "to-json :v"), ("pretty", "to-json/pretty :v \"  \""),
                ("ascii", "to-json/ascii :v")]


def check_json(kiv, tmp, failures):
    rng = random.Random(3507)
    # Python reads and writes up to about 1,000 levels; a collection at
    # every allocation (KIV_GC_STRESS) marks every level each time, so
    # that run takes fewer and shallower documents.
    stress = bool(os.environ.get("KIV_GC_STRESS"))
    docs = documents(1101, 40 if stress else 160, 150 if stress else 900)
    texts = [json_styles(rng, doc) for doc in docs]
    results = kiv_reads(kiv, tmp, failures, "json-doc", texts, "load-json", JSON_WRITERS)
    for i, (doc, (path, got)) in enumerate(zip(docs, results)):
        if got != "read":
            failures.append("json doc %d: kiv %s %r" % (i, got, texts[i][:200]))
            continue
        expected = tagged(doc, [])
        dumped = float_hex_lines(read_text(path + ".dump").splitlines())
        if dumped != expected:
            at = next((n for n, (a, b) in enumerate(zip(dumped, expected)) if a != b),
                      min(len(dumped), len(expected)))
            failures.append("json doc %d read as %r, expected %r" % (
                i, dumped[at:at + 2], expected[at:at + 2]))
        for style, _ in JSON_WRITERS:
            back = read_back(path, style, json.loads)
            if not same(back, doc):
                failures.append("json doc %d: kiv's %s text reads back as another document: %r" % (
                    i, style, read_text("%s.%s" % (path, style))[:200]))
        if any(ord(c) > 127 for c in read_text(path + ".ascii")):
            failures.append("json doc %d: /ascii text holds non-ASCII" % i)
    return len(docs)


def finite(value):
    """The value with NaN and the infinities as null, as JSON writers put them."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, list):
        return [finite(v) for v in value]
    if isinstance(value, dict):
        return {k: finite(v) for k, v in value.items()}
    return value


def check_json_table(kiv, tmp, failures):
    texts = [text for text, _ in JSON_TABLE]
    results = kiv_reads(kiv, tmp, failures, "json-table", texts, "load-json", JSON_WRITERS[:1])
    for (text, valid), (path, got) in zip(JSON_TABLE, results):
        python_ok = python_json_reads(text)
        if valid == "kiv refuses":
            ok = got == "refused" and python_ok
        elif valid:
            ok = python_ok and got == "read" and same(
                read_back(path, "compact", json.loads), finite(json.loads(text)))
        else:
            ok = got == "refused" and not python_ok
        if not ok:
            failures.append("json table %r: kiv %s, python %s" % (
                text, got, "reads" if python_ok else "refuses"))
    return len(JSON_TABLE)


def random_table(rng):
    pool = ["", " ", "a", "b c", ",", '"', '""', "\n", "\r", "\r\n", "x,y", ' "q" ', "\u00e9",
            "\U0001f600", "\t", "long text with, commas and \"quotes\"\nand lines"]
    rows = rng.randint(0, 6)
    cols = rng.randint(1, 5)
    return [[rng.choice(pool) + rng.choice(pool) for _ in range(cols)] for _ in range(rows)]


def python_csv_text(rng, table):
    """The table as Python writes it, in a style picked at random."""
    quoting = rng.choice([csv.QUOTE_MINIMAL, csv.QUOTE_ALL])
    for end in (rng.choice(["\r\n", "\n"]), "\r\n"):
        out = io.StringIO(newline="")
        csv.writer(out, lineterminator=end, quoting=quoting).writerows(table)
        # with LF line ends Python leaves a lone CR unquoted, which no
        # reader (Python's own included) takes for text: CR LF then
        if python_csv_reads(out.getvalue()) == table:
            break
    return out.getvalue()


CSV_WRITERS = [("out", "to-csv :v")]


def check_csv(kiv, tmp, failures):
    rng = random.Random(3508)
    tables = [random_table(rng) for _ in range(40 if os.environ.get("KIV_GC_STRESS") else 150)]
    tables += [[[""]], [["", ""]], [["a"], [""]], []]
    texts = [python_csv_text(rng, table) for table in tables]
    results = kiv_reads(kiv, tmp, failures, "csv-doc", texts, "load-csv", CSV_WRITERS)
    for i, (table, (path, got)) in enumerate(zip(tables, results)):
        if got != "read":
            failures.append("csv table %d: kiv %s %r" % (i, got, table))
            continue
        if read_text(path + ".dump").splitlines() != tagged(table, []):
            failures.append("csv table %d read as another table: %r" % (i, table))
        back = read_back(path, "out", python_csv_reads)
        if back != table:
            failures.append("csv table %d: kiv's text reads back as %r, not %r" % (i, back, table))
    return len(tables)


def check_csv_table(kiv, tmp, failures):
    texts = [text for text, _ in CSV_TABLE]
    results = kiv_reads(kiv, tmp, failures, "csv-table", texts, "load-csv", CSV_WRITERS)
    for (text, valid), (path, got) in zip(CSV_TABLE, results):
        python = python_csv_reads(text)
        if valid:
            ok = python is not None and got == "read" and read_back(
                path, "out", python_csv_reads) == python
        else:
            ok = got == "refused" and python is None
        if not ok:
            failures.append("csv table %r: kiv %s, python %r" % (text, got, python))
    return len(CSV_TABLE)


def main():
    kiv = sys.argv[1]
    # the deep documents are walked recursively here
    sys.setrecursionlimit(20000)
    failures = []
    with tempfile.TemporaryDirectory(prefix="kiv-codecs-") as tmp:
        count = check_json(kiv, tmp, failures)
        count += check_json_table(kiv, tmp, failures)
        count += check_csv(kiv, tmp, failures)
        count += check_csv_table(kiv, tmp, failures)
    for f in failures[:40]:
        print(f)
    print("%d cases, %d failures" % (count, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
