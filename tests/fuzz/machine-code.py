#!/usr/bin/env python3
"""Differential fuzzer for the machine code of function bodies.

Generates random programs that define small functions, some inside the
subset that gets machine code (integer and float arguments and literals,
+ - * / and comparisons near the 32- and 64-bit edges, either/if/unless with literal
blocks, parens (also as an operator's right operand), calls of other
functions and of themselves, calls of add, subtract, multiply and
remainder with zero, -1 and out-of-range operands, return, exit, set-words
of arguments) and some just outside it (locals, refinements,
loops, other datatypes), calls each many times so that its code is made
and runs, and mixes in what must hand over to the interpreter: bodies
changed through body-of between calls and by a callee mid-expression, `+`,
`either`, `remainder`, `add`, a function's own word or a callee redefined
mid-expression, a loop's body changed by a callee in a later round,
tracing switched on, errors raised inside bodies, break/continue/return
through loops (`while`, `repeat`, `loop`, `foreach` with one word or a
block of them and `forever` ended by break),
deep recursion up to the stack limit, loops whose
rounds keep words in registers, handing over by overflow or error, and
loops inside functions over their own words that call functions, pick
from blocks of numbers, read and set paths of a block and an object and
take square roots while callees redefine `pick` or `square-root` or change
the block or the object, and recursive walks of trees made by `reduce`
whose callees, mid-walk or mid-reduce, redefine the type predicate, the
walking function or the maker, or change the walk's body or the reduce's
block after the value just computed; and bodies and loops of the shapes
users write, statements after conditionals, `all` and `any` as
conditions and nested paths (`sd/:a/1`, `sv/:b/x`), paths whose selectors
are parens calling functions (`wd/(wf r + dr)/(wf c + dc)`), functions with
locals, whose callee in a later call
redefines an operator, makes the word after a conditional an op, changes
the body, the loop's block, a branch, a global's datatype or a nested
block or object the paths read, breaks, continues or fails; set-words
whose value starts with a call; and families of functions that share a
spec (one `func`'s makes, a prototype's methods remade for each object),
some bodies changed, called in turn; conditions that are a call, or all
or any ending in one, whose callee in a later call makes that mischief or
returns; and functions without arguments (`does`, `func []`, locals
only), recursive to the stack's limit, failing, breaking, switching
tracing on or changed between calls; chars compared with chars written
on the right of a comparison, over blocks of chars and other values;
all and any that their first condition can decide before a later one
that picks, calls an action, reads a path or is the first to read a
function's word, their first condition, a branch or the native changed
between calls; the sift loops of a binary heap whose conditions call a
comparison function that calls nothing, an entry of the heap a function
that the comparison's path calls and that changes the loop's body, the
comparison, the heap or an operator, breaks, continues or fails; chains of
operators on arguments, a global and literals, called on integers at the
overflow edges, decimals and other values, the global set by a callee
between two of its reads, `+` and `*` redefined between calls; a loop,
switch or case among a body's computed statements, which the interpreter
runs for the code, whose count, cases or following word a helper changes
so that it reaches further or less far, or whose native it redefines; a
while or forever that the enclosing code starts itself once the loop has
code of its own, whose limit, step, following word, native or body a
later call changes, its rounds breaking, continuing, returning or failing.

Each program is piped to kiv twice, with machine code on and with
KIV_MACHINE_CODE=0 (see differential.py for what is compared and how a
failing program is cut down).

    tests/fuzz/machine-code.py --kiv build/kiv --seed 1 --count 500
    tests/fuzz/machine-code.py --kiv build-san/kiv --gc-stress --count 50
    tests/fuzz/machine-code.py --kiv build/kiv --reduce fuzz-out/fail-1-7.kiv

KIV_GC_STRESS=1 in the environment (the suite's stress pass) stresses both
sides as --gc-stress does; there --stress-count, when given, sets how many
programs run (each takes about ten times as long).
"""
import re

from differential import main

INTS = ["0", "1", "2", "3", "-1", "-2", "7", "10", "100", "65536", "46341", "-46341",
        "2147483647", "-2147483648", "2147483646", "-2147483647", "1073741824",
        "9223372036854775807", "-9223372036854775808", "4294967296"]
OTHERS = ["1.5", "-0.5", "2147483648.0", "1e300", '"a"', "none", "true", "false",
          "#\"x\"", "[1 2]", "'w", "1x2", "$1", "50%"]
FLOATS = ["0.5", "1.5", "-2.25", "0.0", "-0.0", "1e300", "2147483648.0", "3.0"]
OPS = ["+", "-", "*", "+", "-", "*", "/", "//"]
ACTIONS = ["add", "subtract", "multiply", "remainder", "remainder"]
CMPS = ["<", ">", "=", "<>", "<=", ">="]
ARGS = ["a", "b", "c"]
GLOBALS = ["g1", "g2", "g3", "k"]


def top_cells(text):
    """The count of a block's cells written as `text` (its blocks and
    parens one cell each)."""
    depth = count = 0
    for token in text.replace("[", " [ ").replace("]", " ] ").replace("(", " ( ").replace(")", " ) ").split():
        if token in ("]", ")"):
            depth -= 1
            continue
        if depth == 0:
            count += 1
        if token in ("[", "("):
            depth += 1
    return count



# The words a loop's own counting uses, set back before lines whose loops
# end only through them: a line cut short by an error may have left them
# changed.
ARITHMETIC_RESTORED = "set '+ :plus set '- :minus set '< :lt-orig either: :either-orig "
# The same for the loops' exits, which a line cut short by an error may
# leave swapped (`break` made `continue`).
CONTROL_RESTORED = "set 'break :break-orig set 'continue :continue-orig set 'return :return-orig set 'exit :exit-orig "

