#!/usr/bin/env python3
"""Differential fuzzer for the interpreter's in-place ways.

Generates random programs of the shapes the interpreter runs in place:
`any`, `all`, `unless`, `switch` and `case` on blocks written in the code (nested,
as conditions, as operands, with set-words, calls and errors inside),
`break` and `continue` in loops and outside them, `forever`, `until` and
`foreach` over blocks with one word and with several (a method's own
fields among them, a words block that a callee grows, shrinks or spoils,
unset values), paths of several steps read, set and calling methods with
and without refinements (methods changing their field or their object
while they run, raising errors, recursing to the stacks' limits, as
statements, values and operands), calls of functions with locals and
refinements (named by get-words, missing or twice, operators after the call,
recursion to the stacks' limits), `case` on type predicates and on chosen
blocks of plain expressions (a predicate redefined meanwhile, map paths
with absent keys, errors in the block), the library functions with C++
bodies (rejoin, empty?, first, last, also) on values of every datatype, with errors,
throws and breaks inside rejoin's block, the words they call redefined and
their bodies changed (also by the block rejoin reduces) and put back, calls
without a frame (a body of one
plain expression, a body that picks, each also refused again and again
until such calls stop trying; a type test of a path or paren), chars
(wider than a byte among them) and words (lit-words, set-words) compared
by the comparison operators (an operator word among them redefined as a
function or as another comparison), a comparison function of one-step paths
on blocks (at their head, inside, past their end, holding unset values).
In between, callees
redefine the natives (as functions, as operators, as natives of the same
slot), rebind the words the blocks read, change the blocks a loop walks
or a function's body while they run, and traced runs switch the events on
mid-expression; errors are raised inside each shape, so that their text,
Where and Near are compared.

Each program is piped to kiv twice, as it runs by default and with
KIV_IN_PLACE=0, KIV_PLAIN_PATHS=0 and KIV_MACHINE_CODE=0 (see
differential.py for what is compared and how a failing program is cut
down).

    tests/fuzz/interpreter.py --kiv build/kiv --seed 1 --count 300
    tests/fuzz/interpreter.py --kiv build-san/kiv --gc-stress --count 30
"""
from differential import main

