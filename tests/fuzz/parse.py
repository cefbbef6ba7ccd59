#!/usr/bin/env python3
"""Differential fuzzer for the parse engine's ways that decide a rule at
once against its frames.

Generates random parse calls over short texts (narrow, wide and mixed
case), binaries and blocks, with /case and /part, whose rules are built
from the shapes those ways take: copy and set over skip, a char, a charset,
a text or a word for one, and over some/any/opt of them; loops of simple
values; alternatives whose every branch begins with a char or a charset;
texts matched in place; to and thru. Around them: named sub-rules, parens
that collect, change the input, fail or throw out of the parse, keep of a
copy inside collect, set-words and get-words that move the input, not,
ahead, end, break, and rules cut short (errors compared with their text and
place). Loops over blocks go round many times: some, any, while and counts
over named blocks of alternatives whose parens change the loop's rule (its
word's value, its cells) or the block holding the loop, with break and
reject in nested blocks. Each line prints the parse's result, the words it set and what its
parens gathered.

Each program is piped to kiv twice, as it runs by default and with
KIV_PARSE_AT_ONCE=0 (every rule through the engine's frames); see
differential.py for what is compared and how a failing program is cut
down.

    tests/fuzz/parse.py --kiv build/kiv --seed 1 --count 300
"""
from differential import main

SETUP = [
    "digit: charset \"0123456789\" letter: charset [#\"a\" - #\"z\"] upper: charset [#\"A\" - #\"Z\"]",
    "blank: charset \" ^-\" other: complement digit wide: charset [#\"a\" #\"\u00e9\" #\"\u20ac\"]",
    "ch: #\"a\" chA: #\"A\" sp: #\" \" txt: \"ab\" txtA: \"AB\" empty: \"\" lw: 'b n: 0 x: y: none",
    "sub-num: [some digit] sub-word: [copy x some letter (append out x)] sub-alt: [#\"a\" | #\"(\" | digit]",
    "sub-fail: [#\"z\" | upper] sub-any: [any blank] mark: none",
    "out: copy []",
]

TEXT_CHARS = "aab b1 23(A)Z\u00e9\u20ac+-"
BLOCK_ITEMS = ["1", "2", "'a", "'b", "\"ab\"", "\"A\"", "#\"a\"", "#\"A\"", "[1 a]", "none", "3.5", "a", "b"]

CHARSETS = ["digit", "letter", "upper", "blank", "other", "wide"]
CHARS = ["#\"a\"", "#\"A\"", "#\" \"", "#\"1\"", "#\"(\"", "#\"\u00e9\"", "ch", "chA", "sp"]
TEXTS = ["\"ab\"", "\"A\"", "\" \"", "\"\"", "\"b1\"", "\"\u00e9\"", "\"AB\"", "txt", "txtA", "empty"]
SUBS = ["sub-num", "sub-word", "sub-alt", "sub-fail", "sub-any"]
PARENS = ["(append out 'p)", "(n: n + 1)", "(append out copy/part mark 1)", "(mark: tail mark)",
          "(append out x)", "(if n > 3 [throw 'out])", "(1 / 0)", "(clear out)"]


