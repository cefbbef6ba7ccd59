#!/usr/bin/env python3
"""Differential fuzzer for path reads and writes.

Generates random programs that read and set paths of a word and one
selector (blocks among them read from a position inside them or past their
end), and longer ones (blocks of blocks, objects in objects, maps of
blocks, three selectors and more), through blocks, objects (with and without
change handlers, their blocks watched), maps, a hash!, strings and values
that take no selector, and call functions through them (methods of objects
in objects, with refinements, good and bad); the selectors integers in and out of range, words, get-words
holding anything and parens (plain, calling functions, raising errors,
one after another in one path); the paths as statements, as set-words'
values (their walk stopped at a method or a paren that calls), as
operands of operators on either side, as arguments of functions (among
them functions whose whole body compares two paths), inside loops long
enough for machine code, in conditions and inside traced code. In between,
the words the paths start from change their values (a block becomes an
object, a map, none), bodies holding paths are changed through body-of, a
callee redefines a word or changes the container while an expression
that reads it is half done, and blocks shrink under a loop that reads
them, or take a function or none, or the object is replaced by one whose
words stand in another order, also in loops kept inside what gets
machine code; functions that read and set paths recurse until the stack
overflows. Maps are read and written by keys of every datatype a key may
have and some it may not (texts and words differing in case, keys kept
apart by case, a char and an integer of one code, removed entries, new
keys added in loops as the map grows, keys of mixed datatypes read, stored,
removed and found by paths and natives, with and without /case, as the map
grows past its rehash sizes), and natives are called through paths of
refinements, good and bad, read as values and as get-paths.

Each program is piped to kiv twice, as it runs by default and with
KIV_PLAIN_PATHS=0 and KIV_MACHINE_CODE=0 (the maps' quick lookups of
integer, char and word keys go off with the paths' ways; see
differential.py for what is compared and how a failing program is cut
down). The control natives' and path calls' ways in place stay on both
times: the console's own code, which takes them, would otherwise leave the
stacks at another depth when a program's line starts, and a recursion
would then meet the stack overflow at another of its steps (interpreter.py
compares those ways).

    tests/fuzz/paths.py --kiv build/kiv --seed 1 --count 300
    tests/fuzz/paths.py --kiv build-san/kiv --gc-stress --count 30
"""
from differential import main