SETUP = [
    "c0: c1: c2: c3: 0 n: 0 k: 3 big: 2147483647 fl: 1.5 s: \"str\" nn: none ff: false tt: true w: 'b",
    "blk: [1 2 3 4 5 6] pairs: [1 2 3 4 5 6 7] words: [a b c] empty: []",
    "log: copy [] note: func [x] [append log x x]",
    "saved-any: :any saved-all: :all saved-unless: :unless saved-switch: :switch saved-case: :case",
    "saved-break: :break saved-continue: :continue",
    "mine: func [b] [append log 'mine true]",
    "odd-any: func [b] [append log 'odd-any none]",
    "redo-any: func [x] [set 'any :mine x] redo-all: func [x] [set 'all :odd-any x]",
    "redo-unless: func [x] [set 'unless func [c b] [append log 'unless-fn c] x]",
    "redo-switch: func [x] [set 'switch func [v c] [append log 'switch-fn v] x]",
    "redo-case: func [x] [set 'case func [c] [append log 'case-fn c] x]",
    "op-any: func [x] [set 'any :+ x] op-break: func [x] [set 'break :- x]",
    "restore: func [x] [set 'any :saved-any set 'all :saved-all set 'unless :saved-unless "
    "set 'switch :saved-switch set 'case :saved-case set 'break :saved-break set 'continue :saved-continue "
    "if value? 'saved-plus [set 'plus :saved-plus set '* :saved-times] "
    "if value? 'saved-int [set 'integer? :saved-int] x]",
    "rebind-k: func [x] [k: x x] unset-k: func [x] [unset 'k x]",
    "grow: func [x] [if 20 > length? blk [append blk x] x] cut: func [x] [clear skip blk 2 x]",
    "tracer: func [event code offset value ref frame] [[call return set] append log event]",
    "ws: [x y] unsets: reduce [1 () 2 3] nest: [[1 2] [3 [4 5]] [none 6]]",
    "obj: make object! [a: 0 b: 0 f: func [blk] [foreach [a b] blk [n: n + 1] reduce [a b]] "
    "g: func [x /twice] [either twice [x * 2] [x]] in: make object! [h: func [x] [x + 1] v: [1 2 3]]]",
    "before?: func [a b] [any [a/1 < b/1  all [a/1 = b/1  a/2 < b/2]]] pick-k: func [b] [b/:k]",
    "widen: func [x] [if 4 > length? ws [append ws 'z] x] narrow: func [x] [clear next ws x] "
    "unword: func [x] [if 3 > length? ws [append ws 5] x]",
    "loc: func [x /local a b] [a: x b: a + 1 either b > 2 [b] [a]] "
    "noloc: func [x /local] [x] "
    "ref: func [x /twice /add y [integer!] /local t] [t: x if twice [t: t * 2] if add [t: t + y] t] "
    "rec: func [d /deep /local m] [either d <= 0 [0] [m: either deep [rec/deep d - 1] [rec d - 1] m + 1]] "
    "sink: func [d /more] [sink/more d + 1]",
    "ch: #\"b\" ch2: #\"B\" same-ch: ch lt: make op! :lesser? eq: make op! :equal? "
    "wide: #\"\u00e9\" wider: #\"^(20AC)\" widest: #\"^(1F600)\" wb: 'B wc: 'c sw: first [b:] lw: first ['b] "
    "redo-eq: func [x] [set 'eq make op! func [a b] [append log 'eq-fn a] x] "
    "redo-eq2: func [x] [set 'eq make op! :greater? x] unop-eq: func [x] [set 'eq make op! :equal? x]",
    "pb: func [a b] [a * 2 + b] pn: func [b i] [pick b i] pk: func [s] [pick s 1] pp: func [x] [x/1]",
    "fw2: func [b /local x y] [foreach [x y] b [n: n + 1 if y = 4 [break] if x = 3 [continue] x] reduce [x y]] "
    "fw3: func [b /local p q r] [foreach [p q r] b [if r = 6 [return r] n: n + p] reduce [p q r]] "
    # fwg's loop sets a global of its own: c0, c1 ... are the loops' counters.
    "fwg: func [b] [foreach [k n] b [gk: k] reduce [k n]]",
    "chs: [#\"a\" #\"b\" #\"c\" #\"B\"] strs: [\"a\" \"b\" \"c\" \"d\"]",
    "x: 0 lv: 0 plus: make op! :add saved-plus: :plus saved-times: :*",
    "sq: func [a] [a * a] inc: func [a] [if a < 0 [a: 0] a + 1] half: func [a] [a / 2] "
    "oops: func [a] [a / 0] void: func [a] [()] nothing: func [a] [if a = none [a]] "
    "two: func [a b] [a - b] nest2: func [a] [x: inc a n: n + sq a x + n]",
    "grow-x: func [a] [x: x + a a] bail: func [a] [return a * 3] brk: func [a] [break] "
    "again: func [a] [set 'again func [b] [b * 10] a + 1] redo-plus: func [a] [set 'plus make op! :subtract a] "
    "unop-plus: func [a] [set 'plus :add a] redo-times: func [a] [set '* :- a] "
    "redo-inc: func [a] [set 'inc :sq a] redo-sq: func [a] [set 'sq func [a b] [a] a]",
    "deep-set: func [a] [lv: lv + 1 x: deep-set a + 1] deep-op: func [a] [lv: lv + 1 1 + deep-op a] "
    "deep-both: func [a] [lv: lv + 1 n: n + deep-both a] deep-tail: func [a] [lv: lv + 1 x: 1 * deep-tail a + 1] "
    "deep-empty: func [a] [lv: lv + 1 x: empty? blk deep-empty a] deep-last: func [a] [lv: lv + 1 deep-last last blk]",
    "mo: make object! [v: 1 hits: 0 val: 42 blk: [1 2] "
    "add: func [x] [hits: hits + 1 v: v + x] me: func [] [self] r: func [x /twice] [either twice [x * 2] [x]] "
    "boom: func [x] [hits: hits + 1 v: x / 0] deep: func [d] [mo/deep d + 1] pick-v: func [] [blk/:v] "
    "swap: func [x] [add: func [y] [v: y * 10] x] reset: func [x] [add: func [x] [hits: hits + 1 v: v + x] x] "
    "renew: func [x] [mo: make mo [v: 100] x] gone: func [x] [mo: 7 x] mix: func [a b /local t] [t: a v: t - b]] "
    "mo2: make mo [v: 5 val: func [] [v]] mo0: mo",
    # Methods setting their object's fields to calls' values, as statements,
    # arguments and operands; a copy made with `make`; recursion through
    # such a set to the stacks' limits.
    "fo: make object! [fv: 0 fw: 0 fset: func [a] [fv: sq a fw: inc fv either fv: half a [fv] [fw]] "
    "fnote: func [a] [note fw: two a fv also fv fv: inc a] fop: func [a] [fw: 1 + fv: sq a fw] "
    "fdeep: func [d] [lv: lv + 1 fv: fdeep d + 1]] fo2: make fo [fv: 10]",
    "q: copy [1 [2] 3 [4] 5] qs: copy \"abcd\" saved-take: :take "
    "redo-take: func [x] [set 'take either integer? x [:append] [func [s] [append log 'take-fn s]] x] "
    "restore-take: func [x] [set 'take :saved-take x]",
    # Series the one-value takes, append/only and length? meet: a binary, a
    # hash!, a block whose head lies past its tail; `length?` redefined.
    "qb: copy #{010203} qh: make hash! [1 2 3] q0: copy [1 2 3] past: skip q0 2 clear q0 saved-length: :length? "
    "redo-length: func [x] [set 'length? func [s] [append log 'length-fn 0] x] "
    "restore-length: func [x] [set 'length? :saved-length x]",
    "saved-int: :integer? redo-int: func [x] [set 'integer? func [v] [append log 'int-fn false] x] "
    "unint: func [x] [set 'integer? :saved-int x] mp: make map! [] mp/(\"a\"): 1 mp/b: 2 mp/3: 3",
    # Functions whose body is one call of pick (taken without a frame), the
    # words they read changed or unset, pick redefined, a body changed.
    "tok: reduce [#\"+\" 1 \"b\" none 'b \"B\"] tp: 1 op: none sb: \"b\" iss: #b "
    "peek: does [pick tok tp] peek1: does [pick tok tp + 1] peekx: does [pick tok 'a] peeks: does [pick sb tp] "
    "peekn: func [i] [pick tok i] peeko: does [pick tok] peekz: does [pick tok zz] "
    "saved-pick: :pick redo-pick: func [x] [set 'pick func [s i] [append log 'pick-fn i] x] "
    "unpick: func [x] [set 'pick :saved-pick x] step-tp: func [x] [tp: tp + 1 x] unset-tp: func [x] [unset 'tp x] "
    "poke-peek: func [x] [change body-of :peek [first tok] x]",
    # The words the library's C++ bodies (rejoin, empty?, first, last, also) call, kept
    # to put back; stand-ins of their arities that log and give a value;
    # changes of the bodies in place, each with its undoing.
    "lib-words: [reduce append first empty? either none? length? copy form series? next pick true get also] "
    "lib-saved: reduce [:reduce :append :first :empty? :either :none? :length? :copy :form :series? :next :pick true "
    ":get :also] "
    "lib-restore: func [x] [repeat i 15 [set lib-words/:i :lib-saved/:i] x] "
    "w1: func [a] [insert tail log 'w1 a] w2: func [a b] [insert tail log 'w2 a] "
    "w3: func [a b c] [insert tail log 'w3 b]",
    "rj: body-of :rejoin rj13: pick rj 13 rj8: pick rj 8 ej: body-of :empty? ej4: pick ej 4 et: pick ej4 1 "
    "fj: body-of :first fj3: pick fj 3 lj: body-of :last lj3: pick lj 3 "
    "mod-rejoin: func [x] [poke rj 13 'back x] unmod-rejoin: func [x] [poke rj 13 :rj13 x] "
    "mod-rejoin2: func [x] [poke rj 8 'string? x] unmod-rejoin2: func [x] [poke rj 8 :rj8 x] "
    "grow-rejoin: func [x] [insert tail rj [] x] "
    "rj12: pick rj 12 mod-copy-branch: func [x] [poke rj12 1 'form x] unmod-copy-branch: func [x] [poke rj12 1 'copy x] "
    "mod-form-branch: func [x] [poke rj13 2 'last x] unmod-form-branch: func [x] [poke rj13 2 'first x] "
    "mod-empty: func [x] [poke ej4 1 'false x] unmod-empty: func [x] [poke ej4 1 :et x] "
    "mod-first: func [x] [poke fj 3 2 x] unmod-first: func [x] [poke fj 3 fj3 x] "
    "mod-last: func [x] [poke lj 3 'index? x] unmod-last: func [x] [poke lj 3 :lj3 x] "
    "aj: body-of :also aj1: pick aj 1 aj2: pick aj 2 "
    "mod-also: func [x] [poke aj 2 'value2 x] mod-also2: func [x] [poke aj1 1 'w2 x] "
    "mod-also3: func [x] [poke aj1 2 'only x] unmod-also: func [x] [poke aj 2 :aj2 poke aj1 1 'get poke aj1 2 'any x] "
    "unmod-all: func [x] [unmod-copy-branch unmod-form-branch unmod-rejoin unmod-rejoin2 unmod-empty unmod-first unmod-last unmod-also clear skip rj 15 x]",
]