# Parens run inside a round of a loop over the named block `loop-r`,
# itself in the block `top`: the next round must see what they changed.
LOOP_PARENS = ["(loop-r: copy [skip])", "(clear loop-r)", "(loop-r: 'skip)", "(loop-r: \"b\")",
               "(loop-r: [#\"a\" break])", "(clear top)", "(append loop-r [| skip])",
               "(loop-r: sub-alt)", "(change loop-r [fail])", "(n: n + 1)"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.kind = "text"

    def text(self):
        rng = self.rng
        s = "".join(rng.choice(TEXT_CHARS) for _ in range(rng.randint(0, 12)))
        return '"' + s.replace('"', "") + '"'

    def simple(self):
        """A value decided at once at the input position."""
        rng = self.rng
        if self.kind == "block":
            return rng.choice(["'a", "'b", "\"ab\"", "#\"a\"", "1", "lw", "none", "string!", "integer!"])
        if self.kind == "binary":
            return rng.choice(["#\"a\"", "#\"1\"", "digit", "letter", "\"ab\"", "#{61}", "ch"])
        return rng.choice(CHARS + CHARSETS + CHARSETS + TEXTS)

    def atom(self):
        rng = self.rng
        r = rng.random()
        if r < 0.45:
            return self.simple()
        if r < 0.55:
            return "skip"
        if r < 0.6:
            return "end"
        if r < 0.7 and self.kind == "text":
            return rng.choice(SUBS)
        if r < 0.8:
            return rng.choice(PARENS)
        if r < 0.85:
            # Back to a position only after it moved to the tail: loops
            # still end.
            return rng.choice(["mark:", "(mark: tail mark) :mark"])
        return rng.choice(["some", "any", "opt", "2", "1 3"]) + " " + self.simple()

    def capture(self):
        rng = self.rng
        word = rng.choice(["x", "y"])
        kw = rng.choice(["copy", "copy", "set"])
        r = rng.random()
        if r < 0.5:
            rule = rng.choice(["some", "any", "opt"]) + " " + self.simple()
        elif r < 0.65:
            rule = "skip"
        elif r < 0.85:
            rule = self.simple()
        else:
            rule = self.rule(1)
        return f"{kw} {word} {rule}"

    def rule(self, depth):
        """One rule item (possibly a block of alternatives)."""
        rng = self.rng
        r = rng.random()
        if depth <= 0 or r < 0.3:
            return self.atom()
        if r < 0.55:
            return self.capture()
        if r < 0.65:
            return rng.choice(["some", "any", "opt"]) + " " + self.block(depth - 1, loop=True)
        if r < 0.72:
            return rng.choice(["to", "thru"]) + " " + rng.choice([self.simple(), "end", self.block(depth - 1)])
        if r < 0.78:
            return rng.choice(["not", "ahead"]) + " " + self.rule(depth - 1)
        if r < 0.82:
            return "collect [" + rng.choice(["some", "any"]) + " [keep " + self.capture() + " | skip]]"
        if r < 0.85:
            return "fail"
        return self.block(depth - 1)

    def sequence(self, depth):
        return " ".join(self.rule(depth) for _ in range(self.rng.randint(1, 3)))

    def block(self, depth, loop=False):
        """Alternatives; one may end with break or reject, most often in a
        loop's own block (in a nested block the break stays pending past
        that block, to whichever loop ends next)."""
        rng = self.rng
        alts = [self.sequence(depth) for _ in range(rng.randint(1, 4))]
        if rng.random() < (0.3 if loop else 0.25):
            i = rng.randrange(len(alts))
            alts[i] += " " + rng.choice(["break", "reject"])
        return "[" + " | ".join(alts) + "]"

    def round_alternative(self, depth, consuming):
        """One alternative of a loop's block, may break out of a nested
        block; under while (`consuming`) it moves past a unit, and its
        parens never empty the loop's rule nor cut the block that holds it
        (while goes on over a rule cut from its block), so that it ends."""
        rng = self.rng
        first = CHARS + CHARSETS + ["skip", "copy x skip"]
        parts = [rng.choice(first if consuming else first + ["set y " + self.simple()])]
        r = rng.random()
        if r < 0.35:
            parts.append(rng.choice([p for p in LOOP_PARENS if not (consuming and "(clear" in p)]))
        elif r < 0.5:
            parts.append("[" + self.simple() + " " + rng.choice(["break", "reject"]) + " | skip]")
        elif r < 0.6 and depth > 0:
            parts.append(rng.choice(["some", "any"]) + " [" + self.round_alternative(depth - 1, consuming) + "]")
        elif r < 0.7:
            parts.append(rng.choice(["break", "reject"]))
        return " ".join(parts)

    def loops(self):
        """Rules whose loops over blocks go round many times."""
        rng = self.rng
        loop = rng.choice(["some", "any", "while", "1 3", "2 20", "opt"])
        alts = " | ".join(self.round_alternative(1, loop == "while") for _ in range(rng.randint(1, 4)))
        rule = rng.choice(["loop-r", "[" + alts + "]"])
        after = rng.choice(["", " end", " skip", " (append out 'done)"])
        return f"loop-r: copy [{alts}] top: copy [{loop} {rule}{after}]", "top"

    def line(self):
        rng = self.rng
        r = rng.random()
        if r < 0.75:
            self.kind = "text"
            data = self.text()
        elif r < 0.85:
            self.kind = "binary"
            data = "to binary! " + self.text()
        else:
            self.kind = "block"
            data = "[" + " ".join(rng.choice(BLOCK_ITEMS) for _ in range(rng.randint(0, 8))) + "]"
        rules = self.block(rng.randint(1, 3))
        if rng.random() < 0.3:
            # The loop of the tokenizers: alternatives under some, each a
            # capture or a single value.
            rules = "[some [" + " | ".join(self.capture() + rng.choice(["", " (append out x)"])
                                           for _ in range(rng.randint(1, 3))) + " | " + \
                    rng.choice(["skip", "\" \"", "set y skip (append out y)"]) + "]]"
        prefix = ""
        if rng.random() < 0.3:
            prefix, rules = self.loops()
            prefix += " "
        refine = rng.choice(["", "", "/case", "/part"])
        part = f" {rng.randint(0, 8)}" if refine == "/part" else ""
        return (f"n: 0 x: y: none clear out mark: input: {data} {prefix}"
                f"r: catch [try [parse{refine} input {rules}{part}]] "
                f"reduce [r x y n out index? mark]")

    def program(self, count):
        return list(SETUP) + [self.line() for _ in range(count)]


def generate(rng, most):
    return Gen(rng).program(rng.randint(10, most))


if __name__ == "__main__":
    main(__doc__, generate, {"KIV_PARSE_AT_ONCE": "0"}, "rules decided at once", "the rule frames")