SETUP = [
    "b: [1 2 3.5 \"x\" none [4 5] 7 -3 2147483647 1.5]",
    "p: [10 20 30 40] q: [1.5 2.5 -0.5]",
    # A block read from a position inside it, and one whose position is
    # past its end (the block cleared under it).
    "pn: skip [5 6 7 8 9] 2 px: skip pc: copy [1 2 3 4] 3 clear pc",
    "o: make object! [x: 1 y: 2.5 z: \"s\" f: func [a] [a + 1] u: none n: [1 2 3]]",
    "clog: copy [] oc: make object! [x: 1 y: 2 on-change*: func [w o n] [append clog w]]",
    "dlog: copy [] od: make object! [n: [1 2 3] on-deep-change*: func [owner word target action new index part] "
    "[append dlog action]] dn: od/n",
    "m: make map! [a 1 b 2.5 3 \"three\" c [1 2]]",
    "h: make hash! [1 2 3 4]",
    "fb: reduce [:append 1 :o 2]",
    "i: 2 j: -1 k: 0 big: 100 w: 'x wm: 'a wn: 'nope fl: 1.5 s: \"str\" nn: none",
    "lt: func [a b] [a < b] pb: func [a b] [a/1 < b/1] pi: func [a] [a/:i] po: func [a] [a/x + a/y]",
    "swap-to: func [v x] [set 'p v x] grow: func [x] [append p 50 x] cut: func [x] [clear skip p 1 x]",
    "redo-i: func [x] [i: x x] rebind: func [x] [set 'o make o [x: 100] x]",
    "put-fn: func [x] [poke p 2 :lt x] put-none: func [x] [poke p i none x] field-fn: func [x] [o/y: :lt x]",
    "reorder: func [x] [set 'o make object! [z: 0 y: 5 x: 7 n: 1] x]",
    "log: copy [] tracer: func [event code offset value ref frame] [[push] append log event]",
    "tot: 0 acc: 0.0",
    "nest: [[1 2] [3 4] [5 [6 7]] [8.5 \"s\"]]",
    "on: make object! [in: make object! [x: 1 y: [1 2 3] f: func [a] [a + x] g: func [a /twice] "
    "[either twice [a * 2] [a]]] b: [[1 2] [3 4]] m: make map! [a [1 2] b 3]]",
    "mo: make map! [k [1 2] o 5 n [[1 2] [3 4]]]",
    "renest: func [x] [nest/2: [9 9] x] reon: func [x] [on/in: make object! [x: 5 f: func [a] [a] y: 0] x]",
    "id: func [x] [x] inc: func [x] [x + 1] grid: [[1 2 3] [4 5 6] [7 8 9]]",
    # A map of keys of many datatypes, texts and words differing in case
    # kept apart (the literal's keys compare in case), a char and an
    # integer of one code, and the selectors that name them.
    "ms: #[\"a\" 1 \"A\" 2 b 3 B 4 1.5 x #\"c\" 5 99 [6] \"Key\" 7 %f 8 1x2 9 $1 10 \"\u00e9t\u00e9\" 11 "
    "\"a-longer-key-one\" 12 \"\u20acuro\" 13 <t> 14 a@b.c 15]",
    "mk: \"a\" mkA: \"A\" mkK: \"KEY\" mkn: \"zz\" mf: 1.5 mc: #\"c\" mC: #\"C\" mw: 'B mfile: %F mb: [1]",
    # Texts as keys: at an offset, wider than a byte a character, longer
    # than eight bytes, in other cases, and of other text datatypes.
    "mkx: next \"xa\" mkE: \"\u00c9T\u00c9\" mkL: \"A-LONGER-key-one\" mkU: \"\u20acURO\" mkt: \"t\" mkT: <T> "
    "mkm: A@B.C mkf: \"f\"",
    # Keys of every datatype a key may have, case variants side by side.
    "mkeys: [1 2 -7 1000 2147483647 0 #\"a\" #\"A\" #\"b\" \"ab\" \"AB\" \"Ab\" k K key Key kEy 1.5 2.0 0.1 "
    "%f %F <t> <T> a: A: :a 'a 'B #iss #ISS /ref /REF 1x2 $1 $1.00 12:00 1.2.3 50% \"\u00e9\" \"\u00c9\" "
    "\"\u20ac\" \"long-text-key-99\" \"LONG-text-KEY-99\" \"f\" \"t\" a@b.c A@B.C]",
]

DEEP = ["nest/:i/:i", "nest/(i)/2", "nest/3/2/1", "nest/3/2/:i", "nest/:k/1", "nest/4/2", "nest/:i/(i - 1)",
        "on/in/x", "on/in/y/:i", "on/b/1/2", "on/b/:i/(i - 1)", "on/m/a/1", "on/in/nope", "on/in/y/5",
        "mo/k/1", "mo/n/:i/2", "mo/o/1", "nest/5/1", "nest/1/x", "on/x/1", "nest/(redo-i 2)/1",
        "nest/(renest 1)/1", "on/in/(reon 0)",
        # Parens calling functions, one after another: each evaluated once,
        # the steps between them in place.
        "grid/(inc i)/(id k)", "grid/(id i)/(inc i)", "grid/(inc 0)/(id 3)", "grid/(id j)/(inc 2)",
        "grid/(inc i)/:i", "grid/:i/(id 2)", "grid/(id 4)/1", "nest/(inc 2)/(id 2)/(inc 0)",
        "on/(id 'in)/(id 'x)", "on/b/(id i)/(inc 0)", "mo/(id 'n)/(inc 0)/(id i)", "on/(id 'in)/y/(inc i)",
        "grid/(id 1 / k)/1", "grid/1/(inc nope)", "grid/(renest 1)/(id 2)", "grid/(id i)/(reon 2)"]