# Calls of functions with locals and refinements, refinements named by
# get-words, refinements a function does not have or names twice, and
# recursion deep enough to overflow the stacks; an operator after each.
CALLS = ["loc k", "loc n", "loc ref k", "noloc k", "ref k", "ref/twice k", "ref/add k 2", "ref/add/twice k n",
         "ref/twice/add k 1", "ref/:tt k", "ref/:ff/add k 1", "ref/:nn k", "ref/add k s", "ref/add k",
         "ref/nope k", "ref/twice/twice k", "ref/add/add k 1 2", "ref/twice loc n", "rec 5", "rec/deep k",
         "rec/deep 40", "ref/add (note 1) rec/deep 2", "ref/add redo-any 1 2", "ref/twice restore k",
         "ref/add k ref/twice 1", "loc do/trace [1] :tracer",
         "pb k n", "pb k 1.5", "pb blk 1", "pb s k", "pb k pn blk 2", "pb (note 1) k", "pb pb k 1 n", "pb k",
         "pn blk k", "pn blk 9", "pn s 1", "pk blk", "pk empty", "pk s", "pk k", "pp nest", "pp blk", "pp k",
         "pb pp blk k", "pb k pk blk", "pb k pn blk 2 + pb k n", "fw2 pairs", "fw2 unsets", "fw2 blk", "fw3 pairs",
         "fw3 [1 2]", "fw3 nest", "fwg pairs", "fw2 next pairs", "fw3 unsets", "none? obj/a", "none? blk/:k", "integer? nest/:k/1",
         "none? nest/3/1", "block? obj/in/v", "none? blk/(k + 5)", "integer? (k)", "none? obj/in/nope", "sink/more 1", "sink 1"]

INTS = ["0", "1", "2", "3", "-1", "k", "n", "big"]
VALUES = ["1", "0", "none", "false", "true", "k", "n", "nn", "ff", "tt", "fl", "s", "'b", "w", "#\"a\"", "[1]",
          "\"STR\"", "2.0", "()"]
CMPS = ["<", ">", "=", "<>", "<=", ">="]
# Chars compared, with each other and with values of other datatypes.
CHARS = ["ch", "ch2", "#\"a\"", "#\"b\"", "#\"c\"", "#\"B\"", "same-ch", "wide", "wider", "widest", "#\"\u00e9\"",
         "#\"^(20AC)\"", "#\"^(1F600)\"", "1", "s", "none", "98", "chs/:k", "chs/(k - 1)", "chs/(pk [2])", "(ch)"]
CHAR_CMPS = CMPS + ["==", "lt", "eq", "=?"]
# Words compared, with each other and with values of other datatypes:
# words holding words, lit-words, set-words and refinements written in the
# code, words of other spellings and cases.
WORDS = ["w", "wb", "wc", "'b", "'B", "'c", "'zz", "sw", "lw", "b:", "/b", "first words", "words/:k", "'a", "s",
         "none", "ch", "(w)"]
WORD_CMPS = ["=", "==", "<>", "<", ">=", "eq", "=?"]
# Values of the string, char, none and word families (and of others)
# compared with each other, as a parser compares its tokens: the left one
# also the value of a paren holding a call, or setting a word to it.
MIXED = ["s", "sb", "\"B\"", "#\"b\"", "#\"B\"", "#\"+\"", "ch", "none", "nn", "w", "'b", "'B", "iss", "%b",
         "<b>", "1", "98", "2.0", "op", "zz", "tok/:tp"]
MIXED_LEFTS = MIXED + ["(peek)", "(op: peek)", "(peek1)", "(op: peek1)", "(peekx)", "(peeks)", "(peekn 3)",
                       "(peeko)", "(peekz)", "(note peek)", "(op: 1 / 0)", "(brk 1)", "(bail 1)", "(op: bail 2)",
                       "(peek ch)", "(op: peek)"]
MIXED_CMPS = ["=", "=", "<>", "<>", "==", "=?", "eq", "<"]
CASE_KEYS = ["1", "2", "3", "a", "b", "c", "\"str\"", "#\"a\"", "2.0", "none", "true", "[1]", "k", "'b", "B", "b:",
             "/b", "#b", "-1"]
MISCHIEF = ["redo-any", "redo-all", "redo-unless", "redo-switch", "redo-case", "op-any", "op-break", "restore",
            "rebind-k", "unset-k", "grow", "cut", "note", "widen", "narrow", "unword", "redo-eq", "redo-eq2",
            "unop-eq", "redo-pick", "unpick", "step-tp", "unset-tp", "poke-peek"]