class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.names = []      # functions defined so far: (name, arity, kind)
        self.texts = {}      # their definitions, by name
        self.tight = []      # those kept inside the compiled subset
        self.call_conds = False  # shape_cond: mostly calls (call_cond_line)

    def lit(self):
        r = self.rng.random()
        if r < 0.68:
            return self.rng.choice(INTS[:12])
        if r < 0.8:
            return self.rng.choice(FLOATS)
        if r < 0.95:
            return self.rng.choice(INTS)
        return self.rng.choice(OTHERS)

    def arg_value(self):
        r = self.rng.random()
        return self.rng.choice(INTS) if r < 0.75 else self.rng.choice(FLOATS) if r < 0.88 else self.rng.choice(OTHERS)

    def term(self, fn, depth):
        rng = self.rng
        r = rng.random()
        arity = fn[1]
        if r < 0.3:
            return rng.choice(ARGS[:arity])
        if r < 0.5 or depth > 2:
            return self.lit()
        if r < 0.56:
            return "(" + self.expr(fn, depth + 1) + ")"
        if r < 0.6:
            return self.nested(fn)
        if r < 0.7:
            return "(" + self.conditional(fn, depth + 1, valued=True) + ")"
        if r < 0.82:
            callees = [f for f in self.names if f[0] != fn[0]]
            if self.names and rng.random() < 0.15:
                return "(" + self.mischief() + " " + self.expr(fn, depth + 2) + ")"
            if callees:
                g = rng.choice(callees)
                return "(" + g[0] + " " + " ".join(self.expr(fn, depth + 2) for _ in range(g[1])) + ")"
            return self.lit()
        if r < 0.95:
            return self.action(fn, depth)
        return rng.choice(ARGS[:arity])

    def nested(self, fn):
        """Parens of numbers and operators inside one another, up to and
        past the depth an operator computes without a frame."""
        rng = self.rng
        def operand():
            return rng.choice(ARGS[:fn[1]]) if rng.random() < 0.5 else self.lit()
        out = operand()
        for _ in range(rng.randint(1, 10)):
            op = rng.choice(OPS)
            out = f"({out} {op} {operand()})" if rng.random() < 0.5 else f"({operand()} {op} {out})"
        return out

    def action(self, fn, depth):
        """A call of an integer action; its arguments mostly arguments and
        small literals (so that the call mostly stays on its fast path),
        with an operator now and then, sometimes anything."""
        rng = self.rng
        def small():
            return rng.choice(INTS[:8]) if rng.random() < 0.85 else self.lit()
        def operand():
            if rng.random() < 0.1:
                return self.expr(fn, depth + 2)
            out = small() if rng.random() < 0.4 else rng.choice(ARGS[:fn[1]])
            if rng.random() < 0.25:
                out += " " + rng.choice(OPS) + " " + (small() if rng.random() < 0.5 else rng.choice(ARGS[:fn[1]]))
            return out
        return rng.choice(ACTIONS) + " " + operand() + " " + operand()

    def expr(self, fn, depth=0):
        out = self.term(fn, depth)
        for _ in range(self.rng.choice([0, 0, 1, 1, 2, 3])):
            out += " " + self.rng.choice(OPS) + " " + self.term(fn, depth + 1)
        if self.rng.random() < 0.05:
            out += " " + self.rng.choice(CMPS) + " " + self.term(fn, depth + 1)
        return out

    def cond(self, fn, depth):
        r = self.rng.random()
        if r < 0.1:
            return self.rng.choice(["true", "false", "none"])
        return self.expr(fn, depth + 1) + " " + self.rng.choice(CMPS) + " " + self.term(fn, depth + 1)

    def branch(self, fn, depth):
        r = self.rng.random()
        if r < 0.1:
            return "[return " + self.expr(fn, depth + 1) + "]"
        if r < 0.13:
            return "[exit]"
        if r < 0.16:
            return "[]"
        return "[" + self.expr(fn, depth + 1) + "]"

    def conditional(self, fn, depth, valued=False):
        r = self.rng.random()
        if r < 0.6 or valued:
            return "either " + self.cond(fn, depth) + " " + self.branch(fn, depth) + " " + self.branch(fn, depth)
        word = "if" if r < 0.85 else "unless"
        return word + " " + self.cond(fn, depth) + " " + self.branch(fn, depth)

    def statement(self, fn):
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            return self.expr(fn)
        if r < 0.6:
            return self.conditional(fn, 0)
        if r < 0.72:
            return rng.choice(ARGS[:fn[1]]) + ": " + self.expr(fn)
        if r < 0.78:
            return "return " + self.expr(fn)
        if r < 0.8:
            return "exit"
        if r < 0.86:
            body = rng.choice(["if i = 2 [break]", "if i = 2 [continue]", "if i = 2 [return i * 10]",
                               "if i = 3 [break/return " + self.lit() + "]", "a: a + i"])
            return "repeat i 4 [" + body + "] " + self.expr(fn)
        return self.conditional(fn, 0)

    def tight_expr(self, fn, depth=0):
        """An expression kept inside the compiled subset: arguments, small
        literals, operators, action calls, parens and calls of the functions
        made so."""
        rng = self.rng
        def term():
            r = rng.random()
            if r < 0.35 or depth > 1:
                return rng.choice(ARGS[:fn[1]]) if r < 0.2 or depth > 1 else rng.choice(INTS[:8])
            if r < 0.6:
                return self.action(fn, 2)
            if r < 0.75:
                return "(" + self.tight_expr(fn, depth + 1) + ")"
            if self.tight:
                g = rng.choice(self.tight)
                return g[0] + " " + " ".join(rng.choice(ARGS[:fn[1]] + INTS[:4]) for _ in range(g[1]))
            return rng.choice(INTS[:8])
        out = term()
        for _ in range(rng.choice([0, 1, 1, 2])):
            out += " " + rng.choice(OPS) + " " + term()
        return out

    def tight_function(self, name, arity):
        """A function inside the subset: it gets machine code, so changes of
        the actions, operators and words it uses meet that code."""
        rng = self.rng
        fn = (name, arity)
        spec = " ".join(ARGS[:arity])
        rest = " ".join(rng.choice(ARGS[:arity]) for _ in range(arity - 1))
        rec = f"({name} a - 1{' ' + rest if rest else ''})"
        # What `return` takes: arguments and literals with operators.
        plain = rng.choice(ARGS[:arity]) + " " + rng.choice(OPS) + " " + rng.choice(INTS[:8])
        r = rng.random()
        if r < 0.4:
            body = (f"either a < 1 [{self.tight_expr(fn)}] "
                    f"[{rec} {rng.choice(OPS)} {self.tight_expr(fn, 1)}]")
        elif r < 0.6:
            body = f"unless a > 0 [return {plain}] {rec} {rng.choice(OPS)} {self.tight_expr(fn, 1)}"
        elif r < 0.8:
            body = (f"if 0 = remainder a {rng.choice(['2', '3', '0', '-1'])} [return {plain}] "
                    f"{self.tight_expr(fn)}")
        else:
            body = f"{rng.choice(ARGS[:arity])}: {rng.choice(ARGS[:arity])} + 1 {self.tight_expr(fn)}"
        self.names.append(fn)
        self.tight.append(fn)
        self.texts[name] = body
        return f"{name}: func [{spec}] [{body}]"

    def plain_function(self, name, arity):
        """A function whose body is one expression of its arguments,
        numbers and parens: the interpreter computes its calls in place,
        and so does machine code that calls it."""
        fn = (name, arity)
        body = self.nested(fn) if self.rng.random() < 0.5 else self.tight_expr((name + "-none", arity), 2)
        self.names.append(fn)
        self.tight.append(fn)
        self.texts[name] = body
        return f"{name}: func [{' '.join(ARGS[:arity])}] [{body}]"

    def plain_line(self):
        """A function of one plain expression called from a function with
        machine code and from a loop, then its body changed (a cell, a paren
        inside, its length), the function redefined or given other
        datatypes, and called again."""
        rng = self.rng
        n = rng.randint(0, 999)
        p, c = f"pb{n}", f"pc{n}"
        body = rng.choice(["a * 2 + (b - 1)", "(a + b) * (a - b)", "a / (b + 0.5)", "1.0 / ((a + b - 1) * 0.5 + a)",
                           "a", "a - b * 3", "(a * (b + (a * b)))"])
        caller = rng.choice([f"either a < 1 [{p} a b] [(c a - 1 b) + {p} b a]".replace("(c ", f"({c} "),
                             f"1 + {p} a b", f"({p} a b) * 2", f"either a > b [{p} a b] [0 - {p} b a]"])
        args = lambda: " ".join(rng.choice(["1", "2", "3", "0", "-1", "1.5", "7"]) for _ in range(2))
        mischief = rng.choice([
            f"poke body-of :{p} 1 {rng.choice(['2', 'b', '0.5', '(quote a)', '[1]'])}",
            f"append body-of :{p} [+ 1]",
            f"clear body-of :{p}",
            f"b0: body-of :{p} foreach x b0 [if paren? x [poke x 1 3]]",
            f"{p}: func [a b] [a + b + 100]",
            f"set '{p} func [a b] [\"s\"]",
            f"{p}: func [a b c] [a]",
        ])
        calls = " ".join(f"try [{c} {args()}]" for _ in range(3))
        loop = f"s: 0 repeat i 20 [s: s + {p} i 2] s"
        return (f"{p}: func [a b] [{body}] {c}: func [a b] [{caller}] "
                f"print mold/flat reduce [{calls} try [{loop}] (try [{mischief}] 0) {calls} try [{loop}]]")

    def function(self, index):
        rng = self.rng
        name = f"f{index}"
        arity = rng.choice([1, 1, 2, 2, 3])
        kind = rng.random()
        fn = (name, arity)
        spec = " ".join(ARGS[:arity])
        if rng.random() < 0.12:
            return self.plain_function(name, arity)
        if rng.random() < 0.25:
            return self.tight_function(name, arity)
        if kind < 0.3:
            # Recursion down a counter in the first argument.
            step = rng.choice(["1", "1", "2"])
            base = self.expr(fn)
            rest = " ".join(self.expr(fn, 2) for _ in range(arity - 1))
            rec = f"({name} a - {step}{' ' + rest if rest else ''})"
            body = f"either a < 1 [{base}] [{rec} {rng.choice(OPS)} {self.expr(fn, 1)}]"
            if rng.random() < 0.3:
                body = self.statement(fn) + " " + body
            self.names.append(fn)
            self.texts[name] = body
            return f"{name}: func [{spec}] [{body}]"
        stmts = [self.statement(fn) for _ in range(rng.choice([1, 1, 2, 3]))]
        if kind < 0.4:
            spec += " /local t"
            stmts.insert(0, "t: " + self.expr(fn))
            stmts.append("t " + rng.choice(OPS) + " " + self.expr(fn))
        elif kind < 0.47:
            spec += " /r d"
            stmts.append("either r [d] [" + self.expr(fn) + "]")
        elif kind < 0.52:
            spec = " ".join(f"{x} [integer!]" for x in ARGS[:arity])
        self.names.append(fn)
        self.texts[name] = " ".join(stmts)
        return f"{name}: func [{spec}] [{' '.join(stmts)}]"

    def mischief(self):
        """A call, made from inside a body, of a function that changes code
        or words while the caller's expression is half done; it answers
        its argument."""
        rng = self.rng
        name = rng.choice(self.names)[0]
        r = rng.random()
        if r < 0.25:
            return "m-times"
        if r < 0.35:
            return "m-plus"
        if r < 0.55:
            value = rng.choice(INTS[:8] + ["(quote +)", "[1]", "(quote a)", "(quote exit)"])
            return f"m-poke :{name} {rng.randint(1, 8)} {value}"
        if r < 0.7:
            return f"m-grow :{name} [{rng.choice(['+ 1', '* 2', 'a', 'exit'])}]"
        if r < 0.85:
            return f"m-redefine '{name}"
        if r < 0.88:
            return "m-either" if r < 0.865 else f"m-poke-paren :{name} {rng.choice(INTS[:4] + ['(quote +)', '1.5', '(quote a)'])}"
        if r < 0.94:
            return self.rng.choice(["m-rem", "m-add"])
        return "m-fail"

    def calling(self, word):
        """A function whose text calls `word`, or any."""
        found = [f for f in self.names if re.search(r"\b" + word + r" ", self.texts.get(f[0], ""))]
        return self.rng.choice(found or self.names)

    def small_call(self, fn):
        """A call with small positive arguments: it mostly runs to its end
        on the fast paths."""
        return fn[0] + " " + " ".join(self.rng.choice(["1", "2", "3", "7", "10"]) for _ in range(fn[1]))

    def call(self, fn=None):
        fn = fn or self.rng.choice(self.names)
        return fn[0] + " " + " ".join(self.arg_value() if self.rng.random() < 0.3
                                      else self.rng.choice(INTS[:8]) for _ in range(fn[1]))

    def change(self):
        """A line that changes code or words between calls."""
        rng = self.rng
        fn = rng.choice(self.names)
        name = fn[0]
        r = rng.random()
        if r < 0.05:
            # A paren in the body changed, then calls from a loop long
            # enough to get machine code, which makes its callees' code.
            value = rng.choice(INTS[:4] + ['(quote +)', '1.5', '(quote a)', '(quote *)'])
            return f"m-poke-paren :{name} {value} 0 k: 0 repeat i 20 [k: k + {self.call(fn)}] k"
        if r < 0.18:
            return f"poke body-of :{name} {rng.randint(1, 8)} {rng.choice(INTS[:8] + ['(quote +)', '[1]', '(quote a)', '(quote either)'])}"
        if r < 0.26:
            tail = rng.choice(["+ 1", "* 2", "a", '1 + "x"', "exit", "return 5"])
            return f"append body-of :{name} [{tail}]"
        if r < 0.33:
            return f"b: pick body-of :{name} {rng.randint(1, 8)} if block? :b [change b [{rng.choice(['(set (quote +) :times) 1', '1000', 'a + 1', 'set (quote either) :swap-either 0'])}]]"
        if r < 0.43:
            # The call's value ends the line, which is what the console
            # prints.
            return "set '+ :times r: " + self.call() + " set '+ :plus r"
        if r < 0.5:
            return "set 'either :swap-either r: " + self.call() + " set 'either :either-orig r"
        # Set-words, not `set`: a native call between could push the
        # action's cache out of the call table and hide a missing guard.
        if r < 0.56:
            return "remainder: :multiply r: " + self.small_call(self.calling("remainder")) + " remainder: :rem-orig r"
        if r < 0.6:
            return "add: func [a b] [a * 3 - b] r: " + self.small_call(self.calling("add")) + " add: :add-orig r"
        if r < 0.63:
            other = rng.choice(self.names)[0]
            return f"saved: :{name} {name}: func [a] [set '{name} :saved 1000] {self.call()} {name}: :saved {other} 1"
        if r < 0.7:
            return f"{name}-orig: :{name} {name}: func [a b] [a] r: {self.call()} {name}: :{name}-orig r"
        if r < 0.78:
            return f"clear log do/trace [{self.call()}] :tracer length? log"
        if r < 0.86:
            return f"sneak: func [x] [set '+ :times x] {name}: func [a] [(1 + sneak a) + 3] {name} 2 {name} 3 set '+ :plus {name} 4"
        if r < 0.93:
            return f"loop 20 [{self.call()}] {self.call()}"
        return f"do body-of :{name}"

    def gterm(self, depth):
        """A term of a loop at the top: a global word, a literal, a call of
        a function (its arguments greedy) or of one that makes mischief."""
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            return rng.choice(GLOBALS)
        if r < 0.7 or depth > 1 or not self.names:
            return self.lit()
        # Small arguments: the functions may recurse down them.
        small = lambda: rng.choice(["0", "1", "2", "3", "7", "k", "c"])
        if r < 0.8:
            g = rng.choice(self.names)
            return g[0] + " " + " ".join(small() for _ in range(g[1]))
        if r < 0.9:
            return rng.choice(["remainder", "add", "subtract", "multiply"]) + " " + \
                rng.choice(GLOBALS) + " " + rng.choice(["3", "7", "1000", "k", "-2"])
        return rng.choice(["m-break", "m-continue", "m-fail", "m-either", "m-grow-loop", "m-trace",
                           "m-word", "m-rem", "m-add", "m-poke-loop", "m-poke-loop"]) + " " + small()

    def gexpr(self, depth=0):
        out = self.gterm(depth)
        for _ in range(self.rng.choice([0, 1, 1, 2, 3])):
            out += " " + self.rng.choice(OPS) + " " + self.gterm(depth + 1)
        return out

    def gstatement(self, depth=0):
        rng = self.rng
        r = rng.random()
        if r < 0.55 or depth > 1:
            return rng.choice(GLOBALS[:3]) + ": " + self.gexpr()
        if r < 0.7:
            return self.gexpr()
        cond = self.gexpr(1) + " " + rng.choice(CMPS) + " " + self.gterm(1)
        if r < 0.85:
            return f"if {cond} [{self.gstatement(depth + 1)}]"
        return f"either {cond} [{self.gstatement(depth + 1)}] [{self.gstatement(depth + 1)}]"

    def loop_line(self):
        """A loop at the top whose words are global words, run long enough
        for its later rounds to get machine code."""
        rng = self.rng
        rounds = rng.choice([3, 17, 20, 40])
        start = "set '+ :plus set '- :minus set 'remainder :rem-orig set 'add :add-orig c: 0 " + \
            " ".join(f"{g}: {self.lit()}" for g in GLOBALS[:3])
        body = " ".join(self.gstatement() for _ in range(rng.choice([1, 2, 3])))
        is_while = rng.random() < 0.5
        if is_while:
            # The counter steps by `-`: calls may make `+` multiply.
            body = "c: c - -1 " + body
        if rng.random() < 0.5:
            # The body kept in `lb`, which m-poke-loop changes in a later
            # round (past the while's counter, and an operator past the
            # cell after it, where it would join the counter's sum: the
            # loop still ends).
            counter = "c" if is_while else "k"
            poke = rng.choice([f"g3: g3 - m-poke-loop {counter} ", f"m-poke-loop {counter} ",
                               f"g3: (m-poke-loop {counter}) "])
            if is_while:
                body = body.replace("c: c - -1 ", "c: c - -1 " + poke, 1)
            else:
                body = poke + body
            value = rng.choice(["(quote +)", "(quote *)", "(quote -)", "1", "(quote g1)", "[2]"])
            at = rng.randint((6 if value.endswith(("+)", "*)", "-)")) else 5) if is_while else 1, 14)
            start += f" lb-at: {at} lb-v: {value} lb: [{body}]"
            body_text = "lb"
        else:
            start += " lb: none"
            body_text = f"[{body}]"
        if is_while and rng.random() < 0.35:
            # forever, ended by a break in a conditional at the body's end,
            # which m-poke-loop leaves alone (or earlier by a callee's).
            stop = f" if c >= {rounds} [break]"
            # A continue taken at every round (`m-continue k` when k is
            # 20) would skip that break for good: the round's counter
            # reaches 20 once.
            start = start.replace("m-continue k", "m-continue c")
            body = body.replace("m-continue k", "m-continue c")
            if body_text == "lb":
                start = start.replace(f"lb-at: {at} ", f"lb-at: {min(at, top_cells(body))} ")
                start = start.replace(f"lb: [{body}]", f"lb: [{body}{stop}]")
                loop = "forever lb"
            else:
                loop = f"forever [{body}{stop}]"
        elif is_while:
            loop = f"while [c < {rounds}] {body_text}"
        elif rng.random() < 0.35:
            # loop, counting its rounds in k as repeat's word does.
            if body_text == "lb":
                start = start.replace(f"lb: [{body}]", f"lb: [k: k + 1 {body}]")
                loop = f"k: 0 loop {rounds} lb"
            else:
                loop = f"k: 0 loop {rounds} [k: k + 1 {body}]"
        elif rng.random() < 0.35:
            # foreach's word taking the counts repeat's would, or now and
            # then a value of another datatype.
            values = [str(i) for i in range(1, rounds + 1)]
            if rng.random() < 0.3:
                values[rng.randrange(rounds)] = rng.choice(["2.5", "none", '"s"', "[1]"])
            if rng.random() < 0.4:
                # Two words, the second taking the value after each count.
                values = [v for x in values for v in (x, rng.choice(["0", "none", "1.5"]))]
                loop = f"foreach [k kk] [{' '.join(values)}] {body_text}"
            else:
                loop = f"foreach k [{' '.join(values)}] {body_text}"
        else:
            loop = f"repeat k {rounds} {body_text}"
        return f"{start} {loop} reduce [c g1 g2 g3 k]"

    def plain_loop_line(self):
        """A loop at the top whose rounds run no code, so that the words it
        sets from themselves stay in registers: sums near the 32-bit edge
        that overflow into floats, divisors that reach 0 or -1 (an error
        raised by the interpreter, caught), quotients (always the
        interpreter's), words read by other statements and by the
        condition, and the values of them all afterwards."""
        rng = self.rng
        small = lambda: rng.choice(["1", "2", "3", "-1", "7", "c", "g1", "g2"])
        start = "set '+ :plus set '- :minus set 'remainder :rem-orig set 'add :add-orig c: 0 " + \
            " ".join(f"{g}: {rng.choice(INTS[:12] + ['2147483600', '-2147483600'])}" for g in GLOBALS[:3])
        stmts = []
        for _ in range(rng.choice([1, 2, 3, 4])):
            g = rng.choice(GLOBALS[:3])
            r = rng.random()
            if r < 0.5:
                ops = " ".join(rng.choice(OPS) + " " + small() for _ in range(rng.choice([1, 1, 2])))
                stmts.append(f"{g}: {g} {ops}")
            elif r < 0.65:
                stmts.append(f"{g}: remainder {g} c - {rng.choice(['20', '25', '30'])}")
            elif r < 0.75:
                stmts.append(f"{g}: {g} / {small()}")
            elif r < 0.9:
                stmts.append(f"{g}: {small()} {rng.choice(OPS)} {small()}")
            else:
                stmts.append(f"{small()} {rng.choice(CMPS)} {small()}")
        rounds = rng.choice([17, 20, 40])
        body = " ".join(stmts)
        if rng.random() < 0.6:
            loop = f"while [c < {rounds}] [c: c + 1 {body}]"
        elif rng.random() < 0.5:
            loop = f"while [c: c + 1 c <= {rounds}] [{body}]"
        elif rng.random() < 0.3:
            loop = f"loop {rounds} [c: c + 1 {body}]"
        elif rng.random() < 0.4:
            loop = f"forever [c: c + 1 {body} if c >= {rounds} [break]]"
        elif rng.random() < 0.5:
            # A foreach whose words the statements read (g3 the first),
            # one or several of them (the last round short of values).
            values = " ".join(rng.choice(["1", "2", "-1", "7", "2147483647", "1.5"]) for _ in range(rounds))
            words = rng.choice(["g3", "g3", "[g3]", "[g3 wx]", "[g3 wx wy]"])
            loop = f"foreach {words} [{values}] [c: c + 1 {body} g1: g1 + g3]"
        else:
            loop = f"repeat k {rounds} [c: c + 1 {body}]"
        return f"{start} e: try [{loop} 0] reduce [c g1 g2 g3 k e]"

    def local_loop_line(self):
        """A function whose loop reads and sets its own words, calls the
        functions defined so far (their code called from the loop's) and
        picks from a block of numbers, run twice (the second run starts in
        machine code): the block short, holding a value of another datatype,
        changed by a callee, or `pick` and a callee redefined in a later
        round."""
        rng = self.rng
        # The while's counter steps by `-`: calls may make `+` multiply.
        name = f"ll{rng.randint(0, 999)}"
        k = rng.choice(["k", "j"])
        def operand():
            r = rng.random()
            if r < 0.3:
                return f"pick b {k}" if rng.random() < 0.7 else f"pick b {k} - 1"
            if r < 0.5 and self.names:
                g = rng.choice(self.names)
                return "(" + g[0] + " " + " ".join(rng.choice([k, "1", "2", "s", "0.5"]) for _ in range(g[1])) + ")"
            if r < 0.6:
                return f"(m-loop-mischief {k})"
            if r < 0.75:
                return rng.choice([f"b/:{k}", f"b/({k} - 1)", "b/2", "o/x", "o/y", f"square-root {k}",
                                   "square-root o/x", f"(m-root {k})", f"(m-root {k}) + square-root {k}"])
            return rng.choice([k, "s", "t", "1.5", "2", "-1", "n"])
        stmts = []
        for _ in range(rng.choice([1, 2, 2, 3])):
            w = rng.choice(["s", "t"])
            # pick is machine code's only as an operator's right operand.
            expr = rng.choice([k, "s", "t", "1.5", "2"]) if rng.random() < 0.8 else operand()
            for _ in range(rng.choice([1, 1, 2])):
                expr += " " + rng.choice(OPS) + " " + operand()
            r = rng.random()
            if r < 0.15:
                # A set-path of the block or the object, its place in range or not.
                w = rng.choice([f"b/:{k}", f"b/({k} + 1)", "b/1", "o/x", "o/y"])
            elif r > 0.85 and self.names:
                # A set-word whose value starts with a call of a function
                # defined so far.
                g = rng.choice(self.names)
                expr = g[0] + " " + " ".join(rng.choice([k, "1", "2", "s", "0.5", f"b/:{k}"]) for _ in range(g[1])) + \
                    rng.choice(["", " + 1", f" * {k}", f" - {operand()}"])
            stmts.append(f"{w}: {w} + ({expr})" if r < 0.7 else f"{w}: {expr}")
        if rng.random() < 0.35:
            # A set-word taking a conditional's value, its condition of
            # global words or of the function's, its branches reading them.
            kind = rng.choice(["either", "either", "if", "unless"])
            cond = rng.choice(["mlm-at > 10", f"{k} > 5", "n < 3", "s > t", f"odd? {k}"])
            branch = lambda: rng.choice(["s", "t", "s + 1", "t * 2", "1.5", "(s - 1)", "s + t", f"b/:{k}"])
            chosen = f"[{branch()}]" + (f" [{branch()}]" if kind == "either" else "")
            stmts.insert(rng.choice([0, 0, len(stmts)]), f"{rng.choice(['s', 't'])}: {kind} {cond} {chosen}")
        # The counter's word a local of the function or a global one, set
        # by the body too at times (the next round's count overrides it).
        own = rng.random() < 0.5
        set_at = None
        if rng.random() < 0.15:
            set_at = rng.randint(0, len(stmts))
            stmts.insert(set_at, f"{k}: {k} + {rng.choice(['1', '0.5', '100'])}")
        r = rng.random()
        if set_at is not None and (0.55 <= r < 0.75 or r >= 0.9):
            # while and forever end by the counter itself: its step by `-`,
            # which no call redefines (a callee making `+` multiply would
            # make `k + 0.5` converge, and the loop never end).
            stmts[set_at] = stmts[set_at].replace(" + ", " - -", 1)
        loop = f"repeat {k} n [{' '.join(stmts)}]" if r < 0.55 else \
            f"{k}: 0 while [{k} < n] [{k}: {k} - -1 {' '.join(stmts)}]" if r < 0.75 else \
            f"{k}: 0 loop n [{k}: {k} - -1 {' '.join(stmts)}]" if r < 0.8 else \
            f"foreach {k} b [{' '.join(stmts)}]" if r < 0.85 else \
            f"foreach [{k} s2] b [{' '.join(stmts)}]" if r < 0.9 else \
            f"{k}: 0 forever [{k}: {k} - -1 {' '.join(stmts)} if {k} >= n [break]]"
        size = rng.choice([20, 20, 19, 3])
        fill = rng.choice(["2.0", "1", "0.5", "-3"])
        odd = rng.choice(["1e300", '"z"', "none", "7"])
        other = rng.choice(["", "", f" poke b {rng.randint(1, size)} {odd}"])
        return (f"set '+ :plus set '- :minus set 'pick :pick-orig set 'square-root :root-orig "
                f"mlm-at: {rng.choice([5, 17, 30])} "
                f"{name}: func [n b o /local s t{' ' + k if own else ''}] [s: 0 t: 0.0 {loop} reduce [s t]] "
                f"b: append/dup copy [] {fill} {size}{other} "
                f"ob: make object! [x: {rng.choice(['2.5', '4', '-1.0'])} y: 1] "
                f"reduce [try [{name} 20 b ob] try [{name} 20 b ob] b ob]")

    def tree_line(self):
        """Functions over trees of blocks, made with `reduce` of calls and
        words and walked with picking functions and type predicates, each
        called often enough for machine code, with `first`, `second`,
        `none?`, `reduce`, `pick` or a callee redefined or a body changed
        between calls, in the middle of a walk or of the maker's reduce,
        blocks holding values of other datatypes (or unset), and the calls
        traced or failing."""
        rng = self.rng
        n = rng.randint(0, 999)
        mk, ck = f"tm{n}", f"tc{n}"
        left, right = rng.choice([("first", "second"), ("first", "second"), ("second", "first"), ("first", "last")])
        # mid_reduce: the maker's reduce calls `mischief` before the call
        # that grows the tree, whose cells a callee may then change.
        # ticked: the walk calls `tick` before it tests its node, a callee
        # that may redefine the predicate or the walk or change its body.
        mid_reduce, ticked = rng.random() < 0.25, rng.random() < 0.35
        if mid_reduce:
            left, right = "second", "first"
        # The leaves' value at `left` tells them from inner nodes.
        kind = rng.choice(["none", "none", "block", "integer"])
        mark = {"none": "none", "block": rng.choice(["1", "none", "'w"]), "integer": rng.choice(["1", "d"])}[kind]
        other = rng.choice(["none", "none", "1", "d * 2", "1.5", "true", "'w"])
        leaf = [mark, other] if left == "first" else [other, mark]
        grow = "mischief d" if mid_reduce else \
            rng.choice([f"{mk} d - 1", f"{mk} d - 1", f"{mk} d - 1", "mischief d", "none", "d"])
        inner = f"{mk} d - 1 {grow}" if left == "first" else f"{grow} {mk} d - 1"
        if grow != f"{mk} d - 1":
            right = left
        make = f"{mk}: func [d] [either d > 0 [reduce [{inner}]] [reduce [{' '.join(leaf)}]]]"
        walk = rng.choice([f"1 + ({ck} {left} t) + {ck} {right} t", f"({ck} {left} t) + {ck} {right} t",
                           f"1 + {ck} {left} t", f"{ck} {left} t"])
        base = rng.choice(["1", "0", "1"])
        if kind == "block":
            body = f"either block? {left} t [{walk}] [{base}]"
        else:
            body = f"either {kind}? {left} t [{base}] [{walk}]"
        if ticked:
            body = "tick t " + body
        check = f"{ck}: func [t] [{body}]"
        depth = rng.choice(["0", "1", "2", "3", "4", "-1", "1.5", "none", '"x"'])
        calls = [f"try [{ck} {mk} {rng.choice(['2', '3', '4'])}]" for _ in range(rng.choice([3, 6]))]
        mischief = rng.choice([
            f"first: func [s] [pick s 2] r: try [{ck} {mk} 3] first: :first-orig r",
            f"poke body-of :first 3 2 r: try [{ck} {mk} 3] poke body-of :first 3 1 r",
            f"set '{kind}? :block? r: try [{ck} {mk} 3] set 'none? :none-orig set 'block? :block-orig "
            f"set 'integer? :integer-orig r",
            f"reduce: func [b] [b] r: try [{ck} {mk} 2] reduce: :reduce-orig r",
            f"pick: func [s i] [none] r: try [{ck} {mk} 2] pick: :pick-orig r",
            f"mis-at: 2 mis-do: [set 'second :first-orig] r: try [{ck} {mk} 3] second: :second-orig mis-at: -9 r",
            f"mis-at: 1 mis-do: [poke body-of :first 3 2] r: try [{ck} {mk} 3] poke body-of :first 3 1 "
            f"mis-at: -9 r",
            f"mis-at: 2 mis-do: [set '{ck} func [t] [7]] r: try [{ck} {mk} 3] mis-at: -9 r",
            f"mis-at: 2 mis-do: [set '{mk} func [d] [[9 9]]] r: try [{ck} {mk} 4] mis-at: -9 r",
            f"poke second pick body-of :{mk} 5 1 'd r: try [{ck} {mk} 2] r",
            f"clear log do/trace [{ck} {mk} 2] :tracer length? log",
            f"reduce [try [{ck} [1 2]] try [{ck} 5] try [{ck} reduce [unset 'zz 1]] try [{ck} reduce [[] 1]]]",
            f"deep-tree: {mk} 1 loop 12 [deep-tree: reduce [deep-tree none]] try [{ck} deep-tree]",
        ])
        if mid_reduce and rng.random() < 0.7:
            # The maker's next call, after the call that changes it in the
            # reduce: its depth in the reduce's block, or its word.
            mischief = f"mk-saved: :{mk} mis-at: {rng.choice([2, 3])} mis-do: " + rng.choice([
                f"[poke second pick body-of :{mk} 5 6 {rng.choice(['2', '3', '1.5'])}] r: try [{ck} {mk} 4] "
                f"poke second pick body-of :{mk} 5 6 1",
                f"[set '{mk} func [d] [[9 9]]] r: try [{ck} {mk} 4] {mk}: :mk-saved",
            ]) + " mis-at: -9 r"
        elif ticked and rng.random() < 0.6:
            # In the middle of a walk whose code was made: its predicate
            # or its own word redefined, or a branch of its body changed.
            swap = {"none": "block-orig", "block": "none-orig", "integer": "none-orig"}[kind]
            at = 8 if kind == "block" else 7
            mischief = "tick-n: 0 tick-at: " + str(rng.choice([2, 3, 4])) + " tick-do: " + rng.choice([
                f"[set '{kind}? :{swap}] r: try [{ck} {mk} 3] set 'none? :none-orig set 'block? :block-orig "
                f"set 'integer? :integer-orig",
                f"[set '{ck} func [t] [7]] r: try [{ck} {mk} 3]",
                f"[poke pick body-of :{ck} {at} 1 5] r: try [{ck} {mk} 3] poke pick body-of :{ck} {at} 1 {base}",
            ]) + " tick-at: -9 r"
        return f"{make} {check} print mold/flat reduce [" + " ".join(calls[:len(calls) // 2]) + \
            f" try [{mischief}] " + " ".join(calls[len(calls) // 2:]) + f" try [{ck} {mk} {depth}]]"

    def shape_cond(self, words, depth=0):
        """A condition of the common shapes: a comparison of words and
        small numbers, or `all` or `any` of such conditions and of values
        of other datatypes (words holding numbers, none, a block)."""
        rng = self.rng
        w = lambda: rng.choice(words + ["0", "1", "3", "-1"])
        r = rng.random()
        if r < (0.3 if depth == 0 else 0.15 if depth == 1 else 0):
            parts = [self.shape_cond(words, depth + 1) for _ in range(rng.choice([1, 2, 2, 3]))]
            if rng.random() < 0.3:
                parts.insert(rng.randint(0, len(parts)), rng.choice(words + ["none", "sb", "sb/2", "sg"]))
            return rng.choice(["all", "any"]) + " [" + " ".join(parts) + "]"
        if r < 0.6 and r >= 0.45:
            # Parens and absolute's calls as the comparison's terms, as in
            # `(absolute c - col) = (row - r)`.
            return f"{self.quiet_term(words, left=True)} {rng.choice(CMPS)} {self.quiet_term(words)}"
        if depth == 0 and (0.6 <= r < 0.78 or (self.call_conds and rng.random() < 0.6)):
            # A call as the whole condition, as in `unless before? x y
            # [break]`: its value logic!, none!, a number, unset! or of
            # another datatype (a block, a string, an object), its
            # mischief run mid-statement (the conditional's frame open).
            # Or all's or any's last, as in `if all [c < n  before? x y]`,
            # made in that native's frame too.
            x, y = words[0], words[-1]
            call = f"{rng.choice(['sc', 'sc', 'sz', 'sw', 'sv'])} {rng.choice([x, y, '1', f'sd/:{x}/1', 'sb/2'])} {w()}"
            if rng.random() < 0.5:
                return call
            parts = [self.shape_cond(words, 1) for _ in range(rng.choice([0, 1, 1, 2]))]
            return f"{rng.choice(['all', 'any'])} [{' '.join(parts + [call])}]"
        if r < 0.45:
            # A path first, as in `if a/1 < b/1`.
            x, y = words[0], words[-1]
            path = rng.choice(["sb/2", f"sd/:{x}/1", "so/p/x", "sd/2/2/1", f"sv/:{y}/x", f"sb/:{x}"])
            return f"{path} {rng.choice(CMPS)} {w()}"
        return f"{w()} {rng.choice(CMPS)} {w()}"

    def quiet_term(self, words, depth=0, left=False):
        """A number computed with no call out: a word, a number, absolute
        of a chain, or a paren of such terms and operators (the least
        integer's magnitude, floats, an error in the operators)."""
        rng = self.rng
        w = lambda: rng.choice(words + ["0", "3", "-1", "sq"] if rng.random() < 0.9 else
                               ["-2147483648", "-2.5", "qv", "2147483647"])
        op = lambda: rng.choice(["+", "-", "-", "*"] if rng.random() < 0.95 else ["=", "/"])
        r = rng.random()
        if r < 0.35 or depth > 1:
            return w()
        if r < 0.6:
            # Its argument takes the operators after it: at a comparison's
            # left mostly in a paren of its own.
            call = f"absolute {w()} {op()} {w()}" if rng.random() < 0.6 else f"absolute {w()}"
            return f"({call})" if depth > 0 or left or rng.random() < 0.5 else call
        inner = self.quiet_term(words, depth + 1)
        for _ in range(rng.choice([0, 1, 1, 2])):
            inner += f" {op()} {self.quiet_term(words, depth + 1)}"
        return f"({inner})"

    def shape_branch(self, words, value, in_loop):
        """A branch block: set-words, a mischief call, return, a value."""
        rng = self.rng
        r = rng.random()
        if in_loop and rng.random() < 0.12:
            # The loop's round ended, or the loop, by the statement that
            # throws (its rest run by the interpreter), after a set-word.
            return rng.choice(["[continue]", f"[{rng.choice(words)}: {value()} continue]",
                               "[continue]", "[break]", "[break/return sg]"])
        if not in_loop and rng.random() < 0.06:
            return rng.choice(["[exit]", f"[return {value()}]", "[return reduce [a b]]"])
        if r < 0.45:
            return f"[{rng.choice(words)}: {value()}]"
        if r < 0.6:
            return f"[{rng.choice(words)}: {value()} sg: sg + 1]"
        if r < 0.66:
            return f"[sm {rng.choice(words)}]"
        if r < 0.72:
            return f"[{rng.choice(words)}: sm {rng.choice(words)}]"
        if r < 0.8 and not in_loop:
            return f"[return {value()}]"
        if r < 0.85:
            return "[]"
        return f"[{value()}]"

    def shape_statement(self, words, value, in_loop):
        """A statement of a body that the common shapes are made of: a
        conditional, then whatever follows it (a set-word, a set-path, a
        path, a call, a paren, a word calling a function, a number)."""
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            kind = rng.choice(["if", "if", "either", "unless"])
            cond = self.shape_cond(words)
            branches = self.shape_branch(words, value, in_loop)
            if kind == "either":
                branches += " " + self.shape_branch(words, value, in_loop)
            return f"{kind} {cond} {branches}"
        if r < 0.47:
            # A set-word taking a conditional's value: branches of one
            # value each, or not (a call, two values, none).
            kind = rng.choice(["either", "either", "if", "unless"])
            pick = lambda: rng.choice([value(), value(), rng.choice(words), "1", "0", "2147483647 + 1", "1.5",
                                       "(sg + 1)", "sb", "sm 1", "1 2", ""])
            branches = f"[{pick()}]" + (f" [{pick()}]" if kind == "either" else "")
            return f"{rng.choice(words)}: {kind} {self.shape_cond(words)} {branches}"
        if r < 0.52:
            return f"{rng.choice(words)}: {value()}"
        if r < 0.6:
            # all or any as a value: a set-word's, a statement's.
            combined = rng.choice(["all", "any"]) + " [" + " ".join(
                self.shape_cond(words, 1) for _ in range(rng.choice([1, 2, 3]))) + "]"
            return rng.choice([f"{rng.choice(words)}: {combined}", combined])
        if r < 0.67:
            return f"sg: sg + {rng.choice(words)}"
        if r < 0.74:
            x, y = words[0], words[-1]
            return rng.choice([f"sb/1: {rng.choice(words)}", f"so/x: {value()}", f"sb/2: sb/2 + 1",
                               f"sd/:{x}/1: {value()}", f"sd/2/2/1: {rng.choice(words)}", f"so/p/x: {value()}",
                               f"sv/:{y}/x: {rng.choice(words)} + 1", f"sd/({y} - 1)/:{x}: {y}"])
        if r < 0.8:
            return f"sm {rng.choice(words)}"
        if r < 0.86:
            return rng.choice(["sb/1", "so/x", "(sg + 1)", "sf 2", "7"])
        if r < 0.93:
            # A set-word whose value starts with a call (its mischief runs
            # inside the set-word's frame), operators after it or not.
            w = rng.choice(words)
            return rng.choice([f"{w}: sm {w}", f"{w}: sm {w} + {rng.choice(words)}", f"{w}: sm 1 * sm {w}",
                               f"{w}: sf {w}", f"{w}: sm sb/2", f"{w}: sm {w} + (sm 1)"])
        return f"{rng.choice(words)}: {rng.choice(words)} + sm 1"

    def shapes_line(self):
        """A function with machine code and a loop at the top whose bodies
        are of the shapes users write (statements after conditionals),
        run often, with a callee that makes mischief in a later call: it
        redefines an operator, makes the word after a conditional an op,
        changes the body or the loop's block, a global's datatype, breaks
        or continues the loop or raises an error."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"sh{n}"
        nested = ["sd/:a/1", "sd/2/2/1", "so/p/x", "sd/(b + 1)/1", "sv/:b/x", "sv/2/p/x", "sd/:a/:b"]
        value = lambda: rng.choice(["a", "b", "1"] + nested[:2]) + " " + rng.choice(OPS[:3]) + " " + \
            rng.choice(["a", "b", "2", "sg", "sb/2"] + nested)
        local = rng.random() < 0.5
        words = ["a", "b", "d"] if local else ["a", "b"]
        stmts = [self.shape_statement(words, value, False) for _ in range(rng.choice([2, 3, 4]))]
        if local and rng.random() < 0.7:
            stmts.insert(0, "d: " + rng.choice(["a", "0", "b * 2", "sd/1/1"]))
        body = " ".join(stmts) + " " + rng.choice(["a + b", "a", "reduce [a b]", "any [a < b  all [a = b  d]]",
                                                   "all [a sd/:a/1 b]"])
        gnested = ["sd/:g2/1", "sd/2/2/1", "so/p/x", "sv/:g2/x", "sd/(g2 + 1)/:g2"]
        gvalue = lambda: rng.choice(["g1", "g2", "c", "1"]) + " " + rng.choice(OPS[:3]) + " " + \
            rng.choice(["g1", "c", "2", "sg"] + gnested)
        loop_stmts = [self.shape_statement(["g1", "g2"], gvalue, True) for _ in range(rng.choice([2, 3, 4]))]
        loop_body = "c: c - -1 " + " ".join(loop_stmts)
        mischief = rng.choice([
            "[set '+ :times]",
            "[set 'sf :plus]",
            "[sg: \"x\"]",
            "[sb: none]",
            "[so/x: \"q\"]",
            "[break]",
            "[continue]",
            "[return 7]",
            "[1 + \"a\"]",
            f"[poke body-of :{fn} {rng.randint(1, 12)} {rng.choice(['(quote sm)', '1', '(quote +)', '[b: 0]', '(quote sg:)'])}]",
            f"[append body-of :{fn} [a: a * 2]]",
            f"[poke sl {rng.randint(5, 14)} {rng.choice(['(quote sm)', '1', '(quote +)', '[g1: 0]', '(quote sf)'])}]",
            "[clear skip sl 4]",
            "[set 'all :any]",
            "[poke sd/2 2 none]",
            "[sd/1/1: 2.5]",
            "[so/p: make object! [z: 1 x: 2]]",
            "[so/p/x: \"q\"]",
            "[append sv 5]",
            "[trace on]",
            f"[poke body-of :{fn} {rng.randint(1, 12)} (quote +)]",
            "[sv/1: make object! [x: [1]]]",
            "[set 'any func [b] [true]]",
            "[set 'absolute func [v] [v * 2]]",
            "[set 'absolute :square-root]",
            "[sq: -2147483648]",
            "[sq: 2.5]",
            f"[foreach x body-of :{fn} [if block? x [foreach y x [if paren? y [append y [+ 1] break]]]]]",
            "[foreach x sl [if paren? x [poke x 1 (quote sm)] if block? x [foreach y x [if paren? y [poke y 1 1.5]]]]]",
            "[repeat i 400 [set to-word join \"nw\" i i] sg: 2.5]",
            "[foreach x sl [if block? x [insert x [sm 0] break]]]",
            "[foreach x sl [if block? x [poke x 1 (quote g2:) break]]]",
            f"[foreach x body-of :{fn} [if block? x [insert x [sm 0] break]]]",
            f"[foreach x body-of :{fn} [if block? x [append x [+ 1.5] break]]]",
        ])
        at = rng.choice([3, 7, 19, 30])
        calls = " ".join(f"try [{fn} {rng.choice(['1', '2', '5', '-1', '0'])} {rng.choice(['1', '3', '4', '0'])}]"
                         for _ in range(3))
        rounds = rng.choice([20, 40])
        data = ("sd: copy/deep [[1 2] [3 [4 5]] [6]] so: make object! [x: 1 p: make object! [x: 3]] "
                "sv: reduce [make object! [x: 1] make object! [x: 2.5] make object! [x: 3]] ")
        return (f"set '+ :plus all: :all-orig any: :any-orig absolute: :abs-orig sq: -7 "
                f"sf: :sf-orig sg: 0 sb: copy [1 2 3] {data}sn: 0 sat: {at} "
                f"sdo: {mischief} {fn}: func [a b{' /local d' if local else ''}] [{body}] "
                f"print mold/flat reduce [{calls} try [k: 0 loop 20 [k: k + {fn} 2 3] k] {calls} sg sn] "
                f"set '+ :plus all: :all-orig any: :any-orig sf: :sf-orig sn: 0 sat: {at + 20} sg: 0 sb: copy [1 2 3] {data}"
                f"c: 0 g1: 1 g2: 2 sl: [{loop_body}] "
                f"print mold/flat reduce [try [while [c < {rounds}] sl] c g1 g2 sg sb so/x sn] set '+ :plus "
                f"all: :all-orig any: :any-orig absolute: :abs-orig")

    def call_cond_line(self):
        """A shapes_line whose conditionals mostly test a call's value
        (`if sz a b [...]`)."""
        self.call_conds = True
        try:
            return self.shapes_line()
        finally:
            self.call_conds = False

    def shift_line(self):
        """Set-words whose value is a call of shift, add, subtract,
        multiply or remainder (of arguments, locals and globals), and shift
        as a statement, an operator's right operand, a call's argument and
        in a condition, with counts negative, zero, up to 31, 32 and past
        64, on integers at the 32-bit edges and on other datatypes; in a
        function's loop halving an index as a heap does, in a loop at the
        top, with /left and /logical beside; a callee in a later call
        redefines shift or add, makes a value a float or text, switches
        tracing on or changes the body; a recursion computing a shift each
        level runs to the stack's limit."""
        rng = self.rng
        n = rng.randint(0, 999)
        f1, f2, fr, fl = (f"h{k}{n}" for k in ("a", "b", "r", "l"))
        count = lambda: rng.choice(["0", "1", "2", "5", "31", "32", "33", "63", "64", "65", "100", "-1", "-2",
                                    "-31", "-32", "-64", "2147483647", "-2147483648"])
        data = lambda: rng.choice(INTS[:16] + ["-100", "-7", "255", "1.5", '"a"'] if rng.random() < 0.15
                                  else ["-100", "-7", "255", "1", "0", "-1", "2147483647", "-2147483648", "12345"])
        act = lambda: rng.choice(["shift", "shift", "shift", "add", "subtract", "multiply", "remainder"])
        operand = lambda: rng.choice(["a", "b", "x", "y", "hg", count()])
        sets = [f"x: {act()} a b", f"y: {act()} x {count()}", f"x: shift a + 1 b - 2", f"hg: {act()} a b",
                f"y: shift hg b", f"x: {act()} {operand()} {operand()}", f"y: shift a b * 2",
                f"x: hm {act()} x y", f"y: y + shift a b", f"s: s + shift x {count()}"]
        body1 = " ".join(rng.sample(sets, rng.choice([2, 3, 4])))
        tail = rng.choice(["shift x y", "reduce [x y]", "x + y", "either x > shift a 1 [x] [y]",
                           f"if y < shift b {count()} [y: 0] y", f"{f2} shift x 1 y"])
        body2 = rng.choice(["i: a  c: 0  while [i > 1] [j: shift i 1  c: c + hm j  i: either j < i [j] [1]]  c",
                            "i: 1  c: 0  while [i < 1000] [i: shift/left i 1  c: c + shift i 2]  c",
                            f"c: 0 repeat i 20 [j: shift a i - {rng.choice(['1', '10', '40'])} c: c + j] c",
                            "c: 0 loop 20 [c: add c shift b 1] c"])
        mischief = rng.choice([
            "[set 'shift func [v w] [v * 2]]", "[set 'shift :add]", "[set 'add :subtract]", "[hg: 1.5]",
            "[hg: \"q\"]", "[trace on]", f"[poke body-of :{f1} 2 (quote 2.5)]",
            f"[append body-of :{f1} [+ 1]]", "[1 + \"a\"]", "[set 'shift :shift-orig]"])
        at = rng.choice([3, 9, 25, 41])
        a, b = data(), count()
        deep = rng.choice(["5", "40", "100000"])
        refined = rng.choice(["shift/left a b", "shift/logical a b", "shift/left/logical a b", "shift a b"])
        # +, - and either put back first: a line before whose call failed
        # may have left one changed, and the halving loop would never end.
        return (f"set '+ :plus set '- :minus set 'either :either-orig shift: :shift-orig add: :add-orig hg: 3 "
                f"hn: 0 hat: {at} hdo: {mischief} "
                f"hm: func [v] [hn: hn + 1 if hn = hat [do hdo] v] "
                f"{f1}: func [a b /local x y s] [x: 0 y: 0 s: 0 {body1} {tail}] "
                f"{f2}: func [a b /local i j c] [{body2}] "
                f"{fr}: func [n /local x] [x: shift n 0 either x > 0 [({fr} n - 1) + shift x 31] [0]] "
                f"{fl}: func [a b] [{refined}] "
                f"print mold/flat reduce [try [{f1} {a} {b}] try [loop 20 [{f1} {data()} {count()}]] hg hn "
                f"try [{f2} {a} {b}] try [{f2} 1000 3] try [{fr} {deep}] try [{fl} {a} {b}] "
                f"try [c: 0 loop 20 [hx: shift {a} {b} c: c + hx] c]] "
                f"shift: :shift-orig add: :add-orig trace off")

    def zero_line(self):
        """Functions without arguments (`does`, `func []`, `func [/local
        ..]`) that read and set globals and their locals, one recursive
        down a global counter (to the stack's limit when it starts high),
        called often from a function's loop and a loop at the top, in
        conditions and parens too; one of them in a later call breaks,
        continues, returns, exits, fails, switches tracing on, changes a
        body or redefines a callee with an argument."""
        rng = self.rng
        n = rng.randint(0, 999)
        z1, z2, z3, zr, zc = (f"z{k}{n}" for k in ("a", "b", "c", "r", "k"))
        lit = lambda: rng.choice(["1", "2", "3", "-1", "0", "7", "2147483647", "1.5"])
        op = lambda: rng.choice(OPS[:3])
        make = rng.choice(["does [", "func [] [", "func [/local x y] ["])
        z1_body = "zm 0 " + rng.choice([f"zn: zn {op()} {lit()}", f"zn: zn + 1 zm zn", f"if zn > {lit()} [zn: zn - 1] zn"])
        z2_body = rng.choice([f"x: zn {op()} {lit()} y: x * 2 zn: y - x + 1 x {op()} y",
                              f"x: zm zn y: either x > 3 [x] [{lit()}] y + 1",
                              f"x: 0 repeat i 3 [x: x + i] if x = zn [return x * 10] x + zn",
                              f"x: zn unless x < {lit()} [x: {lit()}] y: x {op()} 2 y"])
        z3_body = rng.choice(["zn", f"zn {op()} {lit()}", f"either zn > 5 [zn] [{lit()}]", f"pick zb zn // 3 + 1"])
        zr_body = f"x: zk zk: zk - 1 either x > 0 [({zr}) + x] [{lit()}]"
        uses = [f"s: s + {z1}", f"{z2} s: s + 1", f"s: s + ({z3})", f"if {z3} > {lit()} [s: s + 1]",
                f"s: s + {z2}", f"unless ({z1}) < {lit()} [s: s * 2]",
                f"if any [({z3}) = 2  s > 10] [s: s + 1]", f"s: s + {z3} {op()} {z1}"]
        body = " ".join(rng.sample(uses, rng.choice([1, 2, 3])))
        mischief = rng.choice([
            "[break]", "[continue]", "[1 + \"a\"]", "[return 99]", "[exit]", "[trace on]",
            "[zn: \"q\"]", "[zb: none]",
            f"[poke body-of :{z1} 1 (quote zq:)]",
            f"[append body-of :{z2} [+ 1]]",
            f"[clear body-of :{z3}]",
            f"[set '{z3} func [v] [v]]",
            f"[set '{z1} does [\"s\"]]",
            f"[set '+ :times]",
            # Not the count of its repeat (cell 5), which could become 2147483647.
            f"[poke body-of :{zc} {rng.choice([1, 2, 3, 4, 6, 7, 8, 9, 10])} (quote {z3})]",
        ])
        at = rng.choice([3, 9, 25, 41])
        deep = rng.choice(["5", "40", "100000"])
        return (f"set '+ :plus zn: 0 zk: 0 zq: 0 zb: [5 6 7] zi: 0 zat: {at} zdo: {mischief} "
                f"zm: func [v] [zi: zi + 1 if zi = zat [do zdo] v] "
                f"{z1}: {make}{z1_body}] {z2}: {make}{z2_body}] {z3}: {make}{z3_body}] "
                f"{zr}: func [/local x] [{zr_body}] "
                f"{zc}: func [n /local s] [s: 0 repeat i n [{body}] s] "
                f"print mold/flat reduce [try [{zc} 30] zn zi try [zk: {deep} {zr}] zk "
                f"try [s: 0 loop 25 [{body}] s] zn try [{zc} 30] zn zq] set '+ :plus")

    def char_line(self):
        """Chars compared with chars written on the right of = <> < > <=
        >= (`if c = #"a"`, `while [(peek) = #"*"]`, `any [c = #"+"  c =
        #"-"]`, `x: c < #"m"`) and picks by an integer in and out of range
        as a function's value (`does [pick cv k - 20]`) in a function's loop and a loop at the top,
        over a block of chars of both cases and of codes past 255, and of
        integers, floats, strings and none (each compared as the
        interpreter compares it, or failing); a word holding a char that
        a callee in a later round makes an integer, a string or none, a
        char of a condition it changes, `=` it redefines, a break; and a
        recursion on such conditions to the stack's limit."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, pk, rc = f"cf{n}", f"cp{n}", f"cr{n}"
        char = lambda: rng.choice(['#"a"', '#"A"', '#"m"', '#"z"', '#"*"', '#"+"', '#"-"', '#"^@"',
                                   '#"^(10FFFF)"', '#"^(3B1)"', '#" "'])
        cmp = lambda: rng.choice(CMPS + ["=", "="])
        cond = lambda w: rng.choice([
            f"{w} {cmp()} {char()}", f"{w} {cmp()} {char()}", f"({pk}) {cmp()} {char()}",
            f"any [{w} = {char()}  {w} = {char()}]", f"all [{w} {cmp()} {char()}  {w} {cmp()} {char()}]",
            f"any [(d: {pk}) = {char()}  d = {char()}]", f"{w} {cmp()} cw", f"cw {cmp()} {char()}"])
        stmts = [f"if {cond('c')} [r: r + 1]", f"unless {cond('c')} [r: r + 2]",
                 f"either {cond('c')} [r: r + 3] [r: r - 1]", f"x: {cond('c')} if x [r: r + 5]",
                 f"if {cond('cw')} [r: r * 2 // 1000]", f"r: r + either {cond('c')} [1] [0]",
                 f"i: i + 1 while [all [i <= length? cv  {cond('c')}]] [c: cv/:i i: i + 1 r: r + 1] i: i - 1"]
        body = " ".join(rng.sample(stmts, rng.choice([1, 2, 3])))
        values = " ".join(rng.choice(['#"a"', '#"A"', '#"m"', '#"z"', '#"*"', '#"+"', '#"-"', '#"^(3B1)"',
                                      '#"^(10FFFF)"'] if rng.random() < 0.85 else
                                     ["97", "42", "-1", "0", "1.5", '"a"', "none", "97.0"]) for _ in range(10))
        mischief = rng.choice([
            "[cw: 97]", "[cw: \"a\"]", "[cw: none]", "[cw: #\"b\"]", "[set '= get '<>]", "[set '< get '>]",
            "[poke cv 2 42]", "[poke cv 3 \"q\"]", "[break]", "[1 + none]", "[cv: [1 2]]",
            f"[foreach x body-of :{fn} [if block? x [poke x 3 #\"q\"] ]]",
            f"[poke body-of :{pk} 1 (quote cw)]",
        ])
        peek = rng.choice(["pick cv (ck // 10 + 1)", "pick cv ck // 10 + 1", "pick cv ck // 4 - 1",
                           "pick cv ck - 20", "x: 1 pick cv ck // 5"])
        rounds = rng.choice([10, 20, 40])
        at = rng.choice([2, 5, 12, 30])
        deep = rng.choice(["5", "40", "100000"])
        # + and - put back first: a line before whose call failed may have
        # left + multiplying, and `i: i + 1` would never move.
        return (f"set '+ :plus set '- :minus set '= :eq-orig set '< :lt-orig cw: {char()} sn: 0 sat: {at} "
                f"sdo: {mischief} ck: 0 "
                f"cv: copy [{values}] {pk}: does [{peek}] "
                f"{fn}: func [a /local r c d i x] [r: 0 i: 0 repeat k {rounds} [i: k - 1 // 10 + 1 ck: k "
                f"c: cv/:i {body} r: r + sm 0] r] "
                f"{rc}: func [n] [either cw {cmp()} {char()} [either n > 0 [({rc} n - 1) + 1] [0]] [-1]] "
                f"print mold/flat reduce [try [{fn} 1] try [{fn} 2] sn cw "
                f"try [r: 0 i: 0 repeat k {rounds} [i: k - 1 // 10 + 1 ck: k c: cv/:i {body} r: r + sm 0] r] "
                f"try [{rc} {deep}]] set '= :eq-orig set '< :lt-orig")

    def pick_body_line(self):
        """Functions whose body is one pick of a block by an integer
        (`peek: does [pick tv tp]`, `at-i: func [i] [pick tv i + 1]`) or
        a pick into a local (`func [/local v] [v: pick tv tp v]`, `v:
        first tv`)
        called from the loops of a function and of the top as a paren in
        a condition (`while [(peek) = #"*"]`, `any [(op: peek) = 1  op =
        2]`), an operator's operand, a set-word's value and a statement;
        the block holding chars, integers, none and strings, picked in and
        out of range. Between the rounds a call sets the block's word to a
        string, none or another block, the index to a float, none or far
        past the end, redefines `pick`, `first` or the function, changes the body
        in place (its index or series word poked, a cell appended), puts
        an unset value in the block or recurses to the stack's limit
        through such calls."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, pk, pa, rc = f"pf{n}", f"pk{n}", f"pa{n}", f"pr{n}"
        values = " ".join(rng.choice(['#"*"', '#"*"', '#"+"', '1', '2', '7', 'none', '"a"', '#"a"'])
                          for _ in range(rng.choice([3, 6, 10])))
        peek = rng.choice(["pick tv tp", "pick tv tp", "pick tv tp + 1", "pick tv tp - 2", "pick tv tp * 2",
                           "pick tv 2", "pick tv -1"])
        at_arg = rng.choice(["pick tv i", "pick tv i + 1", "pick tv i - tp"])
        use = lambda: rng.choice([
            f"while [(({pk}) = #\"*\")] [tp: tp + 1 r: r + 1 if r > 40 [break]]",
            f"while [any [(op: {pk}) = #\"*\"  op = 1]] [tp: tp + 1 r: r + sm 1 if r > 40 [break]]",
            f"while [({pk}) <> none] [tp: tp + 1 r: r + 1 if tp > 12 [break]]",
            f"while [tp < 8] [tp: tp + 1 x: {pk} if x = #\"+\" [r: r + 2]]",
            f"while [tp < 8] [tp: tp + 1 x: {pk} if integer? x [r: r + x]]",
            f"while [tp < 8] [tp: tp + 1 x: {pa} tp if integer? x [r: r * 3 + x]]",
            f"while [tp < 8] [tp: tp + 1 if integer? x: {pa} tp [r: r + x]]",
            f"while [tp < 8] [tp: tp + 1 r: r + sm 0 {pk}]",
            f"while [tp < 6] [tp: tp + 1 if 1 = {pa} tp [r: r + 1]]",
            f"while [tp < 6] [tp: tp + 1 if {pk} = #\"*\" [r: r + 1]]",
            f"while [tp < 8] [tp: tp + 1 x: {peek} if integer? x [r: r + x]]",
            f"while [tp < 8] [tp: tp + 1 x: {peek} if x = #\"*\" [r: r + 2] x]"])
        body = " ".join(use() for _ in range(rng.choice([1, 2])))
        mischief = rng.choice([
            "[tv: \"*+*\"]", "[tv: none]", "[tv: [#\"*\" #\"*\" 3]]", "[tp: 1.5]", "[tp: none]",
            "[tp: 100000]", "[tp: -3]", "[set 'pick func [s i] [#\"*\"]]", "[set 'pick func [s i] [none]]",
            f"[{pk}: does [none]]", f"[{pk}: does [#\"+\"]]", f"[{pa}: func [i] [i]]",
            f"[poke body-of :{pk} 3 (quote r)]", f"[poke body-of :{pk} 2 (quote bv)]",
            f"[append body-of :{pk} 1]", f"[poke body-of :{pa} 1 (quote first)]", "[break]", "[1 + none]",
            f"[{rc} 0]", "[tv: reduce [#\"*\" () 1]]", "[tv: reduce [() 1]]", "[set 'first func [s] [#\"+\"]]",
            "[set 'first func [s /deep] [pick s 1]]"])
        # The function's value picked alone, or picked into a local first.
        peek_fn = rng.choice([f"does [{peek}]", f"does [{peek}]", f"func [/local v] [v: {peek} v]",
                              f"func [/local v] [v: {peek} sn: sn + 1 v]",
                              f"func [/local v w] [v: first tv w: {peek} either tp > 3 [w] [v]]"])
        if "first" in peek_fn and rng.random() < 0.5:
            mischief = rng.choice(["[tv: reduce [() 1]]", "[set 'first func [s] [#\"+\"]]", "[tv: none]",
                                   "[tv: \"*+*\"]"])
        # A loop gets its code once started 16 times: the calls start the
        # function's loops more often than that.
        rounds = rng.choice([4, 8, 12])
        deep = rng.choice(["5", "100000"])
        return (f"set '+ :plus set '- :minus set 'pick :pick-orig set 'first :first-orig set '= :eq-orig sn: 0 "
                f"sat: {rng.choice([2, 9, 20, 40, 70])} "
                f"sdo: {mischief} tv: copy [{values}] bv: [#\"*\" 5] tp: 1 op: none "
                f"{pk}: {peek_fn} {pa}: func [i] [{at_arg}] "
                f"{fn}: func [a /local r x] [r: 0 loop {rounds} [tp: sm a {body}] r] "
                f"{rc}: func [n] [either n > 0 [tp: 1 if ({pk}) = none [0] ({rc} n - 1) + 1] [0]] "
                f"print mold/flat reduce [try [{fn} 1] try [loop 6 [{fn} 2]] try [{fn} 1] sn tp "
                f"try [r: 0 loop {rounds} [tp: sm 1 {body}] r] try [{rc} {deep}]] "
                f"set 'pick :pick-orig set 'first :first-orig")

    def length_line(self):
        """`length?` of a block or string held by a word, as a set-word's
        value (`n: length? lb`) and as an operator's right operand (`while
        [i <= length? lb]`, `if n = length? lb`, `any [k > length? lb
        ...]`), in functions and a loop at the top, the block at its head,
        further on, or past a tail that a clear moved. Between the rounds
        a call sets the word to a string (of wide chars too), none, an
        integer or a block past its tail, redefines `length?`, makes the
        word after the series an op or changes the body in place (its
        series word poked)."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, gn = f"lf{n}", f"lg{n}"
        start = rng.choice(["lb", "lb", "next lb", "skip lb 3", "at lb 8"])
        use = lambda: rng.choice([
            "s: 0 i: 1 while [i <= length? xs] [s: s + i i: i + 1]",
            "n: length? xs s: s + n",
            "k: 2 + length? xs if k > length? xs [s: s + k]",
            "if 3 = length? xs [s: s + 100]",
            "if any [s > length? xs  s < 0] [s: s - 1]",
            "n: length? xs lw s: s + n",
            "s: s * 2 + length? xs"])
        body = " ".join(use() for _ in range(rng.choice([1, 2])))
        mischief = rng.choice([
            "[lb: \"abcd\"]", "[lb: \"a^(3B1)^(10FFFF)\"]", "[lb: none]", "[lb: 7]", "[lb: copy []]",
            "[lc: at lb 3 clear lb lb: lc]",
            "[set 'length? func [s] [100]]", "[set 'lw :minus]", "[append lb [8 9]]",
            f"[poke body-of :{fn} 4 (quote lw)]", "[lc: at lb 6 clear lb lb: lc]", "[1 + none]"])
        rounds = rng.choice([4, 8, 12])
        return (f"set 'length? :length-orig set '+ :plus set '- :minus lw: 0 sn: 0 sat: {rng.choice([3, 9, 20, 40])} "
                f"sdo: {mischief} lb: copy [1 2 3 4 5 6 7] "
                f"{fn}: func [xs /local s i n k] [s: 0 {body} sm s] "
                f"{gn}: func [a /local r] [r: copy [] loop {rounds} [append r {fn} {start}] r] "
                f"print mold/flat reduce [try [{gn} 1] try [loop 4 [{gn} 2]] try [{gn} 1] sn "
                f"try [r: 0 loop {rounds} [xs: sm lb s: 0 {body} r: r + s] r]] "
                f"set 'length? :length-orig set '+ :plus set '- :minus")

    def copy_line(self):
        """Set-words copying a word alone (`x: y`, `z: cg`), a local or a
        global holding a block, a string, none, a word, a float or a
        function of no argument (which evaluating the word calls), in a
        function called in a loop (its value such a word alone too) and in
        a loop at the top. Between the
        rounds a call sets the global to another such value, a function
        of one argument, an op or unset, or sets the argument's word in
        the caller."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"cf{n}"
        values = ["[1 2]", "\"s\"", "none", "'w", "1.5", "7", "does [8]", ":sm"]
        mischief = rng.choice([f"[cg: {v}]" for v in values] + [
            "[cg: func [a] [a]]", "[set 'cg :plus]", "[unset 'cg]", "[cy: does [9]]", "[cy: [3]]"])
        body = rng.choice(["x: y z: cg", "x: y z: cg x: sm x", "z: cg x: y y: z"])
        # The function's value: a block of both, or a word alone as its
        # last statement (a local, the global).
        last = rng.choice(["reduce [x z]", "reduce [x z]", "x", "z", "cg", "y"])
        rounds = rng.choice([8, 20, 40])
        return (f"set '+ :plus sn: 0 sat: {rng.choice([3, 9, 20, 30])} sdo: {mischief} cg: {rng.choice(values)} "
                f"cy: {rng.choice(values)} {fn}: func [y /local x z] [{body} {last}] "
                f"print mold/flat reduce [try [r: copy [] loop {rounds} [append/only r {fn} sm cy] r] sn "
                f"try [r: copy [] loop {rounds} [y: sm cy {body} append/only r reduce [x z]] r]] set '+ :plus")

    def combined_body_line(self):
        """Comparison functions whose body is one `any` or `all` of
        comparisons of their arguments' paths and words (`before?: func [a
        b] [any [a/1 < b/1  all [a/1 = b/1  a/2 < b/2]]]`), called from the
        loops of a function and of the top as a set-word's value, a
        statement, a reduced value, the condition of if, unless, either and
        while, and an expression of all or any conditions. The entries are
        blocks of two numbers, shorter and longer blocks (a path past the
        end), none, an integer, a string's or a float's block, and a
        function that the path calls, which at a later call redefines the
        comparison, pokes its body (any made all, a condition changed, a
        value appended), redefines `<` or `any`, stores another datatype
        into an entry, breaks or fails; the comparison also recurses to the
        stacks' limit under try."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, cm, cr, cf = f"cb{n}", f"cm{n}", f"cr{n}", f"cf{n}"
        body = rng.choice([
            "any [a/1 < b/1  all [a/1 = b/1  a/2 < b/2]]", "any [a/1 < b/1  all [a/1 = b/1  a/2 < b/2]]",
            "all [a/1 <= b/1  a/2 <> b/2]", "any [a/2 > b/2  a/1 < b/1]", "all [a/1 > 0  any [b/2 = a/2  b/1 > 3]]",
            "any [a/2 b/1]", "all [a/1 = b/1  a/3]", "any [a/:ck < b/:ck  a/1 = 2]", "all [a < b  a <> 0]",
            "any [a/1 < b/1 - 1  a/(ck) = b/1 + 1]"])
        values = lambda: rng.choice(["0", "1", "2", "5", "-3", "2147483647"])
        entries = [f"[{values()} {values()}]" for _ in range(rng.choice([4, 6, 10]))]
        for _ in range(rng.choice([0, 0, 1, 2])):
            entries[rng.randrange(len(entries))] = rng.choice([
                "[1]", "[]", "[2 1 9]", "none", "7", '["a" 1]', "[1.5 2]", "[none 1]", f"(reduce [:{cm} 1])",
                f"(reduce [1 :{cm}])"])
        plain = "all [a < b  a <> 0]" == body
        if plain:
            entries = [rng.choice(["0", "1", "2", "-3", "none", "1.5"]) for _ in entries]
        x, y = rng.choice([("cv/:i", "cv/:j"), ("cv/(i + 1)", "cv/:i"), ("cv/:j", "cv/1")])
        call = f"{fn} {x} {y}"
        use = lambda: rng.choice([
            f"x: {call} if x [r: r + 1]",
            f"if {call} [r: r + 1]",
            f"unless {call} [r: r + 2]",
            f"r: r + either {call} [1] [3]",
            f"either {call} [r: r + 5] [r: r - 1]",
            f"if all [i < 5  {call}] [r: r + 4]",
            f"if any [{call}  i = 3] [r: r + 8]",
            f"unless all [j > 0  {call}  i <> 2] [r: r * 2]",
            f"if any [i = 4  all [j > 1  {call}]] [r: r + 16]",
            f"while [{call}] [r: r + 32 break]",
            f"append/only got reduce [{call}]",
            f"{call}"])
        stmts = " ".join(use() for _ in range(rng.choice([1, 2, 3])))
        if rng.random() < 0.4:
            # Changed in the round between two calls with no call between:
            # the body's words, its comparison, the function itself.
            poke = rng.choice([f"bd/1: wa/(k // 3 + 1)", f"bd/2/2: wo/(k // 2 + 1)", f"{fn}: fs/(k // 4 + 1)"])
            stmts = f"{use()} {poke} {stmts}"
        mischief = rng.choice([
            f"{fn}: func [a b] [any [a/1 > b/1]]", f"poke body-of :{fn} 1 (quote all)",
            f"poke body-of :{fn} 1 (quote any)", f"append body-of :{fn} 5",
            f"poke second body-of :{fn} 1 5", f"poke second body-of :{fn} 2 (quote =)",
            "set '< get '>", "any: :all-orig", "cv/2: 7", "cv/1: none", 'cv/3: "s"', "cv/2: [1]",
            f"{fn}: 5", "break", "1 / 0", f"{fn}: func [a b] [sm a/1 < b/1]"])
        rounds = rng.choice([8, 20, 40])
        deep = rng.choice(["5", "100000"])
        # Without the callee in every round the rounds may call nothing.
        sm = rng.choice([" r: r + sm 0", ""])
        loop_body = f"i: k - 1 // {len(entries) - 1} + 1 j: i // 2 + 1 ck: k // 3 + 1 {stmts}{sm}"
        return (f"{ARITHMETIC_RESTORED}{CONTROL_RESTORED}any: :any-orig all: :all-orig sn: 0 sat: {rng.choice([-1, 3, 25, 60, 150])} "
                f"sdo: [{mischief}] ck: 1 got: copy [] "
                f"{cm}: does [sm 0 3] "
                f"{fn}: func [a b] [{body}] bd: body-of :{fn} wa: [any all any] wo: [< > =] "
                f"fs: reduce [:{fn} :{fn} :{fn} func [a b] [any [a/1 > b/1]]] "
                f"cv: reduce [{' '.join(entries)}] "
                f"{cf}: func [/local r x i j] [r: 0 repeat k {rounds} [{loop_body}] r] "
                f"{cr}: func [d] [either d > 0 [if {fn} cv/1 cv/2 [0] ({cr} d - 1) + 1] [0]] "
                f"print mold/flat reduce [try [{cf}] try [loop 4 [{cf}]] sn "
                f"try [r: 0 repeat k {rounds} [{loop_body}] r] try [{cr} {deep}] got] "
                f"set '< :lt-orig any: :any-orig all: :all-orig")

    def quiet_line(self):
        """A function whose loop tests its values with conditions of parens
        and absolute's calls (`if any [c = col  (absolute c - col) = (row
        - i)] [...]`), and a loop at the top alike, over numbers of both
        signs, floats, the least integer and a none, with a callee that in
        a later round redefines absolute or +, changes a paren of the body
        or a value the conditions read."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"qf{n}"
        words = ["c", "a", "b", "i"]
        conds = []
        for _ in range(rng.choice([1, 2, 2, 3])):
            r = rng.random()
            if r < 0.5:
                conds.append(f"{self.quiet_term(words, left=True)} {rng.choice(CMPS)} {self.quiet_term(words)}")
            else:
                parts = [f"{self.quiet_term(words, left=True)} {rng.choice(CMPS)} {self.quiet_term(words)}"
                         for _ in range(rng.choice([1, 2, 3]))]
                if rng.random() < 0.3:
                    parts.insert(0, f"c {rng.choice(CMPS)} a")
                conds.append(rng.choice(["any", "all"]) + " [" + " ".join(parts) + "]")
        body = " ".join(f"{rng.choice(['if', 'unless'])} {c} [r: r + {rng.choice(['1', 'sm 10', 'sm 100'])}]"
                        if rng.random() < 0.7 else
                        f"d: {rng.choice(['either', 'either', 'if'])} {c} [{rng.choice(['1', 'c - a', 'b'])}] "
                        f"[{rng.choice(['0', 'a * 2', '(c)'])}] r: r + any [d 0]"
                        for c in conds) + " r: r + sm 0"
        mischief = rng.choice([
            "[set 'absolute func [v] [v * 2]]", "[set 'absolute :square-root]", "[set '+ :times]",
            "[sq: 2.5]", "[poke qv 3 none]", "[qv/2: -2147483648]",
            f"[q-paren body-of :{fn} [append p [+ 1]]]", f"[q-paren body-of :{fn} [poke p length? p 100]]",
            f"[q-paren body-of :{fn} [poke p 1 (quote sm)]]", "[q-paren ql [poke p length? p 100]]",
            "[q-paren ql [poke p 1 1.5]]", "[q-paren ql [append p [+ 1]]]",
            "[break]", "[1 + none]",
        ])
        values = " ".join(rng.choice(["1", "2", "-3", "7", "0", "-1", "4", "2147483647", "-2147483647",
                                      "-2147483648", "1.5", "-2.5"] if rng.random() < 0.3 else
                                     ["1", "2", "-3", "7", "0", "-1", "4", "5", "-6"]) for _ in range(8))
        rounds = rng.choice([8, 20, 40])
        at = rng.choice([2, 5, 12, 30])
        calls = " ".join(f"try [{fn} {rng.choice(['1', '3', '-2', '0', '2.5'])} {rng.choice(['1', '4', '-5', '0'])}]"
                         for _ in range(4))
        own = rng.random() < 0.5
        return (f"set '+ :plus absolute: :abs-orig sq: -7 sn: 0 sat: {at} sdo: {mischief} "
                f"qv: copy [{values}] ql: [c: qv/(i - 1 // 8 + 1) {body}] "
                f"{fn}: func [a b /local r c d{' i' if own else ''}] [r: 0 repeat i {rounds} [c: qv/(i - 1 // 8 + 1) {body}] r] "
                f"print mold/flat reduce [{calls} {calls} sn] "
                f"r: 0 a: {rng.choice(['2', '-1'])} b: 3 print mold/flat reduce [try [repeat i {rounds} ql] r sn] "
                "set '+ :plus absolute: :abs-orig")

    def decided_line(self):
        """all and any whose first condition can decide the answer alone
        (`any [x > 0  x > pick db 1]`) before later ones that pick from a
        block, call an integer action or read a path, in a function called
        often enough to get code: then the first condition's literal, the
        branch or the native itself changed between calls. And a loop
        inside a function alike, its first condition of globals and
        numbers only and a later one the first to read a function's word
        (`any [dg > 0  5 < s]`), its branch setting such a word."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, lf = f"df{n}", f"dl{n}"
        kind = rng.choice(["any", "all"])
        later = lambda: rng.choice(["x > pick db 1", "x < pick db 2", "2 < pick db 1", "x > add dk 1",
                                    "x < db/2", "x = db/:dk", "(x + 1) > 2"])
        conds = f"x {rng.choice(CMPS)} {rng.choice(['0', '3', '-1'])}  " + \
            "  ".join(later() for _ in range(rng.choice([1, 1, 2])))
        value = lambda: rng.choice(["0", "3", "-1", "5", "100", "-100"])
        block = lambda: "[" + " ".join(value() for _ in range(2)) + "]"
        calls = " ".join(f"try [{fn} {value()} {block()}]" for _ in range(4))
        other = "all" if kind == "any" else "any"
        mischief = rng.choice([f"poke third body-of :{fn} 3 {value()}", f"poke body-of :{fn} 6 [7]",
                               f"{kind}: :{other}-orig", f"poke third body-of :{fn} 1 (quote dg)"])
        local = rng.choice(["5 < s", "2 > s", "0 = s", "s > pick dv 1"])
        stmt = (f"if {kind} [dg {rng.choice(CMPS)} {value()}  {local}] [s: dk]" if rng.random() < 0.5 else
                f"either {kind} [dk {rng.choice(CMPS)} {rng.choice(['10', '30'])}  {local}] [s: dk] [t: dk]")
        return (f"set '+ :plus any: :any-orig all: :all-orig dg: {value()} dk: 1 dv: [3] "
                f"{fn}: func [x db] [either {kind} [{conds}] [1] [2]] "
                f"loop 20 [try [{fn} 2 [1 5]] try [{fn} -2 [1 5]]] "
                f"print mold/flat reduce [{calls} try [{mischief} 0] {calls}] any: :any-orig all: :all-orig "
                f"{lf}: func [/local s t] [s: 0 t: 0 dk: 0 while [dk < 40] [{stmt} dk: dk + 1] reduce [s t]] "
                f"print mold/flat reduce [{lf} dg: {value()} {lf}]")

    def self_store_line(self):
        """Code that changes the cells it runs: a loop whose set-path stores
        into its own body (a cell run later in the round, or in the next
        round), a function whose set-path stores into its body past the
        statement, and a loop whose paren a callee changes into a call that
        changes the loop's body or makes + another op (which the operators
        after the paren then apply), run by the interpreter mid-round."""
        rng = self.rng
        n = rng.randint(0, 999)
        r = rng.random()
        if r < 0.4:
            # The store from round `start` on (the loop's code is made at
            # its 16th round), in a branch or as a statement of the body.
            store = f"ss{n}/IDX: VAL"
            if rng.random() < 0.5:
                store = f"if k > {rng.choice([1, 10, 20, 30])} [{store}]"
            body = f"c: c + 1 g1: g1 + 1 {store} g2: g2 + 2 g3: g3 * 1 + c"
            count = len(body.split())
            body = body.replace("IDX", str(rng.randint(1, count + 1)))
            body = body.replace("VAL", rng.choice(["c", "k", "2", "k * 2", "g1", "c + 10", "(k - 1)"]))
            return (f"set '+ :plus c: 0 g1: 0 g2: 0 g3: 0 ss{n}: [{body}] "
                    f"e: try [repeat k 40 ss{n} 0] reduce [c g1 g2 g3 e ss{n}]")
        if r < 0.7:
            # The values stored: numbers, and the body's own set-words (a
            # local's, an argument's).
            idx = rng.randint(1, 8)
            calls = " ".join(f"f{n} {rng.choice(['1', '2', '7'])} {rng.choice(['sb', 'sa', '3', 'sb', 'sb'])}"
                             for _ in range(rng.choice([4, 6])))
            return (f"fb{n}: none f{n}: func [a x /local b] [fb{n}/{idx}: x b: a + 5 a: a * 2 b] "
                    f"fb{n}: body-of :f{n} sb: pick fb{n} 3 sa: to-set-word pick fb{n} 4 "
                    f"print mold/flat reduce [{calls}] print mold/flat body-of :f{n}")
        # The paren changed at round `at` into a call of `sx`, which pokes
        # a later cell (or an earlier one) of the loop's body, or makes +
        # another op, which the operators after the paren then apply.
        at = rng.choice([5, 17, 20, 30])
        cell = rng.choice([10, 12, 13])
        value = rng.choice(["100", "(quote g1)", "-1", "(quote *)"])
        change = rng.choice([f"poke sl{n} {cell} {value}", "set '+ :minus", "set '+ :times"])
        paren = rng.choice(["(g1: g1 + 1 g1)", "(g1: g1 + 1 g1 * 2)", "(1 + g1: g1 + 1)", "(g1: g1 + 1 g1) + 1",
                            "(g1: g1 + 1 g1) * 2 + g1"])
        return (f"set '+ :plus c: 0 g1: 0 g2: 0 g3: 0 sx: func [x] [{change} x] "
                f"sm: func [x] [if c = {at} [p: pick sl{n} 8 clear p append p [sx 1]] x] "
                f"sl{n}: [c: c - -1 g2: g2 + {paren} g3: g3 + 1 sm 1] "
                f"e: try [while [c < 40] sl{n} 0] set '+ :plus reduce [c g1 g2 g3 e sl{n}]")

    def family_line(self):
        """Families of functions that share a spec and differ in their
        bodies or bindings: the functions one `func` makes from bodies
        composed with another number (or a string, whose arithmetic fails),
        and the copies of an object's methods that `make` remakes for each
        object made from a prototype (one method reading the object's
        field, one its argument alone), some bodies changed between
        calls, called in turn."""
        rng = self.rng
        n = rng.randint(0, 999)
        count = rng.choice([2, 3, 5, 20])
        rounds = rng.choice([2, 3])
        ns = " ".join(rng.choice(["1", "2", "-1", "0", "2147483647", "1.5", '"x"'] if rng.random() < 0.2
                                 else ["1", "2", "-1", "0", "7"]) for _ in range(min(count, 6)))
        shape = rng.choice(["a * (n) + b", "either a < (n) [a + b] [b - (n)]", "a + b if b > (n) [a: a * 2] a",
                            "(n) + add a b"])
        poke_at = rng.randint(1, 4)
        poke_v = rng.choice(["5", "-1", "2.5", "0", "(quote a)"])
        method = rng.choice(["a * 2 + 1", "either a > 2 [a * 2] [a - 1]", "a + fv", "a: a + 1 a * 3"])
        field = rng.choice(["a + v", "v: v + a v", "either v < a [v] [a]"])
        victim = rng.randint(1, count)
        # Objects fewer: each remakes its methods, which under GC stress
        # costs a collection of all the objects made before.
        objects = min(count, 12)
        object_victim = rng.randint(1, objects)
        return (f"fv: 1 fm{n}: func [n] [func [a b] compose [{shape}]] "
                f"fs{n}: copy [] ns: [{ns}] repeat i {count} [append fs{n} fm{n} pick ns 1 + remainder i - 1 length? ns] "
                f"fa: 0 fe: try [loop {rounds} [foreach f fs{n} [fa: fa + f 2 3]] "
                f"poke body-of pick fs{n} {victim} {poke_at} {poke_v} "
                f"loop {rounds} [foreach f fs{n} [fa: fa + f 3 -1]]] print mold/flat reduce [fa fe] "
                f"pr{n}: make object! [v: 1 m: func [a] [{field}] k: func [a] [{method}]] "
                f"os: copy [] repeat i {objects} [append os make pr{n} [v: i]] "
                f"fa: 0 fe: try [loop {rounds} [foreach o os [fa: fa + (o/m 2) + o/k 3]] "
                f"poke body-of get in pick os {object_victim} 'k {poke_at} {poke_v} fv: 2.5 "
                f"loop {rounds} [foreach o os [fa: fa + (o/m 1) + o/k 4]]] print mold/flat reduce [fa fe]")

    def walk_line(self):
        """A path whose selectors are parens calling functions (`wd/(wf r +
        dr)/(wf c + dc)`), an operator's right operand in a loop's body, in
        a function's body or at the top, run often, whose callee in a later
        call redefines the path's word, changes the block stepped into or
        one of its rows, makes a row's value a function, redefines itself
        or `+`, raises an error, or answers a selector that is no integer,
        out of the block, none or unset; and a recursion through such a
        selector, deep enough to overflow the stacks."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"wk{n}"
        path = rng.choice([
            "wd/(wf r + dr)/(wf c + dc)", "wd/:r/(wf c + dc)", "wd/(wf r + dr)/2", "wd/(wf r + dr)/(c)",
            "wd/(wf r + dr)/(wg c)", "wd/(wf r + dr)/(wf c + dc)/1", "w3/(wf r)/(wf c)/(wf dr + 2)",
            "wv/(wf r + dr)", "wd/(either r > 1 [1] [2])/(wf c)", "wd/(wn: wn + 0 wf r)/(wf c)",
            "wd/(wf r)/:c", "wd/(wg r)/(wf c + dc)"])
        body = rng.choice([
            f"n: 0 foreach [dr dc] wo [n: n + {path}] n",
            f"n: 0 dr: 0 dc: 1 repeat k 9 [dr: k // 3 - 1 n: n + {path}] n",
            f"n: 0 k: 0 dr: 1 dc: -1 while [k < 9] [k: k - -1 n: n + {path}] n",
            f"dr: 1 dc: 0 r + {path}",
            f"n: 0 dr: -1 dc: 1 loop 9 [n: n + {path}] n",
        ])
        mischief = rng.choice([
            "[wd: copy/deep [[9 9 9] [9 9 9] [9 9 9]] 1]", "[clear wd 1]", "[poke wd 2 none 2]",
            "[poke wd 2 [1 \"x\" 3] 2]", "[poke wd/2 2 :wf 2]", "[poke wd/2 2 :add 2]", "[wd/2: 5 2]",
            "[append wd/1 7 1]", "[1.5]", "[none]", "[\"a\"]", "['w]", "[0]", "[-1]", "[100]", "[()]",
            "[1 + \"a\"]", "[set 'wf func [i] [2] 1]", "[set '+ :times 1]", "[wv: 3 1]", "[clear w3 1]",
        ])
        at = rng.choice([5, 37, 100, 250, -1])
        data = ("wd: copy/deep [[1 2 3] [4 5 6] [7 8 9]] wv: copy [1 2 3] "
                "w3: copy/deep [[[1 2 3] [4 5 6] [7 8 9]] [[1 1 1] [2 2 2] [3 3 3]] [[0 1 0] [1 0 1] [0 1 0]]] ")
        setup = (f"set '+ :plus {data}wo: [-1 -1 -1 0 0 1 1 1] wn: 0 wat: {at} wdo: {mischief} "
                 "wf: func [i] [wn: wn + 1 if wn = wat [return do wdo] if i < 1 [return i + 3] "
                 "if i > 3 [return i - 3] i] wg: func [i] [i] ")
        calls = f"try [t: 0 repeat i 30 [t: t + {fn} (i // 3 + 1) (i // 2 + 1)] t]"
        top = (f"try [r: 2 c: 3 dr: 0 dc: 1 n: 0 k: 0 while [k < 40] [k: k - -1 r: k // 3 + 1 n: n + {path}] n]")
        deep = rng.choice(["", " wrec 40", " wrec 100000", " try [wrec 100000]"])
        return (f"{setup}{fn}: func [r c /local n dr dc k] [{body}] "
                f"print mold/flat reduce [{calls} wn] {setup}print mold/flat reduce [{top} wn] set '+ :plus "
                f"{data}wrec: func [x] [either x < 1 [1] [0 + wv/(wrec x - 1)]]{deep}")

    def typed_path_line(self):
        """Loops and functions whose conditions test a path's datatype with
        a type predicate (`if none? s/job [return s]`, `unless integer?
        tb/:i [...]`): foreach over a block of objects returning from a
        function or counting, while and repeat over a block of mixed values
        by integers written or not, get-words and parens, some past its end
        or before its head; a callee in a
        later round redefines the predicate, changes the field, the block
        or the object walked, rebinds the path's word or the loop's, breaks,
        fails or switches tracing on."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"tp{n}"
        pred = rng.choice(["none?", "none?", "integer?", "block?", "string?", "object?", "logic?"])
        field = rng.choice(["job", "job", "job", "id", "tag", "nofield"])
        jobs = rng.choice(["none", "i", "either odd? i [none] [[1]]", "either i > 12 [none] [i]",
                           "either i = 7 [\"s\"] [none]"])
        data = (f"tq-o: make object! [id: 0 job: none tag: 'x] tqs: copy [] "
                f"repeat i {rng.choice([4, 16, 20])} [append tqs make tq-o [id: i job: {jobs}]] "
                "tqb: copy [none 1 [2] \"s\" 1.5 'w none 3 none [] 4 none 5 6 none 7 8 none true 9] ")
        tick = "tq-tick t " if rng.random() < 0.6 else ""
        hit = rng.choice(["[return s/id]", "[return s]", "[n: n + 1]", "[n: n + s/id]", "[break]"])
        local = rng.random() < 0.5
        loc = " /local s" if local else ""
        sel = rng.choice([":i", "(i)", "(i + 1)", "1", ":i", "3", "0", "-1", "25"])
        shape = rng.choice(["foreach", "foreach", "while", "repeat"])
        cond = rng.choice(["if", "if", "unless", "either"])
        if shape == "foreach":
            test = f"{pred} s/{field}"
            inner = f"{cond} {test} {hit}" + (" [n: n - 1]" if cond == "either" else "")
            body = f"n: 0 t: 0 foreach s tqs [t: t + 1 {tick}{inner}] n"
        else:
            test = f"{pred} tqb/{sel}"
            act = rng.choice(["[n: n + 1]", "[n: n + i]", "[return i]", "[break]"])
            inner = f"{cond} {test} {act}" + (" [n: n - 1]" if cond == "either" else "")
            top = rng.choice(["20", "22", "25"])
            if shape == "while":
                body = f"n: 0 i: 0 t: 0 while [i < {top}] [i: i + 1 t: i {tick}{inner}] n"
            else:
                body = f"n: 0 t: 0 repeat i {top} [t: i {tick}{inner}] n"
        at = rng.choice([3, 9, 40, 70, 200])
        mischief = rng.choice([
            f"[set '{pred} :integer?]",
            f"[set '{pred} func [v] [true]]",
            "[tqs/2/job: 5]",
            "[foreach o tqs [o/job: \"q\"]]",
            "[poke tqs 3 5]",
            "[poke tqs 2 make object! [id: 99]]",
            "[append tqs make tq-o [id: 77]]",
            "[clear tqs]",
            "[poke tqb 4 none]",
            "[clear skip tqb 5]",
            "[tqb: skip tqb 3]",
            "[tqb: back tail tqb]",
            "[tqb: 7]",
            "[tqb: make object! [x: 1]]",
            "[tqs: [1 2 3]]",
            "[s: 5]",
            "[set 's none]",
            "[i: 1.5]",
            "[break]",
            "[1 + \"a\"]",
            "[trace on]",
            f"[set '{fn} func [] [0]]",
            "[recycle]",
        ])
        calls = " ".join(f"try [{fn}]" for _ in range(rng.choice([2, 4])))
        restore = ("set '+ :plus set '- :minus set 'either :either-orig none?: :none-orig integer?: :integer-orig "
                   "block?: :block-orig string?: :string-orig object?: :object-orig logic?: :logic-orig ")
        return (f"{restore}{data}tq-n: 0 tq-at: {at} "
                f"tq-do: {mischief} tq-tick: func [x] [tq-n: tq-n + 1 if tq-n = tq-at [do tq-do] x] "
                f"{fn}: func [{loc.strip()}] [{body}] "
                f"print mold/flat reduce [{calls} try [k: 0 loop 20 [k: k + {fn}] k] {calls} tq-n] "
                f"{restore}tq-n: 0 tq-at: {at + 30} {data}"
                f"print mold/flat reduce [try [loop 20 [{body.replace('return', 'break/return')}]] tq-n] {restore}")

    def loop_exit_line(self):
        """Loops whose rounds leave by a return, break or continue written
        in a conditional's branch (one or two deep): return of a word
        holding any datatype (a function's value runs it), or of a sum, from
        a function's foreach, while, repeat, loop or forever, called
        directly, through another function, under try or catch, and at the
        top (no function: the error); a callee in a later round redefines
        return, break or continue, changes the series walked, fails or
        switches tracing on. And a function recursing to the frames' limit
        under try whose loop returns or breaks at every depth, so that the
        return's or break's own frame meets the limit."""
        rng = self.rng
        fn = f"lx{rng.randint(0, 999)}"
        ret = rng.choice(["s", "s", "k", "lx-f", "lx-u", "s + 1", "lx-o", "lx-b", "lx-z"])
        leave = rng.choice([f"return {ret}", f"return {ret}", "break", "continue", "exit"])
        test = rng.choice(["k = 5", "k > 3", "k = 11", "k = 100", "odd? k", "k = lx-at"])
        inner = rng.choice([f"if {test} [{leave}]", f"unless not {test} [{leave}]",
                            f"either {test} [{leave}] [t: t + 1]", f"if k > 1 [if {test} [{leave}]]",
                            f"if k > 1 [either {test} [t: t + 2 {leave}] [t: t + 1]]"])
        tick = "lx-tick k " if rng.random() < 0.6 else ""
        shape = rng.choice(["foreach", "foreach", "while", "repeat", "loop", "forever"])
        if shape == "foreach":
            loop = f"foreach s lx-vals [k: k + 1 {tick}{inner} t: t + 1]"
        elif shape == "while":
            loop = f"while [k < 12] [k: k + 1 s: k {tick}{inner} t: t + 1]"
        elif shape == "repeat":
            loop = f"repeat s 12 [k: k + 1 {tick}{inner} t: t + 1]"
        elif shape == "loop":
            loop = f"loop 12 [k: k + 1 s: k {tick}{inner} t: t + 1]"
        else:
            # Its own end by the break native whatever `break` holds then.
            loop = f"forever [k: k + 1 s: k if k > 12 [break-orig] {tick}{inner} t: t + 1]"
        body = f"k: 0 t: 0 {loop} t"
        if rng.random() < 0.3:
            body = rng.choice([f"k: 0 t: 0 try [{loop}] t", f"k: 0 t: 0 catch [{loop}] t",
                               f"k: 0 t: 0 do [{loop}] t", f"k: 0 t: 0 loop 1 [{loop}] t"])
        loc = " /local s k t" if rng.random() < 0.5 else ""
        vals = rng.choice(["[1 2 3 4 5 6 7 8 9 10 11 12]", "[1 [2] 3 \"s\" none 6 7 8 9 10 11 12]",
                           "lx-objs", "[1 2 3 4 5]"])
        mischief = rng.choice([
            "[set 'break :continue]", "[set 'continue :break]", "[set 'return :lx-ret]",
            "[set 'exit :lx-ret0]", "[lx-vals: [1 2]]", "[poke lx-vals 3 none]", "[clear lx-vals]",
            "[lx-at: 6]", "[recycle]", "[1 + \"a\"]", "[trace on]", f"[set '{fn} func [] [0]]",
            "[set 's lx-f]",
            # The loop's word itself: a function taking as many arguments,
            # one taking fewer (the body block left as the next statement),
            # or a native taking other arguments.
            "[set 'while func [c b] [lx-n: lx-n + 100 'w]]", "[set 'while func [c] [lx-n: lx-n + 1000 'c]]",
            "[set 'forever func [b] [lx-n: lx-n + 100 'f]]", "[set 'forever :loop]",
        ])
        at = rng.choice([3, 9, 40, 70, 200])
        calls = " ".join(rng.choice([f"try [{fn}]", f"try [lx-via :{fn}]", f"{fn}"]) for _ in range(3))
        restore = ("set 'break :break-orig set 'continue :continue-orig set 'return :return-orig "
                   "set 'exit :exit-orig set 'while :while-orig set 'forever :forever-orig trace off "
                   + ARITHMETIC_RESTORED)
        data = (f"lx-objs: [] repeat i 12 [append lx-objs make object! [id: i]] lx-vals: copy {vals} lx-at: 5 ")
        deep = rng.choice(["repeat", "foreach"])
        rec_loop = (f"foreach s [1 2 3] [{inner}]" if deep == "foreach" else f"repeat s 3 [{inner}]")
        rec = (f"lx-rec: func [d /local k t] [k: 0 t: 0 if d > 0 [try [lx-rec d - 1]] k: 4 "
               f"{rec_loop} t] ")
        return (f"{restore}{data}lx-n: 0 lx-do: {mischief} lx-tick: func [x] [lx-n: lx-n + 1 "
                f"if lx-n = {at} [do lx-do] x] {fn}: func [{loc.strip()}] [{body}] "
                f"print mold/flat reduce [{calls} try [lx-m: 0 loop 30 [lx-m: lx-m + {fn}] lx-m] lx-n] "
                f"{restore}{data}lx-n: 0 "
                f"print mold/flat reduce [try [k: 0 t: 0 loop 20 [{loop}]] lx-n] {restore}"
                + (f"{rec}print mold/flat try [lx-rec 100000] " if rng.random() < 0.2 else ""))

    def map_path_line(self):
        """A map read by a get-word's value as its key (`mp/:k`, `mp/:k/1`)
        in the rounds of a function's loop and of one at the top: keys of
        several datatypes (texts of either case, integers, words, a char, a
        none, a block, keys the map lacks), values of numbers, blocks, none
        and a function (which the path calls), the key's word holding a
        paren or unset; at a later round the map is changed by a set-path,
        put or remove/key, or the word replaced by another map or a number."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"mq{n}"
        keys = ['"a"', '"B"', '"b"', "1", "2", "'w", '#"c"', "none"]
        value = lambda: rng.choice(["1", "7", "-2", "[3 4]", "[5 6]", "none", "2147483647"])
        entries = " ".join(f"{k} {value()}" for k in rng.sample(keys, rng.randint(2, 6)))
        fill = rng.choice(["", "", 'put mp "f" :mf ', "put mp 3 :mf "])
        ks = [rng.choice(keys + ['"zz"', "99", '"f"', "3", "[1]"]) for _ in range(rng.choice([3, 5, 8]))]
        if rng.random() < 0.2:
            ks[rng.randrange(len(ks))] = "(1 + 1)"
        read = rng.choice(["x: mp/:k", "x: mp/:k", "if mp/:k [r: r + 1]",
                           "x: mp/:k r: r + either integer? x [x] [1]", "append/only got mp/:k",
                           "x: mp/:k if block? x [y: mp/:k/2] if x [r: r + 3]"])
        change = rng.choice(["mp/:k: 5", "put mp k [9]", "remove/key mp k", "k: quote (1 + 1)", "unset 'k",
                             "mp: 5", "mp: make map! [1 2]", "mf: does [break]"])
        at = rng.choice([3, 17, 25, 90])
        rounds = rng.choice([10, 40])
        body = (f"i: i + 1 k: ks/(i - 1 // {len(ks)} + 1) {read} if i = {at} [{change}]")
        return (f"mf: does [r: r + 100 5] ks: [{' '.join(ks)}] got: copy [] "
                f"{fn}: func [/local i k x y] [mp: make map! [{entries}] {fill}i: 0 r: 0 "
                f"loop {rounds} [{body}] reduce [r x]] "
                f"print mold/flat reduce [try [{fn}] try [{fn}] "
                f"try [mp: make map! [{entries}] {fill}i: 0 r: 0 loop {rounds} [{body}] r] got]")

    def path_poke_line(self):
        """A loop's body whose own paths change at a later round: through a
        block sharing a path's cells (`as block!` of the path), by a store
        the loop makes, by a native (poke, change, append, clear) or inside
        the body of a function computed in place; in a function's loop and
        in one at the top, whose bodies the alias is taken from."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, fo = f"pp{n}", f"po{n}"
        reads = [("n: n + b/:j/1", 3), ("t: b/2 n: n + t/2", 1), ("if b/1/1 > 0 [n: n + 1]", 1),
                 ("n: n + either b/:j/2 > 4 [b/3/3] [1]", 4), (f"n: n + {fo} b", None)]
        chosen = rng.sample(reads, rng.randint(1, 4))
        target = rng.choice(chosen)
        head = "i: i + 1 j: i // 3 + 1 "
        before = head + " ".join(text for text, _ in chosen[:chosen.index(target)])
        change = rng.choice(["al/2: 2", "al/2: 1", "al/1: 'c", "poke al 2 3", "change next al 1",
                             "append al 1", "clear next next al", "al/2: quote :j", "al/2: quote (j)"])
        at = rng.choice([3, 17, 25])
        rounds = rng.choice([10, 40])
        body = f"{head}{' '.join(text for text, _ in chosen)} if i = {at} [{change}]"
        if target[1] is None:
            alias = f"as block! first body-of :{fo}"
            at_top = alias
        else:
            k = top_cells(before) + target[1] + 1
            alias = f"as block! pick pick body-of :{fn} 7 {k}"
            at_top = f"as block! pick lb {k}"
        rows = "b: [[1 2 3] [4 5 6] [7 8 9]] c: [[10 20 30] [40 50 60] [70 80 90]]"
        return (f"{rows} {fo}: func [x] [x/3/2] "
                f"{fn}: func [b /local n i j t] [n: 0 i: 0 while [i < {rounds}] [{body}] n] "
                f"al: {alias} r1: try [{fn} b] r2: try [{fn} c] "
                f"{fo}: func [x] [x/3/2] lb: [{body}] al: {at_top} "
                f"r3: try [n: 0 i: 0 while [i < {rounds}] lb n] "
                f"print mold/flat reduce [r1 r2 r3]")

    def round_value_line(self):
        """A loop's condition reading a word the rounds set (foreach's word,
        a global the body sets) as a value alone, through a path or a type
        test, which the code trusts after its first round while the rounds
        call nothing: over objects of one shape and now and then of another,
        a block, none or a number, in a function and at the top; between
        runs, or at a round through a statement that calls, the items, the
        path's cells or the test's word change."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, items, test = f"rv{n}", f"ri{n}", f"rt{n}"
        same = ["make pr [job: none id: 1]", "make pr [job: 2 id: 3]", "make pr [job: none id: 4]",
                "make pr [job: 12 id: 13]"]
        odd = ["make object! [id: 5 job: none]", "make object! [other: 0 id: 6 job: 7]",
               "reduce ['job none 'id 8]", "[job 9 id 10]", "none", "11"]
        kind = lambda: rng.choice(odd) if rng.random() < 0.2 else rng.choice(same)
        fill = " ".join(f"({kind()})" for _ in range(rng.randint(2, 7)))
        negated = rng.random() < 0.3
        cond = ("not " if negated else "") + f"{test} s/" + rng.choice(["job", "job", "id"])
        branch = rng.choice(["return s/id", "n: n + 1", "n: n + s/id", "break"])
        act = rng.choice(["", "", f" if n > 2 [print \"\"]", f" if n = 1 [{items}/1: {rng.choice(same)}]",
                          f" if n = 2 [{test}: :integer?]"])
        mischief = rng.choice([f"{test}: :integer?", f"{test}: :none?", f"{items}/2: {kind()}",
                               f"poke pick body-of :{fn} 6 {4 if negated else 3} to path! [s id]",
                               f"reverse {items}", f"append {items} {kind()}", f"remove {items}"])
        body = f"if {cond} [{branch}]{act}"
        top = body.replace("return s/id", "break")
        return (f"pr: make object! [job: none id: 0] {test}: :none? {items}: reduce [{fill}] "
                f"{fn}: func [/local n] [n: 0 foreach s {items} [{body}] n] "
                f"r1: try [loop 40 [{fn}] {fn}] {mischief} r2: try [{fn}] "
                f"r3: try [n: 0 i: 0 while [i < 30] [i: i + 1 s: pick {items} i // (max 1 length? {items}) + 1 {top}] n] "
                f"print mold/flat reduce [r1 r2 r3]")

    def interpreted_line(self):
        """A loop, `switch` or `case` among statements that machine code
        computes, in a function's body and in a loop's at the top, which the
        interpreter runs for the code. A helper called inside it, or the
        driver between calls, changes at a later call what it reads or how
        far it reaches: its count becomes a function taking the next cell
        or a zero-argument one, the word after it an op, the native's word
        another function, a cell of the body poked; or it breaks, returns
        or fails."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, fh, cnt, after, tally = f"ip{n}", f"ih{n}", f"ic{n}", f"iw{n}", f"it{n}"
        native = rng.choice(["repeat", "loop", "foreach", "while", "forever", "switch", "case"])
        inner = rng.choice(["k: k + 1", "k: k + x", f"k: k + {fh} x", f"k: k + {fh} x if k > 40 [break]",
                            f"k: k + {fh} x if k > 60 [return k]", f"k: k + {fh} 1 k: k * 2 // 1000"])
        stmt = {
            "repeat": f"repeat r {cnt} [{inner}]",
            "loop": f"loop {cnt} [{inner}]",
            "foreach": f"foreach e [1 2 3] [k: k + e {inner}]",
            "while": f"while [k < ({cnt} * 3)] [{inner} k: k + 1]",
            "forever": f"forever [{inner} k: k + 1 if k >= ({cnt} * 3) [break]]",
            "switch": f"switch {cnt} [1 [{inner}] 2 [k: k - 1] 3 [{inner} {inner}]]",
            "case": f"case [k > 50 [{inner}] x > {cnt} [k: k - x] true [k: k + 7]]",
        }[native]
        if native in ("switch", "case") and "break" in stmt:
            stmt = stmt.replace(" if k > 40 [break]", "")
        tail = rng.choice(["k: k + m k", f"{after} k", "k", "", ""])
        mischief = rng.choice([
            f"{cnt}: func [b] [2]", f"{cnt}: does [2]", f"{cnt}: 5", f"{cnt}: 'a", f"{after}: get to-word \"+\"",
            f"poke body-of :{fn} {rng.randint(1, 8)} {rng.choice(['5', '(quote k)', '[k: 1]'])}",
            f"set '{native} func [a b] [a]", "1 / 0", f"{cnt}: 0"])
        count = str(rng.choice([1, 2, 3]))
        if native == "switch" and rng.random() < 0.5:
            # A switch on a call of a block: made a function of nothing, it
            # takes the block as its cases and leaves its own to be the next
            # statement, which the interpreter goes on with.
            stmt = f"switch {cnt} ib{n} [1 [{inner}] 2 [k: k - 1] 3 [{inner} {inner}]]"
            count = f"func [b] [length? b] ib{n}: [1 [k: k + 100] 2 [k: k * 3 // 1000]]"
            mischief = rng.choice([f"{cnt}: does [1]", f"{cnt}: does [2]", f"{cnt}: does [5]", mischief])
        at = rng.choice([3, 17, 30])
        helper = f"{fh}: func [x] [{tally}: {tally} + 1 if {tally} = {at} [{mischief}] 1]"
        keep = f"ik{n}: get '{native} "
        back = f"set '{native} :ik{n} "
        reset = f"{cnt}: {count} {after}: 0 {tally}: 0 "
        # The rounds count toward the helper's mischief too, or only its
        # calls do.
        bump = "" if rng.random() < 0.5 else f"if {tally} < {at} [{tally}: {tally} + 1] "
        # The function's values kept in a block: one that is no number (the
        # statement's own, when it is the last) is kept as it is.
        driver = f"i: 0 t: copy [] while [i < 40] [i: i + 1 {bump}append/only t {fn} i // 5] t"
        top = f"k: 0 x: 2 i: 0 while [i < 40] [i: i + 1 m: i // 7 {bump}k: k // 1000 {stmt} k: k + m] k"
        return (f"{ARITHMETIC_RESTORED}{CONTROL_RESTORED}set '* :times "
                f"{keep}{reset}{helper} {fn}: func [x /local k m] [k: x * 2 m: k + 1 {stmt} {tail}] "
                f"r1: try [{driver}] {back}{reset}r2: try [{top}] {back}"
                f"print mold/flat reduce [r1 r2]")

    def started_loop_line(self):
        """A `while` or `forever` in a function's body, and in a loop's at
        the top, started often enough that the loop has code of its own,
        which the enclosing code then starts itself. At a later call a
        helper or the driver changes what the rounds read (the limit or the
        step becomes a float, a text or a function), makes the word after
        the loop an op, redefines the loop's word or pokes the body; rounds
        break, continue, return or fail on the way."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, fh, lim, step, after, tally = f"sp{n}", f"sh{n}", f"sl{n}", f"ss{n}", f"sw{n}", f"st{n}"
        native = rng.choice(["while", "forever"])
        inner = rng.choice(["k: k + step", "k: k + step m: m + k", f"k: k + step if k = 3 [k: k + {fh} 1]",
                            "k: k + step if k > 7 [break]", "k: k + step if k = 5 [continue] m: m + 1",
                            "k: k + step if k = 6 [return k * 10]", f"k: k + {fh} step",
                            "k: k + step if m > 30 [1 / 0] m: m + k"]).replace("step", step)
        loop = (f"while [k < {lim}] [{inner}]" if native == "while"
                else f"forever [{inner} if k >= {lim} [break]]")
        tail = rng.choice(["k", "m", "k + m", "", f"{after} k", f"reduce [k m] {after}"])
        mischief = rng.choice([
            f"{lim}: 9.5", f"{lim}: \"x\"", f"{lim}: does [4]", f"{step}: 0.5", f"{step}: 2",
            f"{after}: get to-word \"+\"", f"set '{native} func [a b] [a]", "1 / 0",
            f"poke body-of :{fn} {rng.choice([1, 2, 4, 6, 10])} {rng.choice(['5', '(quote k)', '[k: 1]', 'first [+]'])}"])
        at = rng.choice([18, 25, 33])
        helper = f"{fh}: func [x] [{tally}: {tally} + 1 if {tally} = {at} [{mischief}] x]"
        bump = f"if {tally} < {at} [{tally}: {tally} + 1] if {tally} = {at} [{tally}: {tally} + 1 {mischief}] "
        keep = f"sk{n}: get '{native} "
        back = f"set '{native} :sk{n} "
        reset = f"{lim}: {rng.choice([4, 6, 9])} {step}: 1 {after}: 0 {tally}: 0 "
        driver = f"i: 0 t: copy [] while [i < 40] [i: i + 1 {bump}append/only t try [{fn} i]] t"
        top = (f"t: copy [] i: 0 while [i < 40] [i: i + 1 {bump}k: i // 9 m: 0 "
               f"append/only t try [{loop} k]] t")
        return (f"{ARITHMETIC_RESTORED}{CONTROL_RESTORED}set '* :times "
                f"{keep}{reset}{helper} {fn}: func [x /local k m] [k: x // 9 m: 0 {loop} {tail}] "
                f"r1: try [{driver}] {back}{reset}r2: try [{top}] {back}"
                f"print mold/flat reduce [r1 r2]")

    def helped_line(self):
        """Statements machine code does not compute among statements it
        does, in a function's body (in a branch too) and in a loop's at the
        top, which the interpreter runs for the code: calls of natives with
        refinements, of a user's function and of an object's method, set-
        words of such calls, a field of an object set. The reader tells
        where each ends from what its words hold; a helper called in the
        statement, or the driver between calls, then changes that: the
        function takes one argument or three, becomes a value or a function
        of none, the method takes two or the object loses it, the native's
        word holds another native, a cell of the body is poked; or it
        breaks, returns or fails."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, hw, ho, hb, hp, tally = f"hf{n}", f"hw{n}", f"ho{n}", f"hb{n}", f"hp{n}", f"ht{n}"
        helped = lambda: rng.choice([
            f"{hw} k s", f"k: {hw} k s", f"{hp} {hb} k", f"{hp}/only {hb} reduce [k s]", f"take/last {hb}",
            f"s: take/last {hb}",
            f"{ho}/m k", f"s: {ho}/m k", f"{ho}/f: k", f"if k > 20 [{hw} k 1]", f"clear {hb}",
            f"either k > 7 [{hp} {hb} s] [{hw} s k]", f"k: k + {hw} k s"])
        stmts = rng.choice([
            f"{helped()}", f"{helped()} k: k + s", f"k: k + s {helped()} s: s + 1 {helped()}",
            f"if k > 4 [{helped()} k: k - 1] s: s + k // 7", f"either odd? k [{helped()}] [s: s * 2 // 1000]"])
        mischief = rng.choice([
            f"{hw}: func [a] [a + 1]", f"{hw}: func [a b c] [a]", f"{hw}: 7", f"{hw}: does [9]",
            f"{ho}/m: func [a b] [a - b]", f"{ho}: make object! [m: 5 f: 0]", f"{hp}: :insert",
            f"{hp}: func [a] [a]", f"{hb}: \"str\"", f"poke body-of :{fn} {rng.randint(1, 9)} {rng.choice(['5', '(quote k)', '[k: 1]'])}",
            "1 / 0", "break", "return 3"])
        at = rng.choice([3, 17, 30])
        reset = (f"{tally}: 0 {hb}: copy [] {hp}: :append "
                 f"{ho}: make object! [f: 0 m: func [a] [f: f + 1 a * 2 // 1000]] ")
        worker = (f"{hw}: func [a b] [{tally}: {tally} + 1 if {tally} = {at} [{mischief}] "
                  f"either all [integer? a integer? b] [a + b // 1000] [1]]")
        fun = f"{fn}: func [x /local k s] [k: x * 2 s: k + 1 {stmts} reduce [k s]]"
        driver = f"i: 0 t: copy [] while [i < 40] [i: i + 1 append/only t {fn} i // 5] t"
        top = (f"k: 0 s: 1 i: 0 while [i < 40] [i: i + 1 k: k + i // 3 s: s + 1 {stmts} "
               f"k: k // 1000 + 1 s: s // 1000] reduce [k s]")
        return (f"{ARITHMETIC_RESTORED}{CONTROL_RESTORED}{reset}{worker} {fun} "
                f"r1: try [{driver}] r3: reduce [{ho}/f length? {hb}] {reset}r2: try [{top}] "
                f"print mold/flat reduce [r1 r2 r3 {ho}/f {hb}]")

    def heap_line(self):
        """The rounds of a binary heap's sift down (`forever`) and up
        (`while`), in a function over its locals or at the top over global
        words, whose conditions call a comparison function of two blocks
        (`any [a/1 < b/1  all [...]]`), which calls nothing: the rounds go
        on without comparing their cells again while no helper ran, and so
        does the rest of a round after each call. An
        entry of the heap may hold a function, which the comparison's path
        calls: from the interpreter, at a later call, it changes a cell of
        the loop's body, its callee's body or the heap, redefines the
        callee or an operator, breaks, continues or fails. Or the comparison
        stores into the loop's body itself at a later call."""
        rng = self.rng
        n = rng.randint(0, 999)
        size = rng.choice([3, 6, 14, 30])
        value = lambda: rng.choice(["0", "1", "2", "5", "9", "-3", "2147483647"])
        entries = [f"[{value()} {value()}]" for _ in range(size)]
        if rng.random() < 0.7:
            entries[rng.randrange(size)] = rng.choice(["(reduce [:hm 4])", "(reduce [3 :hm])"])
        if rng.random() < 0.1:
            entries[rng.randrange(size)] = rng.choice(['["a" 1]', "[1.5 2]", "[none 1]", "[]"])
        body = rng.choice(["any [a/1 < b/1  all [a/1 = b/1  a/2 < b/2]]", "a/1 < b/1",
                           "all [a/1 <= b/1  a/2 <> b/2]", "any [a/2 > b/2  a/1 < b/1]",
                           "if a/1 = b/1 [return a/2 < b/2] a/1 < b/1"])
        if rng.random() < 0.3:
            # A comparison that stores into the loop's body at a later call.
            body = (f"hk: hk + 1 if hk = {rng.choice([60, 100, 150, 200])} "
                    f"[hb/{rng.randint(10, 29)}: {rng.choice(['5', '0', 'hk'])}] {body}")
        down = ("c: 2 * i if c > hz [break] if all [c < hz  hlt hd/(c + 1) hd/:c] [c: c + 1] "
                "unless hlt hd/:c hd/:i [break] t: hd/:i  hd/:i: hd/:c  hd/:c: t i: c")
        up = "j: shift i 1 unless hlt hd/:i hd/:j [break] t: hd/:i  hd/:i: hd/:j  hd/:j: t i: j"
        if rng.random() < 0.3:
            down = down.replace("i: c", rng.choice(["if c = 4 [continue] i: c", "i: c if i > 6 [break]"]))
        if rng.random() < 0.25:
            # The round itself stores into its condition's block (`hq`,
            # all's block): `<` and `>` in turn (calling nothing), or a
            # number.
            down = down.replace("i: c", rng.choice(["hq/2: hw1 ht: hw1 hw1: hw2 hw2: ht i: c",
                                                    "hq/3: hr i: c"]))
        # A poke may leave a loop that never ends (`c: i * i` from 1): the
        # rounds of the whole line are counted and capped, by nine cells
        # ahead of the ones the mischief pokes.
        cap = "hr: hr + 1 if hr > 3000 [break] "
        down, up = cap + down, cap + up
        cell = rng.randint(10, 35)
        mischief = rng.choice([
            f"poke hb {cell} {rng.choice(['5', '(quote c)', '(quote i)', '[break]', '(quote hlt)'])}",
            f"poke body-of :hlt {rng.randint(1, 2)} {rng.choice(['[a/2 < b/2]', '(quote all)', '5'])}",
            "hlt: func [a b] [a/2 > b/2]", "set '< get '>", "hd/1: [-100 0]", "hz: 1",
            "break", "continue", "1 / 0", "append hb [i: 1]", "hz: hz - 1",
            # The comparison made one that calls out; a branch that breaks
            # made one that goes on.
            "hlt: func [a b] [hm a/1 < b/1]",
            "hx: 0 foreach c hb [if block? c [hx: hx + 1 if hx = 2 [poke c 1 5 break]]]",
            # Or a cell of the condition's block (all's), or its paren.
            f"poke hq {rng.randint(1, 3)} {rng.choice(['5', '(quote >)', '(quote hz)', '(quote hlt)'])}",
            "poke second pick hq 5 1 (quote i)"])
        start = rng.choice([1, 2, 3, 5])
        if rng.random() < 0.5:
            run = f"hf: func [/local i c t] [i: {start} forever [{down}] i] hb: pick body-of :hf 4"
            go = "hf"
        elif rng.random() < 0.5:
            run = f"hf: func [/local i j t] [i: hz while [i > 1] [{up}] i] hb: pick body-of :hf 5"
            go = "hf"
        else:
            run = f"hb: [{down}]"
            go = f"i: {start} forever hb i"
        # hq: the condition's block with all (a block with none where the
        # rounds have none).
        find_hq = "hq: copy [0 0 0 0 a/(0 + 1)] foreach c hb [if all [block? c find c 'hlt] [hq: c]] "
        return (f"{CONTROL_RESTORED}set '+ :plus set '- :minus set '< :lt-orig hk: 0 hn: 0 hr: 0 hw1: '> hw2: '< hat: {rng.choice([-1, 3, 17, 40, 70, 150, 300])} "
                f"hm: does [hn: hn + 1 if hn = hat [{mischief}] 0] "
                f"hlt: func [a b] [{body}] hd: reduce [{' '.join(entries)}] hz: length? hd {run} {find_hq}"
                f"e: try [loop {rng.choice([10, 30])} [{go} hd/1: reduce [hn // 7 - 2 hn // 3] {go}]] "
                f"set '< :lt-orig print mold/flat reduce [e hd hn hb]")

    def room_line(self):
        """Function and loop codes reading paths, picks, picked, leaf,
        root and action calls and plain bodies (which check the stacks'
        room), with few or many locals, recursing by themselves or through
        a caller to depths short of and past the stacks' limits, their
        reads before, between and after the recursive call: near the limits
        the code hands its body or its round over where it would have
        handed the read over, or the interpreter raises the overflow."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, via = f"rm{n}", f"rv{n}"
        read = lambda: rng.choice(["rb/1", "rb/:k", "rq/:k/2", "pick rb k", "first rb", "second rb",
                                   "length? rb", "rs k", "add k 1", "(k * 2)", "to integer! square-root k",
                                   "rb/(k)", "rq/1/:k"])
        recur = rng.choice([f"{fn} n - 1", f"{via} n - 1", f"({fn} n - 1)"])
        locals_ = " ".join(f"l{i}" for i in range(rng.choice([0, 3, 40])))
        # A read stands alone as a set-word's value or on an operator's right.
        body = rng.choice([
            f"k: n // 3 + 1 s: {read()} s: s + {read()} either n < 1 [s] [s + {recur}]",
            f"k: n // 3 + 1 either n < 1 [0 + {read()}] [t: {recur} t + {read()}]",
            f"k: 1 s: 0 while [k < 4] [s: s + {read()} k: k + 1] either n < 1 [s] [s + {recur}]",
            f"k: n // 3 + 1 s: {read()} if s > {read()} [k: 1] either n < 1 [k] [t: {read()} t + {recur}]",
            f"k: n // 3 + 1 s: {recur} if s > 3 [s: 0] s: s + {read()} s + {read()}",
        ])
        mischief = rng.choice(["[rb: [7 8 9]]", "[poke rb 2 \"x\"]", "[set 'rs func [x] [x]]",
                               "[rq: [[1] [2]]]", "[clear rb]", "[1 / 0]"])
        at = rng.choice([-1, 3, 30, 900])
        deep = rng.choice(["0", "5", "60", "100000"])
        return (f"set '+ :plus set '- :minus rb: copy [3 1 2] rq: copy/deep [[1 2 3] [4 5 6] [7 8 9]] "
                f"rn: 0 rs: func [x] [x * x] "
                f"{fn}: func [n /local k s t {locals_}] [{body}] "
                f"{via}: func [n] [rn: rn + 1 if rn = {at} [do {mischief}] {fn} n] "
                f"print mold/flat reduce [try [{fn} 3] try [{fn} {deep}] try [{fn} 2] rn "
                f"try [loop 3 [{via} {deep}]] try [{fn} 100000] try [{fn} 1]]")

    def chain_line(self):
        """Chains of operators on plain operands (arguments, a global,
        integer and decimal literals) as a function's statements, a global's
        and a local's new value and a condition, the function called with
        integers near the overflow edges, decimals and other values in each
        argument; a callee between two reads of the global in one
        expression sets it; between calls `+` or `*` is redefined, the
        global made a decimal, none or an edge integer; errors raised in
        the body, caught and not."""
        rng = self.rng
        fn = f"ch{rng.randint(0, 999)}"
        ops = ["+", "-", "*", "//", "+", "*", "-", "/"]

        def operand():
            r = rng.random()
            if r < 0.35:
                return rng.choice(["a", "b", "c"])
            if r < 0.5:
                return "cg"
            if r < 0.92:
                return rng.choice(["1", "2", "3", "75", "74", "65537", "46341", "-1", "2147483647", "-2147483648"])
            return rng.choice(["0.5", "2.0", "-1.5"])

        def chain(most):
            text = operand()
            for _ in range(rng.randint(0, most)):
                text += f" {rng.choice(ops)} {operand()}"
            if rng.random() < 0.2:
                text += f" {rng.choice(['<', '=', '>=', '<>'])} {operand()}"
            return text

        forms = [
            lambda: f"cg: {chain(5)}",
            lambda: f"t: {chain(5)}",
            lambda: f"if {chain(3)} [t: t + 1]",
            lambda: f"t: {chain(2)} + (cs a) * {chain(2)}",
            lambda: f"t: cg + cs b - cg * {chain(2)}",
            lambda: f"t: t + {chain(4)}",
        ]
        body = " ".join(rng.choice(forms)() for _ in range(rng.randint(1, 3))) + " " + chain(4)
        value = lambda: rng.choice(INTS[:12]) if rng.random() < 0.6 else rng.choice(INTS + FLOATS + OTHERS[:8])
        calls = []
        for _ in range(rng.randint(6, 14)):
            if rng.random() < 0.2:
                calls.append(rng.choice(["set '+ :times", "set '* :plus", "set '+ :plus set '* :times",
                                         "cg: 2.5", "cg: none", "cg: 2147483647", "cg: 3", "cg: -46341"]))
            calls.append(f"print mold/flat try [{fn} {value()} {value()} {value()}]")
        return (f"set '+ :plus set '* :times cg: 3 cs: func [x] [cg: cg * 2 x] "
                f"{fn}: func [a b c /local t] [t: 0 {body}] "
                + " ".join(calls) + f" set '+ :plus set '* :times {fn} {value()} {value()} {value()} print cg")
    def picked_compare_line(self):
        """Fast operators with a path read on either side or both (`a/1 <
        b/:k`, `a/2/1 = 2`), in a function over its arguments and in loops
        over global words, the values picked of every datatype (none, a
        decimal, a string, a block, a word, a big integer) or none past
        either end of the block. Between two reads of the same word a call
        may poke the path's own cells, the block or an operator, or the
        word is set to another series or to an integer."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn = f"pc{n}"
        pool = ["none", "1", "2", "-3", "2.5", "0.0", '"s"', "[1 2]", "'w", "2147483647", "true", "7", "-1.5"]
        # Mostly numbers, so that most reads reach the operator's rule.
        data = lambda: " ".join(rng.choice(pool) if rng.random() < 0.3 else str(rng.randint(-2, 9))
                                for _ in range(rng.choice([2, 4, 6])))

        def read(w):
            sel = rng.choice(["1", "2", "3", ":k", ":k", "(k + 1)", "0", "9", "-1"])
            return f"{w}/{sel}" + rng.choice(["", "", "", "", "/1"])

        def expr(x, y):
            op = rng.choice(["<", "<", "<=", ">", ">=", "=", "=", "<>", "+", "-", "*"])
            r = rng.random()
            if r < 0.6:
                return f"{read(x)} {op} {read(y)}"
            if r < 0.8:
                return f"{read(x)} {op} {rng.choice(['1', '2', '2.5', 'k'])}"
            return f"{rng.choice(['1', '2', '2.5', 'k'])} {op} {read(y)}"

        between = lambda w: rng.choice(["", "", "pc-m 0 ", f"if pc-n > 3 [{w}: 5] ", f"{w}: next {w} ",
                                        f"if pc-n > 2 [{w}: [none 2.5 \"t\" [3]]] ", "pc-m 0 pc-m 0 "])
        shape = rng.choice(["stmts", "stmts", "cond", "loop"])
        if shape == "stmts":
            # A picking function's call computed in place reads its own
            # argument (`pk pg 2` beside the caller's a and b).
            picks = rng.choice(["", "", f"q: pk pg {rng.choice(['1', '2', 'k'])} ", "q: pt pg ",
                                f"q: pk b {rng.choice(['1', 'k'])} "])
            body = (f"k: {rng.choice([1, 2, 3])} q: 0 x: {expr('a', 'b')} {between('a')}{picks}y: {expr('a', 'b')} "
                    f"{between('b')}z: {expr('b', 'a')} reduce [x y z q]")
        elif shape == "cond":
            body = (f"k: 2 any [{expr('a', 'b')}  all [{expr('a', 'b')}  {expr('a', 'b')}]] "
                    f"{between('a')}either {expr('a', 'b')} [1] [{expr('b', 'a')}]")
        else:
            body = (f"s: 0 k: 0 while [k < {rng.choice([3, 5, 7])}] [k: k + 1 "
                    f"if {expr('a', 'b')} [s: s + 1] {between('a')}if {expr('b', 'a')} [s: s + 10]] s")
        glob = (f"s: 0 k: 0 while [k < 5] [k: k + 1 if {expr('pa', 'pb')} [s: s + 1] "
                f"{between('pa')}unless {expr('pb', 'pa')} [s: s + 10]] s")
        # The path's own cells poked about half the times.
        poke_at = rng.choice(["break", ""])
        mischief = rng.choice([
            f"foreach c body-of :{fn} [if path? c [poke c 2 {rng.choice(['3', '(quote k)', '1', '0'])} {poke_at}]]",
            f"foreach c body-of :{fn} [if path? c [poke c 2 {rng.choice(['3', '(quote k)', '1', '0'])} {poke_at}]]",
            f"foreach c body-of :{fn} [if path? c [poke c 2 {rng.choice(['3', '(quote k)', '1', '0'])} {poke_at}]]",
            f"foreach c body-of :{fn} [if path? c [poke c 1 {rng.choice(['(quote b)', '(quote pa)'])} {poke_at}]]",
            f"foreach c body-of :{fn} [if path? c [append c 1 break]]",
            "poke pa 1 \"x\"", "pa/2: none", "clear pb", "append pa [1.5]", "pb: 7",
            "pa: [[1] none]", "set '< get '>", "set '= get '<>", "set '- :plus", "1 / 0", "recycle"])
        at = rng.choice([-1, 1, 2, 3, 5, 9])
        # Each call repeated, so that the function has its code by then.
        calls = " ".join(f"try [loop 3 [{c}] {c}]" for c in (
            rng.choice([f"{fn} pa pb", f"{fn} pb pa", f"{fn} pa pa", f"{fn} next pa pb"])
            for _ in range(rng.choice([2, 4]))))
        # Between the rounds of calls, after the function has its code, the
        # last cell of its paths (a selector) may be poked from outside.
        repoke = ""
        if rng.random() < 0.8:
            sel = rng.choice(["1", "2", "3", "(quote k)"])
            one = rng.choice(["break", ""])
            repoke = f"(foreach c body-of :{fn} [if path? c [poke c length? c {sel} {one}]] 0) "
        return (f"set '+ :plus set '- :minus set '< :lt-orig set '= :eq-orig pc-n: 0 pc-at: {at} "
                f"pc-m: func [x] [pc-n: pc-n + 1 if pc-n = pc-at [{mischief}] x] "
                f"pa: reduce [{data()}] pb: reduce [{data()}] pg: reduce [{data()}] "
                f"pk: func [s i] [pick s i] pt: func [s] [pick s 2] "
                f"{fn}: func [a b /local k s x y z q] [{body}] "
                f"print mold/flat reduce [{calls} try [loop 3 [{glob}]] {repoke}{calls} pc-n pa pb] "
                f"set '+ :plus set '- :minus set '< :lt-orig set '= :eq-orig")

    def lazy_if_line(self):
        """if with a condition that calls nothing (its frame opened only
        where its block runs), in loops of a function and over a block
        (`foreach x b [if none? x [return k]]`): conditions true, false,
        none, of other datatypes and failing; blocks that return, break,
        fail in a call, recurse to the frames' limit past false ifs, change
        the block or set `if` to another native between the rounds."""
        rng = self.rng
        fn = f"li{rng.randint(0, 999)}"
        cond = lambda: rng.choice(["k > 2", "k = 3", "b/:k", "b/1", "none? b/:k", "k < 0", "a", "b/9",
                                   "k // 2 = 1", "not a", "k > b/1", "a = b/:k"])
        branch = lambda: rng.choice(["s: s + k", "s: s + k", "return k", "break", "m-fail k", "s: s + li-id k",
                                     "li-deep 0", "b: next b", "set 'if :either-orig", "s: s + (6 / (k - 2))",
                                     "poke b k none", "append b k"])
        data = " ".join(rng.choice(["none", "1", "2", "true", "false", "[]", '"s"', "2.5"]) for _ in range(5))
        shape = rng.random()
        if shape < 0.5:
            body = f"s: 0 k: 0 while [k < 5] [k: k + 1 if {cond()} [{branch()}] if {cond()} [{branch()}]] s"
        elif shape < 0.8:
            body = f"s: 0 k: 0 foreach x b [k: k + 1 if {rng.choice(['none? x', 'x', 'k > 3', 'x = 2'])} [{branch()}]] s"
        else:
            body = f"k: 1 if {cond()} [{branch()}] if {cond()} [k: 4 {branch()}] k"
        calls = " ".join(f"try [loop 3 [{c}] {c}]" for c in (
            rng.choice([f"{fn} a b", f"{fn} none b", f"{fn} 2 b", f"{fn} true copy b"]) for _ in range(2)))
        return (f"{ARITHMETIC_RESTORED}{CONTROL_RESTORED}if-orig: :if li-id: func [x] [x] "
                f"li-deep: func [n] [if n < 0 [return 0] if n > 100000000 [return 1] 1 + li-deep n + 1] "
                f"a: {rng.choice(['true', 'false', 'none', '2'])} b: reduce [{data}] "
                f"{fn}: func [a b /local s k] [{body}] "
                f"print mold/flat reduce [{calls} (set 'if :if-orig 0) {calls} b] set 'if :if-orig")

    def exit_room_line(self):
        """A function whose loop's round leaves by a break, continue or
        return, at the round's top or in a branch of an if (its condition
        true or false), either or unless, called at each level of a
        recursion that meets the frames' limit: each level opens a frame or
        a few (its call alone or under conditionals) and the recursion
        starts zero to three frames deeper, so that the limit falls at each
        point of the call in turn, among them the frames of the if, the
        either and the exit that machine code opens in place or not at all.
        The depth reached and the error's place printed."""
        rng = self.rng
        n = rng.randint(0, 999)
        fn, rec, start = f"xr{n}", f"xq{n}", f"xs{n}"
        leave = lambda: rng.choice(["break", "continue", "break", "continue", "return k", "break/return s"])
        cond = lambda: rng.choice(["k = 9", "k > 0", "k < 0", "odd? k", "k = 2", "s > 1", "a = 0"])
        stmt = lambda: rng.choice([f"if {cond()} [{leave()}]", f"if {cond()} [{leave()}]",
                                   f"either {cond()} [{leave()}] [s: s + k]", f"unless {cond()} [{leave()}]",
                                   f"either {cond()} [s: s + k] [{leave()}]", f"if k > 0 [if {cond()} [{leave()}]]",
                                   f"if {cond()} [s: s + k]", "s: s + 1", leave(), leave()])
        round_ = " ".join(stmt() for _ in range(rng.randint(1, 2)))
        loop = rng.choice([f"repeat k 3 [{round_}]", f"foreach k [1 2 3] [{round_}]",
                           f"while [k < 3] [k: k + 1 {round_}]", f"loop 3 [k: k + 1 {round_}]",
                           f"forever [k: k + 1 if k > 3 [break-orig] {round_}]"])
        loc = rng.choice([" /local s k", ""])
        call = f"{rec} d + 1"
        level = rng.choice([call, f"either d < 0 [0] [{call}]", f"if d > -1 [{call}]",
                            f"either d < 0 [0] [if d > -1 [{call}]]"])
        return (f"set 'break :break-orig set 'continue :continue-orig set 'return :return-orig "
                f"{ARITHMETIC_RESTORED}{fn}: func [a{loc}] [s: 0 k: 0 {loop} s] "
                f"{rec}: func [d] [xd: d {fn} d {level}] "
                f"{start}: func [j] [if j = 0 [xd: 0 return try [{rec} 0]] {start} j - 1] "
                f"foreach j [0 1 2 3] [e: {start} j print mold/flat reduce [j xd e/id e/where e/near]]")

    def program(self, n_functions, n_lines):
        lines = [
            "plus: get '+ minus: get '- times: get '* either-orig: :either rem-orig: :remainder add-orig: :add "
            "shift-orig: :shift",
            "swap-either: func [c a b] [either-orig c b a]",
            "log: copy [] tracer: func [event code offset value ref frame] [[call] append log event]",
            "deep: func [n] [either n < 0 [0] [(deep n + 1) + 1]]",
            "mutual-a: func [n] [either n < 1 [0] [(mutual-b n - 1) + 1]]",
            "mutual-b: func [n] [either n < 1 [1] [(mutual-a n - 1) + 2]]",
            "m-times: func [x] [set '+ :times x] m-plus: func [x] [set '+ :plus x]",
            "m-poke: func [f i v x] [if i <= length? body-of :f [poke body-of :f i v] x]",
            "m-grow: func [f tail x] [append body-of :f tail x]",
            "m-poke-paren: func [f v x] [foreach c body-of :f [if paren? c [poke c length? c v break]] x]",
            "m-redefine: func [w x] [set w func [a] [a * 3] x]",
            "m-either: func [x] [set 'either :swap-either x]",
            "m-fail: func [x] [x + \"a\"]",
            "k: 0 loop-code: [while [c < 50] [c: c - -1 g1: g1 + m-grow-loop c]]",
            "m-break: func [x] [if x = 30 [break] x] m-continue: func [x] [if x = 20 [continue] x]",
            "m-grow-loop: func [x] [if x = 25 [append third loop-code [g2: g2 + 1]] x]",
            "m-trace: func [x] [if x = 40 [trace on] x]",
            "m-word: func [x] [set to-word join \"nw\" x x]",
            "m-rem: func [x] [remainder: :multiply x] m-add: func [x] [add: :subtract x]",
            "m-poke-loop: func [x] [if all [x = 18 block? lb lb-at <= length? lb] [poke lb lb-at lb-v] x]",
            "pick-orig: :pick mlm-at: 0 b: [] m-loop-mischief: func [x] [if x = mlm-at [either odd? x [set 'pick func [s i] [3]] "
            "[either even? length? b [poke b 1 \"q\"] [set first [ll-none] 0]]] x]",
            "root-orig: :square-root m-root: func [x] [if x = mlm-at [either odd? length? b [set 'square-root func [v] [v * 2]] "
            "[ob/x: \"q\"]] x]",
            "first-orig: :first second-orig: :second none-orig: :none? block-orig: :block? integer-orig: :integer? "
            "string-orig: :string? object-orig: :object? logic-orig: :logic? "
            "reduce-orig: :reduce mis-at: -9 mis-do: [] "
            "mischief: func [d] [if d = mis-at [do mis-do] d] "
            "tick-n: 0 tick-at: -9 tick-do: [] tick: func [t] [tick-n: tick-n + 1 if tick-n = tick-at [do tick-do] t]",
            "sn: 0 sat: -9 sdo: [] sg: 0 sm: func [x] [sn: sn + 1 if sn = sat [do sdo] x] sf-orig: func [x] [x * 2] "
            "sf: :sf-orig all-orig: :all any-orig: :any abs-orig: :absolute sq: -7 eq-orig: get '= lt-orig: get '< "
            "length-orig: :length?",
            "sc: func [x y] [sn: sn + 1 if sn = sat [do sdo] x < y] "
            "sz: func [x y] [sn: sn + 1 if sn = sat [do sdo] if x < y [true]] "
            "sw: func [x y] [sn: sn + 1 if sn = sat [do sdo] either x < y [x] [()]] "
            "sv: func [x y] [sn: sn + 1 if sn = sat [do sdo] pick reduce [lx-b \"s\" none false 0 lx-o x < y] 1 + (sn // 7)]",
            "break-orig: :break continue-orig: :continue return-orig: :return exit-orig: :exit "
            "while-orig: :while forever-orig: :forever "
            "lx-ret: func [x] [x] lx-ret0: does [0] lx-f: does [7] set/any 'lx-u () lx-o: make object! [a: 1] lx-b: [1 2] "
            "lx-z: none lx-via: func [f] [f]",
            "q-paren: func [b how /local f] [f: func [p] how foreach x b [if paren? x [f x return true] "
            "if block? x [if q-paren x how [return true]]] false]",
        ]
        self.names.append(("mutual-a", 1))
        for i in range(n_functions):
            lines.append(self.function(i))
            for _ in range(3):
                lines.append(self.call(self.names[-1]))
        for _ in range(n_lines):
            r = self.rng.random()
            if r < 0.08:
                lines.append("set '+ :plus set 'either :either-orig set 'remainder :rem-orig set 'add :add-orig")
            elif r < 0.4:
                lines.append(self.call())
            elif r < 0.7:
                lines.append(self.change())
            elif r < 0.75:
                lines.append(self.rng.choice(["deep 1", "e: try [deep 1] e", "mutual-a 30", "mutual-a 5000"]))
            elif r < 0.95:
                r = self.rng.random()
                lines.append(self.loop_line() if r < 0.22 else self.quiet_line() if r < 0.3 else
                             self.plain_loop_line() if r < 0.48 else
                             self.local_loop_line() if r < 0.64 else self.tree_line() if r < 0.82 else
                             self.plain_line() if r < 0.85 else self.shapes_line() if r < 0.94 else
                             self.self_store_line() if r < 0.96 else self.family_line() if r < 0.975 else
                             self.walk_line() if r < 0.99 else
                             "set '+ :plus c: 0 g1: 0 g2: 0 do loop-code reduce [c g1 g2]")
                if self.rng.random() < 0.15:
                    lines.append(self.call_cond_line())
                if self.rng.random() < 0.15:
                    lines.append(self.zero_line())
                if self.rng.random() < 0.15:
                    lines.append(self.char_line())
                if self.rng.random() < 0.15:
                    lines.append(self.pick_body_line())
                if self.rng.random() < 0.15:
                    lines.append(self.shift_line())
                if self.rng.random() < 0.15:
                    lines.append(self.typed_path_line())
                if self.rng.random() < 0.15:
                    lines.append(self.loop_exit_line())
                if self.rng.random() < 0.1:
                    lines.append(self.heap_line())
                if self.rng.random() < 0.12:
                    lines.append(self.picked_compare_line())
                if self.rng.random() < 0.12:
                    lines.append(self.combined_body_line())
            else:
                lines.append(self.function(len(self.names)))
        if self.rng.random() < 0.4:
            lines.append(self.walk_line())
        if self.rng.random() < 0.5:
            lines.append(self.decided_line())
        if self.rng.random() < 0.4:
            lines.append(self.heap_line())
        if self.rng.random() < 0.3:
            lines.append(self.room_line())
        for _ in range(self.rng.choice([0, 1, 3])):
            lines.append(self.chain_line())
        if self.rng.random() < 0.4:
            lines.append(self.picked_compare_line())
        for _ in range(self.rng.choice([0, 1, 2])):
            lines.append(self.lazy_if_line())
        if self.rng.random() < 0.25:
            lines.append(self.exit_room_line())
        for _ in range(self.rng.choice([0, 1, 2])):
            lines.append(self.combined_body_line())
        if self.rng.random() < 0.4:
            lines.append(self.map_path_line())
        if self.rng.random() < 0.4:
            lines.append(self.path_poke_line())
        if self.rng.random() < 0.4:
            lines.append(self.interpreted_line())
        if self.rng.random() < 0.3:
            lines.append(self.started_loop_line())
        if self.rng.random() < 0.4:
            lines.append(self.length_line())
        if self.rng.random() < 0.4:
            lines.append(self.copy_line())
        for _ in range(self.rng.choice([0, 1, 2])):
            lines.append(self.helped_line())
        if self.rng.random() < 0.4:
            lines.append(self.round_value_line())
        return lines


def generate(rng, most):
    return Gen(rng).program(rng.randint(2, 6), rng.randint(10, most))


if __name__ == "__main__":
    main(__doc__, generate, {"KIV_MACHINE_CODE": "0"}, "machine code", "the interpreter")