CALLS = ["on/in/f 3", "on/in/f i", "on/in/g 2", "on/in/g/twice 2", "on/in/g/nope 1", "on/in/g/twice/twice 1",
         "o/f 4", "o/f/x 1", "on/in/f (reon 2)", "nest/1/f 1", "on/(id 'in)/f 2", "on/(id 'in)/g/twice i"]
QUIET_VALUES = [v for v in CALLS + DEEP if "reon" not in v]
CONTAINERS = ["p", "p", "q", "pn", "px", "b", "o", "o", "m", "m", "oc", "od", "dn", "h", "fb", "s", "nn", "i"]
INTS = ["1", "2", "3", "0", "-1", "4", "5", "10", "-3"]
GETS = [":i", ":j", ":k", ":big", ":w", ":wm", ":wn", ":fl", ":nn"]
WORDS = ["x", "y", "z", "f", "u", "n", "a", "b", "c", "nope"]
PARENS = ["(i + 1)", "(i - 3)", "(1 + 1)", "(k)", "(j * 2)", "(i / 2)", "(3)", "(i + fl)",
          "(redo-i 3)", "(append copy [] 1)", "(id i)", "(inc k)", "(id 'x)", "(id 1 / k)"]
OPS = ["+", "-", "*", "+", "<", "=", ">="]
MAP_SELECTORS = [":mk", ":mkA", ":mkK", ":mkn", ":mf", ":mc", ":mC", ":mw", ":mfile", ":mb", ":nn", "b", "B",
                 "x", "99", "(99)", "(mk)", ":i", ":big", "(1.5)", "(1x2)", "($1)", "(\"key\")", ":fl", "(#\"a\")",
                 ":mkx", ":mkE", ":mkL", ":mkU", ":mkt", ":mkT", ":mkm", ":mkf", "(next mkx)", "(\"a-longer-key-one\")"]
# Natives reached through paths of refinements (good, unknown, repeated),
# and a get-path of one.
NATIVE_CALLS = ["append/only copy [] [1]", "take/last copy [1 2 3]", "copy/part p 2", "append/nope copy p 1",
                "remove/key copy ms mk", "find/last p 20", "find/skip/last p 20 1", "select/case ms mkA",
                "select ms mkK", "find ms mC", "copy/part/part p 1 2", "length? :append/only"]
MAP_VALUES = ["1", "-2", "\"t\"", "none", "[9]", "i", "i + 1", "ms/:mk", "tot"]
BLOCK_SELECTORS = ["1", "2", "3", ":i", ":k", "(i + 1)", "(i - 3)", "-1", "5", "(k)", "(id i)", "(inc 0)"]
FITTING = {"b": BLOCK_SELECTORS, "p": BLOCK_SELECTORS, "q": BLOCK_SELECTORS, "pn": BLOCK_SELECTORS,
           "px": BLOCK_SELECTORS, "c": BLOCK_SELECTORS + ["x", "a"],
           "o": ["x", "y", "z", "n", "u", ":w", "f", "(id 'y)"], "oc": ["x", "y", ":w"], "od": ["n"],
           "dn": BLOCK_SELECTORS,
           "m": ["a", "b", "c", ":wm", "(3)", "nope", ":i"],
           "ms": MAP_SELECTORS}
# The container a recursion passes down (as `c`), and statements on it that
# cannot fail, so that most recursions reach the stack's limit.
RECURSION_CONTAINERS = [
    ("copy [1 2 3 4]", ["c/1: n", "c/2: c/1 + c/3", "c/(1 + 1): n * 2", "tot: c/1 + c/:i", "c/3: (c/1 + 1) * 2",
                        "c/4: c/(i + 1) - c/2"]),
    ("make object! [x: 1 y: 2]", ["c/x: n", "c/y: c/x + 1", "tot: c/x * c/y", "c/y: (c/x - 1) * c/y"]),
    ("make map! [a 1 b 2]", ["c/a: n", "c/b: c/a + 1", "tot: c/a + c/b"]),
]
VALUES = ["1", "2.5", "-7", "\"t\"", "none", "[9]", "'w", "2147483647", "i", "i + 1", ":lt"]