PATHS = ["nest/:k/1", "nest/2/2/1", "nest/(k - 1)/1", "nest/(note 1)/2", "obj/in/v/:k", "obj/a", "nest/3/1",
         "nest/9/1", "obj/in/h k", "obj/g/twice k", "obj/g k", "obj/f blk", "obj/f unsets", "obj/in/nope",
         "blk/:k", "obj/in/v/(k + 1)", "obj/g/nope k", "obj/g/twice/twice k", "nest/1/f 1", "obj/in/h/twice k",
         "obj/in/v/:k/1", "before? blk next blk", "before? nest/1 nest/2", "before? nest/3 nest/1",
         "before? blk skip blk k", "before? skip blk 9 blk", "before? unsets blk", "blk/-1", "blk/:big",
         "pick-k skip blk 2"]

# Methods called through their object's path: with arguments (plain,
# operators, calls, paren calls, another method call), as a field that is
# no function, returning the object itself, replacing their own field or
# the object's word while they run, raising an error inside, recursing to
# the stacks' limits, with refinements (named by get-words, missing), with
# arguments missing or of a datatype the body refuses.
METHODS = ["mo/add k", "mo/add 1 + k", "mo/add mo/add 1", "mo/add (note 1)", "mo/add pb k n", "mo/val", "mo/blk",
           "mo/hits", "same? mo/me mo", "mo/me/v", "mo/swap k", "mo/reset k", "mo/boom k", "mo/r k",
           "mo/r/twice k", "mo/r/:tt k", "mo/r/:ff k", "mo/r/nope k", "mo/add", "mo/add zz", "mo/add s", "mo/nope",
           "mo/renew k", "mo/gone k", "mo/pick-v", "mo/mix k n", "mo/mix k", "mo2/add k", "mo2/val",
           "mo/add restore k", "mo/add rebind-k 2", "mo/deep 1"]

# Natives and actions called through a path of refinements, as statements,
# values and operands: on blocks and strings at their head, at an offset
# and empty, the refinements named by get-words, missing or twice, an
# argument missing or of a datatype the native refuses, the native's word
# holding a function, an operator or another native for a while (redo-take).
NATIVE_PATHS = ["append/only q [1 2]", "append/only q k", "append/only qs \"ab\"", "append/dup q k 2",
                "take/last q", "take q", "take/last qs", "take/last empty", "take/last next q", "take/part q 2",
                "take/last/part q 2", "take/last/last q", "take/:tt q", "take/:ff q", "take/:nn q", "take/nope q",
                "append/only", "append/only nn 1", "take/last k", "take/last skip q 9", "copy/part q 2",
                "copy/part qs k", "find/last q 1", "get/any 'zz", "get/any 'k", "also k n: n + 1",
                "also take/last q append/only q [3]", "also zz n: 1", "append/only (note q) take/last q",
                "append/only q take/last q", "redo-take k", "take/last redo-take q", "restore-take k",
                "append/only/dup q 1 2", "insert/only next q [0]", "remove/part q 1", "take/last (reduce [1 2])",
                "take/last past", "take/last qb", "take/last qh", "append/only q q", "append/only past [4]",
                "append/only qh [1]", "append/only q take/last q", "take/last/deep q", "append/only/part q [1 2] 1",
                "redo-length k", "take/last at q 2", "restore-length k"]

# Operands of a comparison besides words and paths: parens of plain
# values (computed in place), of a call or raising an error.
OPERANDS = ["(k - 1)", "(n * 2)", "(k + 0)", "(1 / 0)", "(note 1)", "(k)", "(blk/:k + 1)", "(s)", "2.5"]
# Operands on an operator's right that are not numbers but evaluate to
# themselves or to a word's value (or raise: a word with no value).
PLAIN_RIGHTS = ["none", "s", "\"str\"", "[1]", "nn", "ff", "tt", "w", "'b", "zz", "#\"a\"", "ws", "empty", "obj",
                "2x3", "$1", "ch", "strs", "%a", "1.5"]
# Paths on an operator's right: values that are not numbers, paths that stop
# at a paren calling a function (or raising an error, or changing the words
# the path reads), that call a function or name nothing.
RIGHT_PATHS = ["strs/:k", "nest/:k", "nest/3/1", "nest/(pk [2])/1", "nest/(note 1)/1", "nest/(1 / 0)/1",
               "blk/(pb 0 k)", "nest/(rebind-k 1)/1", "obj/in/v/(note 2)", "blk/(redo-any 1)", "obj/in/h k",
               "obj/g/twice k", "obj/in/nope", "blk/(k + 9)", "nest/2/(unset-k 1)", "blk/(grow 2)", "obj/b",
               "nest/(cut 1)/1"]

# take and length? called by a word, on blocks at their head, at an offset,
# past their tail, on strings, binaries and hash!es, on arguments they
# refuse, with length? redefined for a while.
SERIES_CALLS = ["take q", "take next q", "take past", "take empty", "take qs", "take qb", "take qh", "take nn",
                "take note q", "take", "length? q", "length? next q", "length? past", "length? qs", "length? qh",
                "length? nn", "length? note q", "length? skip q 9", "length? take q", "take redo-length q",
                "length? restore-length q", "take at q 3", "append q take next q", "length? next next q"]

# Calls of the actions a set-word may run in place, with arguments they
# take, arguments they refuse and arguments that raise an error.
SET_ACTIONS = ["pick blk k", "pick blk 0", "pick blk big", "pick blk -1", "pick nest 2", "pick unsets 2",
               "pick blk k + 1", "pick blk note 2", "pick (note blk) 1", "pick s 1", "pick blk 'a", "pick nn 1",
               "pick blk zz", "pick blk", "poke blk k 7", "poke blk 9 1", "poke blk k zz", "poke blk 1 note 5",
               "poke s 1 #\"x\"", "poke blk 2.5 3", "append empty k", "append empty [1]", "append s k",
               "append/only empty [2]", "odd? k", "even? n", "odd? fl", "even? s", "odd? k + 1", "even? big",
               "odd? note 3", "pick blk k * 1"] + SERIES_CALLS

# Set-words and operators whose value or right operand is a call of a
# user function: callees that compute, err, give no value, return, break,
# redefine themselves, another callee or the operator, or take their
# argument from a call, a paren, a path or nothing; and recursions that
# reach the stacks' limits through a set-word, an operator or both (their
# level counts printed).
SET_CALLEES = ["sq", "sq", "inc", "inc", "half", "oops", "void", "nothing", "nest2", "grow-x", "bail", "brk",
               "again", "redo-plus", "unop-plus", "redo-times", "redo-inc", "redo-sq", "two k", "loc", "pb k"]
SET_ARGS = INTS + ["fl", "s", "nn", "(k - 1)", "note 2", "sq k", "inc n", "blk/:k", "zz", "", "2.5", "x"]
SET_LEFTS = INTS + ["x", "fl", "s", "(k)", "nn", "sq k", "blk/:k"]
SET_OPS = ["+", "+", "-", "*", "plus", "=", "<"]
DEEP = ["deep-set", "deep-op", "deep-both", "deep-tail", "deep-empty", "deep-last"]


# case's conditions that are type predicates (of plain values, paths,
# parens and operators, of a call, an unset word, nothing, a predicate
# redefined while the conditions run) and its chosen blocks of plain
# expressions (empty, several values, map and block paths, errors).
PREDICATES = ["integer? k", "integer? s", "none? nn", "string? s", "none? blk/:k", "integer? blk/(k + 1)",
              "integer? k + 1", "none? zz", "integer? note 1", "char? ch", "integer? (k)", "logic? tt",
              "none? none", "unset? ()", "integer? redo-int k", "integer? unint k", "none? mp/:s", "block? [1]"]