class Gen:
    def __init__(self, rng):
        self.rng = rng

    def selector(self, container=None):
        """Mostly a selector that the container takes, now and then any."""
        rng = self.rng
        if rng.random() < 0.75 and container in FITTING:
            return rng.choice(FITTING[container])
        r = rng.random()
        if r < 0.35:
            return rng.choice(INTS)
        if r < 0.6:
            return rng.choice(GETS)
        if r < 0.82:
            return rng.choice(WORDS)
        return rng.choice(PARENS)

    def path(self, container=None):
        rng = self.rng
        c = container or (rng.choice(CONTAINERS[:13]) if rng.random() < 0.85 else rng.choice(CONTAINERS))
        out = c + "/" + self.selector(c)
        if rng.random() < 0.1:
            out += "/" + self.selector()
        return out

    def deep(self):
        return self.rng.choice(DEEP)

    def term(self, depth=0):
        rng = self.rng
        r = rng.random()
        if r < 0.1:
            return self.deep()
        if r < 0.14:
            return "(" + rng.choice(CALLS + NATIVE_CALLS) + ")"
        if r < 0.5:
            return self.path()
        if r < 0.65:
            return rng.choice(INTS + ["1.5", "i", "fl"])
        if r < 0.75 and depth < 2:
            return "(" + self.expr(depth + 1) + ")"
        if r < 0.85:
            return rng.choice(["pb", "lt"]) + " " + self.path() + " " + self.path()
        if r < 0.9:
            return rng.choice(["pi", "po"]) + " " + rng.choice(CONTAINERS)
        if r < 0.93:
            # Chars and words compared with the ones a path reads (chars of
            # either case, words, lit-words, set-words of other spellings).
            return rng.choice(["mc", "mC", "mw", "w", "#\"a\"", "'k", "'KEY", "mkeys/(7 + k)"]) + " " + \
                rng.choice(["=", "==", "<>", "<", ">="]) + " " + \
                rng.choice(["mkeys/7", "mkeys/8", "mkeys/9", "mkeys/13", "mkeys/15", "mkeys/25", "mkeys/28",
                            "mkeys/29", "mkeys/:i", "mkeys/(12 + i)", "mkeys/(inc 6)"])
        if r < 0.95:
            return rng.choice(["swap-to o", "swap-to m", "swap-to [5 6]", "grow", "cut", "redo-i", "rebind"]) + \
                " " + rng.choice(INTS[:4])
        return rng.choice(["first", "second", "length?"]) + " " + rng.choice(CONTAINERS)

    def expr(self, depth=0):
        out = self.term(depth)
        for _ in range(self.rng.choice([0, 1, 1, 2])):
            out += " " + self.rng.choice(OPS) + " " + self.term(depth + 1)
        return out

    def value(self):
        return self.rng.choice(VALUES) if self.rng.random() < 0.5 else self.expr(1)

    def statement(self):
        rng = self.rng
        r = rng.random()
        if r < 0.35:
            return self.expr()
        if r < 0.45:
            return self.path() + ": " + self.value()
        if r < 0.55:
            return self.deep() + ": " + self.value()
        if r < 0.65:
            return rng.choice(CALLS)
        if r < 0.72:
            return "either " + self.expr(1) + " [" + self.expr(1) + "] [" + self.path() + "]"
        if r < 0.77:
            return "all [" + self.expr(1) + " " + self.expr(1) + "]"
        if r < 0.85:
            return self.set_word_path()
        if r < 0.93:
            return self.map_statement()
        return rng.choice(["tot", "acc"]) + ": " + self.expr()

    def map_statement(self):
        """A read or a store of the keyed map, new keys among them, a
        removal, a store that keeps case apart, or a native through a path
        of refinements."""
        rng = self.rng
        key = rng.choice(MAP_SELECTORS)
        r = rng.random()
        if r < 0.3:
            return f"ms/{key}: {rng.choice(MAP_VALUES)}"
        if r < 0.5:
            return f"tot: ms/{key}"
        if r < 0.6:
            value = key[1:] if key.startswith(":") else key
            return f"remove/key ms {value}"
        if r < 0.65:
            return f"put/case ms {rng.choice(['mk', 'mkA', 'mC', 'mw', '(quote b)'])} {rng.choice(MAP_VALUES)}"
        if r < 0.75:
            return f"ms/{key} = ms/{rng.choice(MAP_SELECTORS)}"
        return rng.choice(NATIVE_CALLS)

    def map_loop(self):
        """A loop adding keys to a map as it grows (integers, texts,
        words, chars), reading them back, removing and storing again."""
        rng = self.rng
        n = rng.choice([5, 20, 40])
        key = rng.choice(["r", "(r * 7)", "ks", "(to-word ks)", "(to-char r + 64)", "(r * 0.5)", "kw"])
        stmts = [f"ms/{key}: r", f"tot: tot + any [ms/{key} 0]"]
        if rng.random() < 0.5:
            stmts.append(f"if r // 3 = 0 [remove/key ms {key.strip('()') if key.startswith('(') else key}]")
        if rng.random() < 0.4:
            stmts.append(self.map_statement())
        rng.shuffle(stmts)
        start = rng.choice(["", "ms: make map! [] ", "ms: make map! [\"R\" 0 r 0] "])
        return (f"{start}tot: 0 e: try [repeat r {n} [ks: form r kw: to-word join \"k\" ks {' '.join(stmts)}] 0] "
                f"reduce [tot e length? ms mold/flat ms]")

    def map_mix(self):
        """A map of keys of mixed datatypes (integers, chars and texts and
        words differing in case, decimals, files, tags, set-, get- and
        lit-words, issues, refinements, pairs, money), growing past its
        rehash sizes, read, stored and removed by paths, `select`, `put`,
        `remove/key` and `find`, with and without /case; the found keys,
        the sum of the values read and the map (its order) compared."""
        rng = self.rng
        n = rng.choice([12, 40, 150, 400])
        scale = rng.choice([3, 7, 11])
        key = rng.choice([
            f"pick mkeys 1 + (r * {scale} // length? mkeys)",
            f"either odd? r [r * {scale} // 97] [pick mkeys 1 + (r // 2 // length? mkeys)]",
            f"switch r // 5 [0 [r // 3] 1 [pick mkeys 1 + (r // length? mkeys)] 2 [to-word join "
            f"either odd? r [\"w\"] [\"W\"] r // 9] 3 [join either odd? r [\"s\"] [\"S\"] r // 7] "
            f"4 [to-char 65 + (r // 60)]]",
        ])
        steps = ["mx/:kk: r", "tot: tot + any [mx/:kk 0]", "remove/key mx kk", "put mx kk r",
                 "put/case mx kk r + 1", "tot: tot + any [select mx kk 0]",
                 "tot: tot + any [select/case mx kk 0]", "append kx find mx kk",
                 "append kx find/case mx kk", "if mx/:kk [tot: tot + 1]", "mx/(kk): r * 2",
                 "if r // 4 = 0 [remove/key mx kk]"]
        body = " ".join(rng.choice(steps) for _ in range(rng.choice([2, 3, 4, 5])))
        start = rng.choice(["mx: make map! [] ", "mx: make map! 4 ", "mx: copy ms ",
                            "mx: make map! [\"A\" 1 b 2 #\"c\" 3 4 4] "])
        return (f"{start}kx: copy [] tot: 0 e: try [repeat r {n} [kk: {key} {body}] 0] "
                f"reduce [tot e length? mx kx mold/flat mx words-of mx values-of mx]")

    def set_word_path(self, quiet=False):
        """A set-word whose value starts with a path the walk in place
        does not finish (a method it reaches, a paren that calls, a
        selector it does not take), operators after it now and then.
        Quiet: one that makes no object, for the recursion, whose every
        level would otherwise collect over a deepening stack under GC
        stress (time growing with the square of the stack's depth)."""
        rng = self.rng
        if quiet:
            return rng.choice(["tot", "acc", "a"]) + ": " + rng.choice(QUIET_VALUES)
        value = rng.choice(CALLS + DEEP + [self.path()])
        if rng.random() < 0.4:
            value += " " + rng.choice(OPS) + " " + self.term(1)
        return rng.choice(["tot", "acc", "a"]) + ": " + value

    def restore(self):
        return self.rng.choice([
            "p: [10 20 30 40] i: 2",
            "o: make object! [x: 1 y: 2.5 z: \"s\" f: func [a] [a + 1] u: none n: [1 2 3]]",
            "m: make map! [a 1 b 2.5 3 \"three\" c [1 2]]",
            "b: [1 2 3.5 \"x\" none [4 5] 7 -3 2147483647 1.5]",
            "set 'lt func [a b] [a < b]",
            "nest: [[1 2] [3 4] [5 [6 7]] [8.5 \"s\"]]",
            "grid: [[1 2 3] [4 5 6] [7 8 9]] set 'id func [x] [x]",
            "set 'inc func [x] [grid/2: none x + 1]",
            "on/in: make object! [x: 1 y: [1 2 3] f: func [a] [a + x] g: func [a /twice] "
            "[either twice [a * 2] [a]]]",
        ])

    def loop(self):
        """A loop long enough for machine code, reading and setting paths,
        with a callee that changes the block or the word in a later round."""
        rng = self.rng
        n = rng.choice([3, 17, 20, 30])
        body = " ".join(self.statement() for _ in range(rng.choice([1, 2, 3])))
        if rng.random() < 0.4:
            mischief = rng.choice(["if r = 18 [cut 0]", "if r = 18 [swap-to o 0]", "if r = 18 [redo-i 5]",
                                   "if r = 18 [poke lb 1 'p/3]", "if r = 19 [set 'pb func [a b] [true]]",
                                   "if r = 18 [put-fn 0]", "if r = 18 [put-none 0]", "if r = 18 [reorder 0]",
                                   "if r = 18 [field-fn 0]"])
            body = mischief + " " + body
        if rng.random() < 0.5:
            return f"lb: [{body}] r: 0 e: try [while [r < {n}] [r: r + 1 do lb] 0] reduce [r tot acc e]"
        return f"e: try [repeat r {n} [{body}] 0] reduce [tot acc e]"

    def code_loop(self):
        """A loop kept inside what gets machine code: sums and stores of
        block values and object fields through paths, a callee at a later
        round putting a function or none in the block, replacing the object
        by one whose words stand in another order, or giving a field a
        function; stores into an object with a change handler and into a
        watched block."""
        rng = self.rng
        mischief, read = rng.choice([("put-fn", "p/2"), ("put-fn", "p/:i"), ("put-none", "p/:i"),
                                     ("reorder", "o/x"), ("reorder", "o/y"), ("field-fn", "o/y"),
                                     ("redo-i", "p/:i"), ("cut", "p/(i + 1)"), ("swap-to o", "p/2"), ("reorder", "o/x"),
                                     ("rebind", "o/x")])
        reads = ["p/2", "p/:i", "p/(i + 1)", "q/1", "q/:i", "o/x", "o/y", "p/(i - 3)", "p/(id i)",
                 "grid/(inc 0)/(id i)", "grid/:i/2", "grid/:i/:i", "on/in/x", "o/z"]
        stmts = [f"tot: tot + {read}" if rng.random() < 0.5 else f"tot: {read}"]
        for _ in range(rng.choice([0, 1, 1, 2])):
            r = rng.random()
            a, b = rng.choice(reads), rng.choice(reads)
            if r < 0.3:
                stmts.append(f"tot: tot + {a}")
            elif r < 0.45:
                stmts.append(f"acc: acc + ({a} * {b})")
            elif r < 0.65:
                stmts.append(f"{rng.choice(['p/:i', 'p/1', 'q/(i + 1)', 'o/x', 'o/y', 'grid/:i/2', 'grid/2/:i'])}: "
                             f"{a} + 1")
            elif r < 0.9:
                stmts.append(f"{rng.choice(['oc/x', 'oc/y', 'dn/:i', 'dn/1', 'od/n'])}: r")
            else:
                stmts.append(f"tot: {a}")
        rng.shuffle(stmts)
        stmts.insert(rng.randint(0, len(stmts)), f"if r = 18 [{mischief} 0]")
        # Mostly from known values, so that the rounds run up to the callee.
        start = "tot: 0 acc: 0.0 " if rng.random() < 0.8 else ""
        if rng.random() < 0.6:
            start += "p: [10 20 30 40] q: [1.5 2.5 -0.5] i: 2 o: make object! [x: 1 y: 2.5 z: 3] "
        return (f"{start}e: try [repeat r {rng.choice([20, 30])} [{' '.join(stmts)}] 0] "
                f"reduce [:tot acc e p q o oc clog dlog dn]")

    def function_line(self):
        """A function whose body reads and sets paths of its argument,
        called often, its body changed between calls."""
        rng = self.rng
        name = f"fp{rng.randint(0, 99)}"
        stmts = []
        for _ in range(rng.choice([1, 2])):
            r = rng.random()
            if r < 0.4:
                stmts.append(self.path("c") + ": " + self.value())
            elif r < 0.8:
                stmts.append(self.path("c") + " " + rng.choice(OPS) + " " + self.term(1))
            else:
                stmts.append(self.statement())
        body = " ".join(stmts)
        calls = " ".join(f"try [{name} {rng.choice(CONTAINERS)}]" for _ in range(3))
        change = rng.choice([f"poke body-of :{name} 1 '{self.path('c')}",
                             f"append body-of :{name} [{self.path('c')}]",
                             f"change body-of :{name} [{self.expr(1)}]", ""])
        arg = rng.choice(["p", "p", "q", "copy p", "o", "m"])
        return (f"{name}: func [c] [{body}] loop 20 [try [{name} {arg}]] {calls} {change} "
                f"reduce [try [{name} {arg}] p]")

    def recursion(self):
        """A function that calls itself until the stack overflows, reading
        and setting paths at each level (statements, operands, set-paths'
        values; in a reduce, whose cells fill the argument stack first):
        the error's text and place are compared."""
        rng = self.rng
        name = f"deep{rng.randint(0, 99)}"
        make, fitting = rng.choice(RECURSION_CONTAINERS)
        body = " ".join(rng.choice(fitting) if rng.random() < 0.7 else self.statement()
                        for _ in range(rng.choice([1, 2])))
        call = f"{name} n + 1 c"
        body = rng.choice([f"{body} {call}", f"reduce [{body} {call}]", f"n: {self.expr(1)} {call}",
                           f"{self.set_word_path(quiet=True)} {call}",
                           f"either n > 0 [{body} {call}] [{call}]"])
        locals_ = rng.choice(["", " /local a d e f g h"])
        return f"{name}: func [n c{locals_}] [{body}] e: try [{name} 1 {make}] e"

    def program(self, n_lines):
        lines = list(SETUP)
        for _ in range(n_lines):
            r = self.rng.random()
            if r < 0.37:
                lines.append(self.statement())
            elif r < 0.45:
                lines.append(self.code_loop())
            elif r < 0.55:
                lines.append("try [" + self.statement() + "]")
            elif r < 0.65:
                lines.append(self.loop())
            elif r < 0.72:
                lines.append(self.function_line())
            elif r < 0.8:
                lines.append(self.restore())
            elif r < 0.83:
                lines.append(f"clear log do/trace [{self.statement()}] :tracer log")
            elif r < 0.85:
                lines.append(self.recursion())
            elif r < 0.88:
                lines.append(self.map_loop())
            elif r < 0.92:
                lines.append(self.map_mix())
            else:
                lines.append("print mold/flat reduce [b p q o clog dlog dn m h i log nest on mo grid ms]")
        return lines


def generate(rng, most):
    return Gen(rng).program(rng.randint(10, most))


if __name__ == "__main__":
    main(__doc__, generate, {"KIV_PLAIN_PATHS": "0", "KIV_MACHINE_CODE": "0"},
         "plain paths and machine code", "the path walk and the interpreter")