PLAIN_BLOCKS = ["[k]", "[k + 1]", "[blk/:k]", "[1 2 k]", "[]", "[(k - 1)]", "[nest/9/1]", "[zz]", "[s]", "[nn]",
                "[k / 0]", "[big + 1]", "[ch]", "[()]", "[mp/:s]", "[mp/b]", "[mp/:k]", "[mp/(s)]"]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.depth = 0
        self.traced = False

    def value(self):
        return self.rng.choice(VALUES)

    def compare(self):
        rng = self.rng
        if rng.random() < 0.15:
            return f"{rng.choice(CHARS[:10])} {rng.choice(CHAR_CMPS)} {rng.choice(CHARS)}"
        if rng.random() < 0.1:
            return f"{rng.choice(WORDS[:9])} {rng.choice(WORD_CMPS)} {rng.choice(WORDS)}"
        if rng.random() < 0.25:
            return f"{rng.choice(MIXED_LEFTS)} {rng.choice(MIXED_CMPS)} {rng.choice(MIXED)}"
        r = rng.random()
        left = rng.choice(INTS + VALUES[:4]) if r < 0.7 else rng.choice(PATHS) if r < 0.9 else rng.choice(OPERANDS)
        r = rng.random()
        right = rng.choice(INTS) if r < 0.7 else rng.choice(PATHS[:8]) if r < 0.85 else rng.choice(OPERANDS)
        if rng.random() < 0.1:
            right = rng.choice(RIGHT_PATHS)
        elif rng.random() < 0.1:
            right = rng.choice(PLAIN_RIGHTS)
        if rng.random() < 0.1:
            left += f" {rng.choice(['+', '-', '*'])} {rng.choice(INTS + OPERANDS + RIGHT_PATHS[:9])}"
        return f"{left} {rng.choice(CMPS)} {right}"

    def cond(self):
        """An expression that yields a truth value, mostly."""
        rng = self.rng
        self.depth += 1
        try:
            r = rng.random()
            if r < 0.35 or self.depth > 3:
                return self.compare()
            if r < 0.5:
                return self.value()
            if r < 0.7:
                return self.any_all()
            if r < 0.76:
                return f"{rng.choice(MISCHIEF)} {self.value()}"
            if r < 0.8:
                return rng.choice(["1 / 0", "zz", "k:", "n: n + 1", "note 3", "(note k)"])
            if r < 0.85:
                return f"not {self.compare()}" if rng.random() < 0.5 else self.call()
            if r < 0.88:
                return self.switch()
            if r < 0.92:
                return self.case()
            return f"({self.any_all()})"
        finally:
            self.depth -= 1

    def any_all(self):
        rng = self.rng
        word = rng.choice(["any", "all"])
        items = " ".join(self.cond() for _ in range(rng.choice([0, 1, 2, 2, 3, 4])))
        out = f"{word} [{items}]"
        if rng.random() < 0.08:
            out += " " + rng.choice(["+ 1", "= none", "and true"])
        elif rng.random() < 0.2:
            # Its value logged at times, as case's.
            out = "note " + out
        return out

    def case(self):
        """`case` on a block of conditions, each followed by a block, a
        value or nothing (then the next condition is its value, or the end
        raises its error)."""
        rng = self.rng
        parts = []
        for _ in range(rng.choice([0, 1, 2, 2, 3])):
            parts.append(rng.choice(PREDICATES) if rng.random() < 0.3 else self.cond())
            r = rng.random()
            if r < 0.3:
                parts.append(rng.choice(PLAIN_BLOCKS))
            elif r < 0.8:
                parts.append(self.block())
            elif r < 0.9:
                parts.append(self.value())
        out = f"{'case/all' if rng.random() < 0.1 else 'case'} [{' '.join(parts)}]"
        if rng.random() < 0.05:
            out += " + 1"
        # Its value logged at times, so that the checks of the log show it
        # wherever it stands.
        if rng.random() < 0.3:
            out = "note " + out
        return out

    def call(self):
        """A call of a function with locals or refinements, an operator
        after it at times."""
        rng = self.rng
        # A traced run overflows the stacks at a place of its own with the
        # in-place ways off (they keep frames in reserve), so its calls do
        # not recurse that deep.
        out = rng.choice(CALLS[:-2] if self.traced else CALLS)
        if rng.random() < 0.4:
            out += " " + rng.choice(["+ 1", "* k", "> 2", "= none", "+ loc 1", "- ref/twice 1"])
        return out

    def block(self):
        rng = self.rng
        r = rng.random()
        if r < 0.5:
            return f"[{self.statement()}]"
        if r < 0.8:
            return f"[{self.value()}]"
        return f"[note {self.value()}]"

    def switch(self):
        rng = self.rng
        cases = []
        for _ in range(rng.randint(0, 4)):
            keys = " ".join(rng.choice(CASE_KEYS) for _ in range(rng.choice([1, 1, 2])))
            cases.append(keys + " " + (self.block() if rng.random() < 0.9 else ""))
        subject = rng.choice(["k", "n", "w", "s", "1", "'a", "'c", "fl", "#\"A\"", "[1]", "none", "(k - 2)",
                              "note 2", "first words", "'B", "/b", "#B", "tt", "nn", "-1"])
        head = "switch"
        tail = ""
        if rng.random() < 0.15:
            head = "switch/default"
            tail = " " + self.block()
        cases_text = "[" + " ".join(cases) + "]"
        if rng.random() < 0.1:
            cases_text = rng.choice(["pairs", "words", "(reduce [1 [2]])", "(reduce [ff [1] tt [2] nn [3]])",
                                     "(skip [b [1] 2 [2] b [3]] 2)"])
        return f"{head} {subject} {cases_text}{tail}"

    def loop(self):
        """A loop whose counter is its own (c1, c2 ... by depth), so that
        loops inside it end too."""
        rng = self.rng
        c = f"c{self.depth}"
        body = " ".join(self.statement(loop=True) for _ in range(rng.choice([1, 2, 3])))
        r = rng.random()
        if r < 0.25:
            return f"loop {rng.choice(['3', '20', 'k'])} [{body}]"
        # The counters step in the tests, which nothing in the body can
        # skip, and the loops end by saved-break, which no callee changes.
        # The test is in parens: `break` or `continue` set to an operator
        # (op-break) would otherwise take its block as their left operand
        # and run before it.
        n = rng.choice(['3', '20'])
        if r < 0.45:
            return f"{c}: 0 forever [(if ({c}: {c} + 1) > {n} [saved-break]) {body}]"
        if r < 0.6:
            return f"{c}: 0 until [(if ({c}: {c} + 1) > {n} [saved-break]) {body} {c} > {n}]"
        if r < 0.8:
            words = rng.choice(["x", "[x]", "[x y]", "[x y z]", "[]", "[x 'y]", "[x x]", ":ws", "[k n]",
                                "[x: y]", "[x y z w]"])
            series = rng.choice(["blk", "pairs", "words", "empty", "next pairs", "s", "[1 2 3]", "unsets",
                                 "nest", "obj/in/v", "skip pairs 5", "[1 2 3 4 5]", "back tail pairs"])
            return f"foreach {words} {series} [{body}]"
        return f"{c}: 0 while [({c}: {c} + 1) <= {n}] [{body}]"

    def loop_call(self):
        """`repeat`, `foreach`, `loop` and `while` with their arguments in
        every shape: written in place, computed, of the wrong datatype,
        missing, an operator after the call; the body breaks out."""
        rng = self.rng
        body = f"[{self.statement(loop=True)} break]"
        first = rng.choice(["i", "i", "[i j]", ":ws", "(first [i])", "'i", "3", "/i", "nn"])
        count = rng.choice(["2", "k", "2.5", "-1", "0", "s", "blk", "(k - 1)", "pk blk", "note 2", "nest/1/1", "zz"])
        series = rng.choice(["blk", "pairs", "s", "k", "nest", "(reduce [1 2])", "unsets", "empty", "nn"])
        block = rng.choice([body, body, body, "blk", "(copy [n: n + 1])", "k", ""])
        after = rng.choice(["", "", "", " + 1", " = none", " k"])
        r = rng.random()
        if r < 0.35:
            return f"repeat {first} {count} {block}{after}"
        if r < 0.6:
            return f"foreach {first} {series} {block}{after}"
        if r < 0.8:
            return f"loop {count} {block}{after}"
        # The counter steps in the test, which nothing in the body skips.
        c = f"c{self.depth}"
        test = rng.choice(["k > 0", "tt", "zz", "ff", "note 1"])
        return f"{c}: 0 while [all [({c}: {c} + 1) <= 3 {test}]] {block}{after}"

    def reduce_items(self):
        """`reduce` of expressions that start with plain values and go on
        with operators whose right operand is a call, a paren, a path or
        an error; of calls, comparisons, values, set-words, parens and
        paths; of as many as a short block holds and one more; its cells
        on lines of their own."""
        rng = self.rng
        items = []
        for _ in range(rng.choice([0, 1, 2, 3, 4, 4, 16, 17])):
            r = rng.random()
            if r < 0.3:
                items.append(rng.choice(["x: k", "n: k + 1", "x: zz", "(k + 1)", "(note 2)", "()", "blk/1",
                                         "k - blk/2", "nest/2/2", "'w", "k:", "#\"a\" = #\"a\"", "7", "\"s\"",
                                         "[a]", "k"]))
            elif r < 0.5:
                left = rng.choice(INTS + ["2.5", "(k)", "s", "nn"])
                right = rng.choice(CALLS[:-2] + OPERANDS + RIGHT_PATHS[:9] + ["zz", "note k", "pick blk k"])
                items.append(f"{left} {rng.choice(['+', '-', '*', '=', '<'])} {right}"
                             + (f" {rng.choice(['+', '*'])} {rng.choice(INTS + ['note 1'])}" if rng.random() < 0.3
                                else ""))
            elif r < 0.65:
                items.append(self.call())
            elif r < 0.8:
                items.append(self.compare())
            else:
                items.append(self.value())
        joined = ("\n" if rng.random() < 0.3 else " ").join(items)
        return f"n: length? reduce [{joined}]" if rng.random() < 0.3 else \
            f"print mold reduce [{joined}]"

    def set_call(self):
        """A set-word or an operator taking a user function's result."""
        rng = self.rng
        target = rng.choice(["x", "x", "n"])
        call = f"{rng.choice(SET_CALLEES)} {rng.choice(SET_ARGS)}".rstrip()
        left = rng.choice(SET_LEFTS)
        op = rng.choice(SET_OPS)
        r = rng.random()
        if r < 0.12:
            # The set-word as an argument or an operand, or a method's field
            # set so.
            arg = rng.choice(SET_ARGS)
            return rng.choice([f"either {target}: {call} [1] [2]", f"note {target}: {call}",
                               f"also k {target}: {call}", f"1 + {target}: {call}", f"if ({target}: {call}) [x]",
                               f"print [{target}: {call} n]", f"all [{target}: {call} k]",
                               f"{target}: {target}: {call}", f"fo/fset {arg}", f"fo2/fnote {arg}",
                               f"fo/fop {arg}", f"print [fo/fv fo2/fv fo/fw]"])
        if r < 0.3:
            return f"{target}: {call}"
        if r < 0.6:
            return f"{target}: {left} {op} {call}"
        if r < 0.7:
            return f"{target}: {left} {op} {call} {rng.choice(SET_OPS)} {rng.choice(INTS)}"
        if r < 0.8:
            return f"{target}: {call} {op} {rng.choice(INTS + ['fl', 's'])}"
        if r < 0.9:
            return f"{target}: {left} {op} {rng.choice(SET_LEFTS)} {rng.choice(SET_OPS)} {call}"
        return f"print {left} {op} {call}"

    def statement(self, loop=False):
        rng = self.rng
        if rng.random() < 0.08:
            return self.set_call()
        if rng.random() < 0.06:
            return self.reduce_items()
        if rng.random() < 0.04 and self.depth < 3:
            self.depth += 1
            try:
                return self.loop_call()
            finally:
                self.depth -= 1
        r = rng.random()
        if r < 0.25:
            return self.any_all()
        if r < 0.35:
            return f"unless {self.cond()} {self.block()}"
        if r < 0.45:
            return f"if {self.cond()} {self.block()}"
        if r < 0.5:
            return self.switch()
        if r < 0.55:
            return self.case()
        if r < 0.65:
            return f"either {self.cond()} {self.block()} {self.block()}"
        if r < 0.75 and loop:
            return rng.choice(["if n > 2 [break]", "if k > 1 [continue]", "break", "continue",
                               "break/return n", "if odd? n [continue]", "n: n + 1"])
        if r < 0.8:
            return rng.choice(["break", "continue"])
        if r < 0.85:
            return f"{rng.choice(MISCHIEF)} {self.value()}"
        if r < 0.88:
            return rng.choice(PATHS) if rng.random() < 0.6 else f"{rng.choice(PATHS[:8])}: {self.value()}"
        if r < 0.9:
            if rng.random() < 0.5:
                return f"n: {self.call()}"
            # A set-word whose value starts with a path: plain or not,
            # the operators after it taking numbers, paths or parens.
            tail = rng.choice(["", " + 1", " * k", " = none", " < blk/2", " + (k - 1)", " - nest/1/1", " + note 1"])
            return f"{rng.choice(['n', 'k', 'obj/in/v/1', 'c9'])}: {rng.choice(PATHS)}{tail}"
        if r < 0.91:
            # A set-word taking an action that may run in place: a block
            # picked or poked in range, out of it, by a computed index, on
            # a datatype the way does not take; a value appended; a parity
            # test of an integer or of something else.
            target = rng.choice(["n", "n", "k", "c9", "x"])
            return f"{target}: {rng.choice(SET_ACTIONS)}"
        if r < 0.92 and self.depth < 3:
            self.depth += 1
            try:
                return self.loop()
            finally:
                self.depth -= 1
        if r < 0.94:
            return self.native_path()
        if r < 0.97:
            return self.method()
        return f"n: n + {rng.choice(['1', 'k', '0'])}"

    def native_path(self):
        """A native or action called through a path of refinements, as a
        statement, a set-word's value, an argument, an operand, in a loop."""
        rng = self.rng
        form = rng.choice(["{}", "{}", "x: {}", "print mold/flat {}", "n: length? {}", "note {}", "x: 1 + {}",
                           "loop 2 [{}]", "all [{} k]", "x: {} = none", "print mold/flat reduce [{} {}]"])
        return form.replace("{}", rng.choice(NATIVE_PATHS + SERIES_CALLS))

    def method(self):
        """A method call through its object's path, as a statement, a
        set-word's value, an argument, an operator's operand (either side),
        a condition, an expression of `reduce`, `all` or `any`."""
        rng = self.rng
        # A traced run overflows the stacks at a place of its own (see call).
        m = rng.choice(METHODS[:-1] if self.traced else METHODS)
        form = rng.choice(["{}", "{}", "n: {}", "note {}", "n: n + {}", "k = {}", "{} + 1", "if {} [n: 1]",
                           "loop 2 [{}]", "try [{}]", "n: {} + 1", "n: 1 + {} * 2", "print {}",
                           "n: pb {} k", "either {} [n: 1] [n: 2]", "unless {} [n: 3]",
                           "print mold/flat reduce [{} k {}]", "all [{} {}]", "any [{} n: 4]",
                           "n: all [k {}]", "if any [ff {}] [n: 5]", "note pb k {}", "n: (1 + {})"])
        return form.replace("{}", m)

    def function_line(self):
        """A function whose body holds the shapes, called several times,
        its body changed between calls."""
        rng = self.rng
        name = f"f{rng.randint(0, 99)}"
        body = " ".join(self.statement(loop=rng.random() < 0.2) for _ in range(rng.choice([1, 2, 3])))
        calls = " ".join(f"try [{name}]" for _ in range(rng.choice([1, 3])))
        change = rng.choice([f"change body-of :{name} [{self.any_all()}]", f"append body-of :{name} [k]", ""])
        return f"{name}: func [] [{body}] {calls} {change} try [{name}]"

    def program(self, n_lines):
        rng = self.rng
        lines = list(SETUP)
        for _ in range(n_lines):
            r = rng.random()
            if rng.random() < 0.2:
                lines.append(lib_call(rng))
            elif r < 0.06:
                lines.append(self.native_path())
            elif r < 0.3:
                lines.append(self.statement())
            elif r < 0.45:
                lines.append("try [" + self.statement() + "]")
            elif r < 0.6:
                lines.append(self.loop())
            elif r < 0.72:
                lines.append(self.function_line())
            elif r < 0.78:
                if rng.random() < 0.3:
                    lines.append(f"lv: 0 {rng.choice(DEEP + ['fo/fdeep', 'fo2/fdeep'])} {rng.choice(['1', 'k', 'fl'])}")
                    lines.append("print lv")
                else:
                    lines.append("restore 0 unpick 0 tp: 1 k: 3 ws: [x y] nest: [[1 2] [3 [4 5]] [none 6]] "
                                 "mo: mo0 mo/reset 0 restore-take 0 q: copy [1 [2] 3 [4] 5] qs: copy \"abcd\" restore-length 0 "
                                 "qb: copy #{010203} qh: make hash! [1 2 3] q0: copy [1 2 3] past: skip q0 2 clear q0")
            elif r < 0.85:
                self.traced = True
                lines.append(f"clear log do/trace [{self.statement()}] :tracer log")
                self.traced = False
            else:
                lines.append("print mold/flat reduce [n k op blk log ws nest obj/a obj/b attempt [mo/v] attempt [mo/hits] q qs qb qh past]")
        lines.append("unmod-all lib-restore restore 0 print mold/flat reduce [n k blk log q qs qb qh past]")
        return lines


# The library functions with C++ bodies: rejoin's first values of every
# datatype (series at an offset, empty blocks, a block reducing to nothing),
# the values after it (errors, a throw, a break, a value binary append
# refuses, calls that redefine a word the body calls or change the body
# while the block is reduced); empty?, first, last and also of every datatype
# (of plain paths and parens too, which empty? and last take without a frame).
REJOIN_FIRSTS = ["\"a\"", "[1]", "[]", "#{01}", "%f", "http://x.y", "<t>", "a@b.c", "#\"c\"", "none", "1", "k",
                 "1.5", "next [1 2]", "skip \"abc\" 2", "tail \"ab\"", "'w", "s", "blk", "()", "make object! [a: 1]",
                 "1x2", "$1", "#iss", "true", "zz", "(1 / 0)", "first [b:]", "qh", "past", "(k)", "empty"]
REJOIN_RESTS = ["k", "\"b\"", "[2 3]", "1 + k", "zz", "1 / 0", "(throw 7)", "(saved-break)", "note 1", "300", "()",
                "none", "#\"d\"", "s", "(lib-restore 1)", "(mod-rejoin 2)", "(unmod-rejoin 3)", "(mod-rejoin2 4)",
                "(set 'append :w2 5)", "(set 'form :w1 6)", "(set 'copy :w1 7)", "(set 'first :last 8)",
                "(set 'series? :w1 9)", "(set 'next :w1 10)", "(set 'either :w3 11)", "(grow-rejoin 12)",
                "(mod-first 13)", "rejoin [k \"x\"]", "'w", "[]", "(do/trace [1] :tracer)", "(mod-also 14)",
                "(mod-also2 15)", "(set 'get :w1 16)", "(unmod-also 17)", "(mod-copy-branch 18)",
                "(mod-form-branch 19)", "(unmod-copy-branch 20)"]
LIB_VALUES = ["[]", "[1 2]", "next [1]", "tail blk", "\"\"", "\"ab\"", "next \"a\"", "none", "#{}", "#{0102}", "%\"\"",
              "%f", "1.2.3", "3x4", "k", "mp", "make map! []", "qh", "past", "skip blk 9", "<t>", "http://x.y", "'w",
              "(note 1)", "zz", "10:20", "2-Jan-2020", "make vector! [integer! 8 2]", "tt", "1x2x3", "nest/1",
              "nest/3", "mo/blk", "(blk)", "(next blk)", "nest/9", "mp/b", "empty", "ws = blk", "qs"]
LIB_MISCHIEF = ["lib-restore", "mod-rejoin", "unmod-rejoin", "mod-rejoin2", "unmod-rejoin2", "mod-empty",
                "unmod-empty", "mod-first", "unmod-first", "mod-last", "unmod-last", "unmod-all",
                "set 'append :w2", "set 'reduce :w1", "set 'empty? :w1", "set 'first :w1", "set 'either :w3",
                "set 'none? :w1", "set 'length? :w1", "set 'copy :w1", "set 'form :w1", "set 'series? :w1",
                "set 'next :w1", "set 'pick :w2", "set 'true 0", "set 'first :last", "set 'empty? :tail?",
                "mod-also", "mod-also2", "mod-also3", "unmod-also", "set 'get :w2", "set 'get :w1",
                "set 'get :get-env", "set 'also :w2", "mod-copy-branch", "unmod-copy-branch", "mod-form-branch",
                "unmod-form-branch"]


def lib_call(rng):
    """A call of rejoin, empty?, first, last or also, as a statement, a value
    printed, inside try, catch or a loop it may break; or a change of a
    word or a body they read (put back at other times)."""
    r = rng.random()
    if r < 0.15:
        return f"{rng.choice(LIB_MISCHIEF)} 0"
    if r < 0.6:
        items = [rng.choice(REJOIN_FIRSTS)] + [rng.choice(REJOIN_RESTS if rng.random() < 0.4 else INTS)
                                               for _ in range(rng.choice([0, 1, 2, 3]))]
        call = f"rejoin [{' '.join(items)}]"
    elif r < 0.8:
        call = f"{rng.choice(['empty?', 'first', 'last', 'empty?', 'first', 'last'])} {rng.choice(LIB_VALUES)}"
    else:
        values = LIB_VALUES + REJOIN_RESTS
        call = f"also {rng.choice(values)} {rng.choice(values)}"
    form = rng.choice(["print mold/flat {}", "print mold/flat try [{}]", "print mold/flat catch [{}]",
                       "loop 2 [print mold/flat {}]", "x: {}", "note {}", "print mold/flat reduce [{} {}]"])
    return form.replace("{}", call)


def generate(rng, most):
    return Gen(rng).program(rng.randint(10, most))


if __name__ == "__main__":
    main(__doc__, generate, {"KIV_IN_PLACE": "0", "KIV_PLAIN_PATHS": "0", "KIV_MACHINE_CODE": "0"},
         "the in-place ways", "the general calls")
